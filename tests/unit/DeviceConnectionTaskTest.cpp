/*
 * Drives DeviceConnectionTask one pass at a time on a hand-moved clock and checks what it tells
 * its owner through callbacks. The base fixture scripts the replies of each device, so a test sets
 * up open states and queued answers, calls pass() and then compares counters and recorded events.
 * The keyboard fixture builds on it but talks to an emulator process through the real HID
 * connection, where the number of feature reports can be counted too. The last tests cover how the
 * task stretches its own period and how an owner can keep devices out of its passes.
 */
#include "tasks/DeviceConnectionTask.h"
#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "devices/KeyboardDevice.h"
#include "support/EmulatorProcess.h"
#include "support/ScriptedDeviceList.h"
#include "transport/QuimbyConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Time in milliseconds as the task sees it. It sits at file scope because the clock hook is a
// plain function, which cannot capture a fixture; SetUp sets it again so that no test inherits the
// time of the one before.
uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}
void noPause(unsigned long) {}

// Command byte of the state request, found at bytes[1] of what a device was sent.
constexpr uint8_t kCurrentApp = 0x10;

using MouseEvent = std::tuple<std::string, int, int>;
using KeyboardEvent = std::tuple<std::string, int, int, int>;

class DeviceConnectionTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 4000000;
        Platform::setTestClock(drivenNow, noSleep);
    }
    void TearDown() override { Platform::setTestClock(nullptr, nullptr); }

    // One turn of the task loop. Time moves before the run, so the first pass happens 300 ms after
    // SetUp, and the times noted in the keyboard test count from there. The device-change flag is
    // raised anew for each pass.
    void pass() {
        g_now += 300;
        Platform::setDevicesChanged();
        task.run();
    }

    // A running mouse that answers its state and selection reads of one pass.
    void queueSelection(ZelvarDeviceModel model, uint8_t profile, uint8_t dpi) {
        // Replies are used up in the order they are queued, so the state answer (2, normal
        // firmware) has to come before the selection. Setting the device open directly bypasses
        // the task, which therefore has no connection to report.
        devices[model].setOpen(true);
        devices[model].queue(4, 2);
        devices[model].queue(4, profile, dpi);
    }

    // Declared ahead of the task, as are the counter and the event lists: members are destroyed in
    // reverse order, so everything the callbacks write to outlives the task.
    ScriptedDeviceList devices;
    int devicesChanged = 0;
    std::vector<MouseEvent> mice;
    std::vector<KeyboardEvent> keyboards;
    DeviceConnectionTask task{
        [this] { ++devicesChanged; },
        [this](const std::string& name, uint8_t profile, uint8_t dpi) {
            mice.emplace_back(name, profile, dpi);
        },
        [this](const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity) {
            keyboards.emplace_back(name, profile, effect, intensity);
        },
        300};
};

TEST_F(DeviceConnectionTaskTest, TakesItsPeriodFromTheOwner) {
    EXPECT_EQ(task.periodMillis(), 300u);
}

// Needing zero further opens lets the first attempt succeed. Two devices arrive in the same pass,
// yet the owner is called once for both.
TEST_F(DeviceConnectionTaskTest, DevicesThatAppearAreOpenedWithOneReportPerPass) {
    devices[DeviceModel_Tarvik].setOpensNeeded(0);
    devices[DeviceModel_Pelago].setOpensNeeded(0);
    pass();
    EXPECT_TRUE(devices[DeviceModel_Tarvik].isOpen());
    EXPECT_TRUE(devices[DeviceModel_Pelago].isOpen());
    EXPECT_EQ(devicesChanged, 1);
}

// A scripted device refuses to open unless told otherwise. Two passes make two attempts, so the
// task retries on each pass and stays silent until one succeeds.
TEST_F(DeviceConnectionTaskTest, ADeviceThatCannotBeOpenedCausesNoReport) {
    pass();
    pass();
    EXPECT_EQ(devices[DeviceModel_Tarvik].openCalls(), 2);
    EXPECT_EQ(devicesChanged, 0);
}

// The devices are open but have no reply queued, so their state read fails and the task closes
// them. The open count of 1 after the second pass shows that the closing pass did not try to
// reopen the device as well.
TEST_F(DeviceConnectionTaskTest, DevicesThatStopAnsweringAreClosedWithOneReport) {
    devices[DeviceModel_Tarvik].setOpen(true);
    devices[DeviceModel_OlrenSense].setOpen(true);
    pass();
    EXPECT_EQ(devices[DeviceModel_Tarvik].closeCalls(), 1);
    EXPECT_EQ(devices[DeviceModel_OlrenSense].closeCalls(), 1);
    EXPECT_FALSE(devices[DeviceModel_Tarvik].isOpen());
    EXPECT_EQ(devicesChanged, 1);
    // Now merely not open: tried again, nothing to report.
    pass();
    EXPECT_EQ(devices[DeviceModel_Tarvik].openCalls(), 1);
    EXPECT_EQ(devicesChanged, 1);
}

// Runs one mouse through a sequence in which each step depends on the values remembered from the
// steps before, so the order of the table matters. The last step reports 0/0 because 1/2 was seen
// before it, while the same values in the first step equal the initial state and stay silent.
TEST_F(DeviceConnectionTaskTest, MouseSelectionChangesAreReportedOnce) {
    struct Step {
        int profile; // -1: the selection read fails
        int dpi;
        bool reported;
    };
    const Step steps[] = {
        {0, 0, false}, // matches the "nothing seen" default
        {1, 0, true},     {1, 0, false}, {1, 2, true},
        {-1, 0, false},   {1, 2, false}, // a failed read kept the last values
        {1, 0x82, false},                // the default-marking bit is not part of the index
        {0, 0, true},
    };
    std::vector<MouseEvent> expected;
    for (const Step& step : steps) {
        if (step.profile < 0) {
            // Only the state reply is queued: the mouse counts as running, but its selection read
            // finds no answer.
            devices[DeviceModel_Tarvik].queue(4, 2);
        } else {
            queueSelection(DeviceModel_Tarvik, static_cast<uint8_t>(step.profile),
                           static_cast<uint8_t>(step.dpi));
        }
        // The mask drops the top bit, so 0x82 becomes 2, the index already reported. The expected
        // list grows along with the recorded one, so a surplus or missing report shows at the step
        // that caused it.
        if (step.reported)
            expected.emplace_back("tarvik", step.profile, step.dpi & 0x7F);
        pass();
        EXPECT_EQ(mice, expected) << step.profile << " " << step.dpi;
    }
    // A failed selection read alone does not count as a lost device.
    EXPECT_EQ(devicesChanged, 0);
}

// Both mice hold the same selection on purpose: with one shared memory the second would look
// unchanged and go unreported.
TEST_F(DeviceConnectionTaskTest, EachMouseIsComparedWithItsOwnLastSelection) {
    queueSelection(DeviceModel_Tarvik, 2, 1);
    queueSelection(DeviceModel_OlrenSense, 2, 1);
    pass();
    EXPECT_EQ(mice, (std::vector<MouseEvent>{{"tarvik", 2, 1}, {"olrensense", 2, 1}}));
}

// The selection reply is queued but must stay unused. Only the state request goes out, which is
// still needed to notice a device that stopped answering.
TEST_F(DeviceConnectionTaskTest, WithoutAMouseCallbackTheSelectionIsNotRead) {
    DeviceConnectionTask quiet(nullptr, nullptr, nullptr, 300);
    queueSelection(DeviceModel_Tarvik, 1, 1);
    quiet.run();
    ASSERT_EQ(devices[DeviceModel_Tarvik].requests().size(), 1u);
    EXPECT_EQ(devices[DeviceModel_Tarvik].requests()[0].bytes[1], kCurrentApp);
}

// The keyboard behind the emulator, through its real HID transport.
class DeviceConnectionTaskKeyboardTest : public DeviceConnectionTaskTest {
protected:
    // The order matters: the emulator must run before its socket path is used, and the backend
    // must be installed before the connection is created and opened through it.
    void SetUp() override {
        DeviceConnectionTaskTest::SetUp();
        ASSERT_TRUE(emulator.start({"lumo"}));
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        HidConnectionBase::setPauseFunction(noPause);
        keyboard = DeviceList::findByModelEx(DeviceModel_Lumo);
        connection = static_cast<QuimbyConnection*>(Platform::createDeviceConnection(DeviceModel_Lumo));
        keyboard->adoptConnection(connection);
        ASSERT_TRUE(connection->open());
    }
    // Undoes SetUp backwards. The keyboard object and the backend instance are reached through
    // static calls and outlast the fixture, so both must let go of the fixture's objects before
    // those are destroyed.
    void TearDown() override {
        keyboard->adoptConnection(nullptr);
        HidConnectionBase::setPauseFunction(nullptr);
        DeviceBackend::setInstance(previous);
        emulator.stop();
        DeviceConnectionTaskTest::TearDown();
    }

    static std::string block(uint8_t effect, uint8_t intensity) {
        std::vector<uint8_t> bytes(KeyboardDeviceProfile::kProfileInfoSize, 0);
        bytes[KeyboardDeviceProfile::kOffsetEffect] = effect;
        bytes[KeyboardDeviceProfile::kOffsetIntensity] = intensity;
        return EmulatorBackend::toHex(bytes.data(), bytes.size());
    }
    // Profile 0 has effect 0 and intensity 0, profile 1 has 5 and 2, so a report of 1, 5, 2 proves
    // that the block of the selected profile was read.
    void select(int selected) {
        ASSERT_TRUE(emulator.set("lumo", "{\"selected\":" + std::to_string(selected) +
                                             ",\"profiles\":[{\"present\":true,\"block\":\"" + block(0, 0) +
                                             "\"},{\"present\":true,\"block\":\"" + block(5, 2) + "\"}]}"));
    }
    // Feature reports the keyboard received since the last call.
    int reportsSent() {
        // Reading the log also empties it. Tests call this and drop the result to start counting
        // from zero.
        rapidjson::Document log;
        EXPECT_TRUE(emulator.log("lumo", log, true));
        int count = 0;
        for (const auto& entry : log.GetArray()) {
            // Entries may lack the member, and RapidJSON's operator[] requires it to exist, hence
            // the check first.
            if (entry.HasMember("op") && std::string(entry["op"].GetString()) == "hid.setFeature")
                ++count;
        }
        return count;
    }

    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;
    DeviceBase* keyboard = nullptr;
    QuimbyConnection* connection = nullptr;
};

// All values are zero here, which a mouse would not report at first sight; the keyboard has no
// such silent default. SetUp already opened the connection, so no device change is announced.
TEST_F(DeviceConnectionTaskKeyboardTest, TheFirstSightOfTheKeyboardIsAlwaysReported) {
    select(0);
    reportsSent();
    pass();
    EXPECT_EQ(keyboards, (std::vector<KeyboardEvent>{{"lumo", 0, 0, 0}}));
    EXPECT_EQ(devicesChanged, 0);
}

TEST_F(DeviceConnectionTaskKeyboardTest, TheSelectionIsCheckedAboutOnceASecondWithTwoReports) {
    select(0);
    reportsSent();
    pass(); // t = 300: checked
    EXPECT_EQ(reportsSent(), 2);
    select(1);
    // Discards whatever the log gathered so far, so the next count covers only the three passes
    // that follow.
    reportsSent();
    pass(); // 600
    pass(); // 900
    pass(); // 1200: 900 ms since the check
    EXPECT_EQ(reportsSent(), 0);
    EXPECT_EQ(keyboards.size(), 1u);
    // 1200 ms after the check at 300, the first pass more than a second later. The selection
    // changed before the 600 pass only surfaces here.
    pass(); // 1500
    EXPECT_EQ(reportsSent(), 2);
    EXPECT_EQ(keyboards, (std::vector<KeyboardEvent>{{"lumo", 0, 0, 0}, {"lumo", 1, 5, 2}}));
    pass();
    pass();
    pass();
    pass(); // 2700: checked again, unchanged
    // The count spans all four passes since 1500, so the two reports belong to the 2700 check and
    // the passes at 1800, 2100 and 2400 sent none.
    EXPECT_EQ(reportsSent(), 2);
    EXPECT_EQ(keyboards.size(), 2u);
}

} // namespace

namespace {

// Without a watch for device changes every pass enumerates the bus; with
// nothing of ours attached the passes space out.
TEST_F(DeviceConnectionTaskTest, PassesBackOffWhileNothingIsAttached) {
    bool elsewhere = false;
    task.setIdleBackOff(2000, [&elsewhere] { return elsewhere; });
    EXPECT_EQ(task.periodMillis(), 300u); // the first pass comes as soon as before
    pass();
    EXPECT_EQ(task.periodMillis(), 2000u);
    elsewhere = true;
    // No pass ran in between: the condition is asked whenever the period is, so the short period
    // returns at once.
    EXPECT_EQ(task.periodMillis(), 300u);
    elsewhere = false;
    devices[DeviceModel_Tarvik].setOpensNeeded(0);
    pass();
    // The condition is false again, so it is the opened device that ends the back-off.
    EXPECT_EQ(task.periodMillis(), 300u);
}

// With four devices attached and nobody connected the passes cost 0.16 to
// 0.41 % of a core for nothing.
TEST_F(DeviceConnectionTaskTest, PassesSpaceOutWhileNobodyLooks) {
    bool atRest = true;
    task.setRestPeriod(2000, [&atRest] { return atRest; });
    devices[DeviceModel_Tarvik].setOpensNeeded(0);
    EXPECT_EQ(task.periodMillis(), 300u); // the first pass comes as soon as before
    pass();
    // Unlike the idle back-off, the rest period applies with a device attached; only the owner's
    // condition decides.
    EXPECT_EQ(task.periodMillis(), 2000u);
    atRest = false;
    EXPECT_EQ(task.periodMillis(), 300u);
}

TEST_F(DeviceConnectionTaskTest, DevicesLookedAfterElsewhereAreLeftAloneButHearOfThePass) {
    std::vector<bool> hints;
    // Returning false keeps a device out of the pass entirely: the Tarvik could be opened, but no
    // attempt is made. The observer is still called once for the pass.
    task.setDeviceFilter([](DeviceBase* device) { return device->model() != DeviceModel_Tarvik; });
    task.setPassObserver([&hints](bool changedHint) { hints.push_back(changedHint); });
    devices[DeviceModel_Tarvik].setOpensNeeded(0);
    devices[DeviceModel_Pelago].setOpensNeeded(0);
    pass();
    EXPECT_FALSE(devices[DeviceModel_Tarvik].isOpen());
    EXPECT_EQ(devices[DeviceModel_Tarvik].openCalls(), 0);
    EXPECT_TRUE(devices[DeviceModel_Pelago].isOpen());
    EXPECT_EQ(hints, std::vector<bool>{true});
}

} // namespace
