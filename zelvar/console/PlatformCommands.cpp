/*
 * Console side of help, of running the server, and of the cancel signal. Help text comes from the
 * registered commands and the device list, either laid out for a reader or as one run with marker
 * lines for completion. Running the server goes from option words to ZelvarServer::Options, then
 * to a server object that lives on the stack of run. A pointer to it is published for onCancel
 * before cancelling is enabled and is cleared before the object goes away. When the start fails,
 * the same addresses are probed again to find a reason worth printing.
 */
#include "console/PlatformCommands.h"

#include "ListenCheck.h"
#include "Platform.h"
#include "common/ZelvarText.h"
#include "devices/DeviceList.h"
#include "server/WebSocketProtocol.h"
#include "server/ZelvarServer.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

void HelpCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls help", {L"  List all available commands.\n"});
    printForm(detailed, L"%ls help <command>", {L"  Print detailed help for the specified command.\n"});
    printForm(detailed, L"%ls help profile <command>",
              {L"  Print detailed help for the specified profile command."});
}

// Everything bash completion reads, in one run: the list, then each
// command's detailed help after a line "@help <words>".
void HelpCommand::printCompletionWords() {
    printListAndDevices();
    // The device commands the keyboard does not answer.
    print(L"@mice-only");
    // A command that is not a ZelvarDeviceCommand gives a null cast and is left out. The words
    // stay on the "@mice-only" line, which the empty message after the loop ends.
    for (ZelvarCommand* command : m_commands) {
        const auto* deviceCommand = dynamic_cast<const ZelvarDeviceCommand*>(command);
        if (deviceCommand != nullptr && deviceCommand->miceOnly())
            print(L" %ls", command->name());
    }
    printMessage(L"");
    // Holds the names already given a help block, as pointers into the commands, not as copies.
    std::vector<const wchar_t*> seen;
    for (ZelvarCommand* command : m_commands) {
        // Profile commands share one name and differ by their second word, so they are exempt from
        // the duplicate check. Any other name gets one block, at its first appearance, because
        // printHelp is asked by name and would print the same text again.
        const bool profile = std::wcscmp(command->name(), L"profile") == 0;
        if (!profile && std::find_if(seen.begin(), seen.end(), [&](const wchar_t* name) {
                            return std::wcscmp(name, command->name()) == 0;
                        }) != seen.end())
            continue;
        seen.push_back(command->name());
        if (!profile) {
            printMessage(L"@help %ls", command->name());
            printHelp(command->name(), nullptr, 0);
            continue;
        }
        // The cast is unchecked: whatever is registered under the name "profile" must derive from
        // ZelvarProfileCommand.
        const wchar_t* sub = static_cast<ZelvarProfileCommand*>(command)->subcommandName();
        // The bare profile command has an empty second word. Its format has no space before it, so
        // the marker line reads "@help profile" without a trailing blank.
        printMessage(sub[0] == L'\0' ? L"@help profile%ls" : L"@help profile %ls", sub);
        command->printUsage(true);
    }
}

void HelpCommand::printListAndDevices() {
    printHelp();
    std::wstring devices;
    std::wstring unsupported;
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        DeviceBase* device = DeviceList::device(i);
        if (device == nullptr)
            continue;
        // A model this platform has no transport for is named once, as such.
        std::wstring& list = Platform::hasTransport(device->model()) ? devices : unsupported;
        list += (list.empty() ? L"" : L", ") + std::wstring(device->commandName());
    }
    printMessage(L"\n<device> is one of: %ls.", devices.c_str());
    if (!unsupported.empty())
        printMessage(L"%ls: not supported on Linux yet.", unsupported.c_str());
    printMessage(L"'zvr devices' lists the attached ones.");
}

void HelpCommand::run(int argumentCount, const wchar_t** arguments) {
    // The switch counts only as the sole word; with more words after it, it is looked up as a
    // command name below.
    if (argumentCount == 1 && std::wcscmp(arguments[0], L"--completion") == 0) {
        printCompletionWords();
        return;
    }
    if (argumentCount == 0) {
        printListAndDevices();
        return;
    }
    // For "help profile dpi" the name is "profile" and the rest is "dpi" with a count of 1. With a
    // single word the rest is null and the count 0.
    printHelp(arguments[0], argumentCount > 1 ? arguments + 1 : nullptr, argumentCount - 1);
}

namespace {

constexpr int kMaxPort = 65535;

// Keeps the low byte of each character, which leaves ASCII text such as a numeric address
// unchanged.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != L'\0'; ++text)
        result += static_cast<char>(*text & 0xFF);
    return result;
}

// The server a command runs, for the signal handler that stops it: a signal
// handler has no other way to it.
std::atomic<ZelvarServer*> g_runningServer{nullptr};

// The words after "run"; false, after saying which word was wrong, for
// anything we do not know.
bool parseServerOptions(int argumentCount, const wchar_t** arguments, ZelvarServer::Options& options) {
    // Options come in pairs of name and value, hence the step of two. No words after "run" means
    // no pass at all, and the options keep their defaults.
    for (int i = 0; i < argumentCount; i += 2) {
        const wchar_t* name = arguments[i];
        const bool known = std::wcscmp(name, L"--port") == 0 || std::wcscmp(name, L"--listen") == 0 ||
                           std::wcscmp(name, L"--allow-origin") == 0;
        if (!known) {
            ZelvarCommand::printFailure(L"Unknown option: '%ls'.", name);
            return false;
        }
        // An empty value counts as missing: listenAddresses would read an empty address as none
        // given and fall back to loopback.
        if (i + 1 >= argumentCount || *arguments[i + 1] == L'\0') {
            ZelvarCommand::printFailure(L"Missing value after '%ls'.", name);
            return false;
        }
        const wchar_t* value = arguments[i + 1];
        if (std::wcscmp(name, L"--port") == 0) {
            int port = 0;
            if (!textToInt(port, value) || port < 1 || port > kMaxPort) {
                ZelvarCommand::printFailure(L"Invalid port: '%ls'. It must be a number from 1 to %d.", value,
                                            kMaxPort);
                return false;
            }
            options.port = port;
        } else if (std::wcscmp(name, L"--listen") == 0) {
            options.listenAddress = narrow(value);
        } else {
            // Each --allow-origin adds to the list, whereas a repeated --port or --listen replaces
            // the earlier value.
            options.allowedOrigins.push_back(narrow(value));
        }
    }
    return true;
}

// The order matters to statusPageUrl, which shows the first address, so the default page address
// is the IPv4 one.
std::vector<std::string> listenAddresses(const ZelvarServer::Options& options) {
    if (options.listenAddress.empty())
        return {"127.0.0.1", "::1"};
    return {options.listenAddress};
}

// The status page's address as a browser takes it.
std::string statusPageUrl(const ZelvarServer::Options& options) {
    std::string host = listenAddresses(options).front();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(options.port) + "/";
}

// After a failed start: what stands in the way of listening. False when
// nothing in the way was found.
bool explainListenFailure(const ZelvarServer::Options& options) {
    // Stops at the first address with a problem, so at most one reason is printed; an address
    // without one passes on to the next.
    for (const std::string& address : listenAddresses(options)) {
        const wchar_t* reason = nullptr;
        switch (checkListen(address, options.port)) {
        case ListenProblem::PortTaken:
            reason = L"the port is taken by another program";
            break;
        case ListenProblem::AddressNotLocal:
            reason = L"the address is not one of this machine's";
            break;
        case ListenProblem::NoPermission:
            reason = L"permission denied";
            break;
        case ListenProblem::Unknown:
            reason = L"the system refused it";
            break;
        case ListenProblem::None:
            continue;
        }
        ZelvarCommand::printMessage(L"Cannot listen on %hs port %d: %ls.", address.c_str(), options.port,
                                    reason);
        return true;
    }
    return false;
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
    if (argumentCount < 1 || std::wcscmp(arguments[0], L"run") != 0) {
        if (argumentCount >= 1)
            printMessage(L"Unknown argument: '%ls'.", arguments[0]);
        else
            printMessage(L"Missing argument.");
        fail();
        printUsage(true);
        return;
    }
    ZelvarServer::Options options;
    if (!parseServerOptions(argumentCount - 1, arguments + 1, options)) {
        printUsage(true);
        return;
    }
    // The lambda refers to the local options, which are declared before the server and therefore
    // outlive it. It has to be set before the server is constructed from them.
    options.onListening = [&options] {
        printMessage(L"Serving %hs (WebSocket sub-protocol %hs)", statusPageUrl(options).c_str(),
                     WebSocketProtocol::kProtocolName);
    };
    ZelvarServer server(options);
    // Published before cancelling is enabled, so that a signal handled from then on finds the
    // server to stop.
    g_runningServer.store(&server);
    enableCancel();
    if (!server.runSync()) {
        if (!explainListenFailure(options))
            printMessage(L"ERROR: Unable to create websocket context");
        fail();
    }
    server.shutdown();
    // The server is destroyed at the end of this scope; from here on onCancel finds null and does
    // nothing.
    g_runningServer.store(nullptr);
}

// Runs in the signal handler: ZelvarServer::stop only clears an atomic flag
// and writes to an event.
void ServerCommand::onCancel() {
    if (ZelvarServer* server = g_runningServer.load())
        server->stop();
}

// The pointer is set only while ServerCommand::run is active, so without such a run in this
// process there is nothing to stop.
void ServiceCommand::onCancel() {
    if (ZelvarServer* server = g_runningServer.load())
        server->stop();
}
