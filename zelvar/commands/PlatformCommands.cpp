#include "commands/PlatformCommands.h"

void HelpCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls help", {L"  List all available commands.\n"});
    printForm(detailed, L"%ls help <command>", {L"  Print detailed help for the specified command.\n"});
    printForm(detailed, L"%ls help profile <command>",
              {L"  Print detailed help for the specified profile command."});
}

void HelpCommand::run(int argumentCount, const wchar_t** arguments) {
    if (argumentCount == 0) {
        printHelp();
        return;
    }
    printHelp(arguments[0], argumentCount > 1 ? arguments + 1 : nullptr, argumentCount - 1);
}
