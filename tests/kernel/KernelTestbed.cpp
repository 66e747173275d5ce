/*
 * Puts emulated USB and hidraw devices into a umockdev testbed and lets zvremu models answer for
 * them. enterBus creates a device's nodes and sysfs entries; ioctls and writes on the nodes reach
 * the static handlers, which pass them to the model, and deliver carries the replies to waiting
 * bulk reads or to a hidraw pty. A restart takes the device off the bus and queues a job with
 * which busThread brings it back. One recursive mutex, m_mutex, guards this shared state, and
 * m_changed announces new jobs and changes of bus presence. Nodes outlive their device's presence,
 * so clients can still collect finished transfers.
 */
#include "KernelTestbed.h"

#include "KernelDescriptors.h"

#include <umockdev.h>

#include <linux/hidraw.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace kerneltest {
namespace {

using zvremu::Bytes;

constexpr int kUsbBus = 1;
constexpr int kUsbMajor = 189;
constexpr int kHidrawMajor = 241;
constexpr size_t kPipeDepth = 64; // replies the bulk IN endpoint holds before the oldest go
constexpr uint32_t kUsbCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                      USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// The time between a device leaving the bus and showing up again.
constexpr auto kReenumerationDelay = std::chrono::milliseconds(30);
// Matches the 0003 that starts HID_ID and the HID device name in enterHid.
constexpr uint16_t kBusUsb = 3;

// The clock the models run on. The handlers pass it to advanceTo before they put a request to a
// model, so that time-dependent behaviour is up to date when the model answers.
uint64_t steadyMillis() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Lower case and cut to 16 bits, so the result has four digits: 0x131F becomes 131f.
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// The width is a minimum, filled with zeros: 0x131F with width 8 becomes 0000131F.
std::string upperHex(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", width, value);
    return text;
}

void completeWith(UMockdevIoctlClient* client, long result, int error = 0) {
    umockdev_ioctl_client_complete(client, result, error);
}

// Takes a positive errno value, which the client sees as a failed call. The status of a URB is a
// different channel and holds negative values such as -ENOENT.
void fail(UMockdevIoctlClient* client, int error) {
    completeWith(client, -1, error);
}

// Follows the pointer stored at the offset in data to the client's memory. Null comes back for
// null data, for a length of 0 and when umockdev cannot resolve it; the reason is not passed on.
// Callers do not release the result, and submitUrb takes its own reference on what has to outlive
// the request.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
    if (data == nullptr || length == 0) {
        return nullptr;
    }
    return umockdev_ioctl_data_resolve(data, offset, length, nullptr);
}

// Gives back the references submitUrb took. The buffer is null for a transfer without data. An Urb
// is a plain record that gets copied between the queues, so this must run once for each submission
// and not for each copy.
void releaseUrb(UMockdevIoctlData* submitArg, UMockdevIoctlData* urb, UMockdevIoctlData* buffer) {
    if (buffer != nullptr) {
        g_object_unref(buffer);
    }
    if (urb != nullptr) {
        g_object_unref(urb);
    }
    if (submitArg != nullptr) {
        g_object_unref(submitArg);
    }
}

// The far end of a hidraw pty takes reports whole and unaltered.
int openReportPty(std::string& slaveName) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        return -1;
    }
    ::close(slave);
    // With a terminal's default settings 0x0D would arrive as 0x0A, 0x03 would count as an
    // interrupt key, and reads would wait for a line end. Raw mode turns that off.
    termios settings;
    tcgetattr(master, &settings);
    cfmakeraw(&settings);
    tcsetattr(master, TCSANOW, &settings);
    // A full queue drops reports instead of stalling the device.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // The client reaches the slave through this name, which enterHid links to the device node. The
    // caller owns the master and leaveBus closes it.
    slaveName = name;
    return master;
}

} // namespace

// The bus thread starts last, because its jobs run enterBus, which needs the testbed and its root
// directory.
KernelTestbed::KernelTestbed() {
    m_testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    m_root = root;
    g_free(root);
    m_bus = std::thread([this] { busThread(); });
}

KernelTestbed::~KernelTestbed() {
    {
        // The lock must be released before the join: busThread has to take m_mutex again to wake
        // up and see m_stopping, so joining with it held would never end.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_bus.join();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Leaving the bus closes the ptys and moves waiting reads to the completed lists, which the
    // next loop empties.
    for (auto& [word, device] : m_devices) {
        if (device->attached) {
            leaveBus(*device);
            removeFromSysfs(*device);
        }
    }
    // This list also holds the nodes of earlier appearances, with transfers their clients never
    // reaped. The references go back before the handlers and the testbed do.
    for (auto& node : m_nodes) {
        for (Urb& urb : node->pendingIn) {
            releaseUrb(urb.submitArg, urb.urb, urb.buffer);
        }
        for (Urb& urb : node->completed) {
            releaseUrb(urb.submitArg, urb.urb, urb.buffer);
        }
        umockdev_testbed_detach_ioctl(m_testbed, node->devnode.c_str(), nullptr);
        g_object_unref(node->handler);
    }
    g_object_unref(m_testbed);
}

// Needs m_mutex held by the caller. The map holds the devices by pointer and this code does not
// erase entries, so queued bus jobs can keep a Device pointer after the lock is released.
KernelTestbed::Device* KernelTestbed::find(const std::string& word) {
    auto it = m_devices.find(word);
    return it == m_devices.end() ? nullptr : it->second.get();
}

// The first call for a word creates its model; later calls reuse it, so what the model holds
// survives a detach. Returns false for an unknown word, for a device already on the bus and for a
// state the model refuses. In the last case the device stays off the bus, but the mode has already
// been set.
bool KernelTestbed::attach(const std::string& word, zvremu::Mode mode, const std::string& stateJson) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    if (device == nullptr) {
        auto created = std::make_unique<Device>();
        created->word = word;
        created->model = zvremu::createModel(word);
        if (!created->model) {
            return false;
        }
        device = created.get();
        m_devices[word] = std::move(created);
    }
    if (device->attached) {
        return false;
    }
    // Clock, mode and state come before enterBus, which publishes the IDs and descriptors the
    // model reports at that moment.
    device->model->advanceTo(steadyMillis());
    device->model->setMode(mode);
    if (!stateJson.empty()) {
        rapidjson::Document state;
        std::string error;
        if (state.Parse(stateJson.c_str()).HasParseError() || !device->model->applyState(state, error)) {
            std::fprintf(stderr, "kernel testbed: state not taken: %s\n", error.c_str());
            return false;
        }
    }
    enterBus(*device);
    return true;
}

void KernelTestbed::detach(const std::string& word) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    if (device == nullptr || !device->attached) {
        return;
    }
    leaveBus(*device);
    removeFromSysfs(*device);
}

// The model may answer a new fault with messages to send at once. They go out through deliver,
// which drops them while the device is off the bus. False means the word is unknown or the model
// refused the fault.
bool KernelTestbed::fault(const std::string& word, const zvremu::FaultSpec& fault) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    if (device == nullptr) {
        return false;
    }
    std::vector<Bytes> queueNow;
    std::string error;
    if (!device->model->addFault(fault, queueNow, error)) {
        return false;
    }
    deliver(*device, queueNow);
    return true;
}

// The action runs with m_mutex held, so no handler uses the model meanwhile. The mutex is
// recursive, so the action may call other methods that lock it. An unknown word skips the action.
// A product ID changed here does not make the device re-enumerate by itself.
void KernelTestbed::withModel(const std::string& word,
                              const std::function<void(zvremu::DeviceModel&)>& action) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    if (device != nullptr) {
        action(*device->model);
    }
}

// The ID published when the device last entered the bus, which can differ from the model's current
// one until it re-enumerates; 0 while it is off the bus.
uint16_t KernelTestbed::productId(const std::string& word) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    return device != nullptr && device->attached ? device->productId : 0;
}

// Counts entries onto the bus, the first one included: an attach followed by one restart gives 2.
int KernelTestbed::appearances(const std::string& word) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    return device != nullptr ? device->appearances : 0;
}

// Being on the bus is part of the condition, so a device that reached the count and left again is
// waited for further. Do not call this with m_mutex already held, as inside a withModel action:
// the wait releases just one level of the lock, and no other thread could bring the device back.
bool KernelTestbed::waitForAppearances(const std::string& word, int count, int timeoutMs) {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        Device* device = find(word);
        return device != nullptr && device->attached && device->appearances >= count;
    });
}

int KernelTestbed::opens(const std::string& word, int interfaceNumber) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    if (device == nullptr) {
        return 0;
    }
    // A USB device has one node for all its interfaces, so there the interface number is ignored.
    // The list is rebuilt by enterBus, so the count starts again at each appearance.
    for (Node* node : device->nodes) {
        if (node->usb || node->interfaceNumber == interfaceNumber) {
            return node->opens;
        }
    }
    return 0;
}

// Counts the interfaces held at the moment. leaveBus clears the claims, so a device off the bus
// gives 0.
int KernelTestbed::claims(const std::string& word) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Device* device = find(word);
    int count = 0;
    if (device != nullptr) {
        for (Node* node : device->nodes) {
            count += static_cast<int>(node->claims.size());
        }
    }
    return count;
}

// ---------------------------------------------------------------------------
// Bus presence

KernelTestbed::Node* KernelTestbed::newNode(Device& device, bool usb, int interfaceNumber,
                                            const std::string& devnode) {
    // The node's address is handed to the signal callbacks, so the node must stay where it is and
    // live as long as its handler. m_nodes owns it; device.nodes only points to the ones of the
    // current appearance.
    auto node = std::make_unique<Node>();
    node->bed = this;
    node->device = &device;
    node->usb = usb;
    node->interfaceNumber = interfaceNumber;
    node->devnode = devnode;
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&KernelTestbed::ioctlHandler), node.get());
    // A hidraw client sends output reports with write(); on a usbdevfs node data travels in URBs,
    // through ioctls alone.
    if (!usb) {
        g_signal_connect(node->handler, "handle-write", G_CALLBACK(&KernelTestbed::writeHandler), node.get());
    }
    g_signal_connect(node->handler, "client-connected", G_CALLBACK(&KernelTestbed::connectedHandler),
                     node.get());
    g_signal_connect(node->handler, "client-vanished", G_CALLBACK(&KernelTestbed::vanishedHandler),
                     node.get());
    GError* error = nullptr;
    // The signals are connected before this, so a request finds its callbacks in place. A failure
    // is printed and the node is still returned.
    if (!umockdev_testbed_attach_ioctl(m_testbed, devnode.c_str(), node->handler, &error)) {
        std::fprintf(stderr, "kernel testbed: cannot emulate %s: %s\n", devnode.c_str(), error->message);
        g_error_free(error);
    }
    Node* raw = node.get();
    m_nodes.push_back(std::move(node));
    device.nodes.push_back(raw);
    return raw;
}

// Creates the node file and the sysfs entry of the USB device and returns its sysfs path, the
// parent of the interfaces added next. Device number 5 gets the name usb1/1-5 and the node
// /dev/bus/usb/001/005.
std::string KernelTestbed::addUsbDevice(Device& device, int devnum) {
    const zvremu::DeviceModel& model = *device.model;
    const std::string name =
        "usb" + std::to_string(kUsbBus) + "/" + std::to_string(kUsbBus) + "-" + std::to_string(devnum);
    char devname[32];
    std::snprintf(devname, sizeof devname, "/dev/bus/usb/%03d/%03d", kUsbBus, devnum);
    // usbdevfs nodes are plain files here; their ioctls reach the handler.
    const std::string node = m_root + devname;
    const std::string directory = node.substr(0, node.rfind('/'));
    g_mkdir_with_parents(directory.c_str(), 0755);
    FILE* file = std::fopen(node.c_str(), "w");
    if (file != nullptr) {
        std::fclose(file);
    }
    device.files.push_back(node);
    const std::string dev = std::to_string(kUsbMajor) + ":" + std::to_string(devnum);
    const std::string product =
        hex4(model.vendorId()) + "/" + hex4(model.productId()) + "/" + hex4(model.release());
    // Two lists of name and value pairs follow, each ended by nullptr: sysfs attributes first,
    // then uevent properties. A missing value would shift the pairs after it. The temporary
    // strings live until the call returns, which is long enough for their c_str().
    gchar* path = umockdev_testbed_add_device(
        m_testbed, "usb", name.c_str(), nullptr, "idVendor", hex4(model.vendorId()).c_str(), "idProduct",
        hex4(model.productId()).c_str(), "bcdDevice", hex4(model.release()).c_str(), "busnum",
        std::to_string(kUsbBus).c_str(), "devnum", std::to_string(devnum).c_str(), "speed", "12",
        "bConfigurationValue", "1", "bNumConfigurations", "1", "manufacturer", "Zelvar", "product",
        model.productName(), "serial", model.serial().c_str(), "dev", dev.c_str(), nullptr, "DEVTYPE",
        "usb_device", "DEVNAME", devname, "PRODUCT", product.c_str(), "BUSNUM",
        upperHex(static_cast<unsigned>(kUsbBus), 3).c_str(), "DEVNUM",
        upperHex(static_cast<unsigned>(devnum), 3).c_str(), "MAJOR", std::to_string(kUsbMajor).c_str(),
        "MINOR", std::to_string(devnum).c_str(), nullptr);
    std::string syspath = path;
    g_free(path);
    // The descriptors contain zero bytes, so they cannot go into the string list above and are set
    // afterwards with their length.
    std::vector<uint8_t> descriptors = usbDescriptors(model);
    umockdev_testbed_set_attribute_binary(m_testbed, syspath.c_str(), "descriptors", descriptors.data(),
                                          descriptors.size());
    // umockdev removes child devices together with their parent, so recording this one path covers
    // the interfaces and hidraw entries below it.
    device.syspaths.push_back(syspath);

    return syspath;
}

// Adds the interfaces of a pipe device under names such as 1-5:1.0, made from the last part of the
// USB path. The classes and endpoint counts repeat what usbDescriptors writes for interfaces 0 and
// 1, so change both together.
void KernelTestbed::enterUsb(Device& device, const std::string& usbPath) {
    const std::string port = usbPath.substr(usbPath.rfind('/') + 1);
    for (int number = 0; number < device.model->usbInterfaceCount(); ++number) {
        const std::string name = port + ":1." + std::to_string(number);
        const bool vendor = number == 1;
        gchar* path = umockdev_testbed_add_device(
            m_testbed, "usb", name.c_str(), usbPath.c_str(), "bInterfaceNumber",
            upperHex(static_cast<unsigned>(number), 2).c_str(), "bInterfaceClass", vendor ? "ff" : "03",
            "bNumEndpoints", vendor ? "02" : "01", nullptr, "DEVTYPE", "usb_interface", nullptr);
        g_free(path);
    }
}

// Builds a chain for each HID interface: USB interface, HID device, hidraw device, each the sysfs
// parent of the next. Each interface gets its own Node and pty. The order matters to deliver,
// which sends input reports to the last node.
void KernelTestbed::enterHid(Device& device, const std::string& usbPath) {
    const zvremu::DeviceModel& model = *device.model;
    const std::string port = usbPath.substr(usbPath.rfind('/') + 1);
    for (const zvremu::HidInterface& hid : model.hidInterfaces()) {
        const std::string interfaceName = port + ":1." + std::to_string(hid.number);
        gchar* interfacePath = umockdev_testbed_add_device(
            m_testbed, "usb", interfaceName.c_str(), usbPath.c_str(), "bInterfaceNumber",
            upperHex(static_cast<unsigned>(hid.number), 2).c_str(), "bInterfaceClass", "03", nullptr,
            "DEVTYPE", "usb_interface", nullptr);

        // The name has four-digit IDs while HID_ID has eight: 1411 here is 00001411 there. The
        // counter runs on across devices and appearances, so a returning device gets a new name.
        const std::string hidName = "0003:" + upperHex(model.vendorId(), 4) + ":" +
                                    upperHex(model.productId(), 4) + "." +
                                    upperHex(static_cast<unsigned>(m_nextHidDevice++), 4);
        const std::string hidId =
            "0003:" + upperHex(model.vendorId(), 8) + ":" + upperHex(model.productId(), 8);
        const std::string hidName8 = std::string("Zelvar ") + model.productName();
        gchar* hidPath = umockdev_testbed_add_device(
            m_testbed, "hid", hidName.c_str(), interfacePath, nullptr, "HID_ID", hidId.c_str(), "HID_NAME",
            hidName8.c_str(), "HID_PHYS", (port + "/input" + std::to_string(hid.number)).c_str(), "HID_UNIQ",
            model.serial().c_str(), "MODALIAS",
            ("hid:b0003g0001v0000" + upperHex(model.vendorId(), 4) + "p0000" + upperHex(model.productId(), 4))
                .c_str(),
            nullptr);
        // One descriptor serves both ways of reading it, the sysfs attribute and the hidraw
        // ioctls. It moves into the node only after the attribute is written, as the move leaves
        // this vector without its content.
        std::vector<uint8_t> descriptor = reportDescriptor(model, hid);
        umockdev_testbed_set_attribute_binary(m_testbed, hidPath, "report_descriptor", descriptor.data(),
                                              descriptor.size());

        const int minor = m_nextHidraw++;
        const std::string rawName = "hidraw" + std::to_string(minor);
        const std::string devnode = "/dev/" + rawName;
        // A node must never be seen before its handler is there.
        Node* node = newNode(device, false, hid.number, devnode);
        node->reportDescriptor = std::move(descriptor);
        std::string slave;
        // The device node becomes a link to the pty's slave side: the client opens and polls it
        // like a hidraw node, and what deliver writes to the master is what its read() returns.
        node->ptyMaster = openReportPty(slave);
        const std::string file = m_root + devnode;
        g_mkdir_with_parents((m_root + "/dev").c_str(), 0755);
        if (node->ptyMaster >= 0) {
            // Without the link the device's open fails, which its test reports.
            if (symlink(slave.c_str(), file.c_str()) != 0)
                std::perror(file.c_str());
        }
        device.files.push_back(file);

        const std::string dev = std::to_string(kHidrawMajor) + ":" + std::to_string(minor);
        gchar* rawPath = umockdev_testbed_add_device(m_testbed, "hidraw", rawName.c_str(), hidPath, "dev",
                                                     dev.c_str(), nullptr, "DEVNAME", devnode.c_str(),
                                                     "MAJOR", std::to_string(kHidrawMajor).c_str(), "MINOR",
                                                     std::to_string(minor).c_str(), nullptr);
        // hidapi finds the descriptor through the node's "device" link.
        umockdev_testbed_set_attribute_link(m_testbed, rawPath, "device", "..");
        g_free(rawPath);
        g_free(hidPath);
        g_free(interfacePath);
    }
}

// Puts the device on the bus as a new appearance, with m_mutex held by the caller. Nodes of the
// last appearance drop out of device.nodes but stay in m_nodes, where clients that still have them
// open can reap their transfers.
void KernelTestbed::enterBus(Device& device) {
    device.model->onAttach(steadyMillis());
    device.pipe.clear();
    device.nodes.clear();
    device.syspaths.clear();
    device.files.clear();
    // Remembers the ID being published; followProductId compares the model's current ID with it to
    // notice a silent restart.
    device.productId = device.model->productId();
    // Each appearance takes a new number, so a path kept from before does not lead to the returned
    // device.
    const int devnum = m_nextDevnum++;
    const bool pipe = device.model->bus() == zvremu::Bus::UsbPipe;
    if (pipe) {
        // A node must never be seen before its handler is there.
        char devname[32];
        std::snprintf(devname, sizeof devname, "/dev/bus/usb/%03d/%03d", kUsbBus, devnum);
        newNode(device, true, 1, devname);
    }
    const std::string usbPath = addUsbDevice(device, devnum);
    if (pipe) {
        enterUsb(device, usbPath);
    } else {
        enterHid(device, usbPath);
    }
    // The first "add" went out before the descriptors were there.
    umockdev_testbed_uevent(m_testbed, usbPath.c_str(), "add");
    // Set after the nodes and sysfs entries exist, so whoever waits in waitForAppearances finds a
    // complete device.
    device.attached = true;
    ++device.appearances;
    m_changed.notify_all();
}

// Ends the device's presence for its clients but leaves the sysfs entries to removeFromSysfs. The
// nodes are only marked as gone: later requests on them fail with ENODEV, except for reaping
// transfers that have already ended.
void KernelTestbed::leaveBus(Device& device) {
    for (Node* node : device.nodes) {
        node->gone = true;
        node->claims.clear();
        // Transfers in flight end as the host controller ends them on a
        // disconnect; they stay reapable.
        while (!node->pendingIn.empty()) {
            Urb urb = node->pendingIn.front();
            node->pendingIn.pop_front();
            urb.status = -ESHUTDOWN;
            urb.actual = 0;
            node->completed.push_back(urb);
        }
        if (node->ptyMaster >= 0) {
            // The node hangs up: poll() reports POLLHUP, read() fails.
            ::close(node->ptyMaster);
            node->ptyMaster = -1;
        }
    }
    device.pipe.clear();
    device.attached = false;
    m_changed.notify_all();
}

void KernelTestbed::removeFromSysfs(Device& device) {
    // The event goes out while the sysfs entry is still there, so a listener can look the device
    // up.
    if (!device.syspaths.empty()) {
        umockdev_testbed_uevent(m_testbed, device.syspaths.front().c_str(), "remove");
    }
    for (auto it = device.syspaths.rbegin(); it != device.syspaths.rend(); ++it) {
        umockdev_testbed_remove_device(m_testbed, it->c_str());
    }
    device.syspaths.clear();
    for (const std::string& file : device.files) {
        ::unlink(file.c_str());
    }
    device.files.clear();
}

// Takes the device off at once and leaves the return to busThread. Calling enterBus here would
// skip the gap in which a client finds no device.
void KernelTestbed::scheduleReturn(Device& device) {
    // The kernel removes a device the moment it drops off the bus.
    leaveBus(device);
    removeFromSysfs(device);
    Device* target = &device;
    // The lambda keeps a plain pointer, which is valid because m_devices goes on owning the device
    // while it is off the bus.
    m_busJobs.push_back([this, target] { enterBus(*target); });
    m_changed.notify_all();
}

void KernelTestbed::followProductId(Device& device) {
    // A firmware that restarts under another product ID without saying so
    // still answers the request in flight; it re-enumerates a moment later.
    if (!device.attached || device.model->productId() == device.productId) {
        return;
    }
    Device* target = &device;
    // The condition is checked again when the job runs. In the meantime the device may have been
    // detached, or an earlier job for the same change may already have brought it up under the new
    // ID; then nothing is left to do.
    m_busJobs.push_back([this, target] {
        if (target->attached && target->model->productId() != target->productId) {
            leaveBus(*target);
            removeFromSysfs(*target);
            enterBus(*target);
        }
    });
    m_changed.notify_all();
}

// Runs the queued jobs one by one, each with m_mutex held. The delay is slept through without the
// lock, so tests and handlers go on working while a device is away. The delay applies to each job:
// two queued at once finish after about 60 ms.
void KernelTestbed::busThread() {
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_busJobs.empty(); });
        if (m_stopping) {
            return;
        }
        std::function<void()> job = std::move(m_busJobs.front());
        m_busJobs.pop_front();
        lock.unlock();
        std::this_thread::sleep_for(kReenumerationDelay);
        lock.lock();
        // The destructor may have set m_stopping during the sleep; the device then stays away.
        if (!m_stopping) {
            job();
        }
    }
}

// ---------------------------------------------------------------------------
// Handlers (umockdev's worker thread)

int KernelTestbed::ioctlHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data) {
    // The data pointer is the Node that newNode connected. TRUE tells umockdev that the request is
    // taken, so each path below has to complete it, or the client's call would hang.
    Node& node = *static_cast<Node*>(data);
    std::lock_guard<std::recursive_mutex> lock(node.bed->m_mutex);
    if (node.usb) {
        node.bed->usbIoctl(node, client);
    } else {
        node.bed->hidIoctl(node, client);
    }
    return TRUE;
}

int KernelTestbed::writeHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data) {
    Node& node = *static_cast<Node*>(data);
    std::lock_guard<std::recursive_mutex> lock(node.bed->m_mutex);
    node.bed->hidWrite(node, client);
    return TRUE;
}

void KernelTestbed::connectedHandler(UMockdevIoctlBase*, UMockdevIoctlClient*, void* data) {
    Node& node = *static_cast<Node*>(data);
    std::lock_guard<std::recursive_mutex> lock(node.bed->m_mutex);
    // Counts up only: closing the node does not lower it, so tests see how often it was opened and
    // not whether it is open.
    ++node.opens;
}

void KernelTestbed::vanishedHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* data) {
    Node& node = *static_cast<Node*>(data);
    std::lock_guard<std::recursive_mutex> lock(node.bed->m_mutex);
    // Closing the file releases what it claimed and drops its transfers.
    for (auto it = node.claims.begin(); it != node.claims.end();) {
        it = it->second == client ? node.claims.erase(it) : std::next(it);
    }
    // Both lists are searched, because a finished transfer that was not reaped holds references
    // just like a waiting one.
    for (std::deque<Urb>* list : {&node.pendingIn, &node.completed}) {
        for (auto it = list->begin(); it != list->end();) {
            if (it->client == client) {
                releaseUrb(it->submitArg, it->urb, it->buffer);
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Sends what the model produced to the client. On a pipe device the messages are moved into a
// queue that bulk reads empty, so they may wait for a later read; on a HID device they are written
// straight to the pty. Off the bus they are dropped.
void KernelTestbed::deliver(Device& device, std::vector<Bytes>& messages) {
    if (!device.attached || messages.empty()) {
        return;
    }
    if (device.model->bus() == zvremu::Bus::UsbPipe) {
        for (Bytes& message : messages) {
            device.pipe.push_back(std::move(message));
            // With 64 messages already waiting, the 65th pushes out the oldest.
            if (device.pipe.size() > kPipeDepth) {
                device.pipe.pop_front();
            }
        }
        serveReads(device);
        return;
    }
    // Input reports arrive on the interface that carries the commands.
    Node* target = device.nodes.empty() ? nullptr : device.nodes.back();
    if (target == nullptr || target->ptyMaster < 0) {
        return;
    }
    for (const Bytes& report : messages) {
        // Each report is one write. The first write that fails ends the batch, so the reports
        // after it are dropped as well.
        if (::write(target->ptyMaster, report.data(), report.size()) < 0) {
            break;
        }
    }
}

// --- usbdevfs --------------------------------------------------------------

void KernelTestbed::usbIoctl(Node& node, UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // These requests come before the check for a gone device, because transfers ended by a
    // disconnect can still be reaped. submitUrb makes that check itself.
    if (request == USBDEVFS_SUBMITURB) {
        submitUrb(node, client);
        return;
    }
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        reapUrb(node, client);
        return;
    }
    if (node.gone) {
        fail(client, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = resolve(arg, 0, sizeof(uint32_t));
        std::memcpy(caps->data, &kUsbCapabilities, sizeof kUsbCapabilities);
        completeWith(client, 0);
        return;
    }
    case USBDEVFS_GETDRIVER:
        // No kernel driver is bound to the vendor interface.
        fail(client, ENODATA);
        return;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = resolve(arg, 0, sizeof(unsigned));
        unsigned interfaceNumber = 0;
        std::memcpy(&interfaceNumber, number->data, sizeof interfaceNumber);
        // The number must be one of the device's interfaces: with two of them, 0 and 1 pass and 2
        // gives ENOENT.
        if (interfaceNumber >= static_cast<unsigned>(node.device->model->usbInterfaceCount())) {
            fail(client, ENOENT);
            return;
        }
        // An interface has one holder at a time. The holder may claim it again without effect,
        // another client gets EBUSY, and only the holder can release it.
        auto holder = node.claims.find(interfaceNumber);
        if (request == USBDEVFS_CLAIMINTERFACE) {
            if (holder != node.claims.end() && holder->second != client) {
                fail(client, EBUSY);
                return;
            }
            node.claims[interfaceNumber] = client;
        } else {
            if (holder == node.claims.end() || holder->second != client) {
                fail(client, EINVAL);
                return;
            }
            node.claims.erase(holder);
        }
        completeWith(client, 0);
        return;
    }
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address itself and not a pointer to follow, so it is compared
        // with the client address of each stored URB.
        unsigned long address = 0;
        std::memcpy(&address, arg->data, sizeof address);
        for (auto it = node.pendingIn.begin(); it != node.pendingIn.end(); ++it) {
            if (it->client == client && it->urb->client_addr == address) {
                // A cancelled read is not dropped: it moves to the completed list with -ENOENT,
                // and the client still reaps it. Writes are completed on submission and so are not
                // found here, which gives EINVAL.
                Urb urb = *it;
                node.pendingIn.erase(it);
                urb.status = -ENOENT;
                urb.actual = 0;
                node.completed.push_back(urb);
                completeWith(client, 0);
                return;
            }
        }
        fail(client, EINVAL);
        return;
    }
    case USBDEVFS_RESET: {
        // The firmware restarts. Under other descriptors the kernel takes it
        // as a new device: this one is gone and the call says so.
        Device& device = *node.device;
        device.model->advanceTo(steadyMillis());
        scheduleReturn(device);
        fail(client, ENODEV);
        return;
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        completeWith(client, 0);
        return;
    default:
        fail(client, ENOTTY);
        return;
    }
}

// Takes one bulk transfer. A read is queued until the model has a message for it; a write goes to
// the model at once and is already completed when the client asks for it. In both cases the result
// comes through reapUrb, and the return value of this ioctl only says whether the submission was
// accepted.
void KernelTestbed::submitUrb(Node& node, UMockdevIoctlClient* client) {
    if (node.gone) {
        fail(client, ENODEV);
        return;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* urbData = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urbData == nullptr) {
        fail(client, EFAULT);
        return;
    }
    usbdevfs_urb* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    if ((urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_INTERRUPT) ||
        (urb->endpoint != kBulkIn && urb->endpoint != kBulkOut) || urb->buffer_length < 0) {
        fail(client, EINVAL);
        return;
    }
    // Both bulk endpoints belong to interface 1. Another client's claim blocks the transfer; an
    // unclaimed interface does not.
    auto holder = node.claims.find(1);
    if (holder != node.claims.end() && holder->second != client) {
        fail(client, EBUSY);
        return;
    }
    // The buffer is found through the pointer field inside the URB. A length of 0 gives null,
    // which is not an error: such a write reaches the model as an empty message.
    UMockdevIoctlData* buffer =
        resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    Urb entry;
    // The memory is needed until the transfer is reaped, long after this request is over, so each
    // part gets its own reference. releaseUrb gives them back.
    entry.submitArg = static_cast<UMockdevIoctlData*>(g_object_ref(arg));
    entry.urb = static_cast<UMockdevIoctlData*>(g_object_ref(urbData));
    entry.buffer = buffer != nullptr ? static_cast<UMockdevIoctlData*>(g_object_ref(buffer)) : nullptr;
    entry.client = client;
    entry.endpoint = urb->endpoint;
    entry.length = urb->buffer_length;

    Device& device = *node.device;
    if (entry.endpoint == kBulkIn) {
        node.pendingIn.push_back(entry);
        completeWith(client, 0);
        // A message may have been waiting in the pipe before this read came, so it is served right
        // away.
        serveReads(device);
        return;
    }
    Bytes message;
    if (buffer != nullptr) {
        message.assign(buffer->data, buffer->data + entry.length);
    }
    zvremu::Exchange exchange;
    device.model->advanceTo(steadyMillis());
    const bool taken = device.model->usbWrite(message, exchange);
    // A message the model refuses still counts as submitted; the client learns of the failure from
    // the status when it reaps the transfer.
    entry.status = taken ? 0 : -EPROTO;
    entry.actual = taken ? entry.length : 0;
    // The write is listed before deliver fills any reads, so the client reaps it ahead of the
    // replies it caused.
    node.completed.push_back(entry);
    completeWith(client, 0);
    deliver(device, exchange.replies);
    // The restart comes last: replies are handed to waiting reads first, and the reads still
    // waiting then end with -ESHUTDOWN.
    if (exchange.reenumerate) {
        scheduleReturn(device);
    }
}

// Pairs the oldest waiting read with the oldest message until one side runs out. It runs whenever
// either side grows: from submitUrb for a new read and from deliver for new messages.
void KernelTestbed::serveReads(Device& device) {
    for (Node* node : device.nodes) {
        while (!node->pendingIn.empty() && !device.pipe.empty()) {
            Urb urb = node->pendingIn.front();
            node->pendingIn.pop_front();
            const Bytes message = std::move(device.pipe.front());
            device.pipe.pop_front();
            const int length = static_cast<int>(message.size());
            // One message answers one read and is not split over several. With 64 bytes for a
            // 32-byte buffer, 32 are copied, the status is -EOVERFLOW and the rest is lost.
            const int copied = std::min(length, urb.length);
            if (copied > 0 && urb.buffer != nullptr) {
                std::memcpy(urb.buffer->data, message.data(), static_cast<size_t>(copied));
            }
            // A packet longer than the buffer is babble.
            urb.status = length > urb.length ? -EOVERFLOW : 0;
            urb.actual = copied;
            node->completed.push_back(urb);
        }
    }
}

void KernelTestbed::reapUrb(Node& node, UMockdevIoctlClient* client) {
    // Takes the client's own transfers in the order they finished. With none left, EAGAIN means
    // one may still come, while ENODEV on a gone node means none will.
    auto it = std::find_if(node.completed.begin(), node.completed.end(),
                           [client](const Urb& urb) { return urb.client == client; });
    if (it == node.completed.end()) {
        fail(client, node.gone ? ENODEV : EAGAIN);
        return;
    }
    Urb urb = *it;
    node.completed.erase(it);
    // Resolving again marks the memory for writing back to the client.
    UMockdevIoctlData* urbData = resolve(urb.submitArg, 0, sizeof(usbdevfs_urb));
    // Only a read has data to bring back; a write's buffer needs no second resolve.
    if (urb.buffer != nullptr && urb.endpoint == kBulkIn) {
        resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb.length));
    }
    usbdevfs_urb* target = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    target->status = urb.status;
    target->actual_length = urb.actual;
    // The client passed the address of a pointer. It receives the address of its own URB there and
    // so knows which transfer finished.
    UMockdevIoctlData* slot = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    umockdev_ioctl_data_set_ptr(slot, 0, urbData);
    completeWith(client, 0);
    // The references are held until the request is complete, because the answer still uses the
    // URB's memory.
    releaseUrb(urb.submitArg, urb.urb, urb.buffer);
}

// --- hidraw ----------------------------------------------------------------

void KernelTestbed::hidWrite(Node& node, UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (node.gone) {
        fail(client, ENODEV);
        return;
    }
    Device& device = *node.device;
    // What the client wrote is the whole report, which goes to the model unchanged together with
    // the interface it came in on.
    const Bytes report(arg->data, arg->data + arg->data_len);
    zvremu::Exchange exchange;
    device.model->advanceTo(steadyMillis());
    if (!device.model->hidWrite(node.interfaceNumber, report, exchange)) {
        fail(client, EPIPE);
        return;
    }
    // write() returns the number of bytes taken, so the full length is reported. The client gets
    // this answer before a restart can remove the device.
    completeWith(client, arg->data_len);
    deliver(device, exchange.replies);
    // The model either announces its restart here or just changes its product ID, which
    // followProductId notices.
    if (exchange.reenumerate) {
        scheduleReturn(device);
    } else {
        followProductId(device);
    }
}

void KernelTestbed::hidIoctl(Node& node, UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (node.gone) {
        fail(client, ENODEV);
        return;
    }
    if (_IOC_TYPE(request) != 'H') {
        fail(client, ENOTTY);
        return;
    }
    Device& device = *node.device;
    const size_t size = _IOC_SIZE(request);
    // The feature requests carry the buffer length inside the request code, so codes for different
    // lengths differ. Comparing just the command number makes HIDIOCGFEATURE(0) match the request
    // for 64 bytes too.
    switch (_IOC_NR(request)) {
    case _IOC_NR(HIDIOCGRDESCSIZE): {
        UMockdevIoctlData* out = resolve(arg, 0, sizeof(int));
        const int length = static_cast<int>(node.reportDescriptor.size());
        std::memcpy(out->data, &length, sizeof length);
        completeWith(client, 0);
        return;
    }
    case _IOC_NR(HIDIOCGRDESC): {
        UMockdevIoctlData* out = resolve(arg, 0, sizeof(hidraw_report_descriptor));
        hidraw_report_descriptor* descriptor = reinterpret_cast<hidraw_report_descriptor*>(out->data);
        if (descriptor->size > HID_MAX_DESCRIPTOR_SIZE) {
            fail(client, EINVAL);
            return;
        }
        // The client states how much it wants in the size field, usually after asking with
        // HIDIOCGRDESCSIZE. The smaller length wins, so a descriptor shorter than that is not read
        // past its end.
        const size_t length = std::min<size_t>(descriptor->size, node.reportDescriptor.size());
        std::memcpy(descriptor->value, node.reportDescriptor.data(), length);
        completeWith(client, 0);
        return;
    }
    case _IOC_NR(HIDIOCGRAWINFO): {
        UMockdevIoctlData* out = resolve(arg, 0, sizeof(hidraw_devinfo));
        hidraw_devinfo info{};
        info.bustype = kBusUsb;
        info.vendor = static_cast<__s16>(device.model->vendorId());
        // Reports the ID the device was published under, even if the model has changed its own and
        // has not re-enumerated yet.
        info.product = static_cast<__s16>(device.productId);
        std::memcpy(out->data, &info, sizeof info);
        completeWith(client, 0);
        return;
    }
    case _IOC_NR(HIDIOCSFEATURE(0)):
    case _IOC_NR(HIDIOCGFEATURE(0)): {
        UMockdevIoctlData* buffer = resolve(arg, 0, size);
        if (buffer == nullptr) {
            fail(client, EINVAL);
            return;
        }
        device.model->advanceTo(steadyMillis());
        if (_IOC_NR(request) == _IOC_NR(HIDIOCGFEATURE(0))) {
            Bytes report;
            // The first byte of the client's buffer says which report it wants; the answer then
            // overwrites the buffer from the start.
            if (!device.model->hidGetFeature(node.interfaceNumber, buffer->data[0], size, report)) {
                fail(client, EPIPE);
                return;
            }
            // A report longer than the buffer is cut to fit, and the length actually copied
            // becomes the ioctl's return value.
            const size_t length = std::min(report.size(), size);
            std::memcpy(buffer->data, report.data(), length);
            completeWith(client, static_cast<long>(length));
            // The clock step or the read itself may have changed the model's product ID. The
            // answer has already gone out, and the device re-enumerates shortly after.
            followProductId(device);
            return;
        }
        const Bytes report(buffer->data, buffer->data + size);
        zvremu::Exchange exchange;
        if (!device.model->hidSetFeature(node.interfaceNumber, report, exchange)) {
            // The control transfer of SET_REPORT stalls.
            fail(client, EPIPE);
            return;
        }
        completeWith(client, static_cast<long>(size));
        deliver(device, exchange.replies);
        if (exchange.reenumerate) {
            leaveBus(device);
            scheduleReturn(device);
        }
        return;
    }
    default:
        fail(client, ENOTTY);
        return;
    }
}

} // namespace kerneltest
