#pragma once

#include "DeviceModel.h"

#include <cstdint>
#include <vector>

// The descriptors an emulated device shows the kernel: HID report
// descriptors per interface, and the USB device and configuration
// descriptors as sysfs "descriptors" holds them.
namespace kerneltest {

// The report descriptor of one HID interface of `model`. The report sizes
// are the model's; the report IDs are the ones its firmware uses.
std::vector<uint8_t> reportDescriptor(const zvremu::DeviceModel& model, const zvremu::HidInterface& hid);

// Device descriptor followed by the one configuration with its interfaces
// and endpoints. A vendor-pipe device has a pointer interface and the vendor
// interface with a bulk IN endpoint (pipe 1) and a bulk OUT endpoint (pipe 2).
std::vector<uint8_t> usbDescriptors(const zvremu::DeviceModel& model);

// Endpoint addresses of the vendor interface.
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr int kBulkPacketSize = 64;

} // namespace kerneltest
