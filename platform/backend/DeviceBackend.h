#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What the transports ask of the operating system: vendor USB bulk pipes and
// HID reports. The connection classes reach devices only through this, so the
// same framing runs against real hardware, the emulator or a test fake.
class DeviceBackend {
public:
    // Open devices are named by small positive numbers; 0 is no device.
    using Handle = int;

    // Result codes of the USB calls. The values are those of libusb, so that
    // a code printed for a real device means what the USB library says.
    enum UsbError : int {
        UsbError_None = 0,
        UsbError_Io = -1,
        UsbError_InvalidParam = -2,
        UsbError_Access = -3,
        UsbError_NoDevice = -4,
        UsbError_NotFound = -5,
        UsbError_Busy = -6,
        UsbError_Timeout = -7,
        UsbError_Overflow = -8,
        UsbError_Pipe = -9,
        UsbError_Interrupted = -10,
        UsbError_NoMemory = -11,
        UsbError_NotSupported = -12,
        UsbError_Other = -99,
    };

    enum UsbOpenResult {
        UsbOpen_Opened,
        UsbOpen_NotFound,    // no such device (any more)
        UsbOpen_Refused,     // exclusive use refused; the error code says why
        UsbOpen_NoInterface, // the device has no usable second interface
    };

    // Pipes are the claimed interface's endpoints counted from 1.
    static constexpr int kUsbReadPipe = 1;
    static constexpr int kUsbWritePipe = 2;

    struct HidDeviceInfo {
        std::string path;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint16_t releaseNumber = 0;
        uint16_t usagePage = 0;
        uint16_t usage = 0;
        int interfaceNumber = -1;
        // Largest report of each kind in bytes, with the report ID byte when
        // the interface numbers its reports.
        int maxInputReportSize = 0;
        int maxOutputReportSize = 0;
        int maxFeatureReportSize = 0;
    };

    virtual ~DeviceBackend() = default;

    virtual bool usbFind(uint16_t vendorId, uint16_t productId) = 0;
    // Vendor and product IDs of every attached USB device, from one look at
    // the bus; false when the backend cannot list them (then usbFind it is).
    virtual bool usbList(std::vector<std::pair<uint16_t, uint16_t>>& ids) {
        (void)ids;
        return false;
    }
    // Takes the device for exclusive use and claims its second interface.
    virtual UsbOpenResult usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle, int& error) = 0;
    // Both return a UsbError; `transferred` is set on success.
    virtual int usbWrite(Handle handle, int pipe, const uint8_t* data, int length, unsigned timeoutMs,
                         int& transferred) = 0;
    virtual int usbRead(Handle handle, int pipe, uint8_t* buffer, int capacity, unsigned timeoutMs,
                        int& transferred) = 0;
    // The device drops off the bus and attaches again; the handle is dead
    // afterwards except for usbClose.
    virtual int usbReenumerate(Handle handle) = 0;
    virtual void usbClose(Handle handle) = 0;

    virtual void hidInit() = 0;
    virtual void hidExit() = 0;
    // 0 for either ID matches any. One entry per top-level collection.
    virtual std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) = 0;
    virtual Handle hidOpenPath(const std::string& path) = 0;
    // Why an open by path failed, for the user: a missing permission on the
    // node is fixed differently from anything else.
    enum HidOpenFailure {
        HidOpen_Failed,
        HidOpen_NoPermission,
        HidOpen_Busy, // another program holds it
    };
    // hidOpenPath that says why it returned 0. A backend that cannot tell
    // keeps this default.
    virtual Handle hidOpenPathWithReason(const std::string& path, HidOpenFailure& reason) {
        reason = HidOpen_Failed;
        return hidOpenPath(path);
    }
    // The next four follow hidapi: byte 0 is the report ID; the result is the
    // byte count, or -1 on failure. A read returns 0 when nothing arrived.
    virtual int hidWrite(Handle handle, const uint8_t* data, size_t length) = 0;
    virtual int hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int timeoutMs) = 0;
    virtual int hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) = 0;
    virtual int hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) = 0;
    virtual void hidClose(Handle handle) = 0;
    // Why the last failed HID call on `handle` failed, in the HID library's
    // words (hidapi's hid_error); handle 0 for the last failed open. Empty
    // when the backend cannot tell.
    virtual std::string hidError(Handle handle) {
        (void)handle;
        return {};
    }

    // The devices' own clock in ms, where the backend has one that a test
    // drives; false otherwise.
    virtual bool clockMillis(uint64_t& now) {
        (void)now;
        return false;
    }

    // The process-wide backend: the emulator client when ZVR_EMULATOR names a
    // socket, the operating system's otherwise.
    static DeviceBackend& instance();
    // Puts another backend in place (tests); null restores the default.
    // Returns the one replaced.
    static DeviceBackend* setInstance(DeviceBackend* backend);
};
