#include "focus/SwayIpcBackend.h"

#include <rapidjson/document.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

uint32_t readHost32(const char* p) {
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void writeHost32(char* p, uint32_t value) {
    std::memcpy(p, &value, sizeof value);
}

const char* stringMember(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString() : nullptr;
}

void fillWindow(const rapidjson::Value& container, FocusWindow& window) {
    window = FocusWindow{};
    const char* shell = stringMember(container, "shell");
    window.xwayland = shell != nullptr && std::strcmp(shell, "xwayland") == 0;
    if (const char* appId = stringMember(container, "app_id"))
        window.appId = appId;
    // X windows (i3's, and XWayland's under sway) carry their WM_CLASS.
    auto properties = container.FindMember("window_properties");
    if (window.appId.empty() && properties != container.MemberEnd()) {
        if (const char* windowClass = stringMember(properties->value, "class"))
            window.appId = windowClass;
    }
    if (const char* title = stringMember(container, "name"))
        window.title = title;
    auto pid = container.FindMember("pid");
    if (pid != container.MemberEnd() && pid->value.IsInt64() && pid->value.GetInt64() > 0)
        window.pid = pid->value.GetInt64();
    window.executable = focusExecutableOf(window.pid);
}

bool isWindow(const rapidjson::Value& node) {
    return stringMember(node, "app_id") != nullptr || node.HasMember("window_properties");
}

// The focused window of a tree, depth first; the nesting is bounded so that
// a hostile tree cannot exhaust the stack.
const rapidjson::Value* focusedIn(const rapidjson::Value& node, int depth) {
    if (!node.IsObject() || depth > 64)
        return nullptr;
    auto focused = node.FindMember("focused");
    if (focused != node.MemberEnd() && focused->value.IsBool() && focused->value.GetBool() && isWindow(node))
        return &node;
    for (const char* list : {"nodes", "floating_nodes"}) {
        auto children = node.FindMember(list);
        if (children == node.MemberEnd() || !children->value.IsArray())
            continue;
        for (const rapidjson::Value& child : children->value.GetArray())
            if (const rapidjson::Value* found = focusedIn(child, depth + 1))
                return found;
    }
    return nullptr;
}

bool handle(uint32_t type, std::string_view payload, const FocusBackend::Report& report) {
    rapidjson::Document document;
    document.Parse(payload.data(), payload.size());
    if (document.HasParseError() || !document.IsObject())
        return type == SwayIpcBackend::kSubscribe || type == SwayIpcBackend::kGetTree ? false : true;
    FocusWindow window;
    if (type == SwayIpcBackend::kGetTree) {
        if (const rapidjson::Value* focused = focusedIn(document, 0)) {
            fillWindow(*focused, window);
            report(window);
        } else {
            report(FocusWindow{});
        }
        return true;
    }
    if (type != SwayIpcBackend::kWindowEvent)
        return true;
    const char* change = stringMember(document, "change");
    auto container = document.FindMember("container");
    if (change == nullptr || container == document.MemberEnd() || !container->value.IsObject())
        return true;
    auto focused = container->value.FindMember("focused");
    const bool isFocused =
        focused != container->value.MemberEnd() && focused->value.IsBool() && focused->value.GetBool();
    // A focus event, or a new title of the focused window.
    if (std::strcmp(change, "focus") == 0 || (std::strcmp(change, "title") == 0 && isFocused)) {
        fillWindow(container->value, window);
        report(window);
    }
    return true;
}

} // namespace

SwayIpcBackend::~SwayIpcBackend() {
    if (m_socket >= 0)
        ::close(m_socket);
}

std::string SwayIpcBackend::frame(uint32_t type, std::string_view payload) {
    std::string message(kHeaderSize, '\0');
    std::memcpy(message.data(), kMagic.data(), kMagic.size());
    writeHost32(message.data() + kLengthOffset, static_cast<uint32_t>(payload.size()));
    writeHost32(message.data() + kTypeOffset, type);
    message.append(payload);
    return message;
}

bool SwayIpcBackend::send(uint32_t type, std::string_view payload, std::string& why) {
    const std::string message = frame(type, payload);
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(m_socket, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = std::string("could not write to the IPC socket: ") + std::strerror(errno);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool SwayIpcBackend::open(const FocusEnvironment& environment, const Report&, std::string& why) {
    const char* path = environment.get(m_variable);
    if (path == nullptr) {
        why = std::string(m_variable) + " is not set";
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        why = std::string(m_variable) + " names a path too long for a socket";
        return false;
    }
    std::strcpy(address.sun_path, path);
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0 || ::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = std::string("could not connect to ") + m_variable + " (" + path + "): " + std::strerror(errno);
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        return false;
    }
    // Subscribed first, so that no focus change falls between the tree and
    // the events; the tree's answer reports the window focused now.
    if (!send(kSubscribe, "[\"window\"]", why) || !send(kGetTree, "", why)) {
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    return true;
}

bool SwayIpcBackend::consume(std::string& buffer, const Report& report, std::string& why) {
    std::size_t at = 0;
    while (buffer.size() - at >= kHeaderSize) {
        const char* header = buffer.data() + at;
        if (std::memcmp(header, kMagic.data(), kMagic.size()) != 0) {
            why = "the IPC socket sent a message without the i3-ipc header";
            return false;
        }
        const uint32_t length = readHost32(header + kLengthOffset);
        const uint32_t type = readHost32(header + kTypeOffset);
        if (length > kMaxPayload) {
            why = "the IPC socket sent a message of " + std::to_string(length) + " bytes";
            return false;
        }
        if (buffer.size() - at - kHeaderSize < length)
            break;
        if (!handle(type, std::string_view(header + kHeaderSize, length), report)) {
            why = "the IPC socket sent an answer that is not a JSON object";
            return false;
        }
        at += kHeaderSize + length;
    }
    buffer.erase(0, at);
    return true;
}

bool SwayIpcBackend::onReadable(const Report& report, std::string& why) {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            m_buffer.append(chunk, static_cast<std::size_t>(n));
            if (!consume(m_buffer, report, why))
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        why = n == 0 ? std::string("the compositor closed its IPC socket")
                     : std::string("reading the IPC socket failed: ") + std::strerror(errno);
        return false;
    }
}
