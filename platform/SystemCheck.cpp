/*
 * Answers questions about the machine's state by reading udev rule directories, sysfs, /proc and
 * device nodes, by running systemctl and by connecting to a UNIX socket. Callers pass a Paths
 * value whose roots stand in front of the names the lookups build, and nothing is kept between
 * calls, so each answer is a fresh snapshot. The lookups of node holders and of listening ports
 * share one walk over the processes' descriptors and differ in the visitor they hand it. Failures
 * come back as an empty result or false instead of an exception, so an unreadable place looks the
 * same as one with nothing in it.
 */
#include "SystemCheck.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the spawned systemctl, which finds the user's manager through variables such as
// XDG_RUNTIME_DIR.
extern char** environ;

namespace SystemCheck {

namespace {

constexpr int kTcpListen = 0x0A;
// systemctl answers at once or not at all; a hung bus must not hang doctor.
constexpr int kSystemctlTimeoutMillis = 3000;

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    // An unopenable directory gives an empty list, so the loops over it simply do nothing. This is
    // what happens with the fd directory of a process this user may not inspect.
    if (dir == nullptr)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        // Drops "." and ".." along with hidden names. The rest stay in the order readdir gives
        // them, unsorted.
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isNumber(const std::string& text) {
    // The emptiness test is needed because find_first_not_of also returns npos for an empty
    // string.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool vendorWanted(const std::vector<uint16_t>& vendorIds, unsigned long vendor) {
    // The vendor is compared at full width, so a value above 0xFFFF matches nothing and the later
    // narrowing to 16 bits in addNode loses nothing.
    for (uint16_t id : vendorIds) {
        if (id == vendor)
            return true;
    }
    return false;
}

void addNode(std::vector<Node>& nodes, const std::string& path, unsigned long vendor, unsigned long product) {
    struct stat st;
    // A device listed in sysfs without a node under the dev root is left out.
    if (::stat(path.c_str(), &st) != 0)
        return;
    Node node;
    node.path = path;
    node.vendorId = static_cast<uint16_t>(vendor);
    node.productId = static_cast<uint16_t>(product);
    // access checks with the real user ID, and both permissions must be granted.
    node.readWrite = ::access(path.c_str(), R_OK | W_OK) == 0;
    nodes.push_back(node);
}

struct ListeningSocket {
    int port;
    // The key that ties a table row to a process: a descriptor on the same socket reads as
    // "socket:[inode]".
    unsigned long inode;
};

// Listening sockets from /proc/net/tcp and tcp6.
std::vector<ListeningSocket> listeningSockets(const Paths& paths) {
    std::vector<ListeningSocket> sockets;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(paths.proc + table);
        std::string line;
        std::getline(in, line); // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            // Columns are split on blanks, and the inode is the tenth. The queue pair and the
            // timer pair are each joined by a colon and so count as one column. On a short row the
            // inode stays 0.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const std::string::size_type colon = local.rfind(':');
            if (colon == std::string::npos || std::strtol(state.c_str(), nullptr, 16) != kTcpListen)
                continue;
            // Address and port are hex text: "0100007F:1F90" gives port 0x1F90, which is 8080.
            sockets.push_back({static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16)), inode});
        }
    }
    return sockets;
}

// Calls visit(holder, descriptor path) for every open descriptor of every
// other process; a visit that returns true ends that process's descriptors.
template <typename Visit> void forEachDescriptor(const Paths& paths, Visit visit) {
    const pid_t self = ::getpid();
    for (const std::string& pid : entries(paths.proc)) {
        // /proc also holds entries such as "self" and "meminfo"; only numeric names are processes.
        if (!isNumber(pid) || std::atoi(pid.c_str()) == self)
            continue;
        // Read once per process and shared by all its descriptors. If the process has exited
        // meanwhile, the name is empty and the descriptor list is too.
        const Holder holder{std::atoi(pid.c_str()), firstLine(paths.proc + "/" + pid + "/comm")};
        const std::string fdDirectory = paths.proc + "/" + pid + "/fd";
        for (const std::string& fd : entries(fdDirectory)) {
            if (visit(holder, fdDirectory + "/" + fd))
                break;
        }
    }
}

} // namespace

Paths defaultPaths() {
    Paths paths;
    paths.ruleDirectories = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                             "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    return paths;
}

std::vector<std::string> findRules(const Paths& paths, const std::string& fileName) {
    std::vector<std::string> found;
    for (const std::string& directory : paths.ruleDirectories) {
        const std::string path = directory + "/" + fileName;
        struct stat st;
        // stat follows links, so a link to a rule file counts, while a name linked to /dev/null
        // does not because it is no regular file.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found.push_back(path);
    }
    return found;
}

std::vector<std::string> missingLines(const std::string& path, const std::vector<std::string>& wanted) {
    std::vector<std::string> held;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        // Blank lines are skipped. For two spaces, "abc" and a tab, first is 2 and the last kept
        // position is 4, so 4 - 2 + 1 = 3 characters are stored. Entries of `wanted` are not
        // trimmed and must come without surrounding blanks to match.
        if (first != std::string::npos)
            held.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    }
    std::vector<std::string> missing;
    for (const std::string& line : wanted)
        if (std::find(held.begin(), held.end(), line) == held.end())
            missing.push_back(line);
    return missing;
}

std::vector<Node> deviceNodes(const Paths& paths, const std::vector<uint16_t>& vendorIds) {
    std::vector<Node> nodes;
    // hidraw: the parent HID device's uevent carries HID_ID=bus:vendor:product.
    for (const std::string& name : entries(paths.hidrawClass)) {
        std::ifstream uevent(paths.hidrawClass + "/" + name + "/device/uevent");
        std::string line;
        while (std::getline(uevent, line)) {
            unsigned long bus = 0, vendor = 0, product = 0;
            // "HID_ID=0003:00001234:00005678" gives vendor 0x1234 and product 0x5678. Requiring
            // all three fields passes over the other uevent lines.
            if (std::sscanf(line.c_str(), "HID_ID=%lx:%lx:%lx", &bus, &vendor, &product) == 3) {
                if (vendorWanted(vendorIds, vendor))
                    addNode(nodes, paths.dev + "/" + name, vendor, product);
                break;
            }
        }
    }
    // USB devices (not their interfaces, whose names hold a colon).
    for (const std::string& name : entries(paths.usbDevices)) {
        if (name.find(':') != std::string::npos)
            continue;
        const std::string base = paths.usbDevices + "/" + name + "/";
        const unsigned long vendor = std::strtoul(firstLine(base + "idVendor").c_str(), nullptr, 16);
        // A missing or unreadable idVendor parses as 0, and the entry is dropped here unless 0 was
        // asked for.
        if (!vendorWanted(vendorIds, vendor))
            continue;
        const unsigned long product = std::strtoul(firstLine(base + "idProduct").c_str(), nullptr, 16);
        const int busNumber = std::atoi(firstLine(base + "busnum").c_str());
        const int deviceNumber = std::atoi(firstLine(base + "devnum").c_str());
        char node[64];
        // Node names are padded to three digits: bus 1, device 4 becomes /bus/usb/001/004.
        std::snprintf(node, sizeof node, "/bus/usb/%03d/%03d", busNumber, deviceNumber);
        addNode(nodes, paths.dev + node, vendor, product);
    }
    return nodes;
}

std::vector<Holder> holders(const Paths& paths, const std::string& node) {
    // Same file by device and inode: the link text may name another path to
    // it. (Not by st_rdev: a test bed may show a plain file as the node.)
    struct stat target;
    if (::stat(node.c_str(), &target) != 0)
        return {};
    std::vector<Holder> found;
    forEachDescriptor(paths, [&](const Holder& holder, const std::string& fd) {
        struct stat st;
        if (::stat(fd.c_str(), &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino)
            return false;
        found.push_back(holder);
        // One match is enough, so a process with the node open several times is listed once.
        return true;
    });
    return found;
}

std::vector<Listener> listeners(const Paths& paths) {
    const std::vector<ListeningSocket> sockets = listeningSockets(paths);
    std::vector<Listener> found;
    // found runs parallel to sockets, index for index. Each entry starts with pid 0 and keeps it
    // if no visited process shows the socket, which includes a socket held only by this process.
    for (const ListeningSocket& socket : sockets)
        found.push_back({socket.port, {}});
    forEachDescriptor(paths, [&](const Holder& holder, const std::string& fd) {
        char text[64];
        // readlink does not terminate the text, so one byte is kept back for the zero written
        // below.
        const ssize_t n = ::readlink(fd.c_str(), text, sizeof text - 1);
        unsigned long inode = 0;
        if (n <= 0)
            return false;
        text[n] = '\0';
        if (std::sscanf(text, "socket:[%lu]", &inode) != 1)
            return false;
        for (std::size_t k = 0; k < sockets.size(); ++k) {
            // No early exit: one process may hold many listening sockets. When several processes
            // share a socket, the last one visited is the one reported.
            if (sockets[k].inode == inode)
                found[k].holder = holder;
        }
        return false;
    });
    return found;
}

std::string environmentOf(const Paths& paths, int pid, const std::string& name, bool& found) {
    found = false;
    std::ifstream in(paths.proc + "/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    const std::string prefix = name + "=";
    // Entries in environ are separated by zero bytes, so a value may itself contain newlines.
    while (std::getline(in, entry, '\0')) {
        // The "=" in the prefix keeps a search for HOME from matching HOMEDIR=x. A variable set to
        // nothing returns an empty string with `found` true, which is how it differs from an unset
        // one.
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            found = true;
            return entry.substr(prefix.size());
        }
    }
    return {};
}

bool ownedByThisUser(const Paths& paths, int pid) {
    struct stat info;
    // Compares the owner of the process's /proc directory with the real user ID. The pid test
    // turns away 0, the value listeners leaves for an unknown holder.
    return pid > 0 && ::stat((paths.proc + "/" + std::to_string(pid)).c_str(), &info) == 0 &&
           info.st_uid == ::getuid();
}

std::string userUnitState(const std::string& unit) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 makes on its
    // standard output stays open across the exec.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string unitName = unit;
    char* argv[] = {const_cast<char*>("systemctl"), const_cast<char*>("--user"),
                    const_cast<char*>("is-active"), const_cast<char*>(unitName.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv, environ);
    // The parent's write end is closed next; while it stayed open, read would never see end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (spawned == 0) {
        pollfd ready{out[0], POLLIN, 0};
        char buffer[128];
        // The timeout applies to each wait for output, not to the whole run. The loop ends on end
        // of file, a read error, a poll failure or silence.
        while (::poll(&ready, 1, kSystemctlTimeoutMillis) > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(pid, SIGKILL);
        // The exit status is collected only to reap the child. The answer is the printed word,
        // since is-active exits non-zero for units that are not active.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    // Turns "active\n" into "active", so callers can compare the bare word.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool writableDirectory(const std::string& path, std::string& problem) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            problem = "not a directory";
            return false;
        }
        // Creating an entry needs both write and search permission on the directory.
        if (::access(path.c_str(), W_OK | X_OK) != 0) {
            problem = std::strerror(errno);
            return false;
        }
        return true;
    }
    // Not there yet: made on first use, under the nearest existing parent.
    std::string parent = path;
    while (true) {
        const std::string::size_type slash = parent.find_last_of('/');
        // Climbs one level per pass: for /a/b/c with only /a present it tries /a/b, then stops at
        // /a. A name without a slash falls back to ".", and a slash at position 0 to "/", so the
        // climb always ends.
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        if (::stat(parent.c_str(), &st) == 0)
            break;
        if (parent == "/" || parent == ".")
            break;
    }
    if (!S_ISDIR(st.st_mode) || ::access(parent.c_str(), W_OK | X_OK) != 0) {
        problem = "it does not exist and " + parent + " takes no new directory";
        return false;
    }
    return true;
}

bool socketAccepts(const std::string& path) {
    sockaddr_un address{};
    // The path must leave room for a terminating zero, which the zero-initialised address already
    // supplies after the copy.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting is the test, because a socket file can outlive its server and then refuses. The
    // connection is closed at once with nothing sent, so the server sees a client that comes and
    // goes.
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

} // namespace SystemCheck
