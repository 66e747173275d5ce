#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <libwebsockets.h>

// The connected WebSocket clients, each with its queue of outgoing text.
// Posting is safe from any thread; everything that touches a connection runs
// on the server loop thread.
class WebSocketManager {
public:
    // A client whose queue would grow past this is too slow to serve: it is
    // disconnected rather than allowed to grow the server.
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
    // A client whose own queue passes this is not read from until the queue
    // is down to kResumeReadingBytes: requests come in far faster than one
    // frame per writable callback goes out, and a client pipelining requests
    // must not push its own queue over the bound.
    static constexpr std::size_t kPauseReadingBytes = 1u << 20;
    static constexpr std::size_t kResumeReadingBytes = 256u << 10;
    // Longest request assembled from its fragments.
    static constexpr std::size_t kMaxMessageBytes = 1u << 20;
    // Requests handled for one client in one pass of the loop; the rest wait
    // in its socket (or in libwebsockets' buffer) for the next pass, so that
    // a client pipelining hundreds of slow requests cannot lock the others out.
    static constexpr unsigned kMaxRequestsPerPass = 4;

    struct Client {
        explicit Client(lws* connection) : wsi(connection) {}

        lws* wsi; // not owned
        // Shared: one broadcast message is held once, however many clients wait for it.
        std::deque<std::shared_ptr<const std::string>> queue;
        std::size_t queuedBytes = 0;
        bool overflowed = false;
        bool closeRequested = false;
        bool readingPaused = false; // its queue is too long
        unsigned requestsThisPass = 0;
        bool pausedForPass = false; // it had its share of this pass
        std::string incoming;       // fragments of the request being received
    };

    enum class Received { Incomplete, Complete, TooBig, NoClient };

    WebSocketManager() = default;
    WebSocketManager(const WebSocketManager&) = delete;
    WebSocketManager& operator=(const WebSocketManager&) = delete;

    bool add(lws* wsi);
    void remove(lws* wsi);
    std::size_t clientCount() const;
    // Holds the registry's lock across the calls: `function` must not call
    // back into the manager.
    void forEachClient(const std::function<void(const char* hostName, const char* address)>& function) const;

    void postMessage(const std::string& message);
    bool hasPendingMessages() const;

    // Loop thread: asks for a writable callback on every client with queued
    // messages and closes the clients that overflowed.
    void requestWritable();
    // Writes the oldest queued message of that client as one text frame.
    // Returns -1 when the connection is to be closed.
    int dispatchPendingMessages(lws* wsi);

    // Appends one received piece; on Complete, `message` holds the whole
    // request and the client's buffer is empty again.
    Received receive(lws* wsi, const char* data, std::size_t length, bool isFinal, std::string& message);

    // After a request was handled: stops reading from a client that is far
    // behind, or that had its share of requests in this pass.
    void throttle(lws* wsi);
    // Loop thread, once a pass: reads again from the clients that had their
    // share, and closes those among them whose peer has gone, so that the
    // requests they left behind are dropped rather than run for no one.
    void beginPass();

    // While the server stops: each client gets what waits in its queue, then
    // a close frame with 1001 and kClosingReason, and nothing it sends is
    // read any more. Loop thread; false again for a server started later.
    void setClosing(bool closing);
    static constexpr const char* kClosingReason = "server shutting down";

    int defaultCallback(lws* wsi, lws_callback_reasons reason);

private:
    mutable std::mutex m_mutex;
    bool m_closing = false;
    std::map<lws*, std::unique_ptr<Client>> m_clients;
};
