#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What `zvr doctor` looks at on this machine: the udev rule, the device
// nodes of our vendors and who holds them, the server's unit and port, and
// whether a directory takes files. The roots are parameters so that tests
// point them at a umockdev testbed or a temporary tree.
namespace SystemCheck {

struct Paths {
    std::vector<std::string> ruleDirectories;
    std::string proc = "/proc";
    std::string usbDevices = "/sys/bus/usb/devices";
    std::string hidrawClass = "/sys/class/hidraw";
    std::string dev = "/dev";
};

// Where udev reads rules from, in its order of precedence.
Paths defaultPaths();

// The rule files of that name in the rule directories, in their order.
std::vector<std::string> findRules(const Paths& paths, const std::string& fileName);

// The lines of `wanted` that the file does not hold (each compared whole,
// without the blanks around it); all of them when it cannot be read.
std::vector<std::string> missingLines(const std::string& path, const std::vector<std::string>& wanted);

struct Node {
    std::string path; // /dev/hidraw3, /dev/bus/usb/001/004
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool readWrite = false; // this user may open it for reading and writing
};

// The hidraw and USB nodes of devices with one of these vendor IDs.
std::vector<Node> deviceNodes(const Paths& paths, const std::vector<uint16_t>& vendorIds);

struct Holder {
    int pid = 0;
    std::string name; // the program's name (comm)
};

// Other processes with the node open, found through their descriptors in /proc.
std::vector<Holder> holders(const Paths& paths, const std::string& node);

struct Listener {
    int port = 0;
    Holder holder; // pid 0 when the process is not ours to see
};

// Every listening TCP socket with the process that holds it.
std::vector<Listener> listeners(const Paths& paths);

// The value of `name` in the environment the process was started with
// ("" when unset or not ours to read); `found` says whether it was set.
std::string environmentOf(const Paths& paths, int pid, const std::string& name, bool& found);

// Whether the process runs as the user running this one.
bool ownedByThisUser(const Paths& paths, int pid);

// systemctl --user is-active of the unit: "active", "inactive", "failed",
// ..., or "" when it cannot be asked (no user manager).
std::string userUnitState(const std::string& unit);

// Whether files can be created in `path`: an existing writable directory, or
// one that can be made under a writable parent. `problem` says why not.
bool writableDirectory(const std::string& path, std::string& problem);

// Whether something accepts connections on the UNIX socket at `path`.
bool socketAccepts(const std::string& path);

} // namespace SystemCheck
