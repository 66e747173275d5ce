#pragma once

#include "console/ZelvarCommand.h"

class HelpCommand : public ZelvarCommand {
public:
    HelpCommand() : ZelvarCommand(L"help") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;

private:
    static void printListAndDevices();
    // zvr help --completion (not listed): what completion needs, in one call.
    static void printCompletionWords();
};

// zvr server run [--port <port>] [--listen <address>] [--allow-origin <origin>]...
class ServerCommand : public ZelvarCommand {
public:
    ServerCommand() : ZelvarCommand(L"server") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;
    void onCancel() override;
};

// Registered for the service launcher; does nothing itself.
class ServiceCommand : public ZelvarCommand {
public:
    ServiceCommand() : ZelvarCommand(L"service") {}
    void printUsage(bool) override {}
    void run(int, const wchar_t**) override {}
    void onCancel() override;
};
