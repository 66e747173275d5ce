#pragma once

#include "common/AvgFilter.h"
#include "devices/ZvMouseMetrics.h"
#include "tasks/ZelvarTask.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MouseDevice;

// Polls every running mouse for its usage metrics every 10 ms, keeps
// ten-second windows of movement, clicks and scrolling for each mouse, and
// hands each mouse's record to its consumer at most once per notification
// interval; a record of all mice together goes to a second consumer.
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
        // Command name of the mouse whose block the totals come from; null
        // before any, and in the record of all mice.
        const wchar_t* deviceName = nullptr;
        uint64_t timeMillis = 0; // clock when the newest reading was taken

        // The record of all mice: the totals are the sums of every mouse's
        // latest block (one unplugged keeps its share), not one block's;
        // its time counts what several mice were in use at once only once,
        // so that it grows with the wall time while any mouse is in use.
        struct Totals {
            float totalTime = 0;
            float totalDistance = 0;
            uint32_t totalScrolls = 0;
            uint32_t totalClicks = 0;
            uint32_t streakTime = 0;
            float streakDistance = 0;
            uint32_t streakScrolls = 0;
            uint32_t streakClicks = 0;
        };
        bool isSum = false;
        Totals sum;
        // In the record of all mice: those that moved, clicked or scrolled
        // since its previous record.
        std::vector<std::string> activeMice;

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

    // `callback` gets each mouse's own record.
    DeviceMetricsTask(std::function<void(const Data&)> callback, unsigned long notifyIntervalMillis);

    // The record of all mice together, at the same interval.
    void setSumCallback(std::function<void(const Data&)> callback) { m_sumCallback = std::move(callback); }

    uint64_t periodMillis() const override { return kPeriodMillis; }
    void run() override;

    // The record of all mice.
    const Data& data() const { return m_sum.data; }
    // One mouse's record; null before it was read.
    const Data* dataOf(const MouseDevice* mouse) const;

private:
    struct Record {
        const MouseDevice* mouse = nullptr;
        Data data;
        bool hasNewData = false;
        uint64_t lastNotifyMillis = 0;
        Data::Totals totals; // of its latest block
        bool read = false;   // it has a block
    };

    // What one reading added: mm, clicks, steps over ms.
    struct Reading {
        float distance = 0;
        float clicks = 0;
        float scrolls = 0;
        float duration = 0;
    };

    template <typename Block> static Data::Totals totalsOf(const Block& block);
    template <typename Block> Reading feed(Record& record, const Block& block, uint64_t now);
    Record& recordOf(const MouseDevice* mouse);
    void notify(Record& record, const std::function<void(const Data&)>& callback, uint64_t now);

    std::vector<Record> m_mice;
    Record m_sum;
    // The time in use that mice read in the same pass gained together: it
    // is counted once, as the largest gain among them.
    double m_sharedUseMillis = 0;
    uint64_t m_notifyIntervalMillis;
    std::function<void(const Data&)> m_callback;
    std::function<void(const Data&)> m_sumCallback;
};
