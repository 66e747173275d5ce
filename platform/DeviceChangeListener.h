#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Watches the kernel's device events on a thread of its own and remembers
// whether one of them concerned our vendor IDs, so that the connection task
// enumerates only when something may have changed. The events come from a
// Source: libudev for the real thing, anything a test likes otherwise.
class DeviceChangeListener {
public:
    struct Event {
        // "usb" or "hidraw"; what a source reports is already limited to those.
        const char* subsystem = "";
        // Vendor of the device the event is about; 0 when the event does not
        // tell (a node removed before we could look at its parents).
        uint16_t vendorId = 0;
        // The source dropped events (a full socket buffer): assume anything.
        bool lost = false;
    };

    class Source {
    public:
        virtual ~Source() = default;
        // Blocks until the next event; false once interrupt() was called.
        virtual bool next(Event& event) = 0;
        // Called from another thread to end a waiting or later next().
        virtual void interrupt() = 0;
    };

    // The kernel's hidraw and USB device events as udev passes them on (after
    // its rules ran, so the node's permissions are in place); null when
    // udev cannot be reached, for example inside a container without it.
    static std::unique_ptr<Source> createUdevSource();

    // The hex forms udev shows the vendor in: PRODUCT of a USB device
    // ("3e5a/1321/100") and HID_ID of a HID device ("0003:00003E5A:00001321").
    // 0 when the text is not of that form.
    static uint16_t vendorFromUsbProduct(const char* product);
    static uint16_t vendorFromHidId(const char* hidId);

    explicit DeviceChangeListener(std::vector<uint16_t> vendorIds);
    ~DeviceChangeListener();
    DeviceChangeListener(const DeviceChangeListener&) = delete;
    DeviceChangeListener& operator=(const DeviceChangeListener&) = delete;

    // Watches `source` until stop(); a listener already running keeps its
    // source. The first takeChanged() afterwards is true, so the devices
    // attached before the start are found.
    void start(std::unique_ptr<Source> source);
    void stop();
    bool running() const { return m_running.load(); }

    bool concerns(const Event& event) const;
    // What the watch thread does with each event; public so that the filter
    // can be driven without a thread.
    void handle(const Event& event);
    void markChanged() { m_changed.store(true); }
    // Called on the watch thread after each event of ours, so that the one
    // waiting for them hears of it at once; empty for none. Once this
    // returns, the previous notifier is not running and is not called again.
    void setNotifier(std::function<void()> notify);
    // Whether an event of ours arrived since the last call; clears the mark.
    bool takeChanged() { return m_changed.exchange(false); }

private:
    void watch();

    const std::vector<uint16_t> m_vendorIds;
    std::mutex m_mutex; // start and stop
    std::unique_ptr<Source> m_source;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_changed{true};
    std::mutex m_notifyMutex; // held while the notifier runs
    std::function<void()> m_notify;
};
