#include "tasks/DeviceMetricsTask.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"

namespace {
constexpr float kClicksPerHalfClick = 0.5f;

template <typename Quantity> float both(const Quantity (&parts)[2]) {
    return static_cast<float>(parts[0]) + static_cast<float>(parts[1]);
}
} // namespace

float DeviceMetricsTask::Data::totalTime() const {
    return isHID ? static_cast<float>(metricsHID.totalTime) : metrics.totalTime;
}

float DeviceMetricsTask::Data::totalDistance() const {
    return isHID ? both(metricsHID.totalDistance) : both(metrics.totalDistance);
}

uint32_t DeviceMetricsTask::Data::totalScrolls() const {
    return isHID ? metricsHID.totalScrolls : metrics.totalScrolls;
}

uint32_t DeviceMetricsTask::Data::totalClicks() const {
    return (isHID ? metricsHID.totalHalfClicks : metrics.totalHalfClicks) >> 1;
}

uint32_t DeviceMetricsTask::Data::streakTime() const {
    return isHID ? metricsHID.streakTime : metrics.streakTime;
}

float DeviceMetricsTask::Data::streakDistance() const {
    return isHID ? both(metricsHID.streakDistance) : both(metrics.streakDistance);
}

uint32_t DeviceMetricsTask::Data::streakScrolls() const {
    return isHID ? metricsHID.streakScrolls : metrics.streakScrolls;
}

uint32_t DeviceMetricsTask::Data::streakClicks() const {
    return static_cast<uint32_t>(isHID ? metricsHID.streakHalfClicks : metrics.streakHalfClicks) >> 1;
}

DeviceMetricsTask::DeviceMetricsTask(std::function<void(const Data&)> callback,
                                     unsigned long notifyIntervalMillis)
    : m_notifyIntervalMillis(notifyIntervalMillis), m_callback(std::move(callback)) {}

template <typename Block> void DeviceMetricsTask::feed(const Block& block) {
    const float duration = static_cast<float>(block.intervalMillis);
    m_data.speed.add(both(block.distanceDelta), duration);
    m_data.clicks.add(static_cast<float>(block.halfClicksDelta) * kClicksPerHalfClick, duration);
    m_data.scrolls.add(static_cast<float>(block.scrollsDelta), duration);
    m_hasNewData = true;
}

void DeviceMetricsTask::run() {
    const uint64_t now = Platform::getTimeMillis();
    // Every mouse feeds the one record; with two attached their readings interleave.
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        MouseDevice* mouse = dynamic_cast<MouseDevice*>(DeviceList::device(i));
        if (mouse == nullptr || mouse->evaluateState() != DeviceBase::DeviceState_NormalMode)
            continue;
        if (dynamic_cast<PelagoMouse*>(mouse) != nullptr) {
            if (!mouse->readMouseMetricsHID(m_data.metricsHID))
                continue;
            m_data.isHID = true;
            m_data.deviceName = mouse->commandName();
            feed(m_data.metricsHID);
        } else {
            if (!mouse->readMouseMetrics(m_data.metrics))
                continue;
            m_data.isHID = false;
            m_data.deviceName = mouse->commandName();
            feed(m_data.metrics);
        }
    }
    if (now - m_lastNotifyMillis > m_notifyIntervalMillis && m_callback && m_hasNewData) {
        m_lastNotifyMillis = now;
        m_callback(m_data);
        m_hasNewData = false;
    }
}
