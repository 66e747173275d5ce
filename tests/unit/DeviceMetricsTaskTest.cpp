#include "tasks/DeviceMetricsTask.h"
#include "Platform.h"
#include "common/ByteOrder.h"
#include "support/ScriptedDeviceList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

constexpr uint8_t kCurrentApp = 0x10;
constexpr uint8_t kReadMetrics = 0x1F;
constexpr int kBlockSize = 57;

// The fields a test sets, placed at the wire offsets of the metrics block.
struct Block {
    bool hid = false;
    double totalTime = 0;
    double totalDistance[2] = {0, 0};
    uint32_t totalScrolls = 0;
    uint32_t totalHalfClicks = 0;
    uint16_t streakHalfClicks = 0;
    double streakDistance[2] = {0, 0};
    uint32_t intervalMillis = 10;
    uint16_t scrollsDelta = 0;
    uint16_t halfClicksDelta = 0;
    double distanceDelta[2] = {0, 0};

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(kBlockSize, 0);
        auto quantity = [&](int offset, double value) {
            if (hid)
                writeLe32(out.data() + offset, static_cast<uint32_t>(value));
            else
                writeLeFloat(out.data() + offset, static_cast<float>(value));
        };
        quantity(4, totalTime);
        quantity(8, totalDistance[0]);
        quantity(12, totalDistance[1]);
        writeLe32(out.data() + 16, totalScrolls);
        writeLe32(out.data() + 20, totalHalfClicks);
        writeLe16(out.data() + 30, streakHalfClicks);
        quantity(32, streakDistance[0]);
        quantity(36, streakDistance[1]);
        writeLe32(out.data() + 40, intervalMillis);
        writeLe16(out.data() + 44, scrollsDelta);
        writeLe16(out.data() + 46, halfClicksDelta);
        quantity(48, distanceDelta[0]);
        quantity(52, distanceDelta[1]);
        return out;
    }
};

class DeviceMetricsTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 9000000;
        Platform::setTestClock(drivenNow, noSleep);
    }
    void TearDown() override { Platform::setTestClock(nullptr, nullptr); }

    // A running mouse answering one poll; the Pelago's transport counts two more bytes.
    void queuePoll(ZelvarDeviceModel model, const Block& block) {
        const int header = model == DeviceModel_Pelago ? 6 : 4;
        devices[model].setOpen(true);
        devices[model].queue(header, 2);
        devices[model].queue(header + kBlockSize, 0, 0, block.bytes());
    }

    ScriptedDeviceList devices;
    std::vector<DeviceMetricsTask::Data> records;
    DeviceMetricsTask task{[this](const DeviceMetricsTask::Data& data) { records.push_back(data); }, 100};
};

TEST_F(DeviceMetricsTaskTest, ARunningMouseFeedsTheWindowsAndTheRecord) {
    Block block;
    block.distanceDelta[0] = 3.0;
    block.distanceDelta[1] = 1.5;
    block.halfClicksDelta = 3;
    block.scrollsDelta = 2;
    block.totalDistance[0] = 1000.5;
    block.totalDistance[1] = 20.25;
    block.totalHalfClicks = 7;
    queuePoll(DeviceModel_Tarvik, block);
    task.run();

    const auto& requests = devices[DeviceModel_Tarvik].requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bytes[1], kCurrentApp);
    EXPECT_EQ(requests[1].bytes[1], kReadMetrics);
    EXPECT_EQ(requests[1].length, 4);

    ASSERT_EQ(records.size(), 1u);
    const DeviceMetricsTask::Data& data = records[0];
    EXPECT_FALSE(data.isHID);
    EXPECT_FLOAT_EQ(data.speed.latest().value, 4.5f);
    EXPECT_FLOAT_EQ(data.speed.latest().duration, 10);
    EXPECT_FLOAT_EQ(data.currentSpeed(), 0.45f);
    // 10 ms of clicks and scrolls stay pending until a second has gathered.
    EXPECT_TRUE(data.clicks.samples().empty());
    EXPECT_TRUE(data.scrolls.samples().empty());
    EXPECT_FLOAT_EQ(data.totalDistance(), 1020.75f);
    EXPECT_EQ(data.totalClicks(), 3u);
}

TEST_F(DeviceMetricsTaskTest, ThePelagoIsReadAsTheIntegerBlock) {
    Block block;
    block.hid = true;
    block.distanceDelta[0] = 3;
    block.distanceDelta[1] = 2;
    block.totalDistance[0] = 4000000;
    block.totalDistance[1] = 24;
    queuePoll(DeviceModel_Pelago, block);
    task.run();

    const auto& requests = devices[DeviceModel_Pelago].requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].length, 6);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].isHID);
    EXPECT_FLOAT_EQ(records[0].speed.latest().value, 5);
    EXPECT_FLOAT_EQ(records[0].totalDistance(), 4000024.0f);
}

// Two mice in use used to interleave in one record named after the last one
// read, whose totals then jumped between the two.
TEST_F(DeviceMetricsTaskTest, EachMouseHasItsOwnRecordAndTheSumAddsThemUp) {
    std::vector<DeviceMetricsTask::Data> sums;
    task.setSumCallback([&](const DeviceMetricsTask::Data& data) { sums.push_back(data); });
    Block a, b;
    a.distanceDelta[0] = 1;
    a.totalDistance[0] = 100;
    a.totalHalfClicks = 10;
    b.totalDistance[0] = 2000;
    b.totalHalfClicks = 4;
    queuePoll(DeviceModel_Tarvik, a);
    queuePoll(DeviceModel_OlrenSense, b);
    task.run();

    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].deviceName, L"tarvik");
    EXPECT_STREQ(records[1].deviceName, L"olrensense");
    ASSERT_EQ(records[0].speed.samples().size(), 1u);
    EXPECT_FLOAT_EQ(records[0].speed.samples()[0].value, 1);
    EXPECT_FLOAT_EQ(records[0].totalDistance(), 100);
    EXPECT_EQ(records[1].totalClicks(), 2u);
    EXPECT_FLOAT_EQ(records[1].speed.samples()[0].value, 0);
    EXPECT_EQ(records[0].timeMillis, g_now);

    ASSERT_EQ(sums.size(), 1u);
    EXPECT_TRUE(sums[0].isSum);
    EXPECT_EQ(sums[0].deviceName, nullptr);
    EXPECT_FLOAT_EQ(sums[0].totalDistance(), 2100);
    EXPECT_EQ(sums[0].totalClicks(), 7u);
    EXPECT_FLOAT_EQ(sums[0].speed.latest().value, 1);
    // Only the Tarvik moved.
    EXPECT_EQ(sums[0].activeMice, std::vector<std::string>{"tarvik"});

    // Unplugged, the Olren Sense keeps its share of the sum: the totals of a
    // session do not fall back when one mouse goes.
    g_now += 200;
    queuePoll(DeviceModel_Tarvik, a);
    devices[DeviceModel_OlrenSense].setOpen(false);
    task.run();
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_FLOAT_EQ(sums[1].totalDistance(), 2100);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_STREQ(records[2].deviceName, L"tarvik");
}

// Two mice in use for 23 s made a session of 46 s: the time of all mice is
// the time any of them was in use, whatever their own counters add up to.
TEST_F(DeviceMetricsTaskTest, TheTimeOfAllMiceCountsTimeTheyWereInUseTogetherOnce) {
    std::vector<DeviceMetricsTask::Data> sums;
    task.setSumCallback([&](const DeviceMetricsTask::Data& data) { sums.push_back(data); });
    Block a, b;
    a.totalTime = 5000;
    b.totalTime = 70000;
    struct Pass {
        double tarvikGain;
        double olrenGain;
        float sumGain; // of the record of all mice, since the previous pass
    };
    const Pass passes[] = {
        {0, 0, 0},       // the first blocks only set where each counter stands
        {150, 150, 150}, // both in use throughout
        {150, 0, 150},   // one alone
        {0, 40, 40},     // the other alone
        {100, 150, 150}, // together, one for part of the time
    };
    float before = 0;
    for (const Pass& pass : passes) {
        g_now += 150;
        a.totalTime += pass.tarvikGain;
        b.totalTime += pass.olrenGain;
        queuePoll(DeviceModel_Tarvik, a);
        queuePoll(DeviceModel_OlrenSense, b);
        task.run();
        ASSERT_FALSE(sums.empty());
        if (&pass != passes) {
            EXPECT_FLOAT_EQ(sums.back().totalTime() - before, pass.sumGain)
                << pass.tarvikGain << " " << pass.olrenGain;
        }
        before = sums.back().totalTime();
    }
    // A reset counter falls in the sum as before (a session restarts on it)
    // and adds no gain of its own.
    g_now += 150;
    a.totalTime = 0;
    queuePoll(DeviceModel_Tarvik, a);
    queuePoll(DeviceModel_OlrenSense, b);
    task.run();
    EXPECT_FLOAT_EQ(sums.back().totalTime(), before - 5400);
}

TEST_F(DeviceMetricsTaskTest, MiceNotInNormalFirmwareOrFailingReadsContributeNothing) {
    devices[DeviceModel_Tarvik].setOpen(true);
    devices[DeviceModel_Tarvik].queue(4, 1); // boot loader
    devices[DeviceModel_OlrenSense].setOpen(true);
    devices[DeviceModel_OlrenSense].queue(4, 3); // test firmware
    devices[DeviceModel_Pelago].setOpen(true);
    devices[DeviceModel_Pelago].queue(6, 2);
    devices[DeviceModel_Pelago].queue(6 + kBlockSize - 1); // one byte short
    task.run();

    EXPECT_EQ(devices[DeviceModel_Tarvik].requests().size(), 1u);
    EXPECT_EQ(devices[DeviceModel_OlrenSense].requests().size(), 1u);
    EXPECT_EQ(devices[DeviceModel_Pelago].requests().size(), 2u);
    EXPECT_TRUE(devices[DeviceModel_OldTarvik].requests().empty()); // not open
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(task.data().speed.samples().empty());
}

TEST_F(DeviceMetricsTaskTest, RecordsComeMoreThanTheIntervalApartAndOnlyAfterANewRead) {
    std::vector<uint64_t> times;
    DeviceMetricsTask timed([&](const DeviceMetricsTask::Data&) { times.push_back(g_now); }, 100);
    const uint64_t start = g_now;
    for (int poll = 0; poll < 100; ++poll, g_now += 10) {
        queuePoll(DeviceModel_Tarvik, Block{});
        timed.run();
    }
    ASSERT_EQ(times.size(), 10u); // at 0, 110, 220, ...
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 110u);

    // The mouse stops answering: nothing new, so no record however long we wait.
    const std::size_t before = times.size();
    for (int poll = 0; poll < 50; ++poll, g_now += 10)
        timed.run();
    EXPECT_EQ(times.size(), before);
    queuePoll(DeviceModel_Tarvik, Block{});
    timed.run();
    EXPECT_EQ(times.size(), before + 1);
    EXPECT_EQ(times.back(), start + 1500);
}

TEST(DeviceMetricsTaskData, ReadingsComeFromTheBlockTheFlagSelects) {
    DeviceMetricsTask::Data data;
    data.metrics.totalTime = 1500.5f;
    data.metrics.totalDistance[0] = 0.25f;
    data.metrics.totalDistance[1] = 100.5f;
    data.metrics.totalHalfClicks = 7;
    data.metrics.streakHalfClicks = 9;
    data.metrics.streakDistance[0] = 1.5f;
    data.metrics.streakDistance[1] = 2.0f;
    data.metricsHID.totalTime = 42;
    data.metricsHID.totalDistance[0] = 123456;
    data.metricsHID.totalDistance[1] = 1000;
    data.metricsHID.totalHalfClicks = 10;
    data.metricsHID.streakHalfClicks = 1;
    data.metricsHID.streakDistance[0] = 3;
    data.metricsHID.streakDistance[1] = 4;

    EXPECT_FLOAT_EQ(data.totalTime(), 1500.5f);
    EXPECT_FLOAT_EQ(data.totalDistance(), 100.75f);
    EXPECT_EQ(data.totalClicks(), 3u); // half clicks round down
    EXPECT_EQ(data.streakClicks(), 4u);
    EXPECT_FLOAT_EQ(data.streakDistance(), 3.5f);

    data.isHID = true;
    EXPECT_FLOAT_EQ(data.totalTime(), 42);
    EXPECT_FLOAT_EQ(data.totalDistance(), 124456);
    EXPECT_EQ(data.totalClicks(), 5u);
    EXPECT_EQ(data.streakClicks(), 0u);
    EXPECT_FLOAT_EQ(data.streakDistance(), 7);
}

TEST(DeviceMetricsTaskData, EveryFilterReadingIsZeroBeforeAnySample) {
    DeviceMetricsTask::Data data;
    EXPECT_EQ(data.currentSpeed(), 0);
    EXPECT_EQ(data.averageSpeed(), 0);
    EXPECT_EQ(data.clickRate(), 0);
    EXPECT_EQ(data.averageScrollRate(), 0);
    EXPECT_EQ(data.speed.maxRate(1000), 0);
    EXPECT_EQ(data.clicks.maxRate(), 0);
}

} // namespace
