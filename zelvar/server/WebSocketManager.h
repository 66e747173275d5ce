#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <libwebsockets.h>

#include "server/LiveBudget.h"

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
    // What the kernel may hold of a client's messages. What waits in our
    // queues can still be overtaken by a reply or replaced by a newer
    // reading; what waits in the kernel cannot, so a client that reads
    // slowly would get stale readings ahead of its replies.
    static constexpr int kSendBufferBytes = 8 << 10;
    // Raw heart-rate samples kept for a client per device, about a second's
    // worth; older ones are dropped and counted on the next one it gets.
    static constexpr std::size_t kMaxQueuedRawSamples = 25;

    // A client that keeps up gets every message in the order posted. Once it
    // falls behind, a newer live message replaces the one of its kind and
    // device it has not taken yet, and its replies and device messages go
    // before its live ones until it has caught up: a client that reads
    // slowly sees fewer readings, never a late reply.
    enum class LiveKind { MouseMetrics, BioMetrics, BioRaw };

    // Whether a client takes part in the live stream. One that never asked
    // gets it whenever anyone streams, as all clients did before streams
    // were kept per client.
    enum class Stream { Unasked, Started, Stopped };

    struct LiveEntry {
        LiveKind kind;
        std::string device;
        std::shared_ptr<const std::string> text;
        unsigned dropped = 0; // raw samples dropped just before this one
        uint64_t order = 0;   // when it was queued for the client
    };

    struct Client {
        explicit Client(lws* connection) : wsi(connection) {}

        lws* wsi; // not owned
        // Shared: one broadcast message is held once, however many clients wait for it.
        std::deque<std::shared_ptr<const std::string>> queue;
        std::deque<uint64_t> queueOrder; // when each of `queue` was queued
        std::size_t queuedBytes = 0;     // of `queue`; `live` is bounded by itself
        std::deque<LiveEntry> live;
        uint64_t queued = 0; // messages queued so far, for their order
        bool behind = false; // a live message was replaced or dropped since it last caught up
        LiveBudget budget;   // what it may have on its way of live messages
        Stream stream = Stream::Unasked;
        bool overflowed = false;
        bool closeRequested = false;
        bool readingPaused = false; // its queue is too long
        unsigned requestsThisPass = 0;
        bool pausedForPass = false; // it had its share of this pass
        std::string incoming;       // fragments of the request being received
    };

    enum class Received { Incomplete, Complete, TooBig, NoClient };

    WebSocketManager() = default;
    // `wake` ends the loop's wait so that posted messages go out; `clientCame`
    // asks for a pass of the connection task. Both are safe from any thread.
    WebSocketManager(std::function<void()> wake, std::function<void()> clientCame)
        : m_wake(std::move(wake)), m_clientCame(std::move(clientCame)) {}
    WebSocketManager(const WebSocketManager&) = delete;
    WebSocketManager& operator=(const WebSocketManager&) = delete;

    bool add(lws* wsi);
    void remove(lws* wsi);
    std::size_t clientCount() const;
    // Holds the registry's lock across the calls: `function` must not call
    // back into the manager.
    void forEachClient(const std::function<void(const char* hostName, const char* address)>& function) const;

    void postMessage(std::string message);
    // To every client in the live stream; `text` is a JSON object.
    void postLiveMessage(LiveKind kind, const std::string& device, const std::string& text);
    bool hasPendingMessages() const;

    // Returns whether any client now streams. A null handle stands for a
    // request that came with no connection.
    bool setStream(lws* wsi, Stream stream);
    bool anyStreaming() const;
    // A client that says what it took: at most `window` live messages beyond
    // its count go to it (0: it tells nothing, as before).
    void setLiveWindow(lws* wsi, unsigned window);
    // It has taken `count` live messages since it connected.
    void liveTaken(lws* wsi, uint64_t count);
    // Counts up per kind and device from 1; shared by all clients, so a gap
    // tells a client it missed some.
    uint64_t nextLiveSequence(LiveKind kind, const std::string& device);

    // Loop thread: asks for a writable callback on every client with queued
    // messages and closes the clients that overflowed.
    void requestWritable();
    // The message due next for that client, taken from its queues (null when
    // none): its oldest reply or device message, else its oldest live one.
    // While its live messages are `held`, only replies and device messages
    // are taken, and once it is `late` they go before the readings queued
    // ahead of them.
    std::shared_ptr<const std::string> takeNextMessage(lws* wsi, bool held = false, bool late = false);
    // A pong from that client; loop thread.
    void pongReceived(lws* wsi, const char* data, std::size_t length);
    // Writes the message due next for that client as one text frame.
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
    bool anyStartedLocked() const;
    static void queueLive(Client& client, const LiveEntry& entry);
    // The next message due for that client, oldest reply first; under the lock.
    static std::shared_ptr<const std::string> takeNext(Client& client, bool held, bool late, bool& live);

    std::function<void()> m_wake;
    std::function<void()> m_clientCame;
    mutable std::mutex m_mutex;
    bool m_closing = false;
    std::map<lws*, std::unique_ptr<Client>> m_clients;
    std::map<std::pair<LiveKind, std::string>, uint64_t> m_liveSequences;
    // A start that came with no connection (a request handled in process).
    bool m_startedWithoutClient = false;
};
