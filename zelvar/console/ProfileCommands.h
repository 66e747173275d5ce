#pragma once

#include "console/ZelvarCommand.h"

#include <cstdint>

// zvr <device> profile [<index>]: shows or selects the current profile and
// lists the profiles.
class ProfileCommand : public ZelvarProfileCommand {
public:
    ProfileCommand() : ZelvarProfileCommand(L"") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
    void runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                     const wchar_t** arguments) override;

    static void printProfileList(MouseDevice* mouse);
    static void printProfileList(int count, int maximum, int selected, int dpiIndex);
};

class ProfilePrintCommand : public ZelvarProfileCommand {
public:
    ProfilePrintCommand() : ZelvarProfileCommand(L"print") {}
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
    void runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                     const wchar_t** arguments) override;
};

class ProfileAddCommand : public ZelvarProfileCommand {
public:
    ProfileAddCommand() : ZelvarProfileCommand(L"add") {}
    Devices devices() const override { return Devices::Mice; }
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileDeleteCommand : public ZelvarProfileCommand {
public:
    ProfileDeleteCommand() : ZelvarProfileCommand(L"delete") {}
    Devices devices() const override { return Devices::Mice; }
    void printUsage(bool detailed) override;
    using ZelvarProfileCommand::run;
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) override;
};

class ProfileDpiCommand : public ZelvarProfileEditCommand {
public:
    ProfileDpiCommand() : ZelvarProfileEditCommand(L"dpi") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfileDpiSelectCommand : public ZelvarProfileEditCommand {
public:
    ProfileDpiSelectCommand() : ZelvarProfileEditCommand(L"dpiselect") {}
    void printUsage(bool detailed) override;
    // "select", as the usage has always shown it, and "dpiselect".
    bool matches(const wchar_t* name, const wchar_t** arguments, int argumentCount) const override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfileLedColorCommand : public ZelvarProfileEditCommand {
public:
    ProfileLedColorCommand(const wchar_t* ledName, int ledIndex)
        : ZelvarProfileEditCommand(ledName), m_ledName(ledName), m_ledIndex(ledIndex) {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;

protected:
    const wchar_t* m_ledName;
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

class ProfileSnappingCommand : public ZelvarProfileEditCommand {
public:
    ProfileSnappingCommand() : ZelvarProfileEditCommand(L"snapping") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfileAngleTuningCommand : public ZelvarProfileEditCommand {
public:
    ProfileAngleTuningCommand() : ZelvarProfileEditCommand(L"angletuning") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfilePollingRateCommand : public ZelvarProfileEditCommand {
public:
    ProfilePollingRateCommand() : ZelvarProfileEditCommand(L"pollingrate") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfileSpankingDelayCommand : public ZelvarProfileEditCommand {
public:
    ProfileSpankingDelayCommand() : ZelvarProfileEditCommand(L"clickdelay") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfileHeartRateCommand : public ZelvarProfileEditCommand {
public:
    ProfileHeartRateCommand() : ZelvarProfileEditCommand(L"heartrate") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
};

class ProfileAssignCommand : public ZelvarProfileEditCommand {
public:
    ProfileAssignCommand() : ZelvarProfileEditCommand(L"assign") {}
    void printUsage(bool detailed) override;
    void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
              const wchar_t** arguments) override;
    // A macro by its slot number: the protocol knows macros by their events only.
    bool worksThroughServer(DeviceBase* device, int argumentCount, const wchar_t** arguments) const override;

private:
    void assignMacro(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, uint8_t key,
                     int argumentCount, const wchar_t** arguments);
    void assignKeyboardKey(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, uint8_t key,
                           int argumentCount, const wchar_t** arguments);
};
