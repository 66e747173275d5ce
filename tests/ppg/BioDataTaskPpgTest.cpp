// The bio task and its sampler with our own PPG library, against an Olren
// Sense whose optical sensor is the emulator's pulse generator.
#include "Platform.h"
#include "PpgSignal.h"
#include "common/ByteOrder.h"
#include "devices/DeviceList.h"
#include "tasks/DeviceBioDataTask.h"
#include "transport/ZelvarDeviceConnection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

constexpr uint8_t kCurrentApp = 0x10;
constexpr uint8_t kReadGsr = 0x20;
constexpr uint8_t kHeartRate = 0x21;
constexpr uint8_t kRunningNormal = 2;
constexpr uint8_t kModeAuto = 2;
constexpr uint8_t kModeOff = 1;
constexpr int kHeader = 4;

// The mouse's side of the three requests the bio task makes, on the driven clock.
class PulseConnection : public ZelvarDeviceConnection {
public:
    explicit PulseConnection(uint64_t seed) : sensor(seed) { sensor.restart(g_now); }

    bool exists() override { return true; }
    ZvStatus open() override { return {}; }
    bool isOpen() override { return true; }
    void close() override {}
    ZvStatus reconnect() override { return {}; }
    int transfer(unsigned char* buffer, int length, TransferType) override {
        if (length < kHeader)
            return -1;
        const uint8_t command = buffer[1];
        std::memset(buffer + 2, 0, static_cast<std::size_t>(length - 2));
        switch (command) {
        case kCurrentApp:
            buffer[2] = kRunningNormal;
            return kHeader;
        case kHeartRate: {
            buffer[3] = sensorOff ? kModeOff : kModeAuto;
            if (sensorOff)
                return kHeader + 13;
            const zvremu::PulseSensor::Reading reading = sensor.read(g_now, contact);
            buffer[kHeader] = reading.counter;
            writeLe32(buffer + kHeader + 1, reading.sample);
            buffer[kHeader + 9] = reading.elapsed;
            buffer[kHeader + 11] = reading.contact ? 1 : 0;
            return kHeader + 13;
        }
        case kReadGsr:
            return kHeader; // no skin-response samples
        default:
            return -1;
        }
    }

    zvremu::PulseSensor sensor;
    bool contact = true;
    bool sensorOff = false;
};

class BioDataTaskPpgTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 5000000;
        Platform::setTestClock(drivenNow, noSleep);
        connection = new PulseConnection(17);
        bioMouse()->adoptConnection(connection);
        task = std::make_unique<DeviceBioDataTask>(
            [this](const DeviceBioDataTask::Data& d) { records.push_back(d); }, nullptr, 100);
    }
    void TearDown() override {
        task.reset();
        bioMouse()->adoptConnection(nullptr);
        Platform::setTestClock(nullptr, nullptr);
    }
    static DeviceBase* bioMouse() { return DeviceList::findByModelEx(DeviceModel_OlrenSense); }

    // Runs the task every 20 ms for `seconds`; the records of that stretch.
    std::vector<DeviceBioDataTask::Data> run(double seconds) {
        records.clear();
        for (uint64_t end = g_now + static_cast<uint64_t>(seconds * 1000); g_now < end; g_now += 20)
            task->run();
        return records;
    }

    PulseConnection* connection = nullptr; // owned by the device
    std::unique_ptr<DeviceBioDataTask> task;
    std::vector<DeviceBioDataTask::Data> records;
};

class BioDataTaskSteadyRateTest : public BioDataTaskPpgTest, public ::testing::WithParamInterface<double> {};

TEST_P(BioDataTaskSteadyRateTest, RecordsCarryTheRate) {
    const double bpm = GetParam();
    connection->sensor.bpm = bpm;
    run(20);
    const auto later = run(20);
    ASSERT_FALSE(later.empty());
    for (const auto& record : later) {
        ASSERT_EQ(record.sensorState, SensorState_Valid);
        ASSERT_NEAR(record.heartRate, bpm, 3);
        EXPECT_GT(record.signalGrade, 0.7f);
    }
    // Accepted readings fill the history: its average is the rate too.
    EXPECT_NEAR(later.back().heartRateAvg, bpm, 3);
    EXPECT_NEAR(later.back().heartRateMax, bpm, 4);
}

INSTANTIATE_TEST_SUITE_P(Rates, BioDataTaskSteadyRateTest,
                         ::testing::Values(48.0, 66.0, 85.0, 110.0, 140.0, 170.0), [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "bpm";
                         });

TEST_F(BioDataTaskPpgTest, LosingContactLeavesNoRateWithinTwoSeconds) {
    connection->sensor.bpm = 72;
    ASSERT_EQ(run(25).back().sensorState, SensorState_Valid);
    connection->contact = false;
    const auto after = run(5);
    // The record of the first pass may predate the loss; every later one is without rate.
    ASSERT_GT(after.size(), 40u);
    for (std::size_t i = 2; i < after.size(); ++i) {
        EXPECT_EQ(after[i].sensorState, 5) << i; // the library's no-contact code
        EXPECT_EQ(after[i].heartRate, 0) << i;
        EXPECT_EQ(after[i].algorithmHeartRate, 0) << i;
    }
}

TEST_F(BioDataTaskPpgTest, NoiseGivesALowGradeAndNoAcceptedReading) {
    connection->sensor.noise = 10000;
    const auto all = run(40);
    for (const auto& record : all) {
        EXPECT_LT(record.signalGrade, 0.3f);
        EXPECT_EQ(record.heartRateAvg, 0) << "nothing joined the history";
        EXPECT_EQ(record.heartRateMax, 0);
    }
    EXPECT_EQ(task->sampler().history().size(), 0u);
}

// The sensor states of the documented conditions, as the records carry them.
struct ConditionCase {
    const char* name;
    std::function<void(PulseConnection&)> setUp;
    double seconds;
    int sensorState;
};

class BioDataTaskConditionTest : public BioDataTaskPpgTest,
                                 public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(BioDataTaskConditionTest, RecordsTheState) {
    GetParam().setUp(*connection);
    const auto all = run(GetParam().seconds);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().sensorState, GetParam().sensorState);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, BioDataTaskConditionTest,
    ::testing::Values(ConditionCase{"GatheringSignal", [](PulseConnection&) {}, 1.5, SensorState_NoGrade},
                      ConditionCase{"Pulse", [](PulseConnection&) {}, 20, SensorState_Valid},
                      ConditionCase{"NoContact", [](PulseConnection& c) { c.contact = false; }, 3, 5},
                      ConditionCase{"Saturated", [](PulseConnection& c) { c.sensor.baseline = 2e6; }, 5, 6},
                      ConditionCase{"WeakSignal",
                                    [](PulseConnection& c) {
                                        c.sensor.amplitude = 20;
                                        c.sensor.noise = 5;
                                        c.sensor.wander = 0;
                                    },
                                    10, 7},
                      ConditionCase{"Noisy", [](PulseConnection& c) { c.sensor.noise = 10000; }, 20, 8},
                      ConditionCase{"SensorOff", [](PulseConnection& c) { c.sensorOff = true; }, 2,
                                    SensorState_Off}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
