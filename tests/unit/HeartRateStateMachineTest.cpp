/*
 * Feeds HeartRateStateMachine timed sensor records and checks the state name and the shown rate
 * after each one. Each scenario runs as a test of its own with one machine that lives through all
 * its steps, so a step's outcome depends on the steps before it. The fixture puts the platform
 * clock on a global that the test body sets before each record, which lets grace periods of 18 and
 * 20 s be checked to the millisecond without waiting.
 */
#include "server/HeartRateStateMachine.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Written by the test body and handed out by drivenNow, so time stands still between two steps.
uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
// A sleep asked for under the test clock returns at once and does not advance g_now.
void noSleep(unsigned long) {}

struct Step {
    // Ascending within a scenario, with steps placed on both sides of a deadline. Contact lost at
    // 100 still shows the rate at 20099 and drops it at 20100, 20 s later; contact renewed at 5000
    // moves that end to 23000, 18 s after the renewal.
    uint64_t at; // ms since the scenario started
    int sensorState;
    float ppgRate;
    // Passed on as algorithmHeartRate. The scenarios show it only during contact without a PPG
    // rate, and only after a graded reading; a valid ppgRate goes before it, as with 64 against
    // 70.
    double ownRate;
    const char* state;
    // 0 stands for nothing to show, as in idle, preparing and off. The recovering states repeat
    // the last rate.
    float shown;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// s: 0 no contact, 1 contact without grade, 2 weak, 3 valid PPG rate, 11 off.
const Scenario kScenarios[] = {
    {"first valid rate", {{0, 3, 62.3f, 0, "active", 62.3f}}},
    {"contact lost while active keeps the rate for 20 s",
     {{0, 3, 62.3f, 0, "active", 62.3f},
      {100, 0, 0, 0, "recovering_idle", 62.3f},
      {20099, 0, 0, 0, "recovering_idle", 62.3f},
      {20100, 0, 0, 0, "idle", 0},
      {40000, 0, 0, 0, "idle", 0}}},
    {"renewed contact restarts the grace at 18 s and ends preparing",
     {{0, 3, 62.3f, 0, "active", 62.3f},
      {100, 0, 0, 0, "recovering_idle", 62.3f},
      {5000, 1, 0, 0, "recovering_preparing", 62.3f},
      {22999, 1, 0, 0, "recovering_preparing", 62.3f},
      {23000, 1, 0, 0, "preparing", 0}}},
    {"grace ends in idle when the sensor reports something else than contact",
     {{0, 3, 70, 0, "active", 70},
      {100, 0, 0, 0, "recovering_idle", 70},
      {5000, 1, 0, 0, "recovering_preparing", 70},
      {6000, 2, 0, 0, "recovering_preparing", 70},
      {23000, 2, 0, 0, "idle", 0}}},
    {"losing contact again does not rearm the 18 s timer",
     {{0, 3, 70, 0, "active", 70},
      {100, 0, 0, 0, "recovering_idle", 70},
      {1000, 1, 0, 0, "recovering_preparing", 70},
      {2000, 0, 0, 0, "recovering_idle", 70},
      {18999, 0, 0, 0, "recovering_idle", 70},
      {19000, 0, 0, 0, "idle", 0}}},
    {"a second contact without a rate keeps the 18 s deadline of the first",
     {{0, 3, 70, 0, "active", 70},
      {100, 0, 0, 0, "recovering_idle", 70},
      {1000, 1, 0, 0, "recovering_preparing", 70},
      {2000, 0, 0, 0, "recovering_idle", 70},
      {3000, 1, 0, 0, "recovering_preparing", 70},
      {18999, 1, 0, 0, "recovering_preparing", 70},
      {19000, 1, 0, 0, "preparing", 0}}},
    {"a valid rate during the grace cancels the timer",
     {{0, 3, 70, 0, "active", 70},
      {100, 0, 0, 0, "recovering_idle", 70},
      {1000, 1, 0, 0, "recovering_preparing", 70},
      {2000, 3, 66, 0, "active", 66},
      {60000, 3, 66, 0, "active", 66}}},
    {"finger placed, then lifted before a rate",
     {{0, 0, 0, 0, "idle", 0}, {100, 1, 0, 0, "preparing", 0}, {200, 0, 0, 0, "idle", 0}}},
    {"sensor off at once, and the next record starts from idle",
     {{0, 3, 62.3f, 0, "active", 62.3f},
      {100, 11, 62.3f, 0, "off", 0},
      {200, 11, 62.3f, 0, "off", 0},
      {300, 1, 0, 0, "preparing", 0}}},
    {"a sensor off from the first record is off, then no contact is idle",
     {{0, 11, 0, 0, "off", 0}, {100, 0, 0, 0, "idle", 0}}},
    {"off clears a running grace timer",
     {{0, 3, 70, 0, "active", 70},
      {100, 0, 0, 0, "recovering_idle", 70},
      {200, 11, 0, 0, "off", 0},
      {30000, 11, 0, 0, "off", 0}}},
    // The own estimate started at a made-up 70 whatever the pulse, shown as
    // an active reading seconds before anything was measured.
    {"own estimate counts only once the library graded a reading",
     {{0, 1, 0, 0, "preparing", 0},
      {100, 1, 0, 72, "preparing", 0},
      {200, 1, 0, 74, "preparing", 0},
      {300, 2, 20, 75, "active", 75},
      {400, 2, 20, 0, "idle", 0},
      {500, 1, 0, 76, "active", 76}}},
    {"a new contact needs a graded reading of its own",
     {{0, 2, 20, 0, "idle", 0},
      {100, 1, 0, 72, "active", 72},
      {200, 1, 0, 0, "idle", 0},
      {300, 0, 0, 0, "idle", 0},
      {400, 1, 0, 70, "preparing", 0},
      {500, 3, 64, 70, "active", 64}}},
    {"weak signal and library errors change nothing",
     {{0, 3, 62.3f, 0, "active", 62.3f},
      {100, 2, 20, 0, "active", 62.3f},
      {200, 4, 0, 0, "active", 62.3f},
      {300, 10, 0, 0, "active", 62.3f},
      {400, 0, 0, 0, "recovering_idle", 62.3f}}},
    {"the library's no-contact code is a lost contact",
     {{0, 3, 72, 0, "active", 72},
      {100, 5, 0, 0, "recovering_idle", 72},
      {20099, 5, 0, 0, "recovering_idle", 72},
      {20100, 5, 0, 0, "idle", 0}}},
    {"saturated, weak or noisy is contact without a PPG rate",
     {{0, 3, 72, 0, "active", 72},
      {100, 8, 0, 71, "active", 71},
      {200, 8, 0, 0, "idle", 0},
      {300, 6, 0, 0, "idle", 0},
      {400, 7, 0, 0, "idle", 0},
      {500, 0, 0, 0, "idle", 0},
      {600, 7, 0, 0, "preparing", 0}}},
    {"repeated records change nothing",
     {{0, 1, 0, 0, "preparing", 0}, {100, 1, 0, 0, "preparing", 0}, {90000, 1, 0, 0, "preparing", 0}}},
};

class HeartRateStateMachineTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { Platform::setTestClock(drivenNow, noSleep); }
    // Null takes the hook out again; otherwise later tests in the same process would run on a
    // stopped clock.
    void TearDown() override { Platform::setTestClock(nullptr, nullptr); }
};

TEST_P(HeartRateStateMachineTest, FollowsTheScenario) {
    const Scenario& scenario = GetParam();
    HeartRateStateMachine machine;
    // Steps are offsets from this, so a step at 100 runs at clock value 7000100 and none runs at
    // 0.
    const uint64_t start = 7000000;
    for (const Step& step : scenario.steps) {
        // Has to come before run, or the machine would judge the record by the time of the
        // previous step.
        g_now = start + step.at;
        DeviceBioDataTask::Data data;
        data.sensorState = step.sensorState;
        data.heartRate = step.ppgRate;
        data.algorithmHeartRate = step.ownRate;
        const auto [state, shown] = machine.run(data);
        // A failed expectation does not end the loop. One wrong state can carry over into the
        // steps after it, so read the first message first.
        EXPECT_EQ(state, step.state) << scenario.name << " at " << step.at;
        EXPECT_FLOAT_EQ(shown, step.shown) << scenario.name << " at " << step.at;
    }
}

// The default test names carry only the index of the entry, so the scenario name is added to each
// failure message.
INSTANTIATE_TEST_SUITE_P(Scenarios, HeartRateStateMachineTest, ::testing::ValuesIn(kScenarios));

TEST(HeartRateStateMachine, StartsIdleWithNothingToShow) {
    HeartRateStateMachine machine;
    EXPECT_EQ(machine.state(), HeartRateStateMachine::State_Idle);
    EXPECT_EQ(machine.heartRate(), 0);
    // Pins the name to its index in the table. The entries are compared as C strings, by text and
    // not by address.
    EXPECT_STREQ(HeartRateStateMachine::states[5], "recovering_preparing");
}

} // namespace
