#pragma once

#include "console/ZelvarCommand.h"

class MouseDevice;

// zvr <device> macro [<id>|purge]: lists, prints or purges the macros stored
// in a mouse; export and import write and read them as text.
class MacroCommand : public ZelvarDeviceCommand {
public:
    MacroCommand() : ZelvarDeviceCommand(L"macro") {}
    void printUsage(bool detailed) override;
    // The keyboard's macros are in its profile; a mouse's go by slot, which
    // the protocol does not carry.
    bool worksThroughServer(DeviceBase* device, int, const wchar_t**) const override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;

private:
    void exportMacro(MouseDevice* mouse, int argumentCount, const wchar_t** arguments);
    void importMacro(MouseDevice* mouse, int argumentCount, const wchar_t** arguments);
};
