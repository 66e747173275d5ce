#pragma once

#include "console/ZelvarCommand.h"

#include <atomic>

class MouseDevice;

// The live data commands run the periodic tasks from the console thread until
// Ctrl-C clears m_running.

class MetricsCommand : public ZelvarDeviceCommand {
public:
    MetricsCommand() : ZelvarDeviceCommand(L"metrics") {}
    void printUsage(bool detailed) override;
    bool miceOnly() const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    void onCancel() override { m_running = false; }

private:
    void runDefault(MouseDevice* mouse);
    std::atomic<bool> m_running{false};
};

class BioCommand : public ZelvarDeviceCommand {
public:
    BioCommand() : ZelvarDeviceCommand(L"bio") {}
    void printUsage(bool detailed) override;
    bool miceOnly() const override { return true; }
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    void onCancel() override { m_running = false; }

private:
    std::atomic<bool> m_running{false};
};

class SessionCommand : public ZelvarDeviceCommand {
public:
    SessionCommand() : ZelvarDeviceCommand(L"session") {}
    void printUsage(bool) override {}
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    void onCancel() override { m_running = false; }

private:
    void record(int argumentCount, const wchar_t** arguments);
    std::atomic<bool> m_running{false};
};

class TestCommand : public ZelvarDeviceCommand {
public:
    TestCommand() : ZelvarDeviceCommand(L"test") {}
    void printUsage(bool) override {}
    using ZelvarDeviceCommand::run;
    void run(DeviceBase* device, int argumentCount, const wchar_t** arguments) override;
    void onCancel() override { m_running = false; }

private:
    void runDefault(MouseDevice* mouse);
    void runRecord(MouseDevice* mouse);
    void runMoment(MouseDevice* mouse, unsigned long intervalMillis);
    void runLighting(MouseDevice* mouse, unsigned char a, unsigned char b);
    std::atomic<bool> m_running{false};
};
