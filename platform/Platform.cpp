#include "Platform.h"

#include "DeviceChangeListener.h"
#include "backend/DeviceBackend.h"
#include "focus/FocusTracker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

uint64_t (*g_testNow)() = nullptr;
void (*g_testSleep)(unsigned long) = nullptr;

std::atomic<void (*)()> g_breakHandler{nullptr};
volatile sig_atomic_t g_interrupts = 0;

DeviceChangeListener& devicesChangedListener() {
    // Never destroyed: the server stops it, and a thread left running at
    // exit must not find its listener gone.
    static DeviceChangeListener* listener = new DeviceChangeListener({ZVR_VENDOR_ID, ZVR_KEYBOARD_VENDOR_ID});
    return *listener;
}

// Runs in signal context: it only reads an atomic pointer and calls the
// console's handler, which clears atomic flags. A second interrupt, or one
// with no handler, takes the default action.
void onInterrupt(int signalNumber) {
    void (*handler)() = g_breakHandler.load();
    if (handler == nullptr || g_interrupts > 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    g_interrupts = g_interrupts + 1;
    handler();
}

} // namespace

namespace {

uint64_t wallClockMillis() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec)) / 1000u;
}

// End-to-end tests of what takes minutes (sessions end after ten idle
// minutes) run zvr on the emulator's clock: with ZVR_EMULATOR_CLOCK=1 beside
// ZVR_EMULATOR, time moves as the test freezes and advances the emulator,
// for zvr and the devices alike, starting from the wall clock.
bool emulatorClockMillis(uint64_t& now) {
    static const bool wanted = [] {
        const char* emulator = std::getenv("ZVR_EMULATOR");
        const char* clock = std::getenv("ZVR_EMULATOR_CLOCK");
        return emulator != nullptr && *emulator != '\0' && clock != nullptr && std::string_view(clock) == "1";
    }();
    uint64_t device = 0;
    if (!wanted || !DeviceBackend::instance().clockMillis(device))
        return false;
    // Whole seconds apart, so that a test knows where zvr's seconds begin.
    static const uint64_t base = (wallClockMillis() - device) / 1000 * 1000;
    now = base + device;
    return true;
}

} // namespace

uint64_t Platform::getTimeMicros() {
    uint64_t now = 0;
    if (g_testNow || emulatorClockMillis(now))
        return getTimeMillis() * 1000u;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t Platform::getTimeMillis() {
    if (g_testNow)
        return g_testNow();
    uint64_t now = 0;
    if (emulatorClockMillis(now))
        return now;
    return wallClockMillis();
}

void Platform::sleep(unsigned long millis) {
    if (g_testSleep) {
        g_testSleep(millis);
        return;
    }
    // An interrupt cuts the sleep short, so a cancelled loop notices at once.
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(millis / 1000);
    ts.tv_nsec = static_cast<long>(millis % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

int Platform::getSystemErrorCode() {
    return errno;
}

unsigned int Platform::descriptorLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > UINT32_MAX)
        return UINT32_MAX;
    return static_cast<unsigned int>(limit.rlim_cur);
}

bool Platform::socketPeerClosed(int socket) {
    // Asked of the socket's state, not its data: the peer may have closed
    // with requests still unread, or reset the connection.
    pollfd descriptor{socket, POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Platform::limitSendBuffer(int socket, int bytes) {
    // Best effort: without it the client only waits longer for its replies.
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

std::size_t Platform::socketUnacknowledgedBytes(int socket) {
    int bytes = 0;
    if (::ioctl(socket, SIOCOUTQ, &bytes) != 0 || bytes < 0)
        return 0;
    return static_cast<std::size_t>(bytes);
}

bool Platform::fileSize(const std::string& path, unsigned int& size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    // A size that does not fit would be taken for a small file.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX)
        return false;
    size = static_cast<unsigned int>(st.st_size);
    return true;
}

bool Platform::readFile(const std::string& path, unsigned char* buffer, unsigned int size,
                        unsigned int& bytesRead) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytesRead = static_cast<unsigned int>(std::fread(buffer, 1, size, file));
    std::fclose(file);
    return true;
}

bool Platform::writeFile(const std::string& path, const unsigned char* data, unsigned int size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool Platform::deleteFile(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

bool Platform::createDirectory(const std::string& path, unsigned int mode) {
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), static_cast<mode_t>(mode));
    mkdir(path.c_str(), static_cast<mode_t>(mode));
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

bool Platform::writeFileAtomically(const std::string& path, std::string_view data, unsigned int mode) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
        return false;
    // Hidden, in the same directory: rename() stays on one file system.
    std::string temporary = directory + "/." + base + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, data) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is durable only once the directory is.
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

namespace {

// The descriptor a path names when it is one of this process's own
// ("/dev/stdout", "/dev/fd/3", "/proc/self/fd/3"), else -1.
int ownDescriptor(const std::string& path) {
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string_view number = std::string_view(path).substr(prefix.size());
        if (number.empty() || number.size() > 9 ||
            number.find_first_not_of("0123456789") != std::string_view::npos)
            return -1;
        return std::stoi(std::string(number));
    }
    return -1;
}

bool isStream(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode);
}

} // namespace

bool Platform::writeNamedFile(const std::string& path, std::string_view data, std::string& why) {
    why.clear();
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT)
            return false;
        // As a shell's ">" would create it: the user's umask decides.
        const mode_t mask = umask(0);
        umask(mask);
        return writeFileAtomically(path, data, 0666 & ~mask);
    }
    // The replacement keeps the file's permissions: a private file stays private.
    if (S_ISREG(link.st_mode))
        return writeFileAtomically(path, data, link.st_mode & 07777);
    // What "export /dev/stdout" means: into the descriptor, at its offset,
    // whatever it is open on (a pipe, a terminal, a file the shell opened).
    if (const int own = ownDescriptor(path); own >= 0) {
        struct stat st;
        if (fstat(own, &st) != 0)
            return false;
        // Only a descriptor zvr was started with: one it opened itself (all
        // close-on-exec) holds a device or a peer, which the file would
        // be sent to.
        const int flags = fcntl(own, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0) {
            why = "it is a descriptor zvr opened for itself";
            return false;
        }
        return writeAll(own, data);
    }
    struct stat target;
    if (S_ISLNK(link.st_mode)) {
        // A link to a stream is written through; renaming over it would
        // put a file in place of the link, writing through it would write
        // wherever someone pointed it.
        if (stat(path.c_str(), &target) != 0 || !isStream(target.st_mode)) {
            why = "it is a symbolic link";
            return false;
        }
    } else if (!isStream(link.st_mode)) {
        why = S_ISDIR(link.st_mode) ? "it is a directory" : "it is neither a file nor a stream";
        return false;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The node opened must still be a stream: no regular file was swapped in.
    bool ok = fstat(fd, &target) == 0 && isStream(target.st_mode);
    if (!ok)
        why = "it changed while it was opened";
    ok = ok && writeAll(fd, data);
    return close(fd) == 0 && ok;
}

bool Platform::readTextFile(const std::string& path, std::size_t limit, std::string& text, bool& tooLarge) {
    tooLarge = false;
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        tooLarge = true;
        close(fd);
        return false;
    }
    // One byte past the bound tells a file that grew since fstat.
    text.resize(limit + 1);
    std::size_t total = 0;
    while (total < text.size()) {
        const ssize_t got = read(fd, text.data() + total, text.size() - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            text.clear();
            return false;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    close(fd);
    if (total > limit) {
        tooLarge = true;
        text.clear();
        return false;
    }
    text.resize(total);
    return true;
}

bool Platform::fileModifiedTime(const std::string& path, int64_t& seconds) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    seconds = static_cast<int64_t>(st.st_mtime);
    return true;
}

Platform::FileKind Platform::fileKind(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return FileKind_Missing;
    if (S_ISLNK(st.st_mode))
        return FileKind_Link;
    return S_ISREG(st.st_mode) ? FileKind_Regular : FileKind_Other;
}

void Platform::readDirectory(
    const std::string& path,
    std::function<void(const std::string& entryPath, unsigned int size, bool isDirectory)> callback) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    while (struct dirent* entry = readdir(dir)) {
        std::string entryPath = path + "/" + entry->d_name;
        struct stat st;
        if (stat(entryPath.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            callback(entryPath, static_cast<unsigned int>(st.st_size), false);
        else if (S_ISDIR(st.st_mode))
            callback(entryPath, static_cast<unsigned int>(st.st_size), true);
    }
    closedir(dir);
}

void Platform::runDevicesChangedListener() {
    // The emulator's devices come and go without kernel events.
    const char* emulator = std::getenv("ZVR_EMULATOR");
    if (emulator != nullptr && emulator[0] != '\0')
        return;
    devicesChangedListener().start(DeviceChangeListener::createUdevSource());
}

void Platform::stopDevicesChangedListener() {
    devicesChangedListener().stop();
}

void Platform::setDevicesChanged() {
    devicesChangedListener().markChanged();
}

void Platform::setDevicesChangedNotifier(std::function<void()> notify) {
    devicesChangedListener().setNotifier(std::move(notify));
}

bool Platform::connectedDevicesChanged() {
    // Without a watch (emulator, no udev, console commands) nobody would
    // report a change, so every pass has to look.
    DeviceChangeListener& listener = devicesChangedListener();
    return !listener.running() || listener.takeChanged();
}

bool Platform::devicesChangeWatched() {
    return devicesChangedListener().running();
}

void Platform::addBreakHandler(void (*handler)()) {
    g_interrupts = 0;
    g_breakHandler.store(handler);
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void Platform::removeBreakHandler() {
    g_breakHandler.store(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void Platform::setTestClock(uint64_t (*now)(), void (*sleep)(unsigned long millis)) {
    g_testNow = now;
    g_testSleep = sleep;
}

unsigned int Platform::readAppIcon(IconSize, char*) {
    return 0;
}

const std::wstring& Platform::lastFocusedApplicationName() {
    // A copy per thread: the tracker's thread changes the focus at any time.
    thread_local std::wstring name;
    const FocusTracker::Status status = FocusTracker::status();
    name.assign(status.window.appId.begin(), status.window.appId.end());
    return name;
}
