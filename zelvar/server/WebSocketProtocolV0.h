#pragma once

#include "server/RequestSequencer.h"

#include <libwebsockets.h>

#include <cstddef>

class ZelvarServer;

// The "zelvar-beta" sub-protocol: reads requests, parses them and hands each
// to the handler of its type. Every message goes to every connected client
// of the server; there are no per-client replies.
class WebSocketProtocolV0 {
public:
    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);

    // One request: exactly `length` bytes of text, not NUL-terminated.
    static void parseMessage(ZelvarServer& server, lws* wsi, const char* text, std::size_t length);
};

namespace ProtocolV0 {

// Handles one request now, whether or not its client waits for a reply.
void handleRequest(ZelvarServer& server, lws* wsi, const char* text, std::size_t length);
// The client's later requests wait until this one's reply is out; then those
// kept meanwhile are handled in order, up to the next one that waits.
void resume(ZelvarServer& server, lws* wsi, RequestSequencer::Ticket ticket);

} // namespace ProtocolV0
