/*
 * Polls the heart-rate and skin-response samplers on each run and, once more than the notify
 * interval has passed, folds their state into one record for the callback. The raw callback goes
 * straight to the heart-rate sampler. The device is chosen at notification time and reused by the
 * runs in between.
 */
#include "tasks/DeviceBioDataTask.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"

#include <algorithm>

namespace {
constexpr float kMinHeartRate = 25;
}

DeviceBioDataTask::DeviceBioDataTask(std::function<void(const Data&)> callback,
                                     std::function<void(const RawData&)> rawCallback,
                                     unsigned long notifyIntervalMillis)
    : m_callback(std::move(callback)), m_sampler(std::move(rawCallback)),
      m_notifyIntervalMillis(notifyIntervalMillis) {}

MouseDevice* DeviceBioDataTask::findBioDevice() {
    const ZvDeviceEntry* sensors = DeviceTable::firstWith(Capability_BioSensors);
    MouseDevice* mouse = sensors != nullptr ? DeviceList::findByModel<MouseDevice*>(sensors->model) : nullptr;
    // Null covers three cases: no model with bio sensors, none of that model in the list, or a
    // mouse outside normal mode.
    return mouse != nullptr && mouse->isRunningNormalMode() ? mouse : nullptr;
}

DeviceBioDataTask::Data DeviceBioDataTask::makeData() const {
    Data data;
    data.sensorState = m_sampler.getSensorState();
    data.heartRate = m_sampler.heartRate();
    data.signalGrade = std::max(m_sampler.signalGrade(), 0.0f);
    data.algorithmHeartRate = m_sampler.algorithmHeartRate();

    const std::deque<float>& history = m_sampler.history();
    float maximum = 0;
    float sum = 0;
    for (float rate : history) {
        maximum = std::max(maximum, rate);
        sum += rate;
    }
    const float average = history.empty() ? 0.0f : sum / static_cast<float>(history.size());
    // Values under kMinHeartRate are reported as 0. A history of 20 and 26 gives a maximum of 26
    // but an average of 23, which becomes 0.
    data.heartRateMax = maximum < kMinHeartRate ? 0.0f : maximum;
    data.heartRateAvg = average < kMinHeartRate ? 0.0f : average;

    data.hasGsr = m_gsrSampler.hasValue();
    data.gsr = m_gsrSampler.value();
    data.timeMillis = Platform::getTimeMillis();
    return data;
}

void DeviceBioDataTask::run() {
    const uint64_t now = Platform::getTimeMillis();
    // The record goes out before this pass's samples are read, so a fresh
    // task reports at once, with no data yet.
    if (now - m_lastNotifyMillis > m_notifyIntervalMillis) {
        m_device = findBioDevice();
        if (m_device != nullptr && m_callback)
            m_callback(makeData());
        m_lastNotifyMillis = now;
        // Clearing happens even when no record was sent, so readings don't carry over into a later
        // interval.
        m_sampler.clearNewData();
        m_gsrSampler.clearValue();
    }
    if (m_device != nullptr) {
        m_sampler.update(m_device);
        m_gsrSampler.update(m_device);
    }
}
