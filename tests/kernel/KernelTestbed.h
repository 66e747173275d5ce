#pragma once

#include "DeviceModel.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace kerneltest {

// Our devices as the kernel shows them, emulated in process with umockdev:
// sysfs entries, hidraw nodes and usbdevfs nodes, whose I/O the emulator's
// device models answer. The process must run under umockdev's preload
// library (umockdev-wrapper).
//
// Vendor-pipe mice are a USB device with a pointer interface and the vendor
// interface (bulk IN, bulk OUT); HID devices get one hidraw node per
// interface, each with its report descriptor. A hidraw node is a pty whose
// far end the fixture writes input reports into, so that poll() and read()
// behave as on a hidraw node: a read waits for a report or the time-out, and
// an unplugged device hangs up.
class KernelTestbed {
public:
    KernelTestbed();
    ~KernelTestbed();
    KernelTestbed(const KernelTestbed&) = delete;
    KernelTestbed& operator=(const KernelTestbed&) = delete;

    // Plugs in the family `word` (the emulator's model words) running `mode`,
    // with model state members set first (a JSON object, as emu.set takes).
    bool attach(const std::string& word, zvremu::Mode mode = zvremu::Mode::Normal,
                const std::string& stateJson = "");
    // Unplugs it: open nodes fail from now on as the kernel's do.
    void detach(const std::string& word);
    // Arms a fault of the model; replies it queues at once wait in the pipe.
    bool fault(const std::string& word, const zvremu::FaultSpec& fault);
    // Runs `action` on the model while no request is being answered.
    void withModel(const std::string& word, const std::function<void(zvremu::DeviceModel&)>& action);

    // The product ID of the device's current appearance on the bus.
    uint16_t productId(const std::string& word);
    // How often the device entered the bus (1 after attach).
    int appearances(const std::string& word);
    // Waits until the device has entered the bus `count` times.
    bool waitForAppearances(const std::string& word, int count, int timeoutMs);
    // Opens of the node of the given interface in the current appearance
    // (for a vendor-pipe device, the usbdevfs node: any interface number).
    int opens(const std::string& word, int interfaceNumber);
    // Interfaces claimed through usbdevfs and still held.
    int claims(const std::string& word);

private:
    struct Urb {
        UMockdevIoctlData* submitArg = nullptr; // the urb resolves from here again
        UMockdevIoctlData* urb = nullptr;
        UMockdevIoctlData* buffer = nullptr;
        UMockdevIoctlClient* client = nullptr;
        uint8_t endpoint = 0;
        int length = 0;
        int status = 0;
        int actual = 0;
    };
    struct Device;
    struct Node {
        KernelTestbed* bed = nullptr;
        Device* device = nullptr;
        bool usb = false;
        int interfaceNumber = 0;
        std::string devnode;
        UMockdevIoctlBase* handler = nullptr;
        bool gone = false;
        int ptyMaster = -1;
        std::vector<uint8_t> reportDescriptor;
        int opens = 0;
        std::map<unsigned, UMockdevIoctlClient*> claims;
        std::deque<Urb> pendingIn;
        std::deque<Urb> completed;
    };
    struct Device {
        std::string word;
        std::unique_ptr<zvremu::DeviceModel> model;
        bool attached = false;
        int appearances = 0;
        uint16_t productId = 0;
        std::vector<std::string> syspaths; // parents first
        std::vector<std::string> files;    // device nodes the fixture made
        std::vector<Node*> nodes;          // of the current appearance
        std::deque<zvremu::Bytes> pipe;    // messages waiting at the bulk IN endpoint
    };

    static int ioctlHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* node);
    static int writeHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* node);
    static void connectedHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* node);
    static void vanishedHandler(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* node);

    void usbIoctl(Node& node, UMockdevIoctlClient* client);
    void hidIoctl(Node& node, UMockdevIoctlClient* client);
    void hidWrite(Node& node, UMockdevIoctlClient* client);
    void submitUrb(Node& node, UMockdevIoctlClient* client);
    void reapUrb(Node& node, UMockdevIoctlClient* client);
    void serveReads(Device& device);
    void deliver(Device& device, std::vector<zvremu::Bytes>& messages);

    Device* find(const std::string& word);
    Node* newNode(Device& device, bool usb, int interfaceNumber, const std::string& devnode);
    void leaveBus(Device& device);
    // Drops off the bus at once and comes back on the bus thread a moment
    // later, as a restarting device enumerates again.
    void scheduleReturn(Device& device);
    void removeFromSysfs(Device& device);
    void enterBus(Device& device);
    void enterUsb(Device& device, const std::string& usbPath);
    void enterHid(Device& device, const std::string& usbPath);
    std::string addUsbDevice(Device& device, int devnum);
    void followProductId(Device& device);
    void busThread();

    UMockdevTestbed* m_testbed = nullptr;
    std::string m_root;
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_changed;
    std::map<std::string, std::unique_ptr<Device>> m_devices;
    // Nodes live as long as the testbed: a client may hold an old one open.
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::deque<std::function<void()>> m_busJobs;
    bool m_stopping = false;
    std::thread m_bus;
    int m_nextDevnum = 2;
    int m_nextHidraw = 0;
    int m_nextHidDevice = 1;
};

} // namespace kerneltest
