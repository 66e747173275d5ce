#pragma once

#include "console/ZelvarCommand.h"

// zvr focus status | set --app-id <id> [--title <title>]: the focus as the
// running server follows it, and the outside source for other desktops.
class FocusCommand : public ZelvarCommand {
public:
    FocusCommand() : ZelvarCommand(L"focus") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;
};

// zvr rules list | add | default | remove | test: the rules that switch
// the mice by the focused application.
class RulesCommand : public ZelvarCommand {
public:
    RulesCommand() : ZelvarCommand(L"rules") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;
};
