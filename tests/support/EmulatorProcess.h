#pragma once

#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <sys/types.h>

// One connection to a zvr-emulator socket: hello, then request lines.
class EmulatorClient {
public:
    EmulatorClient() = default;
    ~EmulatorClient();
    EmulatorClient(const EmulatorClient&) = delete;
    EmulatorClient& operator=(const EmulatorClient&) = delete;

    // Connects and, unless told otherwise, says hello.
    bool connect(const std::string& socketPath, bool hello = true);
    void disconnect();
    bool connected() const { return m_fd >= 0; }

    // Sends one line, returns the answer line ("" when the connection broke).
    std::string send(const std::string& line);
    // Sends one line and parses the answer; false when there is none.
    bool request(const std::string& line, rapidjson::Document& answer);
    // The answer's "ok".
    bool ok(const std::string& line);

private:
    int m_fd = -1;
    std::string m_buffer;
};

// A zvr-emulator process on a private socket in a temporary directory, with
// the control operations tests need. The binary is ZVR_EMULATOR_BINARY.
class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts the emulator with "--attach" for each entry (MODEL[:MODE]) and
    // waits until it answers a hello.
    bool start(const std::vector<std::string>& attachments = {});
    // SIGTERM and wait; removes the temporary directory.
    void stop();
    bool running() const { return m_pid > 0; }

    // What ZVR_EMULATOR must hold for zvr to use this emulator.
    const std::string& socketPath() const { return m_socketPath; }

    // Control operations over the process's own connection.
    bool attach(const std::string& model, const std::string& mode = "");
    bool detach(const std::string& device);
    bool setMode(const std::string& device, const std::string& mode);
    // Extra members as JSON text without braces, e.g. "\"command\":16,\"count\":2".
    bool fault(const std::string& device, const std::string& kind, const std::string& members = "");
    bool clearFaults(const std::string& device) { return fault(device, "clear"); }
    // stateJson: a JSON object of the members to set.
    bool set(const std::string& device, const std::string& stateJson);
    // The device's "state" object.
    bool state(const std::string& device, rapidjson::Document& state);
    // The request log ("requests" array); clear empties it afterwards.
    bool log(const std::string& device, rapidjson::Document& requests, bool clear = false);
    bool freezeClock(bool frozen = true);
    bool advance(unsigned milliseconds);

    // Any request on the control connection.
    std::string send(const std::string& line) { return m_control.send(line); }
    bool request(const std::string& line, rapidjson::Document& answer) {
        return m_control.request(line, answer);
    }

private:
    bool member(const std::string& line, const char* name, rapidjson::Document& out);

    pid_t m_pid = -1;
    std::string m_directory;
    std::string m_socketPath;
    EmulatorClient m_control;
};
