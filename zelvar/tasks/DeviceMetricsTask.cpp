/*
 * Turns the metric blocks read from the mice into rates, totals and notifications. On each pass
 * run() walks the device list, finds or creates the record of each running mouse, reads the block
 * layout its framing calls for, and lets feed() put the deltas into the windows and the counters
 * into the totals. It then updates m_sum from all records, and only afterwards does notify() hand
 * records out, so the consumers see mice and sum in step. The Data accessors hide whether an
 * answer comes from a block or from the summed totals.
 */
#include "tasks/DeviceMetricsTask.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"

#include <algorithm>

namespace {
constexpr float kClicksPerHalfClick = 0.5f;

// Converts each part before adding, so integer counters cannot overflow in the sum.
template <typename Quantity> float both(const Quantity (&parts)[2]) {
    return static_cast<float>(parts[0]) + static_cast<float>(parts[1]);
}

// Command names are ASCII.
std::string narrowName(const wchar_t* name) {
    std::string text;
    for (; *name != 0; ++name)
        text += static_cast<char>(*name & 0xFF);
    return text;
}
} // namespace

float DeviceMetricsTask::Data::totalTime() const {
    // isSum has to be tested first: the record of all mice has no block of its own, and its isHID
    // says nothing.
    if (isSum)
        return sum.totalTime;
    return isHID ? static_cast<float>(metricsHID.totalTime) : metrics.totalTime;
}

float DeviceMetricsTask::Data::totalDistance() const {
    if (isSum)
        return sum.totalDistance;
    return isHID ? both(metricsHID.totalDistance) : both(metrics.totalDistance);
}

uint32_t DeviceMetricsTask::Data::totalScrolls() const {
    if (isSum)
        return sum.totalScrolls;
    return isHID ? metricsHID.totalScrolls : metrics.totalScrolls;
}

uint32_t DeviceMetricsTask::Data::totalClicks() const {
    if (isSum)
        return sum.totalClicks;
    // Whole clicks only: 7 half clicks give 3.
    return (isHID ? metricsHID.totalHalfClicks : metrics.totalHalfClicks) >> 1;
}

uint32_t DeviceMetricsTask::Data::streakTime() const {
    if (isSum)
        return sum.streakTime;
    return isHID ? metricsHID.streakTime : metrics.streakTime;
}

float DeviceMetricsTask::Data::streakDistance() const {
    if (isSum)
        return sum.streakDistance;
    return isHID ? both(metricsHID.streakDistance) : both(metrics.streakDistance);
}

uint32_t DeviceMetricsTask::Data::streakScrolls() const {
    if (isSum)
        return sum.streakScrolls;
    return isHID ? metricsHID.streakScrolls : metrics.streakScrolls;
}

uint32_t DeviceMetricsTask::Data::streakClicks() const {
    if (isSum)
        return sum.streakClicks;
    return static_cast<uint32_t>(isHID ? metricsHID.streakHalfClicks : metrics.streakHalfClicks) >> 1;
}

DeviceMetricsTask::DeviceMetricsTask(std::function<void(const Data&)> callback,
                                     unsigned long notifyIntervalMillis)
    : m_notifyIntervalMillis(notifyIntervalMillis), m_callback(std::move(callback)) {}

// Relies on both block layouts using the same field names. The conversions match those of the Data
// accessors, so a mouse's share in the sum equals what its own record reports.
template <typename Block> DeviceMetricsTask::Data::Totals DeviceMetricsTask::totalsOf(const Block& block) {
    Data::Totals totals;
    totals.totalTime = static_cast<float>(block.totalTime);
    totals.totalDistance = both(block.totalDistance);
    totals.totalScrolls = block.totalScrolls;
    totals.totalClicks = block.totalHalfClicks >> 1;
    totals.streakTime = block.streakTime;
    totals.streakDistance = both(block.streakDistance);
    totals.streakScrolls = block.streakScrolls;
    totals.streakClicks = static_cast<uint32_t>(block.streakHalfClicks) >> 1;
    return totals;
}

// Records are found by pointer and never removed, which is how an unplugged mouse keeps its share
// in the sum. The returned reference holds only until the next new mouse, since push_back may move
// the vector's contents.
DeviceMetricsTask::Record& DeviceMetricsTask::recordOf(const MouseDevice* mouse) {
    for (Record& record : m_mice)
        if (record.mouse == mouse)
            return record;
    m_mice.push_back(Record{});
    m_mice.back().mouse = mouse;
    m_mice.back().data.deviceName = mouse->commandName();
    return m_mice.back();
}

// The pointer leads into m_mice, so it must not be kept across a run() that may add a mouse.
const DeviceMetricsTask::Data* DeviceMetricsTask::dataOf(const MouseDevice* mouse) const {
    for (const Record& record : m_mice)
        if (record.mouse == mouse)
            return &record.data;
    return nullptr;
}

template <typename Block>
DeviceMetricsTask::Reading DeviceMetricsTask::feed(Record& record, const Block& block, uint64_t now) {
    // The deltas keep half clicks as fractions, so 3 half clicks count as 1.5 here, while the
    // totals drop the odd half.
    const Reading reading{both(block.distanceDelta),
                          static_cast<float>(block.halfClicksDelta) * kClicksPerHalfClick,
                          static_cast<float>(block.scrollsDelta), static_cast<float>(block.intervalMillis)};
    record.data.speed.add(reading.distance, reading.duration);
    record.data.clicks.add(reading.clicks, reading.duration);
    record.data.scrolls.add(reading.scrolls, reading.duration);
    record.data.timeMillis = now;
    // Replaced, not added to: the block already carries running counters.
    record.totals = totalsOf(block);
    record.hasNewData = true;
    return reading;
}

void DeviceMetricsTask::notify(Record& record, const std::function<void(const Data&)>& callback,
                               uint64_t now) {
    // The comparison is strict: with an interval of 100 and a last notification at 1000, the
    // record goes out at 1101, not at 1100. Without a callback hasNewData stays set.
    if (now - record.lastNotifyMillis > m_notifyIntervalMillis && callback && record.hasNewData) {
        record.lastNotifyMillis = now;
        callback(record.data);
        record.hasNewData = false;
    }
}

void DeviceMetricsTask::run() {
    const uint64_t now = Platform::getTimeMillis();
    // Each mouse has its own windows; the record of all mice gets, per
    // pass, what all of them moved over the longest interval among them.
    Reading all;
    bool anyRead = false;
    double useGained = 0;
    double largestUseGain = 0;
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        MouseDevice* mouse = dynamic_cast<MouseDevice*>(DeviceList::device(i));
        if (mouse == nullptr || mouse->evaluateState() != DeviceBase::DeviceState_NormalMode)
            continue;
        Record& record = recordOf(mouse);
        Data& data = record.data;
        // Both values must be saved before feed() overwrites the totals with those of the new
        // block.
        const bool readBefore = record.read;
        const float useBefore = record.totals.totalTime;
        Reading reading;
        if (mouse->entry().framing == Framing_HidReport) {
            if (!mouse->readMouseMetricsHID(data.metricsHID))
                continue;
            data.isHID = true;
            reading = feed(record, data.metricsHID, now);
        } else {
            if (!mouse->readMouseMetrics(data.metrics))
                continue;
            data.isHID = false;
            reading = feed(record, data.metrics, now);
        }
        // The first block only sets the baseline; its counter holds use from before this task
        // watched the mouse, which is no gain of this pass.
        record.read = true;
        // A counter that went back (a reset) gained nothing.
        const double useGain =
            readBefore && record.totals.totalTime > useBefore ? record.totals.totalTime - useBefore : 0.0;
        useGained += useGain;
        largestUseGain = std::max(largestUseGain, useGain);
        all.distance += reading.distance;
        all.clicks += reading.clicks;
        all.scrolls += reading.scrolls;
        // Distances add up but time does not: 10 mm in 8 ms and 5 mm in 12 ms enter the sum's
        // window as 15 mm in 12 ms.
        all.duration = std::max(all.duration, reading.duration);
        const bool inUse = reading.distance != 0 || reading.clicks != 0 || reading.scrolls != 0;
        anyRead = true;
        const std::string name = narrowName(mouse->commandName());
        auto& active = m_sum.data.activeMice;
        if (inUse && std::find(active.begin(), active.end(), name) == active.end())
            active.push_back(name);
    }
    // Without a successful read nothing enters the sum's windows, and the record is not marked as
    // new.
    if (anyRead) {
        Data& sum = m_sum.data;
        sum.isSum = true;
        sum.speed.add(all.distance, all.duration);
        sum.clicks.add(all.clicks, all.duration);
        sum.scrolls.add(all.scrolls, all.duration);
        sum.timeMillis = now;
        // Rebuilt from zero out of all records, including mice that were not read in this pass.
        sum.sum = Data::Totals{};
        // If two mice gained 10 and 8 ms, 18 - 10 = 8 ms overlapped and are taken off the summed
        // time from now on.
        m_sharedUseMillis += useGained - largestUseGain;
        for (const Record& record : m_mice) {
            sum.sum.totalTime += record.totals.totalTime;
            sum.sum.totalDistance += record.totals.totalDistance;
            sum.sum.totalScrolls += record.totals.totalScrolls;
            sum.sum.totalClicks += record.totals.totalClicks;
            sum.sum.streakTime += record.totals.streakTime;
            sum.sum.streakDistance += record.totals.streakDistance;
            sum.sum.streakScrolls += record.totals.streakScrolls;
            sum.sum.streakClicks += record.totals.streakClicks;
        }
        // After a counter reset the plain sum can fall below the accumulated overlap; the time
        // then stops at 0.
        sum.sum.totalTime = static_cast<float>(std::max(0.0, sum.sum.totalTime - m_sharedUseMillis));
        m_sum.hasNewData = true;
    }
    for (Record& record : m_mice)
        notify(record, m_callback, now);
    const bool sumWasNew = m_sum.hasNewData;
    notify(m_sum, m_sumCallback, now);
    // The flag drops inside notify() only when the callback ran, so names keep collecting until a
    // record has delivered them.
    if (sumWasNew && !m_sum.hasNewData)
        m_sum.data.activeMice.clear();
}
