#pragma once

#include "ZelvarTask.h"
#include "common/AvgFilter.h"
#include "devices/ZvMouseMetrics.h"

#include <cstdint>
#include <functional>

// Polls every running mouse for its usage metrics every 10 ms, keeps
// ten-second windows of movement, clicks and scrolling, and hands the record
// to its consumer at most once per notification interval.
class DeviceMetricsTask : public ZelvarTask {
public:
    struct Data {
        // Values in mm, clicks or steps; durations in ms; rates per ms.
        RecentFilter<float, float> speed{8, 10000};
        RecentFilter<float, float> clicks{1000, 10000};
        RecentFilter<float, float> scrolls{1000, 10000};
        ZvMouseMetrics metrics;
        ZvMouseMetricsHID metricsHID;
        bool isHID = false; // selects the block the readings come from
        // Command name of the mouse whose block the totals come from; null before any.
        const wchar_t* deviceName = nullptr;

        float totalTime() const;     // ms
        float totalDistance() const; // mm
        uint32_t totalScrolls() const;
        uint32_t totalClicks() const;
        uint32_t streakTime() const;  // ms
        float streakDistance() const; // mm
        uint32_t streakScrolls() const;
        uint32_t streakClicks() const;

        float currentSpeed() const { return speed.latest().rate; } // mm/ms
        float averageSpeed() const { return speed.averageRate(); }
        float clickRate() const { return clicks.latest().rate; }
        float averageClickRate() const { return clicks.averageRate(); }
        float scrollRate() const { return scrolls.latest().rate; }
        float averageScrollRate() const { return scrolls.averageRate(); }
    };

    static constexpr uint64_t kPeriodMillis = 10;

    DeviceMetricsTask(std::function<void(const Data&)> callback, unsigned long notifyIntervalMillis);

    uint64_t periodMillis() const override { return kPeriodMillis; }
    void run() override;

    const Data& data() const { return m_data; }

private:
    template <typename Block> void feed(const Block& block);

    Data m_data;
    bool m_hasNewData = false;
    uint64_t m_notifyIntervalMillis;
    uint64_t m_lastNotifyMillis = 0;
    std::function<void(const Data&)> m_callback;
};
