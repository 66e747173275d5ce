/*
 * Forwards a connection's HID calls to the one DeviceBackend instance, and takes device lists from
 * SharedEnumeration instead of asking the backend directly. The transfer calls first turn away
 * kNoDevice with -1, so a missing handle is an ordinary failure for callers. Failures become text
 * in two places: openPath() explains why a path did not open, hidFailure() why a call on a handle
 * failed. Waiting goes through one process-wide function pointer that all connections share.
 */
#include "transport/HidConnectionBase.h"

#include "backend/DeviceBackend.h"
#include "backend/SharedEnumeration.h"
#include "transport/OpenFailureReport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Null means a real sleep. Atomic, so that setPauseFunction() can swap it while another thread is
// in pause().
std::atomic<HidConnectionBase::PauseFunction> g_pause{nullptr};

} // namespace

// While isOpen() holds, the answer is true without a search; present() looks the interface up
// either way.
bool HidConnectionBase::exists() {
    if (isOpen()) {
        return true;
    }
    hid_device_info entry;
    return findInterface(entry);
}

bool HidConnectionBase::present() {
    hid_device_info entry;
    return findInterface(entry);
}

void HidConnectionBase::hid_init() {
    DeviceBackend::instance().hidInit();
}

void HidConnectionBase::hid_exit() {
    DeviceBackend::instance().hidExit();
}

std::vector<HidConnectionBase::hid_device_info> HidConnectionBase::hid_enumerate(unsigned short vendorId,
                                                                                 unsigned short productId) {
    std::vector<hid_device_info> entries;
    for (const DeviceBackend::HidDeviceInfo& found : SharedEnumeration::hidEnumerate(vendorId, productId)) {
        // Copied field by field into this class's own type: a field added to both structs reaches
        // callers only once it is copied here too.
        hid_device_info entry;
        entry.path = found.path;
        entry.vendorId = found.vendorId;
        entry.productId = found.productId;
        entry.releaseNumber = found.releaseNumber;
        entry.usagePage = found.usagePage;
        entry.usage = found.usage;
        entry.interfaceNumber = found.interfaceNumber;
        entry.maxInputReportSize = found.maxInputReportSize;
        entry.maxOutputReportSize = found.maxOutputReportSize;
        entry.maxFeatureReportSize = found.maxFeatureReportSize;
        entries.push_back(std::move(entry));
    }
    return entries;
}

HidConnectionBase::HidHandle HidConnectionBase::hid_open_path(const std::string& path) {
    return DeviceBackend::instance().hidOpenPath(path);
}

// Overwrites `device` in every case, with kNoDevice on failure, so it must not still hold a handle
// that the caller has to close.
ZvStatus HidConnectionBase::openPath(const std::string& path, HidHandle& device) {
    DeviceBackend& backend = DeviceBackend::instance();
    // The general reason stands unless the backend sets a narrower one.
    DeviceBackend::HidOpenFailure reason = DeviceBackend::HidOpen_Failed;
    device = backend.hidOpenPathWithReason(path, reason);
    if (device != kNoDevice)
        return {};
    // Only attached interfaces are opened by path, so this is a device the
    // user can see but not use.
    if (reason == DeviceBackend::HidOpen_NoPermission)
        return refusal(ZvError::Kind_NoPermission, OpenFailureReport::noPermission(path));
    std::string report = "Could not open HID device " + path + ".";
    if (reason == DeviceBackend::HidOpen_Busy)
        return refusal(ZvError::Kind_Busy, report + "\n" + OpenFailureReport::inUse());
    // There is no handle to ask about, hence kNoDevice. A text "X" is appended as " (X)"; an empty
    // one leaves the report without brackets.
    const std::string why = backend.hidError(kNoDevice);
    return refusal(ZvError::Kind_Failed, why.empty() ? report : report + " (" + why + ")");
}

// For `what` = "write" the message is "write failed: " and the backend's text, or just "write
// failed" when it has none. A missing handle gets a fixed text without asking the backend.
int HidConnectionBase::hidFailure(HidHandle device, const std::string& what, ZvError::Kind kind) {
    const std::string why = device == kNoDevice ? std::string("the device is not open")
                                                : DeviceBackend::instance().hidError(device);
    return fail(kind, why.empty() ? what + " failed" : what + " failed: " + why);
}

int HidConnectionBase::hid_write(HidHandle device, const unsigned char* data, size_t length) {
    if (device == kNoDevice) {
        return -1;
    }
    return DeviceBackend::instance().hidWrite(device, data, length);
}

int HidConnectionBase::hid_read_timeout(HidHandle device, unsigned char* data, size_t length,
                                        int milliseconds) {
    if (device == kNoDevice) {
        return -1;
    }
    return DeviceBackend::instance().hidReadTimeout(device, data, length, milliseconds);
}

int HidConnectionBase::hid_send_feature_report(HidHandle device, const unsigned char* data, size_t length) {
    if (device == kNoDevice) {
        return -1;
    }
    return DeviceBackend::instance().hidSendFeatureReport(device, data, length);
}

int HidConnectionBase::hid_get_feature_report(HidHandle device, unsigned char* data, size_t length) {
    if (device == kNoDevice) {
        return -1;
    }
    return DeviceBackend::instance().hidGetFeatureReport(device, data, length);
}

// Does nothing for kNoDevice, so cleanup can call it unconditionally. The handle comes by value:
// the caller's own copy keeps the old value and must be reset there.
void HidConnectionBase::hid_close(HidHandle device) {
    if (device != kNoDevice) {
        DeviceBackend::instance().hidClose(device);
    }
}

void HidConnectionBase::setPauseFunction(PauseFunction function) {
    g_pause.store(function);
}

void HidConnectionBase::pause(unsigned long milliseconds) {
    // Loaded once, so the pointer tested is the pointer called even if it is replaced in between.
    PauseFunction function = g_pause.load();
    if (function != nullptr) {
        function(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
