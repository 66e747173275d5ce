#include "focus/FocusTracker.h"

#include "focus/DesktopBusBackend.h"
#include "focus/FocusBackend.h"
#include "focus/FocusControl.h"
#include "focus/HyprlandBackend.h"
#include "focus/SwayIpcBackend.h"
#include "focus/WlrToplevelBackend.h"
#include "focus/X11FocusBackend.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// What the desktop exports to the user's service manager: the user unit
// starts before the desktop, so its own environment lacks these.
constexpr const char* kSessionVariables[] = {
    "SWAYSOCK", "I3SOCK", "HYPRLAND_INSTANCE_SIGNATURE", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
};
constexpr uint64_t kBusTimeoutMicros = 500 * 1000;

std::string fitsVariable(const FocusEnvironment& environment, const char* variable) {
    const char* value = environment.get(variable);
    return value != nullptr ? std::string(variable) + "=" + value : std::string();
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
std::string fitsDesktop(const FocusEnvironment& environment, std::string_view desktop) {
    const char* value = environment.get("XDG_CURRENT_DESKTOP");
    if (value == nullptr)
        return {};
    std::string_view list(value);
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        if (list.substr(0, colon) == desktop)
            return std::string("XDG_CURRENT_DESKTOP=") + value;
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return {};
}

const FocusBackendCandidate kCandidates[] = {
    {"sway", [](const FocusEnvironment& e) { return fitsVariable(e, "SWAYSOCK"); },
     []() -> std::unique_ptr<FocusBackend> { return std::make_unique<SwayIpcBackend>("sway", "SWAYSOCK"); }},
    {"i3", [](const FocusEnvironment& e) { return fitsVariable(e, "I3SOCK"); },
     []() -> std::unique_ptr<FocusBackend> { return std::make_unique<SwayIpcBackend>("i3", "I3SOCK"); }},
    {"hyprland", [](const FocusEnvironment& e) { return fitsVariable(e, "HYPRLAND_INSTANCE_SIGNATURE"); },
     []() -> std::unique_ptr<FocusBackend> { return std::make_unique<HyprlandBackend>(); }},
    {"gnome", [](const FocusEnvironment& e) { return fitsDesktop(e, "GNOME"); },
     []() -> std::unique_ptr<FocusBackend> {
         return std::make_unique<DesktopBusBackend>(DesktopBusBackend::Desktop::Gnome);
     }},
    {"kwin", [](const FocusEnvironment& e) { return fitsDesktop(e, "KDE"); },
     []() -> std::unique_ptr<FocusBackend> {
         return std::make_unique<DesktopBusBackend>(DesktopBusBackend::Desktop::Kde);
     }},
    {"wlr", [](const FocusEnvironment& e) { return fitsVariable(e, "WAYLAND_DISPLAY"); },
     []() -> std::unique_ptr<FocusBackend> { return std::make_unique<WlrToplevelBackend>(); }},
    {"x11", [](const FocusEnvironment& e) { return fitsVariable(e, "DISPLAY"); },
     []() -> std::unique_ptr<FocusBackend> { return std::make_unique<X11FocusBackend>(); }},
};

// The variables the service manager holds that the process lacks; nothing
// when there is no user bus.
void addServiceManagerEnvironment(FocusEnvironment& environment) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return;
    sd_bus_set_method_call_timeout(bus, kBusTimeoutMicros);
    char** values = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_strv(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                 "org.freedesktop.systemd1.Manager", "Environment", &error, &values) >= 0 &&
        values != nullptr) {
        for (char** value = values; *value != nullptr; ++value) {
            const char* equals = std::strchr(*value, '=');
            if (equals != nullptr) {
                const std::string name(*value, static_cast<std::size_t>(equals - *value));
                for (const char* wanted : kSessionVariables)
                    if (name == wanted && environment.get(name) == nullptr)
                        environment.set(name, equals + 1);
            }
            std::free(*value);
        }
        std::free(values);
    }
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
}

FocusEnvironment sessionEnvironment() {
    FocusEnvironment environment = FocusEnvironment::fromProcess();
    addServiceManagerEnvironment(environment);
    return environment;
}

struct Selection {
    std::unique_ptr<FocusBackend> backend;
    FocusTracker::Source source;
    std::string fit;
};

// Why the backend fits, and what it still waits for.
FocusTracker::Source sourceOf(const FocusBackend& backend, const std::string& fit) {
    const std::string waiting = backend.waitingFor();
    return {backend.name(), waiting.empty() ? fit : fit + "; waiting: " + waiting};
}

Selection select(const FocusEnvironment& environment, const FocusBackend::Report& report) {
    Selection selection;
    std::string refused;
    for (const FocusBackendCandidate& candidate : kCandidates) {
        const std::string fit = candidate.fits(environment);
        if (fit.empty())
            continue;
        std::unique_ptr<FocusBackend> backend = candidate.create();
        std::string why;
        if (backend->open(environment, report, why)) {
            selection.source = sourceOf(*backend, fit);
            selection.backend = std::move(backend);
            selection.fit = fit;
            return selection;
        }
        refused += (refused.empty() ? "" : "; ") + std::string(candidate.name) + ": " + why;
    }
    selection.source.backend = "none";
    selection.source.reason = refused.empty()
                                  ? "no desktop focus source in this session (none of SWAYSOCK, "
                                    "I3SOCK, HYPRLAND_INSTANCE_SIGNATURE, WAYLAND_DISPLAY, DISPLAY "
                                    "is set, and XDG_CURRENT_DESKTOP names neither GNOME nor KDE)"
                                  : refused;
    return selection;
}

std::mutex g_mutex;
FocusTracker::Status g_status;
std::function<void()> g_onChange;
std::thread g_thread;
int g_stopEvent = -1;
std::atomic<bool> g_running{false};

void report(const FocusWindow& window, const char* by) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_status.known && g_status.window == window && g_status.reportedBy == by)
            return;
        g_status.known = true;
        g_status.window = window;
        g_status.reportedBy = by;
        ++g_status.serial;
    }
    if (g_onChange)
        g_onChange();
}

// A new source is news for the readers too.
void setSource(const FocusTracker::Source& source) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_status.source.backend == source.backend && g_status.source.reason == source.reason)
            return;
        g_status.source = source;
        ++g_status.serial;
    }
    if (g_onChange)
        g_onChange();
}

// The thread's own timer runs on the monotonic clock, whatever clock the
// rest of the process is given.
uint64_t steadyMillis() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void threadMain(int listener) {
    std::unique_ptr<FocusBackend> backend;
    std::string fit;
    FocusEnvironment selectedIn;
    uint64_t nextLook = 0;
    for (;;) {
        const uint64_t now = steadyMillis();
        // A desktop that started after us exports its variables later: a
        // changed environment is looked at afresh, a running backend or not.
        if (backend != nullptr && now >= nextLook) {
            nextLook = now + FocusTracker::kRetryMillis;
            if (!(sessionEnvironment() == selectedIn)) {
                backend.reset();
                nextLook = now;
            }
        }
        if (backend == nullptr && now >= nextLook) {
            selectedIn = sessionEnvironment();
            Selection selection = select(selectedIn, [](const FocusWindow& window) {
                // The name is not known yet while open() reports.
                report(window, "backend");
            });
            backend = std::move(selection.backend);
            fit = selection.fit;
            setSource(selection.source);
            if (backend != nullptr) {
                // Reports made during open() name their backend too.
                std::lock_guard<std::mutex> lock(g_mutex);
                if (g_status.reportedBy == "backend")
                    g_status.reportedBy = backend->name();
            }
            nextLook = now + FocusTracker::kRetryMillis;
        }
        pollfd fds[3] = {{g_stopEvent, POLLIN, 0}, {listener, POLLIN, 0}, {-1, POLLIN, 0}};
        if (backend != nullptr)
            fds[2].fd = backend->descriptor();
        const int timeout = static_cast<int>(nextLook > now ? nextLook - now : 0);
        if (::poll(fds, 3, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN)
            FocusControl::serveOne(listener);
        if (backend != nullptr && fds[2].revents != 0) {
            std::string why;
            const char* name = backend->name();
            if (!backend->onReadable([name](const FocusWindow& window) { report(window, name); }, why)) {
                setSource({"none", std::string(name) + ": " + why + "; trying again shortly"});
                backend.reset();
                nextLook = steadyMillis() + FocusTracker::kRetryMillis;
            } else {
                setSource(sourceOf(*backend, fit));
            }
        }
    }
    if (listener >= 0) {
        ::close(listener);
        const std::string path = FocusControl::socketPath();
        ::unlink(path.c_str());
        // Our directory goes too, unless something else lives there.
        ::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
}

} // namespace

// ---------------------------------------------------------------------------

FocusEnvironment FocusEnvironment::fromProcess() {
    FocusEnvironment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr)
            environment.m_values[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    return environment;
}

const char* FocusEnvironment::get(const std::string& name) const {
    auto found = m_values.find(name);
    return found != m_values.end() && !found->second.empty() ? found->second.c_str() : nullptr;
}

std::string focusExecutableOf(int64_t pid) {
    if (pid <= 0)
        return {};
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FocusTracker::start(std::function<void()> onChange) {
    if (g_running.exchange(true))
        return;
    g_onChange = std::move(onChange);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_status = Status{};
        g_status.running = true;
        g_status.source = {"none", FocusTracker::kLookingReason};
    }
    g_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The socket exists once start returns: a client may come at once.
    g_thread = std::thread(threadMain, FocusControl::openListener());
}

void FocusTracker::stop() {
    if (!g_running.exchange(false))
        return;
    const uint64_t one = 1;
    if (::write(g_stopEvent, &one, sizeof one) < 0) {
        // The descriptor is ours and counts far below its limit.
    }
    if (g_thread.joinable())
        g_thread.join();
    ::close(g_stopEvent);
    g_stopEvent = -1;
    g_onChange = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_status.running = false;
}

FocusTracker::Status FocusTracker::status() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_status;
}

void FocusTracker::setExternal(const FocusWindow& window) {
    report(window, "external");
}

FocusTracker::Source FocusTracker::source() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_status.running)
            return g_status.source;
    }
    return select(sessionEnvironment(), [](const FocusWindow&) {}).source;
}
