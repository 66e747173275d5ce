#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

// The console's way to a zvr server on this machine that holds the devices:
// one WebSocket connection on loopback with the sub-protocol "zelvar-beta",
// one request, the first message of the awaited type.
class ServerClient {
public:
    static constexpr int kTimeoutMillis = 5000;

    // Sends `request` (a JSON object) to 127.0.0.1:`port` with an "id" of
    // its own and fills `answer` with the first reply to it whose "type" is
    // `answerType`. Every client sees every message: only replies carrying
    // the id count. False, with `problem`, when no such reply came in time
    // or the server answered with an "error" first (`problem` is then its
    // message, and `refused` is set).
    static bool exchange(int port, const std::string& request, const char* answerType,
                         rapidjson::Document& answer, std::string& problem, bool* refused = nullptr);

    // The ports of the zvr servers of this machine that see the devices this
    // process sees: started with the same ZVR_EMULATOR, or both without.
    static std::vector<int> localServers();
};
