#pragma once

#include "transport/ZelvarDeviceConnection.h"

#include <cstddef>
#include <string>
#include <vector>

// Common base of the HID transports: the HID library's operations, reached
// through the device backend, and an exists() that agrees with open().
class HidConnectionBase : public ZelvarDeviceConnection {
public:
    // An open HID device; kNoDevice when closed.
    using HidHandle = int;
    static constexpr HidHandle kNoDevice = 0;

    // One HID interface (top-level collection) as enumeration reports it.
    struct hid_device_info {
        std::string path;
        unsigned short vendorId = 0;
        unsigned short productId = 0;
        unsigned short releaseNumber = 0;
        unsigned short usagePage = 0;
        unsigned short usage = 0;
        int interfaceNumber = -1;
        // Largest reports in bytes, with the report ID byte when numbered.
        int maxInputReportSize = 0;
        int maxOutputReportSize = 0;
        int maxFeatureReportSize = 0;
    };

    // True while open, or when an enumeration finds the interface that
    // open() would take: a HID model with nothing attached is absent.
    bool exists() override;
    bool present() override;

    static void hid_init();
    static void hid_exit();
    // 0 for either ID matches any.
    static std::vector<hid_device_info> hid_enumerate(unsigned short vendorId, unsigned short productId);
    static HidHandle hid_open_path(const std::string& path);
    // Byte 0 of every report buffer is the report ID. Results are byte counts
    // or -1; a read that times out returns 0.
    static int hid_write(HidHandle device, const unsigned char* data, size_t length);
    static int hid_read_timeout(HidHandle device, unsigned char* data, size_t length, int milliseconds);
    static int hid_send_feature_report(HidHandle device, const unsigned char* data, size_t length);
    static int hid_get_feature_report(HidHandle device, unsigned char* data, size_t length);
    static void hid_close(HidHandle device);

    // Waits between reports that pace a device. Tests put a recorder here so
    // that no test sleeps; null restores the real wait.
    using PauseFunction = void (*)(unsigned long milliseconds);
    static void setPauseFunction(PauseFunction function);

protected:
    static void pause(unsigned long milliseconds);
    // Opens the interface at `path` into `device`; on failure kNoDevice, and
    // the status says why in the words the user reads (the udev rule for a
    // missing permission, our server for a device in use).
    ZvStatus openPath(const std::string& path, HidHandle& device);
    // Records the HID library's reason for the failed `what` on `device`
    // as lastError(); returns -1.
    int hidFailure(HidHandle device, const std::string& what, ZvError::Kind kind = ZvError::Kind_Io);
    // The entry of a fresh enumeration that open() would take.
    virtual bool findInterface(hid_device_info& entry) = 0;
};
