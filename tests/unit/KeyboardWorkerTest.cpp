/*
 * Drives a KeyboardWorker against an emulated keyboard and checks what it reports, in which order
 * and on which thread. Two tests run the worker's queue only on the test's own thread through
 * pass(), which keeps them deterministic; one also starts the real thread and posts jobs to it.
 * The keyboard comes from the device list and is not the fixture's own, so the connection SetUp
 * gives it, like the global hooks, has to be taken back in TearDown.
 */
#include "devices/KeyboardWorker.h"

#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "support/EmulatorProcess.h"
#include "transport/QuimbyConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void noPause(unsigned long) {}
// Moved by hand: time stands still between passes unless a test adds to it, so a timed check comes
// due only when the test says so.
uint64_t g_now = 0;
uint64_t drivenNow() {
    return g_now;
}
void noSleep(unsigned long) {}

// The process's keyboard, behind the emulator: the worker looks after the
// device list's entry.
class KeyboardWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 5000000;
        Platform::setTestClock(drivenNow, noSleep);
        ASSERT_TRUE(emulator.start({"lumo"}));
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        HidConnectionBase::setPauseFunction(noPause);
        keyboard = DeviceList::findByModel<KeyboardDevice*>(DeviceModel_Lumo);
        keyboard->adoptConnection(
            static_cast<QuimbyConnection*>(Platform::createDeviceConnection(DeviceModel_Lumo)));
    }
    void TearDown() override {
        // The worker goes first: a job still running on its thread would use the keyboard whose
        // connection the next line takes away.
        worker.stop();
        keyboard->adoptConnection(nullptr);
        HidConnectionBase::setPauseFunction(nullptr);
        DeviceBackend::setInstance(previous);
        emulator.stop();
        Platform::setTestClock(nullptr, nullptr);
    }

    // A pass as the loop's connection task asks for it, run here.
    void pass() {
        // No thread has been started when this is called, so the request is run here and its
        // callbacks are delivered before pass() returns.
        worker.requestPass(true);
        worker.runQueued();
        worker.runCompletions();
    }

    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;
    KeyboardDevice* keyboard = nullptr;
    std::vector<std::string> events;
    std::atomic<int> wakes{0};
    // Declared last, so it is built after and destroyed before events and wakes, which its
    // callbacks use. The list entry is looked up at construction, before SetUp gives it a
    // connection.
    KeyboardWorker worker{
        *DeviceList::findByModel<KeyboardDevice*>(DeviceModel_Lumo), [this] { events.push_back("devices"); },
        [this](const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity) {
            events.push_back(name + " " + std::to_string(profile) + " " + std::to_string(effect) + " " +
                             std::to_string(intensity));
        },
        [this] { ++wakes; }};
};

TEST_F(KeyboardWorkerTest, ThePassOpensTheKeyboardAndTheSnapshotHoldsWhatItRead) {
    EXPECT_FALSE(worker.attached());
    pass();
    const KeyboardSnapshot snapshot = worker.snapshot();
    // The first sight of the selection goes out right after the device list.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "devices");
    // rfind at position 0 tests for a prefix; the space at its end keeps profile 1 from matching
    // 10.
    EXPECT_EQ(events[1].rfind("lumo " + std::to_string(snapshot.selectedProfile) + " ", 0), 0u) << events[1];
    ASSERT_TRUE(snapshot.open);
    EXPECT_EQ(snapshot.currentApp, Application_Normal);
    ASSERT_TRUE(snapshot.hasProfileCount);
    ASSERT_FALSE(snapshot.profiles.empty());
    KeyboardDeviceProfile held;
    ASSERT_TRUE(keyboard->getProfile(0, held));
    ASSERT_TRUE(snapshot.profiles[0].has_value());
    EXPECT_EQ(snapshot.profiles[0]->getEffect(), held.getEffect());

    events.clear();
    emulator.detach("lumo");
    pass();
    EXPECT_FALSE(worker.attached());
    EXPECT_EQ(events, std::vector<std::string>{"devices"});
}

TEST_F(KeyboardWorkerTest, JobsRunInOrderOnTheWorkerAndTheirRepliesOnTheLoop) {
    pass();
    events.clear();
    worker.start();
    const std::thread::id loop = std::this_thread::get_id();
    std::vector<int> ran;
    std::atomic<bool> offLoop{true};
    for (int effect : {1, 3}) {
        // effect is captured by value because the job and its completion may run after this
        // iteration has ended.
        worker.post([&, effect](KeyboardDevice& device, KeyboardWorker* self) {
            offLoop = offLoop && std::this_thread::get_id() != loop;
            KeyboardDeviceProfile profile;
            // The emulated keyboard answers; the order of the jobs is the point.
            (void)device.getProfile(0, profile);
            profile.setEffect(effect);
            (void)device.setProfile(0, profile);
            self->refreshProfile(0);
            return KeyboardWorker::Completion([&, effect] { ran.push_back(effect); });
        });
    }
    // wakes is not reset after the first pass, so two wakes alone do not prove both jobs done;
    // busy() has to be false as well.
    while (wakes.load() < 2 || worker.busy())
        std::this_thread::yield();
    EXPECT_TRUE(ran.empty()); // nothing runs on the loop until it asks
    worker.runCompletions();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    EXPECT_TRUE(offLoop);
    const KeyboardSnapshot snapshot = worker.snapshot();
    ASSERT_TRUE(snapshot.profiles.at(0).has_value());
    EXPECT_EQ(snapshot.profiles[0]->getEffect(), 3);
}

TEST_F(KeyboardWorkerTest, AChangeOnTheKeyboardItselfIsReportedAndRefreshesTheSnapshot) {
    pass(); // opens, and reports the selection it finds
    pass(); // the first timed check: nothing new
    events.clear();
    const int selected = worker.snapshot().selectedProfile;
    KeyboardDeviceProfile profile;
    ASSERT_TRUE(keyboard->getProfile(selected, profile));
    profile.setEffect(4);
    profile.setIntensity(2);
    ASSERT_TRUE(keyboard->setProfile(selected, profile));
    pass();
    EXPECT_TRUE(events.empty()); // checked about once a second
    // The clock has not moved since the last check, so the pass above found none due; one full
    // interval makes it due.
    g_now += DeviceConnectionTask::kKeyboardCheckIntervalMillis;
    pass();
    EXPECT_EQ(events, std::vector<std::string>{"lumo " + std::to_string(selected) + " 4 2"});
    ASSERT_TRUE(worker.snapshot().profiles.at(selected).has_value());
    EXPECT_EQ(worker.snapshot().profiles[selected]->getEffect(), 4);
}

} // namespace
