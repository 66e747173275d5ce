// Writes the udev rule from the device table at build time: the template's
// comments with the vendor IDs filled in, and one rule per vendor and node.
//
//   zvr-udev-rules <template> <output>
#include "devices/DeviceTable.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// udev compares sysfs's idVendor: four lower-case hex digits.
std::string udevHex(uint16_t id) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

uint16_t vendorOf(const wchar_t* productType) {
    for (const ZvDeviceEntry& entry : DeviceTable::kEntries)
        if (std::wstring(entry.productType) == productType)
            return entry.vendorId;
    return 0;
}

// Every node of each of our vendors, hidraw and USB alike: hidapi opens the
// hidraw nodes, libusb the USB device nodes, and `zvr doctor` checks both
// kinds for each vendor.
std::string rules(const char* format) {
    std::string lines;
    for (uint16_t vendor : DeviceTable::vendorIds()) {
        char line[160];
        std::snprintf(line, sizeof line, format, udevHex(vendor).c_str());
        lines += line;
    }
    if (!lines.empty())
        lines.pop_back(); // the template ends the last line
    return lines;
}

void replace(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zvr-udev-rules <template> <output>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    if (!in) {
        std::cerr << "zvr-udev-rules: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text = read.str();
    replace(text, "@ZVR_UDEV_VENDOR@", udevHex(vendorOf(L"mouse")));
    replace(text, "@ZVR_UDEV_KEYBOARD_VENDOR@", udevHex(vendorOf(L"keyboard")));
    replace(text, "@ZVR_UDEV_HIDRAW_RULES@",
            rules("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%s\", TAG+=\"uaccess\"\n"));
    replace(
        text, "@ZVR_UDEV_USB_RULES@",
        rules(
            "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%s\", TAG+=\"uaccess\"\n"));

    // Written aside and renamed, so that an interrupted build leaves no half rule.
    const std::string partial = std::string(argv[2]) + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "zvr-udev-rules: cannot write " << partial << "\n";
            return 1;
        }
    }
    if (std::rename(partial.c_str(), argv[2]) != 0) {
        std::perror("zvr-udev-rules: rename");
        return 1;
    }
    return 0;
}
