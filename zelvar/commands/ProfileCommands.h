/*
 * Declares the commands that work on one profile of a mouse, each handing its command word to
 * ZelvarProfileCommand through the constructor. They share one shape: run receives the mouse, the
 * profile index and the remaining words with their count. A class that overrides run also needs
 * the using declaration, because overriding one overload would otherwise hide the base's other run
 * overloads from callers of that class. The two LED commands differ only in constructor arguments
 * and inherit both run and printUsage from a common class.
 */
#pragma once

#include "ZelvarCommand.h"

#include <cstdint>

// zvr <device> profile [<index>]: shows or selects the current profile and
// lists the profiles.
class ProfileCommand : public ZelvarProfileCommand {
public:
    // The empty word marks the form without a subcommand, where at most an index follows
    // "profile".
    ProfileCommand() : ZelvarProfileCommand(L"") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;

    // Static, so that other code can print the list for a mouse without creating a command object.
    static void printProfileList(MouseDevice* mouse);
};

class ProfilePrintCommand : public ZelvarProfileCommand {
public:
    ProfilePrintCommand() : ZelvarProfileCommand(L"print") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileAddCommand : public ZelvarProfileCommand {
public:
    ProfileAddCommand() : ZelvarProfileCommand(L"add") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileDeleteCommand : public ZelvarProfileCommand {
public:
    ProfileDeleteCommand() : ZelvarProfileCommand(L"delete") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

// Registered under "dpi", apart from "dpiselect" below. The two words share a prefix, so any
// lookup by word has to compare them whole.
class ProfileDpiCommand : public ZelvarProfileCommand {
public:
    ProfileDpiCommand() : ZelvarProfileCommand(L"dpi") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileDpiSelectCommand : public ZelvarProfileCommand {
public:
    ProfileDpiSelectCommand() : ZelvarProfileCommand(L"dpiselect") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

// One implementation for every LED that has a colour. The subclasses supply the word typed on the
// console and the LED's index, so a further LED needs only another small subclass.
class ProfileLedColorCommand : public ZelvarProfileCommand {
public:
    // The name serves twice: the base gets it as the command word, and the class keeps it for its
    // own methods.
    ProfileLedColorCommand(const wchar_t* ledName, int ledIndex)
        : ZelvarProfileCommand(ledName), m_ledName(ledName), m_ledIndex(ledIndex) {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;

protected:
    // Only the pointer is kept, so the text must outlive the command. The string literals passed
    // by the subclasses last for the whole program.
    const wchar_t* m_ledName;
    // Set once by the constructor: 0 for "logo" and 1 for "wheel".
    int m_ledIndex;
};

class ProfileLogoCommand : public ProfileLedColorCommand {
public:
    ProfileLogoCommand() : ProfileLedColorCommand(L"logo", 0) {}
};

class ProfileWheelCommand : public ProfileLedColorCommand {
public:
    ProfileWheelCommand() : ProfileLedColorCommand(L"wheel", 1) {}
};

class ProfileSnappingCommand : public ZelvarProfileCommand {
public:
    ProfileSnappingCommand() : ZelvarProfileCommand(L"snapping") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileAngleTuningCommand : public ZelvarProfileCommand {
public:
    ProfileAngleTuningCommand() : ZelvarProfileCommand(L"angletuning") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfilePollingRateCommand : public ZelvarProfileCommand {
public:
    ProfilePollingRateCommand() : ZelvarProfileCommand(L"pollingrate") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

// The word typed on the console is "clickdelay", which the class name does not show.
class ProfileSpankingDelayCommand : public ZelvarProfileCommand {
public:
    ProfileSpankingDelayCommand() : ZelvarProfileCommand(L"clickdelay") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileHeartRateCommand : public ZelvarProfileCommand {
public:
    ProfileHeartRateCommand() : ZelvarProfileCommand(L"heartrate") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

// Besides the common run, this command has two private helpers, one for assigning a macro and one
// for a keyboard key.
class ProfileAssignCommand : public ZelvarProfileCommand {
public:
    ProfileAssignCommand() : ZelvarProfileCommand(L"assign") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;

private:
    // The profile record comes by non-const reference, so changes made to it here are seen by the
    // caller. The mouse and the profile index come along with it, as the record is a separate
    // argument from both.
    void assignMacro(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, uint8_t key,
                     int argumentCount, const wchar_t** arguments);
    // Takes the same arguments as assignMacro, so the two can be called alike once the key is
    // known.
    void assignKeyboardKey(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, uint8_t key,
                           int argumentCount, const wchar_t** arguments);
};
