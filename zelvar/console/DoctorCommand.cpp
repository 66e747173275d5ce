/*
 * Checks what the console needs on this machine and prints a line for each finding, with advice
 * where something is wrong. DoctorCommand::check calls the checks in a fixed order and hands them
 * one shared Report, whose flag decides the closing line and the return value. The device and
 * server checks both use the list that servers() gathers once and keeps. Whether ZVR_EMULATOR is
 * set changes the path: the udev rule and device nodes then do not matter, and only servers with
 * the same setting count as seeing the same devices.
 */
#include "console/DoctorCommand.h"

#include "SystemCheck.h"
#include "UdevRule.h"
#include "console/ServerClient.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "focus/FocusTracker.h"
#include "library/ProfileLibrary.h"
#include "server/ZelvarServer.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#ifndef ZVR_UDEV_RULES_FILE
// Used only when the build does not define the name. It has to equal the name the rule is
// installed under, because findRules searches for it.
#define ZVR_UDEV_RULES_FILE "70-zvr.rules"
#endif

namespace {

constexpr const char* kUnit = "zvr.service";
constexpr const char* kSessionsDirectory = "sessions";

// The source the focus tracker follows (or would, in this session) and why.
std::string focusSourceName() {
    // The reason is added in brackets only when there is one: backend 'x' with reason 'y' gives 'x
    // (y)'.
    const FocusTracker::Source source = FocusTracker::source();
    return source.reason.empty() ? source.backend : source.backend + " (" + source.reason + ")";
}

// Gathers the outcome while printing. ok only ever goes from true to false, so one problem decides
// the result whatever follows. Both methods pass three narrow strings on, so a format may use at
// most three placeholders, each of them %hs.
struct Report {
    bool ok = true;
    void good(const wchar_t* format, const std::string& a = {}, const std::string& b = {},
              const std::string& c = {}) const {
        ZelvarCommand::printMessage(format, a.c_str(), b.c_str(), c.c_str());
    }
    void problem(const wchar_t* format, const std::string& a = {}, const std::string& b = {},
                 const std::string& c = {}) {
        ok = false;
        ZelvarCommand::printFailure(format, a.c_str(), b.c_str(), c.c_str());
    }
};

// Keeps the low byte of each character, which is exact for ASCII and loses anything beyond one
// byte. The result is compared with names that servers report, so command names have to stay
// within that range. The text must not be null.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != L'\0'; ++text)
        result += static_cast<char>(*text & 0xFF);
    return result;
}

// Two holders come out as 'a (pid 12), b (pid 34)'. An empty list gives an empty text, which the
// caller replaces with its own words.
std::string holderText(const std::vector<SystemCheck::Holder>& holders) {
    std::string text;
    for (const SystemCheck::Holder& holder : holders)
        text += (text.empty() ? "" : ", ") + holder.name + " (pid " + std::to_string(holder.pid) + ")";
    return text;
}

// The first of the rules this build writes that the installed file lacks.
std::string firstMissingRule(const std::string& path) {
    // The hidraw and USB rules are checked as one list. Only the first missing line is returned,
    // so several may be lacking when one is reported.
    std::vector<std::string> wanted = UdevRule::hidrawLines();
    for (std::string& line : UdevRule::usbLines())
        wanted.push_back(std::move(line));
    const std::vector<std::string> missing = SystemCheck::missingLines(path, wanted);
    return missing.empty() ? std::string() : missing.front();
}

// The tests run from worst to mildest: no rule file, a file in a place udev does not read, a file
// lacking a line. Only the first file found is examined. With an emulator the function leaves
// early, so the device nodes are not looked at either.
void checkRule(const SystemCheck::Paths& paths, bool emulated, Report& report) {
    if (emulated) {
        report.good(L"udev rule: not needed while ZVR_EMULATOR is set (the devices are the emulator's).");
        return;
    }
    // The rfind call with position 0 below is a test for how the path starts, not a search through
    // it.
    const std::vector<std::string> rules = SystemCheck::findRules(paths, ZVR_UDEV_RULES_FILE);
    if (rules.empty())
        report.problem(
            L"udev rule: %hs is not installed; install the zvr package (or run 'cmake --install' as "
            L"root), then plug the devices in again.",
            ZVR_UDEV_RULES_FILE);
    else if (rules.front().rfind("/usr/local/", 0) == 0)
        // cmake --install's default prefix: udev does not read rules there.
        report.problem(
            L"udev rule: %hs is where udev does not look; copy it to /etc/udev/rules.d, then plug the "
            L"devices in again.",
            rules.front());
    else if (const std::string missing = firstMissingRule(rules.front()); !missing.empty())
        // Written for other vendor IDs, or by hand: the nodes would stay root's.
        report.problem(
            L"udev rule: %hs lacks the rule '%hs'; install the zvr package again (or run 'cmake --install' "
            L"as root), then plug the devices in again.",
            rules.front(), missing);
    else
        report.good(L"udev rule: %hs is installed.", rules.front());

    // Checked even when the rule already had a problem, and also when it is fine, because an
    // installed rule may not yet have been applied to a node. Whether a file was found only
    // changes the advice.
    const std::vector<SystemCheck::Node> nodes = SystemCheck::deviceNodes(paths, DeviceTable::vendorIds());
    for (const SystemCheck::Node& node : nodes) {
        if (node.readWrite)
            report.good(L"device access: %hs: this user may read and write it.", node.path);
        else if (rules.empty())
            report.problem(L"device access: %hs: only root may use it; install the udev rule first.",
                           node.path);
        else
            report.problem(
                L"device access: %hs: the rule is not applied to it (no access for this user); plug "
                L"the device in again, or run 'sudo udevadm trigger', in a local session.",
                node.path);
    }
}

// The devices a zvr server holds, as it lists them; empty when it does not answer.
std::vector<std::string> devicesOf(int port) {
    // Each failure on the way gives an empty list, so a server that does not answer looks the same
    // to callers as one that holds nothing.
    rapidjson::Document answer;
    std::string problem;
    std::vector<std::string> names;
    if (!ServerClient::exchange(port, R"({"type":"getDevices"})", "devices", answer, problem))
        return names;
    const auto devices = answer.FindMember("devices");
    if (devices == answer.MemberEnd() || !devices->value.IsObject())
        return names;
    // The device names are the member names of the JSON object; the values are not read.
    for (const auto& device : devices->value.GetObject())
        names.emplace_back(device.name.GetString(), device.name.GetStringLength());
    return names;
}

// own and sameDevices are independent: a server on the default port is listed even if both are
// false. devices is filled only when sameDevices is true.
struct Server {
    int pid = 0;
    int port = 0;
    bool own = false;
    bool sameDevices = false;
    std::vector<std::string> devices;
};

// portHolder points into listening, so that vector must not change after the pointer is set, and a
// copy of this struct would still point into the original.
struct Servers {
    std::vector<Server> listed;
    int others = 0;
    const SystemCheck::Holder* portHolder = nullptr; // another program on the default port
    std::vector<SystemCheck::Listener> listening;
};

// The servers that matter to this user: their own that see the devices this
// console sees (the same ZVR_EMULATOR, or none), and whichever holds the port
// the unit and the app use. Other users' and other emulators' servers are
// only counted.
const Servers& servers(const SystemCheck::Paths& paths) {
    // Looked up once per process, because both the device and the server check need it and asking
    // the servers takes an exchange with each. Later calls return the first result, even if they
    // pass other paths.
    static Servers found;
    static bool looked = false;
    if (looked)
        return found;
    looked = true;
    const char* emulator = std::getenv("ZVR_EMULATOR");
    // Ports already handled, so that a port listed twice gives one entry and is asked only once.
    std::vector<int> seen;
    found.listening = SystemCheck::listeners(paths);
    for (const SystemCheck::Listener& listener : found.listening) {
        // The address stays valid because listening is complete before the loop and is not changed
        // in it.
        if (listener.port == ZelvarServer::kDefaultPort && listener.holder.name != "zvr")
            found.portHolder = &listener.holder;
        if (listener.holder.name != "zvr" || std::find(seen.begin(), seen.end(), listener.port) != seen.end())
            continue;
        seen.push_back(listener.port);
        Server server;
        server.pid = listener.holder.pid;
        server.port = listener.port;
        bool set = false;
        server.sameDevices = SystemCheck::environmentOf(paths, server.pid, "ZVR_EMULATOR", set) ==
                             (emulator != nullptr ? emulator : "");
        server.own = SystemCheck::ownedByThisUser(paths, server.pid);
        // Another user's server on a port other than the default is only counted. On the default
        // port it is listed, since it occupies the port that a server of this user would want.
        if (!(server.own && server.sameDevices) && server.port != ZelvarServer::kDefaultPort) {
            ++found.others;
            continue;
        }
        // Servers that see other devices are not asked, as their answer could not explain who
        // holds a device seen here.
        if (server.sameDevices)
            server.devices = devicesOf(server.port);
        found.listed.push_back(server);
    }
    return found;
}

std::string serverText(const Server& server) {
    return "zvr (pid " + std::to_string(server.pid) + ") on port " + std::to_string(server.port);
}

// The listed server that holds the device, if one does.
const Server* holderOf(const SystemCheck::Paths& paths, const std::string& device) {
    // The pointer refers to the list kept by servers(), so it stays valid after the return. Names
    // must match exactly.
    for (const Server& server : servers(paths).listed) {
        if (std::find(server.devices.begin(), server.devices.end(), device) != server.devices.end())
            return &server;
    }
    return nullptr;
}

// Gives one line per attached device. Opening is the actual test, and a connection that opens is
// closed at once so the check does not hold the device itself.
void checkDevices(const SystemCheck::Paths& paths, bool emulated, Report& report) {
    int attached = 0;
    for (unsigned int i = 0; i < DeviceList::deviceCount(); ++i) {
        DeviceBase* device = DeviceList::device(i);
        ZelvarDeviceConnection* connection = device != nullptr ? device->connection() : nullptr;
        if (connection == nullptr || !connection->exists())
            continue;
        ++attached;
        const std::string name = narrow(device->commandName());
        const ZvStatus opened = connection->open();
        if (opened) {
            connection->close();
            report.good(L"%hs: attached and reachable.", name);
            continue;
        }
        // Only a busy device is worth searching for a holder. For other errors the first line of
        // the reason is shown; when it has no newline, find gives npos and substr keeps the whole
        // text.
        if (opened.error().kind() != ZvError::Kind_Busy) {
            const std::string& why = opened.error().reason();
            report.problem(L"%hs: attached but cannot be opened: %hs", name,
                           why.empty() ? std::string("the system refused it.")
                                       : why.substr(0, why.find('\n')));
            continue;
        }
        // A server of ours holding it is how it should be: the console's
        // commands go through that server.
        if (const Server* server = holderOf(paths, name)) {
            report.good(L"%hs: attached, held by the zvr server %hs; the console goes through it.", name,
                        serverText(*server));
            continue;
        }
        std::vector<SystemCheck::Holder> holders;
        // Emulated devices have no nodes to search, so the list stays empty and the message falls
        // back to 'another program'. Otherwise the nodes of all known vendors are searched, not
        // just this device's.
        if (!emulated) {
            for (const SystemCheck::Node& node : SystemCheck::deviceNodes(paths, DeviceTable::vendorIds())) {
                for (const SystemCheck::Holder& holder : SystemCheck::holders(paths, node.path))
                    holders.push_back(holder);
            }
        }
        report.problem(
            L"%hs: attached but held by %hs; stop it (for zvr's server: 'systemctl --user stop zvr') "
            L"to use the device from the console.",
            name, holders.empty() ? std::string("another program") : holderText(holders));
    }
    // No device attached is not a problem, so the whole check can still pass with nothing plugged
    // in.
    if (attached == 0)
        report.good(L"devices: none attached.");
}

// A listed server settles the matter first. Only without one does a foreign program on the default
// port become a problem, and with neither the line is merely information.
void checkServer(const SystemCheck::Paths& paths, Report& report) {
    const std::string state = SystemCheck::userUnitState(kUnit);
    const std::string unit = state.empty()
                                 ? std::string("the user unit cannot be asked (no user service manager)")
                                 : std::string("the user unit ") + kUnit + " is " + state;
    const Servers& found = servers(paths);
    std::string ours;
    for (const Server& server : found.listed) {
        // An entry grows from left to right, for example 'zvr (pid 12) on port 8000, holding a,
        // b', and entries are joined with semicolons.
        std::string entry = serverText(server);
        if (!server.own)
            entry += ", another user's";
        if (!server.sameDevices) {
            entry += ", of other devices (another ZVR_EMULATOR)";
        } else if (server.devices.empty()) {
            entry += ", holding no device";
        } else {
            entry += ", holding";
            for (std::size_t i = 0; i < server.devices.size(); ++i)
                entry += (i == 0 ? " " : ", ") + server.devices[i];
        }
        ours += (ours.empty() ? "" : "; ") + entry;
    }
    // Built with its own leading space, so it can be appended to each message or vanish: 1 gives
    // '1 other zvr server' and 2 gives '2 other zvr servers'.
    const std::string left = found.others == 0 ? std::string()
                                               : " (" + std::to_string(found.others) + " other zvr server" +
                                                     (found.others == 1 ? "" : "s") +
                                                     " of other users or emulators left out)";
    if (!ours.empty()) {
        report.good(L"server: %hs; listening: %hs%hs.", unit, ours, left);
        return;
    }
    if (found.portHolder != nullptr) {
        const SystemCheck::Holder* other = found.portHolder;
        // A pid of 0 is taken as a holder that could not be identified, so neither name nor pid is
        // printed.
        const std::string who = other->pid != 0 ? other->name + " (pid " + std::to_string(other->pid) + ")"
                                                : std::string("a program");
        // The port is written out in this text, while portHolder is found through kDefaultPort;
        // change the two together.
        report.problem(
            L"server: %hs; port 7681 is taken by %hs, so 'zvr server run' cannot listen there (use "
            L"--port)%hs.",
            unit, who, left);
        return;
    }
    report.good(
        L"server: %hs; no zvr server of yours listens (start it with 'systemctl --user start zvr')%hs.", unit,
        left);
}

// The label becomes part of the format string, so it must not contain a percent sign. The path is
// passed as an argument and may contain one. An empty path is reported before any attempt to use
// it.
void checkDirectory(const wchar_t* label, const std::string& path, Report& report) {
    std::string problem;
    const std::wstring format = std::wstring(label) + L": %hs: ";
    if (path.empty()) {
        report.problem((format + L"%hs.").c_str(), "(none)", "neither XDG_DATA_HOME nor HOME is set");
        return;
    }
    if (SystemCheck::writableDirectory(path, problem))
        report.good((format + L"writable.").c_str(), path);
    else
        report.problem((format + L"%hs; zvr cannot keep files there.").c_str(), path, problem);
}

// Null and empty both mean the real devices, the same test that check uses for its emulated flag.
// A value that nothing answers to is a problem, since the devices would have to come from there.
void checkEmulator(const char* emulator, Report& report) {
    if (emulator == nullptr || *emulator == '\0') {
        report.good(L"emulator: ZVR_EMULATOR is not set; zvr uses the real devices.");
        return;
    }
    if (SystemCheck::socketAccepts(emulator))
        report.good(L"emulator: ZVR_EMULATOR=%hs; the devices are the emulator's, not the real ones.",
                    emulator);
    else
        report.problem(
            L"emulator: ZVR_EMULATOR=%hs, but nothing answers there; start zvr-emulator or unset the "
            L"variable.",
            emulator);
}

} // namespace

void DoctorCommand::printUsage(bool detailed) {
    printForm(
        detailed, L"%ls doctor",
        {L"  Checks what zvr needs here and prints one line each, with what to do: the udev rule and the",
         L"  device access it gives, each attached device (or which program holds it), the server, the",
         L"  focus source, the profile library and sessions directories, and ZVR_EMULATOR.",
         L"  Exits with status 1 when a check finds a problem."});
}

void DoctorCommand::run(int argumentCount, const wchar_t** arguments) {
    if (argumentCount > 0) {
        printFailure(L"Unknown argument: '%ls'. 'zvr doctor' takes none.", arguments[0]);
        return;
    }
    check(SystemCheck::defaultPaths());
}

// The environment is read once here, so the rule and device checks agree on whether an emulator is
// in use.
bool DoctorCommand::check(const SystemCheck::Paths& paths) {
    const char* emulator = std::getenv("ZVR_EMULATOR");
    const bool emulated = emulator != nullptr && *emulator != '\0';
    Report report;
    checkRule(paths, emulated, report);
    checkDevices(paths, emulated, report);
    checkServer(paths, report);
    // Printed outside the report, so the focus source is information only and cannot make the
    // result fail.
    printMessage(L"focus source: %hs", focusSourceName().c_str());
    checkDirectory(L"profile library", ProfileLibrary::directory(), report);
    checkDirectory(L"sessions", kSessionsDirectory, report);
    checkEmulator(emulator, report);
    if (report.ok)
        printMessage(L"All is well.");
    else
        printFailure(L"Some checks found a problem: see the lines above.");
    return report.ok;
}
