#pragma once

#include "devices/ZelvarDeviceModel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Every fact of a model that the code needs, written once: the device
// classes, the connection factory and `zvr doctor` read it, and so does
// packaging/DeviceFiles.cpp, which writes the udev rule and the device words
// of the completion and the manual page at build time. The emulator and
// the kernel tests keep their own copies, so that a misread ID shows up as a
// failing test (DeviceTableTest compares them). What a mouse offers beyond
// this (buttons, LEDs, DPI range) is read from the mouse itself.

// How this platform reaches a model; the connection factory builds it.
enum ZvTransport {
    Transport_None,        // no transport on this platform
    Transport_UsbPipe,     // the vendor interface's bulk pipes (libusb)
    Transport_PelagoHid,   // output and input reports of the vendor collection (hidapi)
    Transport_KeyboardHid, // 64-byte feature reports (hidapi)
    // The old firmware's and boot loader's feature reports (hidapi), or a USB
    // pipe while the mouse runs firmware of the current generation.
    Transport_Legacy,
};

// How the current generation's mouse messages travel.
enum ZvFraming {
    // As they are, up to 64 bytes a message (also the older mice's current
    // firmware, and the Olren Pro's as far as the firmware images say).
    Framing_Pipe,
    // Inside a 64-byte report, after its ID and a length that counts two
    // more bytes: 58 payload bytes, the shorter profile block and the HID
    // form of the metrics block.
    Framing_HidReport,
    // No mouse messages: the keyboard's own commands in feature reports.
    Framing_FeatureReport,
};

// What the code asks of a model beyond its framing; bits of `capabilities`.
enum ZvDeviceCapability : unsigned {
    Capability_BioSensors = 1u << 0, // heart-rate and skin-response sensors
};

struct ZvDeviceEntry {
    ZelvarDeviceModel model;    // also the firmware target number of its images
    const wchar_t* commandName; // the device word of the command line and the protocol
    const char* modelName;      // display name
    const wchar_t* productType; // "mouse" or "keyboard"
    uint16_t vendorId;
    uint16_t productId;     // under the normal (and test) firmware; 0: none on this platform
    uint16_t bootProductId; // under its own boot loader (the older mice's: the HID one)
    // Whose boot loader the model restarts into from firmware of the current
    // generation: its own, or for the older mice the current Tarvik's. That
    // boot loader's product ID is the one a transport looks for when the
    // normal one is absent.
    ZelvarDeviceModel bootLoaderOf;
    ZvTransport transport;
    ZvFraming framing;
    unsigned capabilities;

    constexpr bool has(ZvDeviceCapability capability) const { return (capabilities & capability) != 0; }
};

class DeviceTable {
public:
    // In the order of the device list.
    static constexpr ZvDeviceEntry kEntries[] = {
        {.model = DeviceModel_Tarvik,
         .commandName = L"tarvik",
         .modelName = "Tarvik",
         .productType = L"mouse",
         .vendorId = ZVR_VENDOR_ID,
         .productId = 0x1321,
         .bootProductId = 0x1320,
         .bootLoaderOf = DeviceModel_Tarvik,
         .transport = Transport_UsbPipe,
         .framing = Framing_Pipe,
         .capabilities = 0},
        {.model = DeviceModel_OlrenSense,
         .commandName = L"olrensense",
         .modelName = "Olren Sense",
         .productType = L"mouse",
         .vendorId = ZVR_VENDOR_ID,
         .productId = 0x131F,
         .bootProductId = 0x131E,
         .bootLoaderOf = DeviceModel_OlrenSense,
         .transport = Transport_UsbPipe,
         .framing = Framing_Pipe,
         .capabilities = Capability_BioSensors},
        {.model = DeviceModel_Pelago,
         .commandName = L"pelago",
         .modelName = "Pelago",
         .productType = L"mouse",
         .vendorId = ZVR_VENDOR_ID,
         .productId = 0x1323,
         .bootProductId = 0x1322,
         .bootLoaderOf = DeviceModel_Pelago,
         .transport = Transport_PelagoHid,
         .framing = Framing_HidReport,
         .capabilities = 0},
        // Its boot loader keeps the product ID; the release number tells them apart.
        {.model = DeviceModel_Lumo,
         .commandName = L"lumo",
         .modelName = "Lumo",
         .productType = L"keyboard",
         .vendorId = ZVR_KEYBOARD_VENDOR_ID,
         .productId = 0x1411,
         .bootProductId = 0x1411,
         .bootLoaderOf = DeviceModel_Lumo,
         .transport = Transport_KeyboardHid,
         .framing = Framing_FeatureReport,
         .capabilities = 0},
        // Restarted from current firmware, it runs the current Tarvik's boot loader.
        {.model = DeviceModel_OldTarvik,
         .commandName = L"old_tarvik",
         .modelName = "Tarvik",
         .productType = L"mouse",
         .vendorId = ZVR_VENDOR_ID,
         .productId = 0x1316,
         .bootProductId = 0x1315,
         .bootLoaderOf = DeviceModel_Tarvik,
         .transport = Transport_Legacy,
         .framing = Framing_Pipe,
         .capabilities = 0},
        // Likewise.
        {.model = DeviceModel_OlrenClassic,
         .commandName = L"olren_classic",
         .modelName = "Olren Classic",
         .productType = L"mouse",
         .vendorId = ZVR_VENDOR_ID,
         .productId = 0x130C,
         .bootProductId = 0x130B,
         .bootLoaderOf = DeviceModel_Tarvik,
         .transport = Transport_Legacy,
         .framing = Framing_Pipe,
         .capabilities = 0},
        {.model = DeviceModel_OlrenPro,
         .commandName = L"olrenpro",
         .modelName = "Olren Pro",
         .productType = L"mouse",
         .vendorId = ZVR_VENDOR_ID,
         .productId = 0,
         .bootProductId = 0,
         .bootLoaderOf = DeviceModel_OlrenPro,
         .transport = Transport_None,
         .framing = Framing_Pipe,
         .capabilities = 0},
    };
    static constexpr std::size_t kCount = sizeof(kEntries) / sizeof(kEntries[0]);

    // Null for a number no model has (7, and any outside 1 to 8).
    static constexpr const ZvDeviceEntry* find(int model) {
        for (const ZvDeviceEntry& entry : kEntries)
            if (entry.model == model)
                return &entry;
        return nullptr;
    }

    // For the models the enumeration names.
    static constexpr const ZvDeviceEntry& entry(ZelvarDeviceModel model) { return *find(model); }

    // The first model in table order with the capability, or null.
    static constexpr const ZvDeviceEntry* firstWith(ZvDeviceCapability capability) {
        for (const ZvDeviceEntry& entry : kEntries)
            if (entry.has(capability))
                return &entry;
        return nullptr;
    }

    // The product ID a transport looks for when the normal one is absent:
    // that of the boot loader the model restarts into from current firmware.
    static constexpr uint16_t secondProductId(const ZvDeviceEntry& entry) {
        return DeviceTable::entry(entry.bootLoaderOf).bootProductId;
    }

    // Whether the boot loaders the two models restart into from current
    // firmware are one and answer under one product ID: the Tarvik's is
    // also the older Tarvik's and the Olren Classic's.
    static constexpr bool sharesBootLoader(ZelvarDeviceModel a, ZelvarDeviceModel b) {
        return entry(a).bootLoaderOf == entry(b).bootLoaderOf;
    }

    // Our vendor IDs, each once, in table order: the mice's, then the keyboard's.
    static std::vector<uint16_t> vendorIds() {
        std::vector<uint16_t> ids;
        for (const ZvDeviceEntry& entry : kEntries)
            if (std::find(ids.begin(), ids.end(), entry.vendorId) == ids.end())
                ids.push_back(entry.vendorId);
        return ids;
    }
};
