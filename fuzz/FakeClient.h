#pragma once

#include "server/WebSocketProtocolV0.h"
#include "server/ZelvarServer.h"

#include <libwebsockets.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A WebSocket client without a network: the few libwebsockets calls the
// client registry makes are answered here, and every frame the server writes
// is kept so that the target can judge it. These definitions take the place
// of the library's for the whole program; nothing else may use the library.
namespace fakeclient {
inline std::vector<std::string> g_frames;
inline int g_client;
inline lws* wsi() {
    return reinterpret_cast<lws*>(&g_client);
}
// The server the client talks to; it never runs its loop.
inline ZelvarServer& server() {
    static ZelvarServer instance;
    return instance;
}
} // namespace fakeclient

extern "C" {
int lws_write(lws*, unsigned char* buf, size_t len, lws_write_protocol) {
    fakeclient::g_frames.emplace_back(reinterpret_cast<const char*>(buf), len);
    return static_cast<int>(len);
}
int lws_callback_on_writable(lws*) {
    return 1;
}
int lws_rx_flow_control(lws*, int) {
    return 0;
}
void lws_set_timeout(lws*, pending_timeout, int) {}
}

namespace fakeclient {

inline void connect() {
    server().clients().add(wsi());
}

// Takes every queued frame; each must be one JSON object with a "type".
inline void drainAndCheck() {
    g_frames.clear();
    while (server().clients().hasPendingMessages()) {
        if (server().clients().dispatchPendingMessages(wsi()) != 0)
            std::abort(); // one request's answers overflowed the client's queue
    }
    for (const std::string& frame : g_frames) {
        rapidjson::Document document;
        document.Parse(frame.data(), frame.size());
        if (document.HasParseError() || !document.IsObject() || !document.HasMember("type")) {
            std::fprintf(stderr, "not a message: %s\n", frame.c_str());
            std::abort();
        }
    }
    g_frames.clear();
}

} // namespace fakeclient
