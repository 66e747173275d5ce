#pragma once

#include "ZelvarCommand.h"

// zvr <device> flash [<path-to-bin> [verifyonly] | inshallah]: writes a raw
// firmware image into a mouse that runs its boot loader and verifies it, or
// only verifies; without a path it shows the boot loader's flash state.
class FlashCommand : public ZelvarDeviceCommand {
public:
    FlashCommand() : ZelvarDeviceCommand(L"flash") {}
    void printUsage(bool detailed) override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};
