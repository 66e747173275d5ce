#include "focus/HyprlandBackend.h"

#include <rapidjson/document.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::string_view kActiveWindow = "activewindow>>";
// The request socket answers at once; the tracker's thread waits no longer.
constexpr int kRequestWaitMillis = 200;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool isSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

HyprlandBackend::~HyprlandBackend() {
    if (m_events >= 0)
        ::close(m_events);
}

std::string HyprlandBackend::instanceDirectory(const FocusEnvironment& environment, std::string& why) {
    const char* signature = environment.get("HYPRLAND_INSTANCE_SIGNATURE");
    if (signature == nullptr) {
        why = "HYPRLAND_INSTANCE_SIGNATURE is not set";
        return {};
    }
    // A name inside the directory, never a path.
    const std::string_view name(signature);
    if (name.find('/') != std::string_view::npos || name == "." || name == "..") {
        why = "HYPRLAND_INSTANCE_SIGNATURE is not a plain name";
        return {};
    }
    std::string places[2];
    if (const char* runtime = environment.get("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        places[0] = std::string(runtime) + "/hypr/" + signature;
    places[1] = std::string("/tmp/hypr/") + signature;
    for (const std::string& place : places)
        if (!place.empty() && isSocket(place + "/.socket2.sock"))
            return place;
    why = "no Hyprland event socket for instance " + std::string(signature);
    return {};
}

bool HyprlandBackend::parseEvent(const std::string& line, FocusWindow& window) {
    if (line.compare(0, kActiveWindow.size(), kActiveWindow) != 0)
        return false;
    // The class holds no comma; the title may.
    const std::string data = line.substr(kActiveWindow.size());
    const std::size_t comma = data.find(',');
    window = FocusWindow{};
    window.appId = data.substr(0, comma);
    if (comma != std::string::npos)
        window.title = data.substr(comma + 1);
    return true;
}

bool HyprlandBackend::parseActiveWindow(const std::string& json, FocusWindow& window) {
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject())
        return false;
    auto text = [&](const char* name) {
        auto member = document.FindMember(name);
        return member != document.MemberEnd() && member->value.IsString()
                   ? std::string(member->value.GetString(), member->value.GetStringLength())
                   : std::string();
    };
    window = FocusWindow{};
    window.appId = text("class");
    window.title = text("title");
    auto pid = document.FindMember("pid");
    if (pid != document.MemberEnd() && pid->value.IsInt64() && pid->value.GetInt64() > 0)
        window.pid = pid->value.GetInt64();
    auto xwayland = document.FindMember("xwayland");
    window.xwayland =
        xwayland != document.MemberEnd() && xwayland->value.IsBool() && xwayland->value.GetBool();
    window.executable = focusExecutableOf(window.pid);
    return true;
}

bool HyprlandBackend::askActiveWindow(FocusWindow& window) const {
    const int fd = connectTo(m_directory + "/.socket.sock");
    if (fd < 0)
        return false;
    constexpr std::string_view kRequest = "j/activewindow";
    std::string answer;
    bool ok =
        ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size());
    while (ok) {
        pollfd one{fd, POLLIN, 0};
        if (::poll(&one, 1, kRequestWaitMillis) <= 0) {
            ok = false;
            break;
        }
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(chunk, static_cast<std::size_t>(n));
        if (answer.size() > kMaxAnswerBytes)
            ok = false;
    }
    ::close(fd);
    return ok && parseActiveWindow(answer, window);
}

bool HyprlandBackend::open(const FocusEnvironment& environment, const Report& report, std::string& why) {
    m_directory = instanceDirectory(environment, why);
    if (m_directory.empty())
        return false;
    m_events = connectTo(m_directory + "/.socket2.sock");
    if (m_events < 0) {
        why = "could not connect to " + m_directory + "/.socket2.sock: " + std::strerror(errno);
        return false;
    }
    FocusWindow window;
    if (askActiveWindow(window))
        report(window);
    return true;
}

bool HyprlandBackend::onReadable(const Report& report, std::string& why) {
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::recv(m_events, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            why = n == 0 ? "Hyprland closed its event socket"
                         : std::string("reading the event socket failed: ") + std::strerror(errno);
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        if (m_buffer.size() > kMaxLineBytes && m_buffer.find('\n') == std::string::npos) {
            why = "the event socket sent a line of more than 64 KiB";
            return false;
        }
    }
    // Only the last focus change of a burst matters; its details come from
    // the request socket, the event line's own when that does not answer.
    bool changed = false;
    FocusWindow latest;
    std::size_t start = 0;
    for (std::size_t end; (end = m_buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        FocusWindow window;
        if (parseEvent(m_buffer.substr(start, end - start), window)) {
            latest = window;
            changed = true;
        }
    }
    m_buffer.erase(0, start);
    if (changed) {
        FocusWindow asked;
        if (!latest.appId.empty() && askActiveWindow(asked) && asked.appId == latest.appId)
            latest = asked;
        report(latest);
    }
    return true;
}
