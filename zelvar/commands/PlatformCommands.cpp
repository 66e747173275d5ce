/*
 * Runs the console's help and server commands, which are handed words but no device. For help, the
 * words after the command go on to printHelp. For the server, the words after "run" are parsed
 * into a fresh set of options, and only a set that parsed completely is passed to ZelvarServer,
 * which is then initialized, run and shut down in that order. Cancelling either server command
 * ends in ZelvarServer::stop.
 */
#include "commands/PlatformCommands.h"

#include "ZelvarServer.h"
#include "common/ZelvarText.h"

#include <cwchar>
#include <string>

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
    // With no words after the command name, null goes along with a count of 0. For "help profile
    // dpi", printHelp gets "profile", a pointer to "dpi" and 1.
    printHelp(arguments[0], argumentCount > 1 ? arguments + 1 : nullptr, argumentCount - 1);
}

namespace {

constexpr int kMaxPort = 65535;

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != L'\0'; ++text)
        result += static_cast<char>(*text & 0xFF);
    return result;
}

// The words after "run"; false for anything we do not know.
bool parseServerOptions(int argumentCount, const wchar_t** arguments, ZelvarServer::Options& options) {
    // Options come in pairs of name and value, so a name at the end without its value fails. With
    // no words at all the loop is skipped and the defaults stand.
    for (int i = 0; i < argumentCount; i += 2) {
        if (i + 1 >= argumentCount)
            return false;
        const wchar_t* name = arguments[i];
        const wchar_t* value = arguments[i + 1];
        if (std::wcscmp(name, L"--port") == 0) {
            int port = 0;
            // "0" and "70000" both parse as integers, so the port range needs its own check.
            if (!textToInt(port, value) || port < 1 || port > kMaxPort)
                return false;
            options.port = port;
        } else if (std::wcscmp(name, L"--listen") == 0 && *value != L'\0') {
            // A repeated --listen replaces the earlier address, while each --allow-origin adds one
            // more.
            options.listenAddress = narrow(value);
        } else if (std::wcscmp(name, L"--allow-origin") == 0 && *value != L'\0') {
            options.allowedOrigins.push_back(narrow(value));
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

void ServerCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls server run",
              {L"  Starts the server at port 7681.",
               L"  It listens on the loopback addresses only, unless given:",
               L"  --listen <address>       listen on that address instead;",
               L"  --allow-origin <origin>  also accept WebSocket clients of that web origin.",
               L"  --port <port>            listen on another port.\n"});
}

void ServerCommand::run(int argumentCount, const wchar_t** arguments) {
    if (argumentCount < 1 || std::wcscmp(arguments[0], L"run") != 0)
        return;
    ZelvarServer::Options options;
    // A failed parse may leave the options half filled, but they are local and are dropped here.
    if (!parseServerOptions(argumentCount - 1, arguments + 1, options)) {
        printUsage(true);
        return;
    }
    ZelvarServer::setOptions(options);
    enableCancel();
    ZelvarServer::initialize();
    ZelvarServer::runSync();
    ZelvarServer::shutdown();
}

// Runs in the signal handler: ZelvarServer::stop only clears an atomic flag.
void ServerCommand::onCancel() {
    ZelvarServer::stop();
}

void ServiceCommand::onCancel() {
    ZelvarServer::stop();
}
