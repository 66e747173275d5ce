/*
 * Watches hidraw and USB device events on a background thread and turns those of the wanted
 * vendors into a changed mark and an optional callback. start() takes over a source and runs
 * watch(), which blocks in next() and passes each event to handle(). stop() wakes the source
 * through interrupt(), joins the thread and only then frees the source. The udev source waits on
 * the monitor's socket and on an eventfd together, so that a blocked wait can be ended from
 * another thread.
 */
#include "DeviceChangeListener.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The hex number spanning [begin, end); false unless every character is a digit.
bool parseHex(const char* begin, const char* end, unsigned long& value) {
    if (begin == end)
        return false;
    value = 0;
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * 16 + digit;
        // Checked after every digit, so with a 64-bit unsigned long the multiplication cannot
        // wrap, however long the text is.
        if (value > 0xFFFFFFFFul)
            return false;
    }
    return true;
}

// The HID parent's ID comes first; the USB ancestor's idVendor is the fallback when that parent is
// absent or yields 0. Parents belong to the child device in libudev and must not be unreferenced
// here. 0 means that no vendor was found.
uint16_t vendorOfHidraw(udev_device* device) {
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr)) {
        if (uint16_t vendor =
                DeviceChangeListener::vendorFromHidId(udev_device_get_property_value(hid, "HID_ID")))
            return vendor;
    }
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        const char* text = udev_device_get_sysattr_value(usb, "idVendor");
        unsigned long value = 0;
        if (text != nullptr && parseHex(text, text + std::strlen(text), value) && value <= 0xFFFF)
            return static_cast<uint16_t>(value);
    }
    return 0;
}

// The daemon's control socket: present while udevd runs.
constexpr const char* kUdevControl = "/run/udev/control";

// init() must have succeeded before next() or interrupt() is called, as both use the descriptors
// unchecked.
class UdevSource : public DeviceChangeListener::Source {
public:
    // The checks let this clean up after an init() that stopped halfway.
    ~UdevSource() override {
        if (m_monitor != nullptr)
            udev_monitor_unref(m_monitor);
        if (m_udev != nullptr)
            udev_unref(m_udev);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    bool init() {
        // Without a running udev daemon libudev hands out a monitor that
        // stays silent for good; better to have no watch and look every pass.
        if (access(kUdevControl, F_OK) != 0)
            return false;
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_udev = udev_new();
        if (m_wake < 0 || m_udev == nullptr)
            return false;
        // "udev", not "kernel": by the time udev passes an event on, its
        // rules have run and the node carries the seat user's access.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor == nullptr)
            return false;
        // The two matches are alternatives. They let through hidraw nodes and whole USB devices
        // but not USB interfaces, which is why next() may treat whatever is not hidraw as USB.
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0)
            return false;
        return true;
    }

    bool next(DeviceChangeListener::Event& event) override {
        for (;;) {
            pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // Looked at before the monitor, so a stop wins over queued device events. The counter
            // is never read back, so after an interrupt() every later call ends here too.
            if (fds[1].revents != 0)
                return false;
            if ((fds[0].revents & POLLIN) == 0)
                continue;
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (device == nullptr) {
                // ENOBUFS means the kernel dropped events on the floor.
                if (errno == ENOBUFS) {
                    // Nobody knows whose events were dropped, so the event carries the lost flag,
                    // which concerns() accepts for any vendor list.
                    event = DeviceChangeListener::Event{};
                    event.lost = true;
                    return true;
                }
                continue;
            }
            event = DeviceChangeListener::Event{};
            const char* subsystem = udev_device_get_subsystem(device);
            if (subsystem != nullptr && std::strcmp(subsystem, "hidraw") == 0) {
                event.subsystem = "hidraw";
                event.vendorId = vendorOfHidraw(device);
            } else {
                event.subsystem = "usb";
                event.vendorId = DeviceChangeListener::vendorFromUsbProduct(
                    udev_device_get_property_value(device, "PRODUCT"));
            }
            // Property strings belong to the device, so the vendor has to be worked out before
            // this release.
            udev_device_unref(device);
            return true;
        }
    }

    void interrupt() override {
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) < 0) {
            // The counter is already set: the watch wakes up anyway.
        }
    }

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_wake = -1;
};

} // namespace

// Returns null when udev cannot be watched; start() ignores a null source.
std::unique_ptr<DeviceChangeListener::Source> DeviceChangeListener::createUdevSource() {
    std::unique_ptr<UdevSource> source = std::make_unique<UdevSource>();
    if (!source->init())
        return nullptr;
    return source;
}

// PRODUCT reads vendor/product/version in hex without padding: "1a2b/3c/100" gives 0x1A2B.
uint16_t DeviceChangeListener::vendorFromUsbProduct(const char* product) {
    if (product == nullptr)
        return 0;
    const char* slash = std::strchr(product, '/');
    unsigned long value = 0;
    if (slash == nullptr || !parseHex(product, slash, value) || value > 0xFFFF)
        return 0;
    return static_cast<uint16_t>(value);
}

uint16_t DeviceChangeListener::vendorFromHidId(const char* hidId) {
    // bus:vendor:product, each field in hex; the vendor is 8 digits wide.
    if (hidId == nullptr)
        return 0;
    // For "0003:00001A2B:0000003C" the digits between the two colons give 0x1A2B.
    const char* first = std::strchr(hidId, ':');
    if (first == nullptr)
        return 0;
    const char* second = std::strchr(first + 1, ':');
    unsigned long value = 0;
    if (second == nullptr || !parseHex(first + 1, second, value) || value > 0xFFFF)
        return 0;
    return static_cast<uint16_t>(value);
}

DeviceChangeListener::DeviceChangeListener(std::vector<uint16_t> vendorIds)
    : m_vendorIds(std::move(vendorIds)) {}

// Destroying a std::thread that is still joinable terminates the program, hence the stop first.
DeviceChangeListener::~DeviceChangeListener() {
    stop();
}

// A second start is ignored and its source destroyed. That holds even after the source gave up by
// itself, since the thread stays joinable until stop().
void DeviceChangeListener::start(std::unique_ptr<Source> source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (source == nullptr || m_thread.joinable())
        return;
    m_source = std::move(source);
    // Both flags are set before the thread exists: the first pass then looks at the devices once,
    // and a watch() that ends at once cannot have its false overwritten.
    m_changed.store(true);
    m_running.store(true);
    m_thread = std::thread([this] { watch(); });
}

void DeviceChangeListener::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        return;
    // The thread uses m_source until it is joined, so the source is freed last. The callback runs
    // on that thread and must not call stop().
    m_source->interrupt();
    m_thread.join();
    m_source.reset();
    m_running.store(false);
}

bool DeviceChangeListener::concerns(const Event& event) const {
    return event.lost ||
           std::find(m_vendorIds.begin(), m_vendorIds.end(), event.vendorId) != m_vendorIds.end();
}

void DeviceChangeListener::handle(const Event& event) {
    if (!concerns(event))
        return;
    // Marked before the callback runs, so that the callback already finds the change recorded.
    markChanged();
    // Held during the call: once setNotifier() returns, the former callback is no longer running.
    // The callback must therefore not call setNotifier() itself.
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    if (m_notify)
        m_notify();
}

void DeviceChangeListener::setNotifier(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(m_notifyMutex);
    m_notify = std::move(notify);
}

void DeviceChangeListener::watch() {
    Event event;
    while (m_source->next(event))
        handle(event);
    // A source that gave up leaves no one to report changes: from now on
    // every pass counts as changed, as without a listener.
    m_running.store(false);
}
