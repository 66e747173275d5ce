#pragma once

#include "backend/DeviceBackend.h"

#include <cstdint>
#include <vector>

// The backend's device lists, looked at once per Platform::DeviceScan: within
// a scan every query for a vendor's HID devices is answered from one
// enumeration of that vendor, and every USB look-up from one device list.
// Outside a scan each call goes to the backend.
namespace SharedEnumeration {

std::vector<DeviceBackend::HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId);
bool usbFind(uint16_t vendorId, uint16_t productId);

} // namespace SharedEnumeration
