#pragma once

#include "console/ZelvarCommand.h"

#include <memory>
#include <string>
#include <vector>

// zvr <device> flash [<path> [verifyonly] | inshallah]: writes a raw firmware
// image, or this device's image out of a ".zvr" container, into a mouse that
// runs its boot loader and verifies it, or only verifies; the keyboard is
// updated as the server does it. Without a path it shows the boot loader's
// flash state.
class FlashCommand : public ZelvarDeviceCommand {
public:
    FlashCommand() : ZelvarDeviceCommand(L"flash") {}
    void printUsage(bool detailed) override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;

private:
    // Reads the file and takes this device's image from it; prints why not.
    static bool readFirmware(DeviceBase* device, const std::wstring& path, bool keyboard,
                             std::vector<unsigned char>& file, std::unique_ptr<unsigned char[]>& holder,
                             const unsigned char*& image, unsigned int& size);
};
