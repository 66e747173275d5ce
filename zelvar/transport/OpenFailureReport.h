#pragma once

#include <string>

// Why a transport could not open an attached device, in the words the user
// reads. The transports put these in the error their open returns.
class OpenFailureReport {
public:
    // The lines that tell a user without access to `device` ("USB device
    // 3e5a:1321", "/dev/hidraw3") how to get it: our udev rule file.
    static std::string noPermission(const std::string& device);
    // The line after a refusal because another program holds the device,
    // most often our own server.
    static std::string inUse();
};
