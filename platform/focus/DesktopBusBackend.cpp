#include "focus/DesktopBusBackend.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The desktop answers at once or not at all; the tracker's thread waits no longer.
constexpr uint64_t kCallTimeoutMicros = 500 * 1000;
constexpr std::size_t kMaxTextBytes = 4096;

// GNOME Shell's extension states (its ExtensionState enumeration).
constexpr double kExtensionEnabled = 1;
constexpr double kExtensionDisabled = 2;
constexpr double kExtensionInitialized = 6;

constexpr const char* kScript = R"js(// Reports every window activation to zvr over the session bus.
function report(window) {
    var appId = "", title = "", pid = "0";
    if (window) {
        appId = String(window.desktopFileName || window.resourceClass || "");
        title = String(window.caption || "");
        pid = String(window.pid || 0);
    }
    callDBus("org.zvr.Focus1", "/org/zvr/Focus1", "org.zvr.Focus1", "WindowActivated", appId, title, pid);
}
if (workspace.windowActivated)
    workspace.windowActivated.connect(report);
else
    workspace.clientActivated.connect(report);
report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
)js";

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("WindowActivated", "sss", "", DesktopBusBackend::onWindowActivated,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string errorText(const sd_bus_error& error, int result) {
    if (error.message != nullptr)
        return error.message;
    return std::strerror(-result);
}

} // namespace

const char* DesktopBusBackend::kwinScript() {
    return kScript;
}

DesktopBusBackend::~DesktopBusBackend() {
    sd_bus_slot_unref(m_slot);
    sd_bus_flush_close_unref(m_bus);
}

int DesktopBusBackend::descriptor() const {
    return m_bus != nullptr ? sd_bus_get_fd(m_bus) : -1;
}

int DesktopBusBackend::onWindowActivated(sd_bus_message* message, void* userData, sd_bus_error*) {
    auto* self = static_cast<DesktopBusBackend*>(userData);
    // The session bus is the user's own; a caller of another user is not
    // believed all the same.
    sd_bus_creds* creds = nullptr;
    uid_t uid = 0;
    const bool ours = sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                      sd_bus_creds_get_euid(creds, &uid) >= 0 && uid == ::geteuid();
    sd_bus_creds_unref(creds);
    const char* appId = nullptr;
    const char* title = nullptr;
    const char* pidText = nullptr;
    if (!ours || sd_bus_message_read(message, "sss", &appId, &title, &pidText) < 0)
        return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_INVALID_ARGS, "not accepted");
    FocusWindow window;
    window.appId.assign(appId, strnlen(appId, kMaxTextBytes));
    window.title.assign(title, strnlen(title, kMaxTextBytes));
    char* end = nullptr;
    const long long pid = std::strtoll(pidText, &end, 10);
    if (end != pidText && *end == '\0' && pid > 0)
        window.pid = pid;
    window.executable = focusExecutableOf(window.pid);
    self->m_waiting.clear();
    if (self->m_report != nullptr)
        (*self->m_report)(window);
    return sd_bus_reply_method_return(message, "");
}

void DesktopBusBackend::checkExtension() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int result = sd_bus_call_method(m_bus, "org.gnome.Shell.Extensions", "/org/gnome/Shell/Extensions",
                                          "org.gnome.Shell.Extensions", "GetExtensionInfo", &error, &reply,
                                          "s", kExtensionUuid);
    double state = -1;
    if (result >= 0 && sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(reply, "s", &key) >= 0 && std::strcmp(key, "state") == 0 &&
                sd_bus_message_enter_container(reply, 'v', "d") > 0) {
                sd_bus_message_read(reply, "d", &state);
                sd_bus_message_exit_container(reply);
            } else {
                sd_bus_message_skip(reply, "v");
            }
            sd_bus_message_exit_container(reply);
        }
    }
    sd_bus_message_unref(reply);
    const std::string uuid = kExtensionUuid;
    if (result < 0) {
        m_waiting = "GNOME Shell does not answer on the session bus (" + errorText(error, result) + ")";
    } else if (state == kExtensionEnabled) {
        m_waiting = "the GNOME Shell extension " + uuid + " has not reported yet";
    } else if (state == kExtensionDisabled || state == kExtensionInitialized) {
        m_waiting = "the GNOME Shell extension " + uuid +
                    " is installed but not enabled (gnome-extensions enable " + uuid + ")";
    } else if (state >= 0) {
        m_waiting = "the GNOME Shell extension " + uuid + " failed in GNOME Shell (gnome-extensions info " +
                    uuid + ")";
    } else {
        const char* home = std::getenv("HOME");
        const bool installed =
            isDirectory("/usr/share/gnome-shell/extensions/" + uuid) ||
            (home != nullptr &&
             isDirectory(std::string(home) + "/.local/share/gnome-shell/extensions/" + uuid));
        m_waiting = installed ? "the GNOME Shell extension " + uuid +
                                    " is installed; GNOME Shell sees it after a new login"
                              : "the GNOME Shell extension " + uuid + " is not installed";
    }
    sd_bus_error_free(&error);
}

bool DesktopBusBackend::loadKwinScript(std::string& why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        why = "XDG_RUNTIME_DIR is not set: no place for the KWin script";
        return false;
    }
    // Our private directory, as the control socket's.
    const std::string dir = std::string(runtime) + "/zvr";
    struct stat info {};
    if ((::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(dir.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        why = "could not make " + dir;
        return false;
    }
    const std::string path = dir + "/kwin-focus.js";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::string_view script(kScript);
    const bool written =
        fd >= 0 && ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        why = "could not write " + path;
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A script of an earlier server is replaced.
    sd_bus_call_method(m_bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", &error,
                       nullptr, "s", kKwinPluginName);
    sd_bus_error_free(&error);
    int result = sd_bus_call_method(m_bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                    "loadScript", &error, &reply, "ss", path.c_str(), kKwinPluginName);
    int32_t id = -1;
    if (result >= 0)
        result = sd_bus_message_read(reply, "i", &id);
    sd_bus_message_unref(reply);
    if (result < 0 || id < 0) {
        why = "KWin did not load the script (" + (result < 0 ? errorText(error, result) : "it refused it") +
              ")";
        sd_bus_error_free(&error);
        return false;
    }
    result = sd_bus_call_method(m_bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start",
                                &error, nullptr, "");
    if (result < 0) {
        why = "KWin did not start the script (" + errorText(error, result) + ")";
        sd_bus_error_free(&error);
        return false;
    }
    sd_bus_error_free(&error);
    return true;
}

bool DesktopBusBackend::open(const FocusEnvironment&, const Report& report, std::string& why) {
    int result = sd_bus_open_user(&m_bus);
    if (result < 0) {
        why = std::string("no session bus: ") + std::strerror(-result);
        return false;
    }
    sd_bus_set_method_call_timeout(m_bus, kCallTimeoutMicros);
    result = sd_bus_add_object_vtable(m_bus, &m_slot, kObjectPath, kInterface, kVtable, this);
    if (result >= 0)
        result = sd_bus_request_name(m_bus, kBusName, 0);
    if (result < 0) {
        why = result == -EEXIST ? std::string("another program holds ") + kBusName + " on the session bus"
                                : std::string("could not take ") + kBusName + ": " + std::strerror(-result);
        return false;
    }
    m_report = &report;
    if (m_desktop == Desktop::Gnome) {
        checkExtension();
    } else if (std::string reason; !loadKwinScript(reason)) {
        m_waiting = reason;
    } else {
        m_waiting = "the KWin script has not reported yet";
    }
    // The script's first call may already wait.
    std::string lost;
    const bool alive = onReadable(report, lost);
    m_report = nullptr;
    if (!alive)
        why = lost;
    return alive;
}

bool DesktopBusBackend::onReadable(const Report& report, std::string& why) {
    m_report = &report;
    int result = 0;
    while ((result = sd_bus_process(m_bus, nullptr)) > 0) {
    }
    m_report = nullptr;
    if (result < 0) {
        why = std::string("the session bus connection ended: ") + std::strerror(-result);
        return false;
    }
    return true;
}
