#pragma once

// The kernel tests' own record of our devices' USB identities, written from
// the devices' description and not taken from zvr's device table: an ID the
// table gets wrong fails here instead of passing on both sides.
// DeviceTableTest compares the two.
#include "devices/ZelvarDeviceModel.h"

#include <cstdint>

namespace kerneltest {

inline constexpr uint16_t kVendor = ZVR_VENDOR_ID;
inline constexpr uint16_t kKeyboardVendor = ZVR_KEYBOARD_VENDOR_ID;

// The mice on the vendor pipes: normal firmware, then their boot loader.
struct UsbMouse {
    const char* word;
    int model;
    uint16_t normalProductId;
    uint16_t bootProductId;
};

inline constexpr UsbMouse kTarvik = {"tarvik", DeviceModel_Tarvik, 0x1321, 0x1320};
inline constexpr UsbMouse kOlrenSense = {"olrensense", DeviceModel_OlrenSense, 0x131F, 0x131E};

// The older mice as HID devices, with the version of their old firmware.
struct OlderMouse {
    const char* word;
    int model;
    uint16_t normalProductId;
    uint16_t bootProductId;
    int major;
    int minor;
};

inline constexpr OlderMouse kOldTarvik = {"old_tarvik", DeviceModel_OldTarvik, 0x1316, 0x1315, 1, 23};
inline constexpr OlderMouse kOlrenClassic = {"olren_classic", DeviceModel_OlrenClassic, 0x130C, 0x130B, 1, 5};

inline constexpr uint16_t kPelagoProductId = 0x1323;
inline constexpr uint16_t kPelagoBootProductId = 0x1322;
inline constexpr uint16_t kKeyboardProductId = 0x1411;

} // namespace kerneltest
