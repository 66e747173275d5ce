#pragma once

#include "console/ZelvarCommand.h"

#include <cstdint>

class KeyboardDevice;
class KeyboardDeviceProfile;

// The keyboard's side of the profile commands: the list and the selection,
// the printed profile (what the app's editors show: lighting, remapped keys
// with their macros, key colours) and the editors of its profile.
namespace KeyboardConsole {

// zvr lumo profile [<index>]
void listOrSelect(KeyboardDevice* keyboard, uint8_t profileIndex);
// zvr lumo profile [<index>] print
void print(KeyboardDevice* keyboard, uint8_t profileIndex);
void printProfile(const KeyboardDeviceProfile& profile);
// zvr lumo macro [<key>]: the keys of the current profile that play a macro, or one macro.
void printMacros(KeyboardDevice* keyboard, int argumentCount, const wchar_t** arguments);

} // namespace KeyboardConsole

// Base of the keyboard's editors: each reads the profile, changes one part of
// it, writes it and prints what the keyboard then holds. On a mouse they say
// the device is not supported.
class KeyboardProfileEditCommand : public ZelvarProfileCommand {
public:
    using ZelvarProfileCommand::run;
    using ZelvarProfileCommand::ZelvarProfileCommand;
    Devices devices() const override { return Devices::Keyboard; }
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) final;
    void runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                     const wchar_t** arguments) final;
    // False (after saying why) when the arguments are not taken.
    virtual bool edit(KeyboardDeviceProfile& profile, int argumentCount, const wchar_t** arguments) = 0;

protected:
    void invalid(const wchar_t* what);
};

// effect <name> [<intensity>]
class KeyboardEffectCommand : public KeyboardProfileEditCommand {
public:
    KeyboardEffectCommand() : KeyboardProfileEditCommand(L"effect") {}
    void printUsage(bool detailed) override;
    bool edit(KeyboardDeviceProfile& profile, int argumentCount, const wchar_t** arguments) override;
};

// color <color> | color gradient <angle> <from> <to>
class KeyboardColorCommand : public KeyboardProfileEditCommand {
public:
    KeyboardColorCommand() : KeyboardProfileEditCommand(L"color") {}
    void printUsage(bool detailed) override;
    bool edit(KeyboardDeviceProfile& profile, int argumentCount, const wchar_t** arguments) override;
};

// keycolor <key>|all <color>
class KeyboardKeyColorCommand : public KeyboardProfileEditCommand {
public:
    KeyboardKeyColorCommand() : KeyboardProfileEditCommand(L"keycolor") {}
    void printUsage(bool detailed) override;
    bool edit(KeyboardDeviceProfile& profile, int argumentCount, const wchar_t** arguments) override;
};

// remap <key> <action>|default
class KeyboardRemapCommand : public KeyboardProfileEditCommand {
public:
    KeyboardRemapCommand() : KeyboardProfileEditCommand(L"remap") {}
    void printUsage(bool detailed) override;
    bool edit(KeyboardDeviceProfile& profile, int argumentCount, const wchar_t** arguments) override;
};

// macro <key> <key>... | macro <key> clear
class KeyboardMacroCommand : public KeyboardProfileEditCommand {
public:
    KeyboardMacroCommand() : KeyboardProfileEditCommand(L"macro") {}
    void printUsage(bool detailed) override;
    bool edit(KeyboardDeviceProfile& profile, int argumentCount, const wchar_t** arguments) override;
};
