// The periodic tasks as the server runs them, under the real task manager,
// against emulated devices reached through the emulator backend. Both clocks
// are driven: every step moves zvr's clock and the emulator's by the same
// amount, so the devices see exactly the poll rate the tasks keep.
#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"
#include "support/EmulatorProcess.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceConnectionTask.h"
#include "tasks/DeviceMetricsTask.h"
#include "tasks/ZelvarTaskManager.h"
#include "transport/HidConnectionBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}
void noPause(unsigned long) {}

using MouseEvent = std::tuple<std::string, int, int>;

class TasksAgainstEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 5000000;
        Platform::setTestClock(drivenNow, noSleep);
        HidConnectionBase::setPauseFunction(noPause);
        ASSERT_TRUE(emulator.start());
        ASSERT_TRUE(emulator.freezeClock());
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        m_connectionId = ZelvarTaskManager::add(&connectionTask, 0);
    }

    void TearDown() override {
        for (int id : m_taskIds)
            ZelvarTaskManager::remove(id);
        ZelvarTaskManager::remove(m_connectionId);
        // The device objects live for the process: leave them without a
        // connection to this emulator.
        DeviceList::forEach<DeviceBase*>([](DeviceBase* device) { device->adoptConnection(nullptr); });
        DeviceBackend::setInstance(previous);
        emulator.stop();
        HidConnectionBase::setPauseFunction(nullptr);
        Platform::setTestClock(nullptr, nullptr);
    }

    void addTask(ZelvarTask* task) { m_taskIds.push_back(ZelvarTaskManager::add(task, 0)); }

    // Runs the due tasks and moves both clocks on to the next due time, as
    // the server loop does, for `millis` ms.
    void runFor(uint64_t millis) {
        const uint64_t end = g_now + millis;
        while (g_now < end) {
            const uint64_t wait = ZelvarTaskManager::run(0);
            const uint64_t step = std::clamp<uint64_t>(wait, 1, end - g_now);
            ASSERT_TRUE(emulator.advance(static_cast<unsigned>(step)));
            g_now += step;
        }
    }

    void set(const std::string& device, const std::string& state) {
        ASSERT_TRUE(emulator.set(device, state));
    }

    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;

    int devicesChanged = 0;
    std::vector<MouseEvent> mice;
    DeviceConnectionTask connectionTask{[this] { ++devicesChanged; },
                                        [this](const std::string& name, uint8_t profile, uint8_t dpi) {
                                            mice.emplace_back(name, profile, dpi);
                                        },
                                        nullptr, 300};

private:
    int m_connectionId = -1;
    std::vector<int> m_taskIds;
};

// ---------------------------------------------------------------------------
// Metrics

struct MetricsSnapshot {
    uint64_t at = 0;
    float totalTime = 0, totalDistance = 0, streakDistance = 0;
    uint32_t totalClicks = 0, totalScrolls = 0, streakTime = 0, streakClicks = 0, streakScrolls = 0;
    float speed = 0, averageSpeed = 0, clickRate = 0, averageClickRate = 0, scrollRate = 0,
          averageScrollRate = 0;
};

MetricsSnapshot snapshotOf(const DeviceMetricsTask::Data& d) {
    MetricsSnapshot s;
    s.at = g_now;
    s.totalTime = d.totalTime();
    s.totalDistance = d.totalDistance();
    s.totalClicks = d.totalClicks();
    s.totalScrolls = d.totalScrolls();
    s.streakTime = d.streakTime();
    s.streakDistance = d.streakDistance();
    s.streakClicks = d.streakClicks();
    s.streakScrolls = d.streakScrolls();
    s.speed = d.currentSpeed();
    s.averageSpeed = d.averageSpeed();
    s.clickRate = d.clickRate();
    s.averageClickRate = d.averageClickRate();
    s.scrollRate = d.scrollRate();
    s.averageScrollRate = d.averageScrollRate();
    return s;
}

class MetricsAgainstEmulatorTest : public TasksAgainstEmulatorTest,
                                   public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        TasksAgainstEmulatorTest::SetUp();
        ASSERT_TRUE(emulator.attach(GetParam()));
        addTask(&metricsTask);
    }

    const MetricsSnapshot& last() const { return reports.back(); }
    bool isPelago() const { return std::string(GetParam()) == "pelago"; }

    std::vector<MetricsSnapshot> reports;
    DeviceMetricsTask metricsTask{
        [this](const DeviceMetricsTask::Data& d) { reports.push_back(snapshotOf(d)); }, 100};
};

TEST_P(MetricsAgainstEmulatorTest, TotalsRatesAndAveragesFollowTheScriptedUse) {
    runFor(1000); // the connection task opens the mouse; nobody touches it
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(last().totalTime, 0.0f);
    EXPECT_EQ(last().speed, 0.0f);

    // Twelve seconds of steady use, longer than the ten-second windows:
    // 0.25 mm/ms, two clicks and three scroll steps a second.
    set(GetParam(), R"({"script":[{"ms":12000,"distance":3000,"clicks":24,"scrolls":36}]})");
    runFor(6000);
    const MetricsSnapshot middle = last();
    EXPECT_NEAR(middle.clickRate * 1000, 2.0, 1e-4);
    EXPECT_NEAR(middle.scrollRate * 1000, 3.0, 1e-4);
    if (isPelago()) {
        // Whole millimetres per 10 ms read: single reads jitter around the speed.
        EXPECT_GE(middle.speed, 0.1f);
        EXPECT_LE(middle.speed, 0.4f);
    } else {
        EXPECT_NEAR(middle.speed, 0.25, 1e-4);
    }

    runFor(6000);
    // The window now holds only the scripted use.
    EXPECT_NEAR(last().averageSpeed, 0.25, 0.001);
    EXPECT_NEAR(last().averageClickRate * 1000, 2.0, 0.01);
    EXPECT_NEAR(last().averageScrollRate * 1000, 3.0, 0.01);
    runFor(200); // the script's last events fall on its very end
    const MetricsSnapshot end = last();
    EXPECT_EQ(end.totalClicks, 24u);
    EXPECT_EQ(end.totalScrolls, 36u);
    EXPECT_NEAR(end.totalDistance, 3000.0, isPelago() ? 1.0 : 0.01);
    EXPECT_NEAR(end.totalTime, 12000.0, isPelago() ? 1.0 : 0.01);
    EXPECT_EQ(end.streakClicks, 24u);
    EXPECT_EQ(end.streakScrolls, 36u);
    EXPECT_EQ(end.streakTime, 12000u);

    // Put down: the latest readings drop to 0, the totals stay.
    runFor(2000);
    EXPECT_EQ(last().speed, 0.0f);
    EXPECT_EQ(last().totalClicks, 24u);
    EXPECT_NEAR(last().totalTime, 12000.0, isPelago() ? 1.0 : 0.01);

    // Picked up again: a new streak, the totals go on.
    set(GetParam(), R"({"script":[{"ms":1000,"distance":100,"clicks":3,"scrolls":0}]})");
    runFor(1200);
    EXPECT_EQ(last().totalClicks, 27u);
    EXPECT_EQ(last().streakClicks, 3u);
    EXPECT_EQ(last().streakTime, 1000u);
    EXPECT_NEAR(last().streakDistance, 100.0, isPelago() ? 1.0 : 0.01);
    EXPECT_NEAR(last().totalDistance, 3100.0, isPelago() ? 1.0 : 0.01);

    // Reports came at most every 100 ms (more than 100 apart, strictly).
    for (size_t i = 1; i < reports.size(); ++i)
        ASSERT_GT(reports[i].at - reports[i - 1].at, 100u) << i;
}

INSTANTIATE_TEST_SUITE_P(Mice, MetricsAgainstEmulatorTest, ::testing::Values("tarvik", "pelago"));

// ---------------------------------------------------------------------------
// Heart rate and skin response

class BioAgainstEmulatorTest : public TasksAgainstEmulatorTest {
protected:
    void SetUp() override {
        TasksAgainstEmulatorTest::SetUp();
        ASSERT_TRUE(emulator.attach("olrensense"));
        set("olrensense", R"({"inUse":true})");
        addTask(&bioTask);
    }

    // The records of the last `millis` ms.
    std::vector<DeviceBioDataTask::Data> recordsSince(uint64_t since) const {
        std::vector<DeviceBioDataTask::Data> out;
        for (size_t i = 0; i < records.size(); ++i) {
            if (recordTimes[i] >= since)
                out.push_back(records[i]);
        }
        return out;
    }

    std::vector<DeviceBioDataTask::Data> records;
    std::vector<uint64_t> recordTimes;
    std::vector<DeviceBioDataTask::RawData> raw;
    DeviceBioDataTask bioTask{[this](const DeviceBioDataTask::Data& d) {
                                  records.push_back(d);
                                  recordTimes.push_back(g_now);
                              },
                              [this](const DeviceBioDataTask::RawData& r) { raw.push_back(r); }, 100};
};

TEST_F(BioAgainstEmulatorTest, APulseOf72BeatsAMinuteComesOutAsAbout72) {
    runFor(20000);
    ASSERT_FALSE(records.empty());
    const DeviceBioDataTask::Data& d = records.back();
    // 70 would be the estimator's starting candidates: it must have moved on.
    EXPECT_NEAR(d.algorithmHeartRate, 72.0, 1.5);
    EXPECT_EQ(d.sensorState, 3); // the PPG library (mock) reports a rate
    EXPECT_FLOAT_EQ(d.heartRate, 62.3f);
    // The sensor's own 25 Hz clock: one 40 ms sample per 40 ms, whatever
    // the poll rate.
    const size_t before = raw.size();
    runFor(4000);
    EXPECT_EQ(raw.size() - before, 100u);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](const auto& r) { return r.dt == 40 && r.touch; }));
}

TEST_F(BioAgainstEmulatorTest, AFasterPulseGivesAFasterRate) {
    set("olrensense", R"({"heartRate":{"bpm":90}})");
    runFor(20000);
    ASSERT_FALSE(records.empty());
    EXPECT_NEAR(records.back().algorithmHeartRate, 90.0, 4.5);
}

TEST_F(BioAgainstEmulatorTest, LosingContactDropsTheRateUntilEnoughSignalIsBack) {
    runFor(20000);
    ASSERT_NEAR(records.back().algorithmHeartRate, 72.0, 1.5);

    set("olrensense", R"({"heartRate":{"contact":false}})");
    const uint64_t lost = g_now;
    runFor(3000);
    const auto during = recordsSince(lost + 150); // the first record may predate the next sample
    ASSERT_FALSE(during.empty());
    for (const auto& d : during)
        EXPECT_EQ(d.algorithmHeartRate, 0.0);
    EXPECT_FALSE(raw.back().touch);

    set("olrensense", R"({"heartRate":{"contact":true}})");
    const uint64_t back = g_now;
    runFor(3000);
    // Three seconds of samples are needed before any estimate.
    for (const auto& d : recordsSince(back))
        EXPECT_EQ(d.algorithmHeartRate, 0.0);
    runFor(15000);
    // Whole 40 ms periods: 21 or 20 samples a beat read as 71.4 or 75.
    EXPECT_NEAR(records.back().algorithmHeartRate, 72.0, 3.1);
}

TEST_F(BioAgainstEmulatorTest, SkinResponseFollowsTheElectrode) {
    runFor(3000);
    ASSERT_FALSE(records.empty());
    // Tonic level 1800 of 4095, through a filter with a gain of about 0.987.
    const double level = 1800.0 / 4095.0 * 0.987;
    EXPECT_TRUE(records.back().hasGsr);
    EXPECT_NEAR(records.back().gsr, level, 0.005);

    // A phasic response of 400 counts rises within a few seconds.
    set("olrensense", R"({"gsrResponse":400})");
    const uint64_t start = g_now;
    runFor(5000);
    double peak = 0;
    for (const auto& d : recordsSince(start))
        peak = std::max(peak, d.gsr);
    EXPECT_NEAR(peak, level + 400.0 / 4095.0 * 0.987, 0.01);

    // Hand off the mouse: the electrode reads nothing.
    set("olrensense", R"({"inUse":false})");
    runFor(1000);
    EXPECT_NEAR(records.back().gsr, 0.0, 0.002);
}

TEST_F(BioAgainstEmulatorTest, ASensorSwitchedOffInTheProfileIsReportedOff) {
    runFor(1000);
    auto* mouse = DeviceList::findByModel<MouseDevice*>(DeviceModel_OlrenSense);
    ASSERT_NE(mouse, nullptr);
    MouseDeviceProfile profile(mouse->getCapabilities());
    ASSERT_TRUE(mouse->getProfile(0, profile));
    profile.heartRateSensorMode = HeartRateSensorMode_Off;
    ASSERT_TRUE(mouse->setProfile(0, profile));
    const size_t before = raw.size();
    runFor(1000);
    EXPECT_EQ(records.back().sensorState, 11);
    // A dark sensor takes no samples.
    EXPECT_LE(raw.size() - before, 1u);
}

// ---------------------------------------------------------------------------
// Connections

TEST_F(TasksAgainstEmulatorTest, TheConnectionTaskFollowsDevicesBeingAttachedAndDetached) {
    runFor(700);
    EXPECT_EQ(devicesChanged, 0);

    ASSERT_TRUE(emulator.attach("tarvik"));
    runFor(300); // opened
    EXPECT_EQ(devicesChanged, 1);
    runFor(300); // running: the first sight of its selection (profile 0, DPI level 1)
    EXPECT_EQ(mice, (std::vector<MouseEvent>{{"tarvik", 0, 1}}));

    set("tarvik", R"({"selectedProfile":2})");
    runFor(600);
    EXPECT_EQ(mice, (std::vector<MouseEvent>{{"tarvik", 0, 1}, {"tarvik", 2, 1}}));

    ASSERT_TRUE(emulator.detach("tarvik"));
    runFor(300); // no answer: closed
    EXPECT_EQ(devicesChanged, 2);
    runFor(900); // gone: nothing to open, nothing to report
    EXPECT_EQ(devicesChanged, 2);
    EXPECT_FALSE(DeviceList::findByModelEx(DeviceModel_Tarvik)->connection()->isOpen());

    ASSERT_TRUE(emulator.attach("tarvik"));
    runFor(300);
    EXPECT_EQ(devicesChanged, 3);
    EXPECT_EQ(DeviceList::findByModelEx(DeviceModel_Tarvik)->evaluateState(),
              DeviceBase::DeviceState_NormalMode);

    // Plugged in again: compared against what it showed before, so its
    // unchanged selection is not reported again.
    runFor(600);
    EXPECT_EQ(mice.size(), 2u);
}

TEST_F(TasksAgainstEmulatorTest, TheConnectionTaskFollowsAMouseIntoItsBootLoaderAndBack) {
    ASSERT_TRUE(emulator.attach("olrensense"));
    runFor(700); // opened, then its selection seen
    ASSERT_EQ(devicesChanged, 1);
    ASSERT_EQ(mice.size(), 1u);
    DeviceBase* mouse = DeviceList::findByModelEx(DeviceModel_OlrenSense);

    // The old handle dies, the mouse comes back under its other product ID
    // and is opened again: one report for each.
    ASSERT_TRUE(emulator.setMode("olrensense", "boot"));
    runFor(300);
    EXPECT_EQ(devicesChanged, 2);
    runFor(300);
    EXPECT_EQ(devicesChanged, 3);
    EXPECT_EQ(mouse->evaluateState(), DeviceBase::DeviceState_BootMode);
    set("olrensense", R"({"selectedProfile":1})");
    runFor(900); // in the boot loader its selection is not compared
    EXPECT_EQ(devicesChanged, 3);
    EXPECT_EQ(mice.size(), 1u);

    ASSERT_TRUE(emulator.setMode("olrensense", "normal"));
    runFor(600);
    EXPECT_EQ(devicesChanged, 5);
    EXPECT_EQ(mouse->evaluateState(), DeviceBase::DeviceState_NormalMode);
    runFor(300); // running again: the selection made meanwhile is seen
    EXPECT_EQ(mice.back(), MouseEvent("olrensense", 1, 1));
}

TEST_F(TasksAgainstEmulatorTest, AMouseInItsBootLoaderContributesNoMetrics) {
    ASSERT_TRUE(emulator.attach("olrensense", "boot"));
    int reports = 0;
    DeviceMetricsTask metrics([&](const DeviceMetricsTask::Data&) { ++reports; }, 100);
    const int id = ZelvarTaskManager::add(&metrics, 0);
    set("olrensense", R"({"inUse":true})");
    runFor(2000);
    ZelvarTaskManager::remove(id);
    EXPECT_EQ(DeviceList::findByModelEx(DeviceModel_OlrenSense)->evaluateState(),
              DeviceBase::DeviceState_BootMode);
    EXPECT_EQ(reports, 0);
}

} // namespace
