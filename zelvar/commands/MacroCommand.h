#pragma once

#include "ZelvarCommand.h"

// zvr <device> macro [<id>|purge]: lists, prints or purges the macros stored
// in a mouse.
class MacroCommand : public ZelvarDeviceCommand {
public:
    MacroCommand() : ZelvarDeviceCommand(L"macro") {}
    void printUsage(bool detailed) override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};
