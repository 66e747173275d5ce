#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

struct lws;

// Keeps each client's replies in the order of its requests while one of its
// requests waits for a device's worker: what that client sends meanwhile
// waits behind it, and other clients go on being served. Loop thread only.
class RequestSequencer {
public:
    // A client that piles up more than this behind a busy device is not read
    // from until its requests are handled.
    static constexpr std::size_t kMaxDeferredBytes = 1u << 20;

    using Ticket = uint64_t;

    bool isHeld(lws* wsi) const;
    Ticket hold(lws* wsi);
    // Keeps a request for later; true when the client is now to be paused.
    bool defer(lws* wsi, std::string request);
    // Ends the hold of `ticket`; false when it is gone (the client closed).
    bool release(lws* wsi, Ticket ticket);
    // The oldest request kept for a client that is not held.
    bool next(lws* wsi, std::string& request);
    // True once, when a client paused by defer() has nothing kept any more.
    bool takeResume(lws* wsi);
    void forget(lws* wsi);

private:
    struct Client {
        Ticket held = 0;
        std::deque<std::string> deferred;
        std::size_t deferredBytes = 0;
        bool paused = false;
    };
    std::map<lws*, Client> m_clients;
    Ticket m_lastTicket = 0;
};
