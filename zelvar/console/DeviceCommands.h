/*
 * Declares the device commands of the console, each passing its own word to the base constructor.
 * DevicesCommand derives from ZelvarCommand directly, because its run takes no device; the others
 * are handed one. Commands with a loop override onCancel to clear an atomic flag that the loop
 * checks. The using declarations keep the base class's other run overloads visible, which the
 * override would otherwise hide.
 */
#pragma once

#include "console/ZelvarCommand.h"

#include <atomic>

class MouseDevice;

class DevicesCommand : public ZelvarCommand {
public:
    DevicesCommand() : ZelvarCommand(L"devices") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;
    // Only stores the flag: the loop ends at its next check, not at once. The flag is atomic so
    // that it may be cleared from another thread.
    void onCancel() override { m_running = false; }

private:
    void probeLoop();
    std::atomic<bool> m_running{false};
};

class ResetCommand : public ZelvarDeviceCommand {
public:
    ResetCommand() : ZelvarDeviceCommand(L"reset") {}
    void printUsage(bool detailed) override;
    // True whatever the device and arguments are. ModeCommand answers the same; the other commands
    // here keep the base class's answer.
    bool worksThroughServer(DeviceBase*, int, const wchar_t**) const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};

class PokeCommand : public ZelvarDeviceCommand {
public:
    PokeCommand() : ZelvarDeviceCommand(L"poke") {}
    void printUsage(bool detailed) override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    void onCancel() override { m_running = false; }

private:
    // True only while a 'forever' run goes on. False during a run means a single poke with no
    // reopening.
    std::atomic<bool> m_running{false};
};

class VersionCommand : public ZelvarDeviceCommand {
public:
    VersionCommand() : ZelvarDeviceCommand(L"version") {}
    void printUsage(bool detailed) override;
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};

class ErrorsCommand : public ZelvarDeviceCommand {
public:
    ErrorsCommand() : ZelvarDeviceCommand(L"errors") {}
    void printUsage(bool detailed) override;
    // run still checks the type itself, because what it receives is a plain DeviceBase pointer.
    bool miceOnly() const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};

class ModeCommand : public ZelvarDeviceCommand {
public:
    ModeCommand() : ZelvarDeviceCommand(L"mode") {}
    void printUsage(bool detailed) override;
    bool worksThroughServer(DeviceBase*, int, const wchar_t**) const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    // Static, so a mode word can be translated without a command object. Callers must treat 0 as
    // an unknown word.
    static int modeToApp(const wchar_t* mode);
};

class DumpCommand : public ZelvarDeviceCommand {
public:
    DumpCommand() : ZelvarDeviceCommand(L"dump") {}
    // Left empty on purpose of the override alone: dump prints no usage text, and the same holds
    // for reg and trace.
    void printUsage(bool) override {}
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    // buffer must hold at least size bytes; a size of 0 prints the column headings only.
    static void printDump(const unsigned char* buffer, unsigned int size);
};

class RegCommand : public ZelvarDeviceCommand {
public:
    RegCommand() : ZelvarDeviceCommand(L"reg") {}
    void printUsage(bool) override {}
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};

class TraceCommand : public ZelvarDeviceCommand {
public:
    TraceCommand() : ZelvarDeviceCommand(L"trace") {}
    void printUsage(bool) override {}
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    void onCancel() override { m_running = false; }

private:
    // Set when run starts and cleared by onCancel, which is the only way out of the trace loop.
    std::atomic<bool> m_running{false};
};

class SqualCommand : public ZelvarDeviceCommand {
public:
    SqualCommand() : ZelvarDeviceCommand(L"squal") {}
    void printUsage(bool detailed) override;
    bool miceOnly() const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};

class ColorCommand : public ZelvarDeviceCommand {
public:
    ColorCommand() : ZelvarDeviceCommand(L"color") {}
    void printUsage(bool detailed) override;
    bool miceOnly() const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
};

// Device text (revisions, trace) is shown only as printable ASCII, so a
// garbled reply cannot break the terminal or the wide formatter.
void copyPrintable(char* out, const unsigned char* in, unsigned int length);
