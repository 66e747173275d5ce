#pragma once

#include "tasks/ZelvarTask.h"
#include "tasks/ZvGsrSampler.h"
#include "tasks/ZvHeartRateSampler.h"

#include <cstdint>
#include <functional>

class MouseDevice;

// Samples the heart-rate and skin-response sensors of the Olren Sense every
// 20 ms and hands a summary to its consumer at a bounded rate; every optical
// sample also goes at once to the raw-data consumer.
class DeviceBioDataTask : public ZelvarTask {
public:
    struct Data {
        int32_t sensorState = SensorState_NoData;
        float heartRate = 0;
        float signalGrade = 0;
        float heartRateAvg = 0;
        float heartRateMax = 0;
        double algorithmHeartRate = 0;
        bool hasGsr = false;
        double gsr = 0;
        uint64_t timeMillis = 0; // clock when the record was made
    };

    using RawData = ZvBioRawData;

    static constexpr uint64_t kPeriodMillis = 20;

    DeviceBioDataTask(std::function<void(const Data&)> callback,
                      std::function<void(const RawData&)> rawCallback, unsigned long notifyIntervalMillis);

    uint64_t periodMillis() const override { return kPeriodMillis; }
    void run() override;

    // The Olren Sense, when it runs its normal firmware.
    MouseDevice* findBioDevice();

    const ZvHeartRateSampler& sampler() const { return m_sampler; }
    const ZvGsrSampler& gsrSampler() const { return m_gsrSampler; }

private:
    Data makeData() const;

    std::function<void(const Data&)> m_callback;
    ZvHeartRateSampler m_sampler;
    ZvGsrSampler m_gsrSampler;
    MouseDevice* m_device = nullptr; // found at the last notification; not owned
    uint64_t m_lastNotifyMillis = 0;
    uint64_t m_notifyIntervalMillis;
};
