// Writes the packaging files that name our devices from the device table,
// at build time, so that none of them keeps a list of its own:
//
//   zvr-device-files <template> <output>   fills the template's placeholders
//   zvr-device-files --names <output>      the device words, blank-separated
//
// The udev rule gets the vendor IDs and its rules (UdevRule.h); the
// completion and the manual page get the device words.
#include "UdevRule.h"
#include "devices/DeviceTable.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint16_t vendorOf(const wchar_t* productType) {
    for (const ZvDeviceEntry& entry : DeviceTable::kEntries)
        if (std::wstring(entry.productType) == productType)
            return entry.vendorId;
    return 0;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string deviceNames() {
    std::string names;
    for (const ZvDeviceEntry& entry : DeviceTable::kEntries) {
        if (!names.empty())
            names += ' ';
        for (const wchar_t* c = entry.commandName; *c != L'\0'; ++c)
            names += static_cast<char>(*c);
    }
    return names;
}

void replace(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

// Written aside and renamed, so that an interrupted build leaves no half file.
int write(const std::string& path, const std::string& text) {
    const std::string partial = path + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::cerr << "zvr-device-files: cannot write " << partial << "\n";
            return 1;
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror("zvr-device-files: rename");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zvr-device-files <template> <output> | --names <output>\n";
        return 2;
    }
    if (std::string(argv[1]) == "--names")
        return write(argv[2], deviceNames() + "\n");
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream read;
    if (!in.is_open() || !(read << in.rdbuf())) {
        std::cerr << "zvr-device-files: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text = read.str();
    replace(text, "@ZVR_DEVICE_NAMES@", deviceNames());
    replace(text, "@ZVR_UDEV_VENDOR@", UdevRule::vendorHex(vendorOf(L"mouse")));
    replace(text, "@ZVR_UDEV_KEYBOARD_VENDOR@", UdevRule::vendorHex(vendorOf(L"keyboard")));
    // The template ends each block's last line.
    replace(text, "@ZVR_UDEV_HIDRAW_RULES@", joined(UdevRule::hidrawLines()));
    replace(text, "@ZVR_UDEV_USB_RULES@", joined(UdevRule::usbLines()));
    return write(argv[2], text);
}
