#include "support/EmulatorProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef ZVR_EMULATOR_BINARY
#define ZVR_EMULATOR_BINARY "zvr-emulator"
#endif

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

EmulatorClient::~EmulatorClient() {
    disconnect();
}

bool EmulatorClient::connect(const std::string& socketPath, bool hello) {
    disconnect();
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        disconnect();
        return false;
    }
    if (hello && !ok("{\"op\":\"hello\",\"protocol\":1}")) {
        disconnect();
        return false;
    }
    return true;
}

void EmulatorClient::disconnect() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

std::string EmulatorClient::send(const std::string& line) {
    if (m_fd < 0)
        return "";
    std::string out = line + "\n";
    for (size_t done = 0; done < out.size();) {
        ssize_t n = ::send(m_fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            disconnect();
            return "";
        }
        done += static_cast<size_t>(n);
    }
    for (;;) {
        size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return answer;
        }
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0) { // an emulator that stopped answering
            disconnect();
            return "";
        }
        char chunk[65536];
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            disconnect();
            return "";
        }
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool EmulatorClient::request(const std::string& line, rapidjson::Document& answer) {
    std::string text = send(line);
    if (text.empty())
        return false;
    answer.Parse(text.c_str());
    return !answer.HasParseError() && answer.IsObject();
}

bool EmulatorClient::ok(const std::string& line) {
    rapidjson::Document answer;
    return request(line, answer) && answer.HasMember("ok") && answer["ok"].IsBool() && answer["ok"].GetBool();
}

EmulatorProcess::~EmulatorProcess() {
    stop();
}

bool EmulatorProcess::start(const std::vector<std::string>& attachments) {
    stop();
    char pattern[] = "/tmp/zvr-emu-XXXXXX";
    if (!::mkdtemp(pattern))
        return false;
    m_directory = pattern;
    m_socketPath = m_directory + "/emulator.sock";

    std::vector<std::string> args = {ZVR_EMULATOR_BINARY, "--socket", m_socketPath};
    for (const std::string& a : attachments) {
        args.push_back("--attach");
        args.push_back(a);
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The process is up once its socket answers a hello.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_control.connect(m_socketPath))
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    return false;
}

void EmulatorProcess::stop() {
    m_control.disconnect();
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (!m_directory.empty()) {
        ::unlink(m_socketPath.c_str());
        ::rmdir(m_directory.c_str());
        m_directory.clear();
    }
}

bool EmulatorProcess::attach(const std::string& model, const std::string& mode) {
    std::string line = "{\"op\":\"emu.attach\",\"model\":" + quoted(model);
    if (!mode.empty())
        line += ",\"mode\":" + quoted(mode);
    return m_control.ok(line + "}");
}

bool EmulatorProcess::detach(const std::string& device) {
    return m_control.ok("{\"op\":\"emu.detach\",\"device\":" + quoted(device) + "}");
}

bool EmulatorProcess::setMode(const std::string& device, const std::string& mode) {
    return m_control.ok("{\"op\":\"emu.mode\",\"device\":" + quoted(device) + ",\"mode\":" + quoted(mode) +
                        "}");
}

bool EmulatorProcess::fault(const std::string& device, const std::string& kind, const std::string& members) {
    std::string line = "{\"op\":\"emu.fault\",\"device\":" + quoted(device) + ",\"fault\":" + quoted(kind);
    if (!members.empty())
        line += "," + members;
    return m_control.ok(line + "}");
}

bool EmulatorProcess::set(const std::string& device, const std::string& stateJson) {
    return m_control.ok("{\"op\":\"emu.set\",\"device\":" + quoted(device) + ",\"state\":" + stateJson + "}");
}

bool EmulatorProcess::member(const std::string& line, const char* name, rapidjson::Document& out) {
    rapidjson::Document answer;
    if (!m_control.request(line, answer) || !answer.HasMember("ok") || !answer["ok"].IsTrue() ||
        !answer.HasMember(name))
        return false;
    out.CopyFrom(answer[name], out.GetAllocator());
    return true;
}

bool EmulatorProcess::state(const std::string& device, rapidjson::Document& state) {
    return member("{\"op\":\"emu.state\",\"device\":" + quoted(device) + "}", "state", state);
}

bool EmulatorProcess::log(const std::string& device, rapidjson::Document& requests, bool clear) {
    return member("{\"op\":\"emu.log\",\"device\":" + quoted(device) +
                      ",\"clear\":" + (clear ? "true" : "false") + "}",
                  "requests", requests);
}

bool EmulatorProcess::freezeClock(bool frozen) {
    return m_control.ok(std::string("{\"op\":\"emu.clock\",\"frozen\":") + (frozen ? "true" : "false") + "}");
}

bool EmulatorProcess::advance(unsigned milliseconds) {
    return m_control.ok("{\"op\":\"emu.advance\",\"ms\":" + std::to_string(milliseconds) + "}");
}
