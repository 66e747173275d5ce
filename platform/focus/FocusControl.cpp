#include "focus/FocusControl.h"

#include "json/JsonText.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A client has this long to send its line; the tracker's thread waits for
// nobody longer.
constexpr int kClientWaitMillis = 200;
constexpr int kRequestWaitMillis = 2000;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Our own directory of mode 0700: not a link, not someone else's.
bool privateDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(dir.c_str(), 0700) == 0;
}

std::string errorJson(const char* message) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("error");
    writer.String(message);
    writer.EndObject();
    return buffer.GetString();
}

const char* stringMember(const rapidjson::Value& object, const char* name) {
    auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? member->value.GetString() : nullptr;
}

// Reads up to the first line end within the wait; false on timeout or a
// line past the bound.
bool readLine(int fd, int waitMillis, std::string& line) {
    line.clear();
    char chunk[4096];
    for (;;) {
        pollfd one{fd, POLLIN, 0};
        if (::poll(&one, 1, waitMillis) <= 0)
            return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return !line.empty();
        line.append(chunk, static_cast<std::size_t>(n));
        const std::size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            return true;
        }
        if (line.size() > FocusControl::kMaxLineBytes)
            return false;
    }
}

void sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

std::string FocusControl::socketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return {};
    return std::string(runtime) + "/zvr/focus.sock";
}

const char* FocusControl::windowProblem(std::string_view appId, std::string_view title) {
    if (appId.empty())
        return "an application id cannot be empty";
    if (appId.size() > kMaxAppIdBytes)
        return "an application id has at most 256 bytes";
    if (title.size() > kMaxTitleBytes)
        return "a window title has at most 1024 bytes";
    if (!JsonText::isValidUtf8(appId) || !JsonText::isValidUtf8(title))
        return "an application id and a title must be UTF-8 text";
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::any_of(appId.begin(), appId.end(), control) || std::any_of(title.begin(), title.end(), control))
        return "an application id and a title cannot hold control characters";
    return nullptr;
}

std::string FocusControl::statusJson(const FocusTracker::Status& status) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const std::string appId = JsonText::toValidUtf8(status.window.appId);
    const std::string title = JsonText::toValidUtf8(status.window.title);
    const std::string executable = JsonText::toValidUtf8(status.window.executable);
    writer.StartObject();
    writer.Key("backend");
    writer.String(status.source.backend.c_str());
    writer.Key("reason");
    writer.String(JsonText::toValidUtf8(status.source.reason).c_str());
    writer.Key("known");
    writer.Bool(status.known);
    writer.Key("appId");
    writer.String(appId.c_str());
    writer.Key("title");
    writer.String(title.c_str());
    writer.Key("pid");
    writer.Int64(status.window.pid);
    writer.Key("executable");
    writer.String(executable.c_str());
    writer.Key("xwayland");
    writer.Bool(status.window.xwayland);
    writer.Key("reportedBy");
    writer.String(status.reportedBy.c_str());
    writer.EndObject();
    return buffer.GetString();
}

std::string FocusControl::answer(const std::string& line) {
    rapidjson::Document request;
    request.Parse(line.data(), line.size());
    if (request.HasParseError() || !request.IsObject())
        return errorJson("a request is one JSON object");
    const char* type = stringMember(request, "type");
    if (type == nullptr)
        return errorJson("a request needs a string member \"type\"");
    if (std::strcmp(type, "set") == 0) {
        const char* appId = stringMember(request, "appId");
        const char* title = stringMember(request, "title");
        auto appIdMember = request.FindMember("appId");
        auto titleMember = request.FindMember("title");
        if (appId == nullptr)
            return errorJson("set needs a string member \"appId\"");
        const std::string_view appIdText(appId, appIdMember->value.GetStringLength());
        const std::string_view titleText = title != nullptr
                                               ? std::string_view(title, titleMember->value.GetStringLength())
                                               : std::string_view();
        if (const char* problem = windowProblem(appIdText, titleText))
            return errorJson(problem);
        FocusWindow window;
        window.appId = appIdText;
        window.title = titleText;
        FocusTracker::setExternal(window);
    } else if (std::strcmp(type, "status") != 0) {
        return errorJson("unknown request type");
    }
    return statusJson(FocusTracker::status());
}

int FocusControl::openListener() {
    const std::string path = socketPath();
    sockaddr_un address{};
    if (!fillAddress(path, address) || !privateDirectory(path.substr(0, path.rfind('/'))))
        return -1;
    // A socket that answers belongs to another server of this user: leave it.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const bool taken = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (taken)
            return -1;
    }
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return -1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 8) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

void FocusControl::serveOne(int listener) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // The directory already keeps others out; the peer's credentials say so
    // again for a socket that was handed on.
    ucred peer{};
    socklen_t size = sizeof peer;
    std::string line;
    const bool ours =
        ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    // Another user is told no, so that its console says why instead of
    // waiting for an answer that never comes.
    if (readLine(client, kClientWaitMillis, line))
        sendAll(client,
                (ours ? answer(line) : errorJson("refused: this zvr server belongs to another user")) + "\n");
    ::close(client);
}

bool FocusControl::request(const std::string& line, std::string& answerText, std::string& error) {
    const std::string path = socketPath();
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        error = "XDG_RUNTIME_DIR is not set, so no server can be reached";
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "no zvr server is running for this user (" + path + ")";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    sendAll(fd, line + "\n");
    const bool answered = readLine(fd, kRequestWaitMillis, answerText);
    ::close(fd);
    if (!answered)
        error = "the zvr server did not answer";
    return answered;
}
