/*
 * Checks that DeviceChangeListener marks a change, and calls its notifier, for events of the
 * watched vendors only, and for lost events whatever their vendor. The listener asks a fake source
 * for events on its own thread while the test feeds that source, with one mutex and one condition
 * variable between them. Delivering an event returns only once the listener has come back for the
 * next one, so the checks that follow need no sleeps. Parsing of vendor texts is tested without a
 * listener.
 */
#include "DeviceChangeListener.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

constexpr uint16_t kMouseVendor = ZVR_VENDOR_ID;
constexpr uint16_t kKeyboardVendor = ZVR_KEYBOARD_VENDOR_ID;
// An upper limit that is only used up when something fails; a successful wait ends as soon as its
// condition holds.
constexpr auto kPatience = std::chrono::seconds(5);

// Events handed over by the test instead of the kernel. It also counts how
// often the listener came back for more, which tells when an event has been
// dealt with.
class FakeSource : public DeviceChangeListener::Source {
public:
    bool next(DeviceChangeListener::Event& event) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted before blocking, so a new request tells a waiting test that the previous event
        // has been handled.
        ++m_requests;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_interrupted || !m_events.empty(); });
        // Checked before the queue, so an interrupt ends the watch even with events still waiting.
        if (m_interrupted)
            return false;
        event = m_events.front();
        m_events.pop_front();
        return true;
    }
    void interrupt() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interrupted = true;
        m_cv.notify_all();
    }

    // Delivers `event` and waits until the listener is done with it.
    bool deliver(const DeviceChangeListener::Event& event) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Read under the same lock that guards the push. If the listener is waiting in its request
        // 1, it takes the event, handles it and raises the count to 2. The empty queue alone would
        // only show that the event was picked up.
        const int before = m_requests;
        m_events.push_back(event);
        m_cv.notify_all();
        return m_cv.wait_for(lock, kPatience, [&] { return m_requests > before && m_events.empty(); });
    }
    bool waitForFirstRequest() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kPatience, [this] { return m_requests > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<DeviceChangeListener::Event> m_events;
    int m_requests = 0;
    bool m_interrupted = false;
};

DeviceChangeListener::Event event(const char* subsystem, uint16_t vendorId) {
    DeviceChangeListener::Event e;
    e.subsystem = subsystem;
    e.vendorId = vendorId;
    return e;
}

class DeviceChangeListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<FakeSource>();
        // The listener takes ownership, so this pointer is good only as long as the listener keeps
        // the source.
        source = owned.get();
        listener.start(std::move(owned));
        // Without this wait the listener's first request could arrive during deliver() and pass
        // for the sign that the event was handled.
        ASSERT_TRUE(source->waitForFirstRequest());
    }

    DeviceChangeListener listener{{kMouseVendor, kKeyboardVendor}};
    FakeSource* source = nullptr;
};

TEST_F(DeviceChangeListenerTest, StartCountsAsOneChange) {
    EXPECT_TRUE(listener.running());
    EXPECT_TRUE(listener.takeChanged());
    // takeChanged() clears the mark as it reads it, so the second call finds nothing.
    EXPECT_FALSE(listener.takeChanged());
}

TEST_F(DeviceChangeListenerTest, OnlyEventsOfOurVendorsMarkAChange) {
    // Clears the change that start() leaves behind, so the first case begins unmarked.
    listener.takeChanged();
    struct Case {
        const char* subsystem;
        uint16_t vendorId;
        bool changed;
    };
    const Case cases[] = {
        {"hidraw", kMouseVendor, true}, {"usb", kKeyboardVendor, true},
        {"usb", 0x046D, false},         {"hidraw", 0, false}, // a node gone before its vendor could be read
        {"usb", kMouseVendor, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(source->deliver(event(c.subsystem, c.vendorId)));
        EXPECT_EQ(listener.takeChanged(), c.changed) << c.subsystem << " " << c.vendorId;
        EXPECT_FALSE(listener.takeChanged());
    }
}

// Atomic because the listener's thread increments it while the test reads it.
std::atomic<int> g_notified{0};

// The server's passes space out while nobody is connected; a plug must still
// be seen at once.
TEST_F(DeviceChangeListenerTest, EventsOfOursAreNotifiedAtOnce) {
    listener.setNotifier([] { ++g_notified; });
    ASSERT_TRUE(source->deliver(event("usb", 0x046D)));
    EXPECT_EQ(g_notified.load(), 0);
    ASSERT_TRUE(source->deliver(event("hidraw", kMouseVendor)));
    EXPECT_EQ(g_notified.load(), 1);
    // After this an event of a watched vendor is still handled, but the count must stay at 1.
    listener.setNotifier(nullptr);
    ASSERT_TRUE(source->deliver(event("hidraw", kMouseVendor)));
    EXPECT_EQ(g_notified.load(), 1);
}

TEST_F(DeviceChangeListenerTest, LostEventsCountAsAChange) {
    listener.takeChanged();
    DeviceChangeListener::Event lost;
    // No vendor is set, so the flag alone has to bring about the change.
    lost.lost = true;
    ASSERT_TRUE(source->deliver(lost));
    EXPECT_TRUE(listener.takeChanged());
}

TEST_F(DeviceChangeListenerTest, StopEndsTheWatch) {
    // The listener is blocked in next() with no event queued, so only interrupt() can let it out.
    listener.stop();
    EXPECT_FALSE(listener.running());
}

TEST(DeviceChangeListenerVendor, ReadsTheVendorFromUdevsTexts) {
    EXPECT_EQ(DeviceChangeListener::vendorFromUsbProduct("3e5a/1321/100"), 0x3E5A);
    // The vendor is the first field in hex and may lack its leading zero: 46d reads as 0x046D.
    EXPECT_EQ(DeviceChangeListener::vendorFromUsbProduct("46d/c52b/2411"), 0x046D);
    EXPECT_EQ(DeviceChangeListener::vendorFromHidId("0003:00003F1C:00000101"), 0x3F1C);
    // In turn: empty, no separator, empty vendor, a digit that isn't hex, and a value too large
    // for 16 bits. Each must give 0, which matches no watched vendor.
    const char* const broken[] = {"", "3e5a", "/1321/100", "3g5a/1321/100", "123456/1/1"};
    for (const char* text : broken)
        EXPECT_EQ(DeviceChangeListener::vendorFromUsbProduct(text), 0) << text;
    // Here the vendor is the middle field and needs a separator on both sides. 0001003F1C is
    // refused because it exceeds 16 bits, rather than being cut down to 3F1C.
    const char* const brokenHid[] = {"", "0003", "0003:00003F1C", "0003:0001003F1C:00000101", "0003::1"};
    for (const char* text : brokenHid)
        EXPECT_EQ(DeviceChangeListener::vendorFromHidId(text), 0) << text;
    EXPECT_EQ(DeviceChangeListener::vendorFromUsbProduct(nullptr), 0);
    EXPECT_EQ(DeviceChangeListener::vendorFromHidId(nullptr), 0);
}

TEST(DeviceChangeListenerPlatform, WithoutAWatchEveryPassCountsAsChanged) {
    // Asked twice because a mark cleared on reading would make the second answer false.
    EXPECT_TRUE(Platform::connectedDevicesChanged());
    EXPECT_TRUE(Platform::connectedDevicesChanged());
}

} // namespace
