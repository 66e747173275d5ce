/*
 * Declares the command registered under the word "help", which runs without a device.
 */
#pragma once

#include "ZelvarCommand.h"

class HelpCommand : public ZelvarCommand {
public:
    HelpCommand() : ZelvarCommand(L"help") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;
};
