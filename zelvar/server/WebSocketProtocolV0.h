#pragma once

#include "server/RequestSequencer.h"
#include "server/WebSocketManager.h"

#include <cstddef>
#include <string>

class KeyboardWorker;

// The "zelvar-beta" sub-protocol: reads requests, parses them and hands each
// to the handler of its type. Every message goes to every connected client
// through m_manager; there are no per-client replies.
class WebSocketProtocolV0 {
public:
    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);

    // One request: exactly `length` bytes of text, not NUL-terminated.
    static void parseMessage(lws* wsi, const char* text, std::size_t length);
    // The worker that serves the keyboard while the server loop runs; null
    // otherwise, and keyboard requests then run where they are handled.
    static void setKeyboardWorker(KeyboardWorker* worker);

    static WebSocketManager m_manager;
};

namespace ProtocolV0 {

// Handles one request now, whether or not its client waits for a reply.
void handleRequest(lws* wsi, const char* text, std::size_t length);
// The client's later requests wait until this one's reply is out; then those
// kept meanwhile are handled in order, up to the next one that waits.
void resume(lws* wsi, RequestSequencer::Ticket ticket);
KeyboardWorker* keyboardWorker();
RequestSequencer& sequencer();

} // namespace ProtocolV0
