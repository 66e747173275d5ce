/*
 * Implements the device backend on real hardware, with libusb for the vendor pipes and hidapi for
 * HID nodes. Opening a device stores the library's object in a map under a numeric handle; later
 * calls look the handle up, use the object and pass the library's result back, and closing removes
 * the entry before releasing the object. USB and HID handles come from one counter, with 0
 * reporting a failed open. m_mutex guards the maps, the counters and the last open error, but is
 * not held during transfers, so a slow read does not block calls on other devices.
 */
#include "backend/SystemBackend.h"

#include "backend/ReportDescriptor.h"

#include <hidapi/hidapi.h>
#include <libusb-1.0/libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <unistd.h>

// USB calls hand libusb's result codes to the caller untranslated, so the numeric values must
// agree. These checks stop the build if they drift apart.
static_assert(static_cast<int>(DeviceBackend::UsbError_Io) == static_cast<int>(LIBUSB_ERROR_IO));
static_assert(static_cast<int>(DeviceBackend::UsbError_NoDevice) == static_cast<int>(LIBUSB_ERROR_NO_DEVICE));
static_assert(static_cast<int>(DeviceBackend::UsbError_NotFound) == static_cast<int>(LIBUSB_ERROR_NOT_FOUND));
static_assert(static_cast<int>(DeviceBackend::UsbError_Busy) == static_cast<int>(LIBUSB_ERROR_BUSY));
static_assert(static_cast<int>(DeviceBackend::UsbError_Timeout) == static_cast<int>(LIBUSB_ERROR_TIMEOUT));
static_assert(static_cast<int>(DeviceBackend::UsbError_NotSupported) ==
              static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED));
static_assert(static_cast<int>(DeviceBackend::UsbError_Other) == static_cast<int>(LIBUSB_ERROR_OTHER));

namespace {

// The vendor pipes live on the device's second interface.
constexpr int kPipeInterfaceIndex = 1;
// One-based pipe numbers 1 and 2 map to the first two endpoints of that interface, in descriptor
// order.
constexpr int kPipeCount = 2;

// The kernel keeps no descriptor larger than this (HID_MAX_DESCRIPTOR_SIZE).
constexpr size_t kMaxReportDescriptorSize = 4096;

// Returns the first match with a reference of its own, which the caller must drop with
// libusb_unref_device, or null when nothing matches. A negative count from a failed listing skips
// the loop.
libusb_device* findUsbDevice(libusb_context* context, uint16_t vendorId, uint16_t productId) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count && found == nullptr; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == vendorId &&
            descriptor.idProduct == productId) {
            // Freeing the list below drops one reference per device; this extra one keeps the
            // match alive past that.
            found = libusb_ref_device(list[i]);
        }
    }
    if (list != nullptr) {
        libusb_free_device_list(list, 1);
    }
    return found;
}

// hidapi's hidraw paths are "/dev/hidrawN"; the kernel publishes the
// descriptor of that node under sysfs without needing access to the node.
ReportDescriptor::ReportSizes readReportSizes(const std::string& path) {
    // Stays all 0 on every early return, which callers see as sizes unknown. A path such as
    // "/dev/hidraw3" yields the node "hidraw3", while a path of another form ends here without
    // touching sysfs.
    ReportDescriptor::ReportSizes sizes;
    const size_t slash = path.rfind('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    if (node.rfind("hidraw", 0) != 0) {
        return sizes;
    }
    const std::string sysfsPath = "/sys/class/hidraw/" + node + "/device/report_descriptor";
    FILE* file = std::fopen(sysfsPath.c_str(), "rb");
    if (file == nullptr) {
        return sizes;
    }
    uint8_t descriptor[kMaxReportDescriptorSize];
    const size_t length = std::fread(descriptor, 1, sizeof descriptor, file);
    std::fclose(file);
    // The result can be ignored because a rejected descriptor also leaves the sizes at 0.
    ReportDescriptor::reportSizes(descriptor, length, sizes);
    return sizes;
}

} // namespace

SystemBackend::SystemBackend() {
    // A failed start leaves m_usb null. The USB look-ups then report no device, while the HID
    // calls do not depend on it.
    if (libusb_init(&m_usb) != 0) {
        m_usb = nullptr;
    }
}

SystemBackend::~SystemBackend() {
    // Open USB handles must be closed before libusb_exit ends the context they belong to. No lock
    // is taken, so no other thread may still be using the backend.
    for (auto& entry : m_usbDevices) {
        libusb_close(entry.second.handle);
    }
    for (auto& entry : m_hidDevices) {
        hid_close(entry.second);
    }
    if (m_usb != nullptr) {
        libusb_exit(m_usb);
    }
}

bool SystemBackend::usbFind(uint16_t vendorId, uint16_t productId) {
    if (m_usb == nullptr) {
        return false;
    }
    libusb_device* device = findUsbDevice(m_usb, vendorId, productId);
    if (device == nullptr) {
        return false;
    }
    // Only the existence of the device matters here, so the reference from findUsbDevice is given
    // back at once.
    libusb_unref_device(device);
    return true;
}

bool SystemBackend::usbList(std::vector<std::pair<uint16_t, uint16_t>>& ids) {
    // Cleared first, so the caller never sees entries from an earlier call, even when the listing
    // fails.
    ids.clear();
    if (m_usb == nullptr) {
        return false;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_usb, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0) {
            ids.emplace_back(descriptor.idVendor, descriptor.idProduct);
        }
    }
    if (list != nullptr) {
        libusb_free_device_list(list, 1);
    }
    // An empty bus is a successful listing with no entries; a negative count tells the caller that
    // the listing itself failed. Devices whose descriptor cannot be read are left out without
    // failing the call.
    return count >= 0;
}

// Works in a fixed order: find the device, read its pipe layout, open it, detach a kernel driver,
// claim the interface, and only then publish a handle. Each failure undoes the steps before it,
// and handle stays 0. A device that vanishes along the way counts as not found, while other open
// or claim errors count as refused, with libusb's code in error.
DeviceBackend::UsbOpenResult SystemBackend::usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle,
                                                    int& error) {
    handle = 0;
    error = UsbError_None;
    if (m_usb == nullptr) {
        return UsbOpen_NotFound;
    }
    libusb_device* device = findUsbDevice(m_usb, vendorId, productId);
    if (device == nullptr) {
        return UsbOpen_NotFound;
    }

    UsbDevice opened;
    libusb_config_descriptor* config = nullptr;
    // The layout is judged here but acted on only after the open, so a device that cannot be
    // opened is reported as such and not as lacking the interface.
    bool usable = false;
    if (libusb_get_active_config_descriptor(device, &config) == 0) {
        if (config->bNumInterfaces > kPipeInterfaceIndex &&
            config->interface[kPipeInterfaceIndex].num_altsetting > 0) {
            const libusb_interface_descriptor& setting = config->interface[kPipeInterfaceIndex].altsetting[0];
            if (setting.bNumEndpoints >= kPipeCount) {
                // The interface is picked by its position in the configuration, but libusb's
                // claim, detach and release calls want the number it declares, which can differ
                // from the position.
                opened.interfaceNumber = setting.bInterfaceNumber;
                for (int pipe = 0; pipe < kPipeCount; ++pipe) {
                    opened.endpoints[pipe] = setting.endpoint[pipe].bEndpointAddress;
                    // The transfer type is remembered per pipe because usbTransfer must choose
                    // between libusb's interrupt and bulk calls.
                    opened.interrupt[pipe] = (setting.endpoint[pipe].bmAttributes &
                                              LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
                }
                usable = true;
            }
        }
        libusb_free_config_descriptor(config);
    }

    int result = libusb_open(device, &opened.handle);
    // The opened handle holds its own reference to the device, so the one from findUsbDevice is
    // dropped whether or not the open worked.
    libusb_unref_device(device);
    if (result != 0) {
        error = result;
        return result == LIBUSB_ERROR_NO_DEVICE ? UsbOpen_NotFound : UsbOpen_Refused;
    }
    if (!usable) {
        libusb_close(opened.handle);
        return UsbOpen_NoInterface;
    }
    // A bound kernel driver would make the claim fail. Whether the detach succeeded is recorded,
    // so that a failed claim or usbClose reattaches only a driver that was taken off here.
    if (libusb_kernel_driver_active(opened.handle, opened.interfaceNumber) == 1) {
        opened.reattachKernelDriver = libusb_detach_kernel_driver(opened.handle, opened.interfaceNumber) == 0;
    }
    // Claiming is what makes the use exclusive: a second claimant gets BUSY.
    result = libusb_claim_interface(opened.handle, opened.interfaceNumber);
    if (result != 0) {
        if (opened.reattachKernelDriver) {
            libusb_attach_kernel_driver(opened.handle, opened.interfaceNumber);
        }
        libusb_close(opened.handle);
        error = result;
        return result == LIBUSB_ERROR_NO_DEVICE ? UsbOpen_NotFound : UsbOpen_Refused;
    }

    // The lock is taken this late so that the slow open and claim do not hold up calls on other
    // handles.
    std::lock_guard<std::mutex> lock(m_mutex);
    handle = m_nextHandle++;
    m_usbDevices[handle] = opened;
    return UsbOpen_Opened;
}

// Returns null for an unknown handle. The lock ends with the look-up; map entries do not move when
// others are added or removed, so the pointer holds until this handle is closed. Callers must
// therefore not close a handle while a call on it is running.
SystemBackend::UsbDevice* SystemBackend::usbDevice(Handle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_usbDevices.find(handle);
    return it == m_usbDevices.end() ? nullptr : &it->second;
}

// Shared path of usbWrite and usbRead. The endpoint address itself carries the direction, so the
// same call serves both ways.
int SystemBackend::usbTransfer(Handle handle, int pipe, uint8_t* data, int length, unsigned timeoutMs,
                               int& transferred) {
    transferred = 0;
    UsbDevice* device = usbDevice(handle);
    if (device == nullptr || pipe < 1 || pipe > kPipeCount || length < 0) {
        return UsbError_InvalidParam;
    }
    // After usbReenumerate the interface is no longer claimed, so transfers are answered here
    // without reaching libusb.
    if (device->gone) {
        return UsbError_NoDevice;
    }
    // Pipes count from 1 and the arrays from 0: pipe 2 uses endpoints[1].
    const int index = pipe - 1;
    if (device->interrupt[index]) {
        return libusb_interrupt_transfer(device->handle, device->endpoints[index], data, length, &transferred,
                                         timeoutMs);
    }
    return libusb_bulk_transfer(device->handle, device->endpoints[index], data, length, &transferred,
                                timeoutMs);
}

int SystemBackend::usbWrite(Handle handle, int pipe, const uint8_t* data, int length, unsigned timeoutMs,
                            int& transferred) {
    // libusb takes a mutable buffer for both directions but does not write
    // into an OUT transfer.
    return usbTransfer(handle, pipe, const_cast<uint8_t*>(data), length, timeoutMs, transferred);
}

int SystemBackend::usbRead(Handle handle, int pipe, uint8_t* buffer, int capacity, unsigned timeoutMs,
                           int& transferred) {
    return usbTransfer(handle, pipe, buffer, capacity, timeoutMs, transferred);
}

// Makes the device enumerate again and retires the handle: later transfers and further calls here
// return UsbError_NoDevice. The entry stays in the map, so the caller must still call usbClose to
// free it.
int SystemBackend::usbReenumerate(Handle handle) {
    UsbDevice* device = usbDevice(handle);
    if (device == nullptr) {
        return UsbError_InvalidParam;
    }
    if (device->gone) {
        return UsbError_NoDevice;
    }
    libusb_release_interface(device->handle, device->interfaceNumber);
    // Set before the reset and whatever its outcome, because the interface has already been
    // released.
    device->gone = true;
    // A port reset makes the device enumerate afresh; when it comes back
    // under other descriptors libusb reports NOT_FOUND, which is the point.
    const int result = libusb_reset_device(device->handle);
    return result == LIBUSB_ERROR_NOT_FOUND ? UsbError_None : result;
}

void SystemBackend::usbClose(Handle handle) {
    // The entry is copied out and erased under the lock, then released without it. Of two closes
    // of the same handle, one finds the entry and the other returns early, so the libusb handle is
    // closed once.
    UsbDevice device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_usbDevices.find(handle);
        if (it == m_usbDevices.end()) {
            return;
        }
        device = it->second;
        m_usbDevices.erase(it);
    }
    // A re-enumerated device has already given up its interface, leaving just the handle to close.
    // Otherwise the interface must be released before the kernel driver can bind to it again.
    if (!device.gone) {
        libusb_release_interface(device.handle, device.interfaceNumber);
        if (device.reattachKernelDriver) {
            libusb_attach_kernel_driver(device.handle, device.interfaceNumber);
        }
    }
    libusb_close(device.handle);
}

void SystemBackend::hidInit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts users, so that only the first of several overlapping hidInit calls starts hidapi.
    if (m_hidUsers++ == 0) {
        hid_init();
    }
}

void SystemBackend::hidExit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Runs hid_exit when the last user leaves and no HID device is open, since open devices still
    // need the library. The test for a positive count keeps an unmatched call from driving it
    // below zero.
    if (m_hidUsers > 0 && --m_hidUsers == 0 && m_hidDevices.empty()) {
        hid_exit();
    }
}

// Copies hidapi's linked list into values the caller owns, so the list can be freed before
// returning. Each entry also gets the report sizes read from its node's descriptor.
std::vector<DeviceBackend::HidDeviceInfo> SystemBackend::hidEnumerate(uint16_t vendorId, uint16_t productId) {
    std::vector<HidDeviceInfo> result;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    // Several top-level collections share one node and one descriptor.
    std::map<std::string, ReportDescriptor::ReportSizes> sizesByPath;
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        HidDeviceInfo info;
        info.path = entry->path != nullptr ? entry->path : "";
        info.vendorId = entry->vendor_id;
        info.productId = entry->product_id;
        info.releaseNumber = entry->release_number;
        info.usagePage = entry->usage_page;
        info.usage = entry->usage;
        info.interfaceNumber = entry->interface_number;
        // Reads the descriptor once per path: a node listed with three collections costs one sysfs
        // read, and its three entries get the same sizes.
        auto known = sizesByPath.find(info.path);
        if (known == sizesByPath.end()) {
            known = sizesByPath.emplace(info.path, readReportSizes(info.path)).first;
        }
        info.maxInputReportSize = known->second.maxInput;
        info.maxOutputReportSize = known->second.maxOutput;
        info.maxFeatureReportSize = known->second.maxFeature;
        result.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return result;
}

DeviceBackend::Handle SystemBackend::hidOpenPath(const std::string& path) {
    // This variant has no way to return the reason, so it is dropped; the error text remains
    // available through hidError(0).
    HidOpenFailure reason = HidOpen_Failed;
    return hidOpenPathWithReason(path, reason);
}

DeviceBackend::Handle SystemBackend::hidOpenPathWithReason(const std::string& path, HidOpenFailure& reason) {
    reason = HidOpen_Failed;
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
        {
            // errno is copied first because locking and strerror may change it, and put back
            // because the tests below read it.
            const int openErrno = errno;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_openError = std::strerror(openErrno);
            errno = openErrno;
        }
        // Tested before access(), which overwrites errno when it fails.
        if (errno == EBUSY) {
            reason = HidOpen_Busy;
            return 0;
        }
        // hidapi's open leaves errno; ask the node directly to tell a
        // missing permission apart, as the open did (read and write).
        if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            reason = HidOpen_NoPermission;
        }
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Drawn from the same counter as USB handles, so a number names either a USB or a HID device,
    // not both.
    const Handle handle = m_nextHandle++;
    m_hidDevices[handle] = device;
    return handle;
}

// Looks a handle up under the lock and returns null if it is unknown, which the read, write and
// feature calls turn into -1. The device is used after the lock is dropped, so it must not be
// closed meanwhile.
hid_device_* SystemBackend::hidDevice(Handle handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hidDevices.find(handle);
    return it == m_hidDevices.end() ? nullptr : it->second;
}

int SystemBackend::hidWrite(Handle handle, const uint8_t* data, size_t length) {
    hid_device* device = hidDevice(handle);
    return device == nullptr ? -1 : hid_write(device, data, length);
}

int SystemBackend::hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int timeoutMs) {
    hid_device* device = hidDevice(handle);
    return device == nullptr ? -1 : hid_read_timeout(device, buffer, capacity, timeoutMs);
}

int SystemBackend::hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) {
    hid_device* device = hidDevice(handle);
    return device == nullptr ? -1 : hid_send_feature_report(device, data, length);
}

int SystemBackend::hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) {
    hid_device* device = hidDevice(handle);
    return device == nullptr ? -1 : hid_get_feature_report(device, buffer, capacity);
}

void SystemBackend::hidClose(Handle handle) {
    // Taken out of the map under the lock and closed outside it, so a repeated close finds nothing
    // and returns.
    hid_device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_hidDevices.find(handle);
        if (it == m_hidDevices.end()) {
            return;
        }
        device = it->second;
        m_hidDevices.erase(it);
    }
    hid_close(device);
}

std::string SystemBackend::hidError(Handle handle) {
    // Handle 0 stands for a failed open, which has no device to ask. The text kept is that of the
    // latest failure on any thread, and a later successful open does not clear it.
    if (handle == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_openError;
    }
    hid_device* device = hidDevice(handle);
    const wchar_t* text = device == nullptr ? nullptr : hid_error(device);
    if (text == nullptr) {
        return {};
    }
    // hidapi's texts are plain ASCII (strerror in the C locale and its own words).
    std::string narrow;
    for (; *text != L'\0'; ++text) {
        // Narrows one character at a time; anything outside ASCII becomes '?' instead of being cut
        // down to an unrelated byte.
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}
