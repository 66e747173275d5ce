#pragma once

#include "backend/DeviceBackend.h"

#include <map>
#include <mutex>

struct libusb_context;
struct libusb_device_handle;
struct hid_device_;

// Real devices: libusb for the vendor bulk pipes, hidapi (hidraw) for HID,
// with report sizes read from the kernel's copy of each report descriptor.
class SystemBackend : public DeviceBackend {
public:
    SystemBackend();
    ~SystemBackend() override;
    SystemBackend(const SystemBackend&) = delete;
    SystemBackend& operator=(const SystemBackend&) = delete;

    bool usbFind(uint16_t vendorId, uint16_t productId) override;
    bool usbList(std::vector<std::pair<uint16_t, uint16_t>>& ids) override;
    UsbOpenResult usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle, int& error) override;
    int usbWrite(Handle handle, int pipe, const uint8_t* data, int length, unsigned timeoutMs,
                 int& transferred) override;
    int usbRead(Handle handle, int pipe, uint8_t* buffer, int capacity, unsigned timeoutMs,
                int& transferred) override;
    int usbReenumerate(Handle handle) override;
    void usbClose(Handle handle) override;

    void hidInit() override;
    void hidExit() override;
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override;
    Handle hidOpenPath(const std::string& path) override;
    Handle hidOpenPathWithReason(const std::string& path, HidOpenFailure& reason) override;
    int hidWrite(Handle handle, const uint8_t* data, size_t length) override;
    int hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int timeoutMs) override;
    int hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) override;
    int hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) override;
    void hidClose(Handle handle) override;
    std::string hidError(Handle handle) override;

private:
    struct UsbDevice {
        libusb_device_handle* handle = nullptr;
        int interfaceNumber = 0;
        uint8_t endpoints[2] = {0, 0}; // pipe 1, pipe 2
        bool interrupt[2] = {false, false};
        bool reattachKernelDriver = false;
        bool gone = false; // re-enumerated: only close is left
    };

    // Transfers run outside the lock; one connection is used by one thread
    // at a time, so an entry cannot vanish under its own transfer.
    UsbDevice* usbDevice(Handle handle);
    int usbTransfer(Handle handle, int pipe, uint8_t* data, int length, unsigned timeoutMs, int& transferred);
    hid_device_* hidDevice(Handle handle);

    std::mutex m_mutex;
    libusb_context* m_usb = nullptr;
    std::map<Handle, UsbDevice> m_usbDevices;
    std::map<Handle, hid_device_*> m_hidDevices;
    Handle m_nextHandle = 1;
    int m_hidUsers = 0;
    // strerror of the last failed open: hidapi 0.13 keeps no error for it.
    std::string m_openError;
};
