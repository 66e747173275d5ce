#pragma once

#include "devices/DeviceBase.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

class MouseDevice;
class MouseDeviceProfile;

// Base of every console command. Commands register themselves on
// construction; the console creates them all, dispatches to one and
// destroys them again.
class ZelvarCommand {
public:
    explicit ZelvarCommand(const wchar_t* name);
    ZelvarCommand(const ZelvarCommand&) = delete;
    ZelvarCommand& operator=(const ZelvarCommand&) = delete;
    virtual ~ZelvarCommand();

    virtual const wchar_t* prefix() const { return L"zvr"; }
    const wchar_t* name() const { return m_name; }
    virtual bool matches(const wchar_t* name, const wchar_t** arguments, int argumentCount) const;
    virtual void printUsage(bool detailed) = 0;
    virtual void run(int argumentCount, const wchar_t** arguments) = 0;
    virtual void onCancel() {}

    // What the process exits with.
    enum ExitStatus {
        ExitStatus_Success = 0,
        // The command did not do its job: no such device or command, a device
        // that could not be opened, a refused argument, a failed operation.
        ExitStatus_Failure = 1,
        // The command line itself could not be read.
        ExitStatus_BadCommandLine = 2,
    };

    // Runs one command line; returns the exit status.
    static int execute(int argumentCount, const wchar_t** arguments);
    // Marks the running command as failed; the worst status given wins.
    static void fail(ExitStatus status = ExitStatus_Failure);
    static int exitStatus() { return m_exitStatus; }
    static void printHelp();
    static void printHelp(const wchar_t* name, const wchar_t** arguments, int argumentCount);

    // Wide text and byte output share one narrow writer on standard output
    // (wide text is written as UTF-8), so both appear in the order written.
    static void printMessage(const wchar_t* format, ...);
    // printMessage of a failure: the command exits with ExitStatus_Failure.
    static void printFailure(const wchar_t* format, ...);
    // The one text or the other; the second one is a failure.
    static void printResult(bool succeeded, const wchar_t* success, const wchar_t* failure);
    // The same for an operation's status: a failure's reason comes first, in
    // the words of the layer that saw it, then the command's own line.
    static void printResult(const ZvStatus& status, const wchar_t* success, const wchar_t* failure);
    // The reason of a failed `status` on lines of its own when the error
    // says so (ZvError::ownLine): what the transports printed when they
    // failed. Nothing on success.
    static void printReason(const ZvStatus& status);
    static void printReason(const ZvError& error);
    // printReason, then printFailure, then on a line of its own ("Reason: ...")
    // a reason that printReason did not print.
    static void printFailure(const ZvStatus& status, const wchar_t* format, ...);
    // "Reason: ..." for a failed `status` whose reason printReason left out.
    static void printReasonAfter(const ZvStatus& status);
    static void print(const wchar_t* format, ...);
    static void printBytes(const char* format, ...);
    static void printProgress(int current, int total);

    void startTimer();
    void stopTimer();
    void printTimer(const wchar_t* label) const;

    static void enableCancel();
    static void breakHandler();
    static void disableCancel();

    static const wchar_t* errorCodeToText(int code);
    static const wchar_t* flashStateToText(int state);
    static const wchar_t* flashResultToText(int result);
    static const wchar_t* heartRateSensorModeToText(int mode);

    static const std::vector<ZelvarCommand*>& commands() { return m_commands; }

protected:
    // One usage form: the form line with the prefix for %ls and, in detailed
    // mode, its description lines.
    void printForm(bool detailed, const wchar_t* form,
                   std::initializer_list<const wchar_t*> description) const;
    // "Did you mean ...?" for a word one edit away from a command (or device) word.
    static void printSuggestion(const wchar_t* word, bool withDevices);
    // Names the wrong word after "profile".
    static void printUnknownProfileWord(const wchar_t* name, const wchar_t** arguments, int argumentCount);

    const wchar_t* m_name;
    uint64_t m_timerMillis = 0;

    static std::vector<ZelvarCommand*> m_commands;
    // Read from the interrupt handler.
    static std::atomic<ZelvarCommand*> m_runningCommand;
    static DeviceBase* m_environmentDevice;
    static const wchar_t* m_environmentCommandName;
    static const wchar_t** m_environmentArguments;
    static int m_environmentArgumentCount;
    static int m_exitStatus;
};

// Base of the commands that act on one device.
class ZelvarDeviceCommand : public ZelvarCommand {
public:
    using ZelvarCommand::ZelvarCommand;

    const wchar_t* prefix() const override { return L"zvr <device>"; }
    void run(int argumentCount, const wchar_t** arguments) override;
    virtual void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) = 0;
    // Whether the command can do its work through a zvr server of this
    // machine that holds the device (the protocol has requests for all it
    // needs). It then runs on a stand-in that asks the server.
    virtual bool worksThroughServer(DeviceBase*, int, const wchar_t**) const { return false; }
    // A command only the mice answer; completion leaves it out for the keyboard.
    virtual bool miceOnly() const { return false; }

private:
    void runThroughServer(DeviceBase* device, int port, int argumentCount, const wchar_t** arguments);
};

// Base of the profile sub-commands: zvr <device> profile [<index>] <command> ...
class ZelvarProfileCommand : public ZelvarDeviceCommand {
public:
    explicit ZelvarProfileCommand(const wchar_t* profileCommandName);
    ~ZelvarProfileCommand() override;

    const wchar_t* prefix() const override { return L"zvr <device> profile [<index>]"; }
    bool matches(const wchar_t* name, const wchar_t** arguments, int argumentCount) const override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    virtual void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount,
                     const wchar_t** arguments) = 0;
    // After the index: the mouse commands get the mouse (or null); commands
    // for any device take the device here.
    virtual void runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                             const wchar_t** arguments);
    bool worksThroughServer(DeviceBase*, int, const wchar_t**) const override { return true; }

    // Which devices a profile command works on; help and completion say it.
    enum class Devices { Any, Mice, Keyboard };
    virtual Devices devices() const { return Devices::Any; }

    const wchar_t* subcommandName() const { return m_profileCommandName; }

    // The sub-command word of the words after "profile" ("" for none).
    static const wchar_t* subcommandWord(const wchar_t** arguments, int argumentCount);

    static const wchar_t* actionTypeToText(uint8_t type);
    static const wchar_t* actionValueToText(uint8_t value);
    static uint8_t actionTypeFromText(const wchar_t* text);
    static uint8_t actionValueFromText(const wchar_t* text);
    static const wchar_t* ledTypeToText(uint8_t type);
    static const wchar_t* ledEffectToText(uint8_t effect);
    static const wchar_t* defaultText(bool isDefault);

    // Checks the record, writes it and prints what the device stored.
    // True when the device took the record (which then holds what it stored).
    static bool verifyAndSetProfile(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& profile);
    static void printProfile(const MouseDeviceProfile& profile);

protected:
    // Takes the optional index (255 without one) and the sub-command word
    // off the words; false for an index out of range, said when `report`.
    static bool takeIndex(int& argumentCount, const wchar_t**& arguments, uint8_t& profileIndex, bool report);

    // The profile commands run only on a mouse; says so for any other device.
    static bool requireMouse(MouseDevice* mouse);

    const wchar_t* m_profileCommandName;

    static std::vector<ZelvarProfileCommand*> m_profileCommands;
};

// Base of the profile editors: on a mouse, each edits a record built from the
// device's capabilities, with every setting unset, and writes only what it sets.
class ZelvarProfileEditCommand : public ZelvarProfileCommand {
public:
    using ZelvarProfileCommand::run;
    using ZelvarProfileCommand::ZelvarProfileCommand;
    Devices devices() const override { return Devices::Mice; }
    void run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount, const wchar_t** arguments) final;
    virtual void edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, int argumentCount,
                      const wchar_t** arguments) = 0;
};
