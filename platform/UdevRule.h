#pragma once

#include "devices/DeviceTable.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The rules of 70-zvr.rules, one line each, from the device table: the
// build writes them into the file (packaging/DeviceFiles.cpp) and
// `zvr doctor` looks for them in the installed one. Every node of each of our
// vendors, hidraw and USB alike: hidapi opens the hidraw nodes, libusb the
// USB device nodes, and the doctor checks both kinds for each vendor.
namespace UdevRule {

// udev compares sysfs's idVendor: four lower-case hex digits.
inline std::string vendorHex(uint16_t id) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

inline std::vector<std::string> hidrawLines() {
    std::vector<std::string> lines;
    for (uint16_t vendor : DeviceTable::vendorIds())
        lines.push_back("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + vendorHex(vendor) +
                        "\", TAG+=\"uaccess\"");
    return lines;
}

inline std::vector<std::string> usbLines() {
    std::vector<std::string> lines;
    for (uint16_t vendor : DeviceTable::vendorIds())
        lines.push_back("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
                        vendorHex(vendor) + "\", TAG+=\"uaccess\"");
    return lines;
}

} // namespace UdevRule
