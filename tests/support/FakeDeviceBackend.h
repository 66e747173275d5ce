/*
 * Stands in for USB and HID hardware with queues a test fills beforehand and logs it reads
 * afterwards. On the USB side one reply queue serves all handles: a successful write moves the
 * next scripted answer into it and a read takes it out. On the HID side a handle leads to a path
 * and the path to a device, which holds its own reports and results. Both sides draw handles from
 * one counter starting at 1, so 0 can mean a failed open. A scoped holder installs the fake and
 * restores the previous backend on destruction.
 */
#pragma once

#include "backend/DeviceBackend.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

// In-memory devices behind the backend interface, for the transport tests.
class FakeDeviceBackend : public DeviceBackend {
public:
    using Bytes = std::vector<uint8_t>;

    // Lookup takes the first entry with a matching vendor and product ID, so a second entry with
    // the same pair is never reached.
    struct UsbDevice {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        // Any value but UsbOpen_Opened makes usbOpen fail with it, pass on openError and leave the
        // handle 0.
        UsbOpenResult openResult = UsbOpen_Opened;
        int openError = UsbError_None;
    };

    // Logged for each read on the right pipe, including those that end in a timeout or overflow.
    struct UsbRead {
        unsigned timeoutMs;
        int capacity;
    };

    struct HidDevice {
        HidDeviceInfo info;
        std::deque<Bytes> inputReports;
        std::map<uint8_t, Bytes> featureReports; // answers to get-feature, by report ID
        // A value other than -2 is returned as it stands, but the report is logged in full either
        // way.
        int writeResult = -2;                    // -2: accept the whole report
        int sendFeatureResult = -2;
        std::string error; // what hidError says of it
    };

    // --- USB ---
    std::vector<UsbDevice> usbDevices;
    std::deque<Bytes> pipe;    // replies waiting to be read
    std::deque<Bytes> answers; // one joins the pipe after each write
    // Stays in force until the test resets it. A write that fails this way is still logged, but
    // moves no answer into the pipe.
    int writeError = UsbError_None;
    std::vector<Bytes> usbWrites;
    std::vector<unsigned> usbWriteTimeouts;
    std::vector<UsbRead> usbReads;
    // Filled by usbFind only; the lookup inside usbOpen leaves no entry here.
    std::vector<std::pair<uint16_t, uint16_t>> usbFinds;
    std::vector<std::pair<uint16_t, uint16_t>> usbOpens;
    std::vector<Handle> usbReenumerated;
    std::vector<Handle> usbClosed;

    bool usbFind(uint16_t vendorId, uint16_t productId) override {
        usbFinds.emplace_back(vendorId, productId);
        return findUsb(vendorId, productId) != nullptr;
    }

    UsbOpenResult usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle, int& error) override {
        usbOpens.emplace_back(vendorId, productId);
        // Both outputs are reset before the lookup, so no failure path can leave the caller with
        // an old handle or error.
        handle = 0;
        error = UsbError_None;
        const UsbDevice* device = findUsb(vendorId, productId);
        if (device == nullptr) {
            return UsbOpen_NotFound;
        }
        if (device->openResult != UsbOpen_Opened) {
            error = device->openError;
            return device->openResult;
        }
        handle = m_nextHandle++;
        return UsbOpen_Opened;
    }

    int usbWrite(Handle, int pipeNumber, const uint8_t* data, int length, unsigned timeoutMs,
                 int& transferred) override {
        transferred = 0;
        if (pipeNumber != kUsbWritePipe) {
            return UsbError_InvalidParam;
        }
        usbWrites.emplace_back(data, data + length);
        usbWriteTimeouts.push_back(timeoutMs);
        if (writeError != UsbError_None) {
            return writeError;
        }
        transferred = length;
        // With answers A and B and an empty pipe, the first write makes the pipe A; a second write
        // before any read makes it A, B.
        if (!answers.empty()) {
            pipe.push_back(answers.front());
            answers.pop_front();
        }
        return UsbError_None;
    }

    // Never waits: an empty pipe gives a timeout at once, and timeoutMs is only recorded.
    int usbRead(Handle, int pipeNumber, uint8_t* buffer, int capacity, unsigned timeoutMs,
                int& transferred) override {
        transferred = 0;
        if (pipeNumber != kUsbReadPipe) {
            return UsbError_InvalidParam;
        }
        usbReads.push_back({timeoutMs, capacity});
        if (pipe.empty()) {
            return UsbError_Timeout;
        }
        const Bytes message = pipe.front();
        // The message leaves the pipe before its size is checked. If 65 bytes meet a capacity of
        // 64, the read reports an overflow with nothing transferred, and the next read gets the
        // message after it.
        pipe.pop_front();
        if (static_cast<int>(message.size()) > capacity) {
            return UsbError_Overflow;
        }
        std::copy(message.begin(), message.end(), buffer);
        transferred = static_cast<int>(message.size());
        return UsbError_None;
    }

    // Only records the call; the device list and any replies still in the pipe stay as they are.
    int usbReenumerate(Handle handle) override {
        usbReenumerated.push_back(handle);
        return UsbError_None;
    }

    void usbClose(Handle handle) override { usbClosed.push_back(handle); }

    // --- HID ---
    std::deque<HidDevice> hidDevices;      // deque: addHid references stay valid
    std::map<Handle, std::string> hidOpen; // open handles and their paths
    std::vector<Bytes> hidWrites;
    std::vector<int> hidReadTimeouts;
    std::vector<Bytes> featuresSent;
    std::vector<std::pair<uint8_t, size_t>> featureRequests;
    int hidInits = 0;
    int hidExits = 0;

    void hidInit() override { ++hidInits; }
    void hidExit() override { ++hidExits; }

    // An ID of 0 matches any device. The result holds copies, so later changes to a scripted
    // device don't show in it.
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override {
        std::vector<HidDeviceInfo> result;
        for (const HidDevice& device : hidDevices) {
            if ((vendorId == 0 || device.info.vendorId == vendorId) &&
                (productId == 0 || device.info.productId == productId)) {
                result.push_back(device.info);
            }
        }
        return result;
    }

    // Opening a path twice gives two handles that share one device and therefore one queue of
    // input reports.
    Handle hidOpenPath(const std::string& path) override {
        if (findHid(path) == nullptr) {
            return 0;
        }
        const Handle handle = m_nextHandle++;
        hidOpen[handle] = path;
        return handle;
    }

    int hidWrite(Handle handle, const uint8_t* data, size_t length) override {
        HidDevice* device = openHid(handle);
        if (device == nullptr) {
            return -1;
        }
        hidWrites.emplace_back(data, data + length);
        return device->writeResult == -2 ? static_cast<int>(length) : device->writeResult;
    }

    std::string hidError(Handle handle) override {
        HidDevice* device = openHid(handle);
        return device == nullptr ? std::string() : device->error;
    }

    // Returns -1 for a handle that isn't open but 0 when no report is queued, so a caller can tell
    // failure from silence.
    int hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int timeoutMs) override {
        HidDevice* device = openHid(handle);
        if (device == nullptr) {
            return -1;
        }
        hidReadTimeouts.push_back(timeoutMs);
        if (device->inputReports.empty()) {
            return 0;
        }
        Bytes report = device->inputReports.front();
        device->inputReports.pop_front();
        // A report longer than the buffer is cut and its tail is lost: with 64 bytes queued and a
        // capacity of 20, the call returns 20 and the other 44 are gone.
        const size_t length = std::min(report.size(), capacity);
        std::memcpy(buffer, report.data(), length);
        return static_cast<int>(length);
    }

    int hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) override {
        HidDevice* device = openHid(handle);
        if (device == nullptr) {
            return -1;
        }
        featuresSent.emplace_back(data, data + length);
        return device->sendFeatureResult == -2 ? static_cast<int>(length) : device->sendFeatureResult;
    }

    // The caller puts the report ID in buffer[0], so the buffer needs room for at least one byte.
    int hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) override {
        HidDevice* device = openHid(handle);
        if (device == nullptr) {
            return -1;
        }
        // Logged before the lookup, so a request for a report without an answer shows up too.
        featureRequests.emplace_back(buffer[0], capacity);
        auto it = device->featureReports.find(buffer[0]);
        if (it == device->featureReports.end()) {
            return -1;
        }
        const size_t length = std::min(it->second.size(), capacity);
        // The answer overwrites the buffer from byte 0, where the ID was, so a scripted report
        // must include its own ID byte if the reader expects one. It stays in the map and answers
        // later requests as well.
        std::memcpy(buffer, it->second.data(), length);
        return static_cast<int>(length);
    }

    void hidClose(Handle handle) override { hidOpen.erase(handle); }

    // Adds a HID interface and returns it for further scripting.
    HidDevice& addHid(const std::string& path, uint16_t vendorId, uint16_t productId, int maxFeature,
                      uint16_t usagePage = 0, uint16_t usage = 0, uint16_t release = 0) {
        HidDevice device;
        device.info.path = path;
        device.info.vendorId = vendorId;
        device.info.productId = productId;
        device.info.maxFeatureReportSize = maxFeature;
        device.info.usagePage = usagePage;
        device.info.usage = usage;
        device.info.releaseNumber = release;
        hidDevices.push_back(device);
        return hidDevices.back();
    }

    HidDevice* findHid(const std::string& path) {
        for (HidDevice& device : hidDevices) {
            if (device.info.path == path) {
                return &device;
            }
        }
        return nullptr;
    }

    // The map is ordered by handle, so this is the path opened earliest among those still open, or
    // an empty string if there is none.
    std::string openPath() const { return hidOpen.empty() ? std::string() : hidOpen.begin()->second; }

private:
    const UsbDevice* findUsb(uint16_t vendorId, uint16_t productId) const {
        for (const UsbDevice& device : usbDevices) {
            if (device.vendorId == vendorId && device.productId == productId) {
                return &device;
            }
        }
        return nullptr;
    }

    // Looks the device up by path on each call. A device taken out of hidDevices while open
    // therefore yields null, and its handle fails like a closed one.
    HidDevice* openHid(Handle handle) {
        auto it = hidOpen.find(handle);
        return it == hidOpen.end() ? nullptr : findHid(it->second);
    }

    // Counts up and never reuses a number, so a closed handle can't match a later open.
    Handle m_nextHandle = 1;
};

// Puts a fake backend in place for the life of a test.
class ScopedFakeBackend {
public:
    ScopedFakeBackend() { m_previous = DeviceBackend::setInstance(&backend); }
    // Runs before the backend member is destroyed, so the installed pointer doesn't outlive the
    // fake. Nested scopes must end in reverse order to restore the right instance.
    ~ScopedFakeBackend() { DeviceBackend::setInstance(m_previous); }
    ScopedFakeBackend(const ScopedFakeBackend&) = delete;
    ScopedFakeBackend& operator=(const ScopedFakeBackend&) = delete;

    FakeDeviceBackend backend;

private:
    DeviceBackend* m_previous = nullptr;
};
