/*
 * Runs DeviceBioDataTask pass by pass against a scripted mouse and a clock moved by hand, then
 * checks the commands sent and the records delivered. A pass takes its replies in the order
 * firmware state, heart rate, GSR, so tests must queue them in that order. A record goes out
 * before the sensors are read in the same pass, so it shows samples from earlier passes. Tests
 * that check a sample therefore need one more pass after it.
 */
#include "tasks/DeviceBioDataTask.h"
#include "Platform.h"
#include "common/ByteOrder.h"
#include "pixart/mock/PxiAlgAnswers.h"
#include "support/ScriptedDeviceList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

// In milliseconds. It outlives the fixture, so SetUp sets it again for each test.
uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

constexpr uint8_t kCurrentApp = 0x10;
constexpr uint8_t kReadGsr = 0x20;
constexpr uint8_t kHeartRate = 0x21;

// Thirteen bytes, zero except for the sample in little-endian order at 1 to 4, elapsed at 9 and
// touch at 11. A sample of 150000 (0x249F0) is stored as F0 49 02 00.
std::vector<uint8_t> block(uint32_t sample, uint8_t elapsed, uint8_t touch) {
    std::vector<uint8_t> out(13, 0);
    writeLe32(out.data() + 1, sample);
    out[9] = elapsed;
    out[11] = touch;
    return out;
}

class DeviceBioDataTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 3000000;
        Platform::setTestClock(drivenNow, noSleep);
        // ScriptedDeviceList starts with all connections closed, so the mouse under test has to be
        // opened here.
        bio().setOpen(true);
    }
    void TearDown() override {
        // The clock and the mock's answers are global, so leaving them set would carry them into
        // the next test.
        Platform::setTestClock(nullptr, nullptr);
        PxiAlgMock_SetAnswers(nullptr, 0);
    }

    ScriptedConnection& bio() { return devices[DeviceModel_OlrenSense]; }
    // Reports the normal firmware with a 2 in r1; a 1 there means the boot loader.
    void queueRunning() { bio().queue(4, 2); }
    void queueHeartRate(uint8_t elapsed = 20) { bio().queue(4 + 13, 0, 2, block(150000, elapsed, 1)); }
    // The default of 30 two-byte values plus the 4-byte header makes 64 bytes, the most a scripted
    // transfer copies.
    void queueGsr(uint16_t value, int count = 30) {
        std::vector<uint8_t> payload(2 * count);
        for (int i = 0; i < count; ++i)
            writeLe16(payload.data() + 2 * i, value);
        bio().queue(4 + 2 * count, 0, 0, payload);
    }
    std::vector<uint8_t> commands() {
        std::vector<uint8_t> out;
        for (const auto& request : bio().requests())
            out.push_back(request.bytes[1]);
        return out;
    }

    // Declared before the task, so the task is destroyed first, while its connections and the
    // vectors its callbacks write to still exist.
    ScriptedDeviceList devices;
    std::vector<DeviceBioDataTask::Data> records;
    std::vector<DeviceBioDataTask::RawData> raw;
    DeviceBioDataTask task{[this](const DeviceBioDataTask::Data& data) { records.push_back(data); },
                           [this](const DeviceBioDataTask::RawData& data) { raw.push_back(data); }, 100};
};

TEST_F(DeviceBioDataTaskTest, TheFirstPassReportsAtOnceBeforeReadingAnything) {
    queueRunning();
    queueHeartRate(80);
    queueGsr(4095);
    task.run();
    ASSERT_EQ(records.size(), 1u);
    // No data yet, although replies were queued, because this record was sent before they were
    // read.
    EXPECT_EQ(records[0].sensorState, SensorState_NoData);
    EXPECT_EQ(records[0].heartRate, 0);
    EXPECT_FALSE(records[0].hasGsr);
    EXPECT_EQ(commands(), (std::vector<uint8_t>{kCurrentApp, kHeartRate, kReadGsr}));
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].hr, 150000u);
    // An elapsed value of 80 comes back as 40 in the first of two raw entries.
    EXPECT_EQ(raw[0].dt, 40);
}

TEST_F(DeviceBioDataTaskTest, LaterRecordsCarryTheSamplesOfTheInterval) {
    queueRunning();
    queueHeartRate();
    queueGsr(4095);
    task.run();
    // Passes every 20 ms; the next record is due more than 100 ms later.
    for (int pass = 1; pass <= 5; ++pass) {
        g_now += 20;
        queueHeartRate();
        queueGsr(4095);
        task.run();
    }
    // Five passes of 20 ms make exactly 100, which is not yet more than the interval; the pass at
    // 120 sends the second record.
    EXPECT_EQ(records.size(), 1u);
    g_now += 20;
    queueRunning();
    queueHeartRate();
    queueGsr(4095);
    task.run();
    ASSERT_EQ(records.size(), 2u);
    const DeviceBioDataTask::Data& data = records[1];
    EXPECT_EQ(data.sensorState, SensorState_Valid);
    EXPECT_FLOAT_EQ(data.heartRate, 62.3f);
    EXPECT_FLOAT_EQ(data.signalGrade, 0.82f);
    EXPECT_DOUBLE_EQ(data.algorithmHeartRate, 70.0);
    EXPECT_TRUE(data.hasGsr);
    EXPECT_NEAR(data.gsr, 0.987, 0.001);
    // An empty queue shows that the passes read exactly as many replies as were queued.
    EXPECT_EQ(bio().pendingReplies(), 0u);
}

TEST_F(DeviceBioDataTaskTest, FlagsClearWithEachRecord) {
    queueRunning();
    queueHeartRate();
    queueGsr(2000);
    task.run();
    g_now += 120;
    queueRunning(); // then the sensor reads fail
    task.run();
    g_now += 120;
    queueRunning();
    task.run();
    ASSERT_EQ(records.size(), 3u);
    // The second record carries the samples of the first pass. The third covers only the second
    // pass, whose reads failed, so its flags are clear.
    EXPECT_EQ(records[1].sensorState, SensorState_Valid);
    EXPECT_TRUE(records[1].hasGsr);
    EXPECT_EQ(records[2].sensorState, SensorState_NoData);
    EXPECT_FALSE(records[2].hasGsr);
    EXPECT_DOUBLE_EQ(records[2].gsr, records[1].gsr); // the last value stays
}

TEST_F(DeviceBioDataTaskTest, WithoutTheBioMouseInNormalFirmwareNothingIsPolled) {
    bio().queue(4, 1); // boot loader
    task.run();
    for (int pass = 0; pass < 5; ++pass) {
        g_now += 20;
        task.run();
    }
    EXPECT_TRUE(records.empty());
    // The boot loader answer holds for the five passes up to 100 ms: neither the sensors nor the
    // firmware state is asked for again.
    EXPECT_EQ(commands(), (std::vector<uint8_t>{kCurrentApp}));

    bio().setOpen(false);
    g_now += 20;
    task.run();
    EXPECT_TRUE(records.empty());
    // Still the one request from the first pass, as a closed connection is not asked anything.
    EXPECT_EQ(bio().requests().size(), 1u);
}

TEST_F(DeviceBioDataTaskTest, AverageAndMaximumFollowTheAcceptedReadings) {
    // A fixed seed makes the rand() sequence repeatable, and the limit of 5000 passes ends the
    // loop even if no reading is ever accepted.
    std::srand(7);
    // Every pass notifies, so the record shows the history before its samples.
    for (int pass = 0; task.sampler().history().empty() && pass < 5000; ++pass) {
        g_now += 120;
        queueRunning();
        queueHeartRate();
        task.run();
        EXPECT_EQ(records.back().heartRateAvg, 0);
        EXPECT_EQ(records.back().heartRateMax, 0);
    }
    ASSERT_FALSE(task.sampler().history().empty());
    g_now += 120;
    queueRunning();
    // Takes no new heart rate; it only sends the record that shows the history filled by the last
    // pass of the loop.
    task.run();
    EXPECT_FLOAT_EQ(records.back().heartRateAvg, 62.3f);
    EXPECT_FLOAT_EQ(records.back().heartRateMax, 62.3f);
}

TEST_F(DeviceBioDataTaskTest, TheHistoryTakesReadingsByTheirGradeAndGivesAverageAndMaximum) {
    // A grade of 100 is always taken, 0 never; a rate of 25 or less and a
    // library error never. What is not taken repeats the last reading.
    const PxiAlgAnswer answers[] = {
        {0, 60, 1, 100}, {0, 80, 1, 100}, {0, 90, 1, 0}, {0, 20, 1, 100}, {3, 95, 1, 100}, {0, 70, 1, 100},
    };
    PxiAlgMock_SetAnswers(answers, std::size(answers));
    for (std::size_t i = 0; i < std::size(answers); ++i) {
        g_now += 120;
        queueRunning();
        queueHeartRate();
        task.run();
    }
    // 60 and 80 are taken. The 90 (grade 0), the 20 (rate too low) and the 95 (library error) each
    // repeat the 80, and then 70 is taken.
    EXPECT_EQ(std::vector<float>(task.sampler().history().begin(), task.sampler().history().end()),
              (std::vector<float>{60, 80, 80, 80, 80, 70}));
    g_now += 120;
    queueRunning();
    task.run();
    const DeviceBioDataTask::Data& last = records.back();
    EXPECT_EQ(last.sensorState, SensorState_Valid);
    EXPECT_FLOAT_EQ(last.heartRate, 70);
    // (60 + 4 * 80 + 70) / 6 = 75. The refused 90 and 95 don't raise the maximum either.
    EXPECT_FLOAT_EQ(last.heartRateAvg, 75);
    EXPECT_FLOAT_EQ(last.heartRateMax, 80);
}

} // namespace
