/*
 * Keeps one record per connection, with a queue of replies and device messages and a separate list
 * of live readings, and decides which goes out next. Posting threads only fill the queues and call
 * the wake function; on the loop, requestWritable() asks for callbacks, and
 * dispatchPendingMessages() sends one frame in each. Incoming fragments are joined by receive(),
 * while throttle() and beginPass() switch reading off and on. One non-recursive mutex guards the
 * registry and the records in it, so a Client reference must not be used after the lock is
 * released.
 */
#include "server/WebSocketManager.h"

#include "Platform.h"
#include "server/ZelvarServer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kHostNameSize = 128;
constexpr std::size_t kAddressSize = 30;

} // namespace

bool WebSocketManager::add(lws* wsi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients[wsi] = std::make_unique<Client>(wsi);
    // One that comes while the server stops is closed as the others are.
    if (m_closing)
        lws_callback_on_writable(wsi);
    return true;
}

// Destroys the record with whatever was still queued. A shared text lives on while other clients
// wait for it.
void WebSocketManager::remove(lws* wsi) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.erase(wsi);
}

std::size_t WebSocketManager::clientCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients.size();
}

void WebSocketManager::forEachClient(
    const std::function<void(const char* hostName, const char* address)>& function) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [wsi, client] : m_clients) {
        // Both buffers are rebuilt for each client, so the callback must copy what it wants to
        // keep.
        char hostName[kHostNameSize] = {};
        char address[kAddressSize] = {};
        lws_get_peer_addresses(wsi, lws_get_socket_fd(wsi), hostName, sizeof(hostName), address,
                               sizeof(address));
        function(hostName, address);
    }
}

void WebSocketManager::postMessage(std::string message) {
    if (message.empty())
        return;
    auto shared = std::make_shared<const std::string>(std::move(message));
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [wsi, client] : m_clients) {
            if (client->overflowed)
                continue;
            // Tested before the message is added, so the queue never exceeds the bound. With
            // 4000000 bytes waiting, a message of 200000 would make 4200000, over 4194304, and the
            // client is given up.
            if (client->queuedBytes + shared->size() > kMaxQueuedBytes) {
                client->overflowed = true;
                // Frees the memory at once. The flag is not reset, so later posts skip this client
                // until its connection is closed.
                client->queue.clear();
                client->queueOrder.clear();
                client->live.clear();
                client->queuedBytes = 0;
                continue;
            }
            client->queue.push_back(shared);
            // `queue` and `queueOrder` are parallel: whatever adds to or takes from one must do
            // the same to the other. The number comes from the counter that readings use too,
            // which lets takeNext() compare the two kinds.
            client->queueOrder.push_back(client->queued++);
            client->queuedBytes += shared->size();
            queued = true;
        }
    }
    // Runs after the lock is released, so the wake function may itself call into the manager.
    if (queued && m_wake)
        m_wake();
}

void WebSocketManager::postLiveMessage(LiveKind kind, const std::string& device, const std::string& text) {
    if (text.empty())
        return;
    const LiveEntry entry{kind, device, std::make_shared<const std::string>(text)};
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Worked out once before the loop, as the answer is the same for every client while the
        // lock is held.
        const bool anyStarted = anyStartedLocked();
        for (auto& [wsi, client] : m_clients) {
            if (client->overflowed || client->stream == Stream::Stopped ||
                (client->stream == Stream::Unasked && !anyStarted))
                continue;
            queueLive(*client, entry);
            queued = true;
        }
    }
    if (queued && m_wake)
        m_wake();
}

void WebSocketManager::queueLive(Client& client, const LiveEntry& posted) {
    LiveEntry entry = posted;
    // Copying the entry copies only the pointer to the text; the order number is this client's
    // own.
    entry.order = client.queued++;
    auto sameSource = [&entry](const LiveEntry& other) {
        return other.kind == entry.kind && other.device == entry.device;
    };
    if (entry.kind != LiveKind::BioRaw) {
        // The newest reading is all a client needs; it takes the place of
        // the one not yet taken, so the order of kinds stays as posted.
        auto waiting = std::find_if(client.live.begin(), client.live.end(), sameSource);
        if (waiting != client.live.end()) {
            // Only the text changes. The entry keeps its place and its older order number; the
            // number drawn above goes unused, which is harmless because numbers are only compared.
            waiting->text = entry.text;
            client.behind = true;
            return;
        }
        client.live.push_back(entry);
        return;
    }
    // Raw samples make a curve: they stay in order, and the oldest go first.
    client.live.push_back(entry);
    // The limit is per kind and device, so one busy device does not push out another's samples.
    const auto count =
        static_cast<std::size_t>(std::count_if(client.live.begin(), client.live.end(), sameSource));
    if (count <= kMaxQueuedRawSamples)
        return;
    client.behind = true;
    auto oldest = std::find_if(client.live.begin(), client.live.end(), sameSource);
    // Read before the erase, which destroys the entry. The sum carries earlier losses along: if
    // sample 1 was dropped, sample 2 holds 1, and dropping sample 2 as well leaves 2 on sample 3.
    const unsigned dropped = oldest->dropped + 1;
    oldest = client.live.erase(oldest);
    // Always finds an entry, since more than kMaxQueuedRawSamples of this source were there and
    // only one was removed.
    std::find_if(oldest, client.live.end(), sameSource)->dropped += dropped;
}

std::shared_ptr<const std::string> WebSocketManager::takeNext(Client& client, bool held, bool late,
                                                              bool& live) {
    live = false;
    if (client.queue.empty() && client.live.empty()) {
        client.behind = false;
        return nullptr;
    }
    // Holding concerns readings only; with none waiting, replies flow as usual.
    held = held && !client.live.empty();
    // Its readings wait here, where newer ones replace them and replies
    // overtake them, until it has taken what it was sent.
    if (held && late)
        client.behind = true;
    // With a reading numbered 5 and a reply numbered 6, the reading goes first, unless the client
    // is behind, when the reply overtakes it.
    const bool replyFirst = !client.queue.empty() && (client.behind || client.live.empty() ||
                                                      client.queueOrder.front() < client.live.front().order);
    // A reply queued after a held reading waits too, which keeps the posted order for a client
    // that is not yet late.
    if (held && !replyFirst)
        return nullptr;
    if (replyFirst) {
        std::shared_ptr<const std::string> message = std::move(client.queue.front());
        client.queue.pop_front();
        client.queueOrder.pop_front();
        // The text is reached through `message`, because the queue's own pointer was moved from
        // and popped.
        client.queuedBytes -= message->size();
        if (client.live.empty() && client.queue.empty())
            client.behind = false;
        return message;
    }
    live = true;
    LiveEntry entry = std::move(client.live.front());
    client.live.pop_front();
    if (client.live.empty() && client.queue.empty())
        client.behind = false;
    if (entry.dropped == 0 || entry.text->empty() || entry.text->back() != '}')
        return entry.text;
    // The text is shared with other clients, whose drop counts may differ, so the count goes into
    // a copy. With 3 dropped, {"v":1} becomes {"v":1,"dropped":3}.
    std::string text = *entry.text;
    text.insert(text.size() - 1, ",\"dropped\":" + std::to_string(entry.dropped));
    return std::make_shared<const std::string>(std::move(text));
}

std::shared_ptr<const std::string> WebSocketManager::takeNextMessage(lws* wsi, bool held, bool late) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_clients.find(wsi);
    bool live = false;
    return found == m_clients.end() ? nullptr : takeNext(*found->second, held, late, live);
}

void WebSocketManager::pongReceived(lws* wsi, const char* data, std::size_t length) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_clients.find(wsi);
        // The budget sees the pong even when no reading waits; a writable callback is asked for
        // only if it returns true and there is something to send.
        if (found == m_clients.end() ||
            !found->second->budget.pong(std::string_view(data, length), Platform::getTimeMillis()) ||
            found->second->live.empty())
            return;
    }
    lws_callback_on_writable(wsi);
}

bool WebSocketManager::hasPendingMessages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An overflowed client has empty queues but still counts until its close has been requested,
    // so that it is not forgotten.
    for (const auto& [wsi, client] : m_clients)
        if (!client->queue.empty() || !client->live.empty() ||
            (client->overflowed && !client->closeRequested))
            return true;
    return false;
}

// The caller must hold m_mutex, which is not recursive; this is why it does not lock by itself.
bool WebSocketManager::anyStartedLocked() const {
    return m_startedWithoutClient || std::any_of(m_clients.begin(), m_clients.end(), [](const auto& c) {
               return c.second->stream == Stream::Started;
           });
}

bool WebSocketManager::setStream(lws* wsi, Stream stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any value other than Started clears the mark. It is kept apart from the clients, so it
    // outlasts every connection until another such request changes it.
    if (wsi == nullptr) {
        m_startedWithoutClient = stream == Stream::Started;
        return anyStartedLocked();
    }
    auto found = m_clients.find(wsi);
    if (found != m_clients.end()) {
        found->second->stream = stream;
        // Readings already queued are discarded, so none go out after the stop. Replies stay.
        if (stream == Stream::Stopped)
            found->second->live.clear();
    }
    return anyStartedLocked();
}

bool WebSocketManager::anyStreaming() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return anyStartedLocked();
}

void WebSocketManager::setLiveWindow(lws* wsi, unsigned window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_clients.find(wsi);
    if (found != m_clients.end())
        found->second->budget.setWindow(window);
}

void WebSocketManager::liveTaken(lws* wsi, uint64_t count) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_clients.find(wsi);
        if (found == m_clients.end() || !found->second->budget.taken(count) || found->second->live.empty())
            return;
    }
    lws_callback_on_writable(wsi);
}

uint64_t WebSocketManager::nextLiveSequence(LiveKind kind, const std::string& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new key starts at zero and is raised before it is returned, which makes the first number
    // 1.
    return ++m_liveSequences[{kind, device}];
}

void WebSocketManager::requestWritable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [wsi, client] : m_clients) {
        if (client->overflowed) {
            // A client that stopped reading never becomes writable, so it
            // cannot be closed from its own callback.
            if (!client->closeRequested) {
                client->closeRequested = true;
                // The asynchronous form matters: closing within this call would run the closed
                // callback, which ends in remove(), while the lock is held and the map is being
                // walked.
                lws_set_timeout(wsi, PENDING_TIMEOUT_LAGGING, LWS_TO_KILL_ASYNC);
            }
        } else if (!client->queue.empty() || !client->live.empty() || client->budget.pingDue()) {
            lws_callback_on_writable(wsi);
        }
    }
}

// Chooses under the lock and writes after it, so posting threads do not wait for the socket. Each
// call sends at most one frame: a ping if one is due, else the next message, else, while closing,
// the close frame.
int WebSocketManager::dispatchPendingMessages(lws* wsi) {
    const int socket = lws_get_socket_fd(wsi);
    const std::size_t unacknowledged = socket >= 0 ? Platform::socketUnacknowledgedBytes(socket) : 0;
    const uint64_t now = Platform::getTimeMillis();
    std::shared_ptr<const std::string> message;
    std::optional<std::string> ping;
    bool more = false;
    bool resumeReading = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_clients.find(wsi);
        if (found == m_clients.end())
            return 0;
        Client& client = *found->second;
        if (client.overflowed)
            return -1;
        // While closing, readings are not worth holding the close frame up.
        if (m_closing)
            client.live.clear();
        // A ping takes this callback's single write. None is started while closing.
        if (!m_closing)
            ping = client.budget.takePing(now);
        bool live = false;
        if (!ping) {
            const bool held = !client.budget.allowsLive(unacknowledged, now);
            message = takeNext(client, held, held && client.budget.late(unacknowledged, now), live);
            // Held readings are looked at again when the pong comes or on
            // the loop's next pass.
            if (message == nullptr && !m_closing)
                return 0;
        }
        // Only readings count against the budget; replies and device messages do not.
        if (live)
            client.budget.liveWritten();
        if (ping || message != nullptr) {
            // While closing, the close frame follows the last message.
            more = !client.queue.empty() || !client.live.empty() || client.budget.pingDue() || m_closing;
            // Reading stops above 1 MiB and resumes at 256 KiB; the gap keeps it from switching
            // with every message. If the client has also used up its share of the pass, only the
            // flag is cleared and beginPass() turns reading on.
            if (client.readingPaused && client.queuedBytes <= kResumeReadingBytes) {
                client.readingPaused = false;
                resumeReading = !client.pausedForPass;
            }
        }
    }
    // Reached only while closing, since an empty result returned earlier otherwise. The queue has
    // been drained, so the close frame comes last.
    if (message == nullptr && !ping) {
        static constexpr std::string_view kReason = kClosingReason;
        // lws_close_reason() takes a pointer to non-const bytes, so the constant text is copied.
        unsigned char reason[kReason.size()];
        std::memcpy(reason, kReason.data(), kReason.size());
        lws_close_reason(wsi, LWS_CLOSE_STATUS_GOINGAWAY, reason, sizeof reason);
        return -1;
    }
    if (resumeReading)
        lws_rx_flow_control(wsi, 1);
    if (ping) {
        std::vector<unsigned char> buffer(LWS_PRE + ping->size());
        std::memcpy(buffer.data() + LWS_PRE, ping->data(), ping->size());
        if (lws_write(wsi, buffer.data() + LWS_PRE, ping->size(), LWS_WRITE_PING) <
            static_cast<int>(ping->size()))
            return -1;
        // One frame per callback means another must be requested, or the rest would wait for the
        // next wake.
        if (more)
            lws_callback_on_writable(wsi);
        return 0;
    }
    // libwebsockets takes one write per writable callback: a second one,
    // once the first is partly buffered, would go out without its header.
    const int written = ZelvarServer::writeText(wsi, message->data(), message->size());
    if (written < static_cast<int>(message->size()))
        return -1;
    if (more)
        lws_callback_on_writable(wsi);
    return 0;
}

WebSocketManager::Received WebSocketManager::receive(lws* wsi, const char* data, std::size_t length,
                                                     bool isFinal, std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_clients.find(wsi);
    if (found == m_clients.end() || m_closing)
        return Received::NoClient;
    Client& client = *found->second;
    // Checked before appending, so the buffer never passes the limit. The shrink asks for the
    // memory back, which clear() alone would keep.
    if (client.incoming.size() + length > kMaxMessageBytes) {
        client.incoming.clear();
        client.incoming.shrink_to_fit();
        return Received::TooBig;
    }
    client.incoming.append(data, length);
    if (!isFinal)
        return Received::Incomplete;
    // Hands over the text without copying it. The caller's old content lands in the buffer and is
    // cleared, ready for the next request.
    message.swap(client.incoming);
    client.incoming.clear();
    return Received::Complete;
}

void WebSocketManager::throttle(lws* wsi) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_clients.find(wsi);
        if (found == m_clients.end())
            return;
        Client& client = *found->second;
        // Reading is off while either reason holds. The earlier state is noted so that flow
        // control is touched only when reading goes from on to off.
        const bool wasPaused = client.readingPaused || client.pausedForPass;
        // The fourth request in a pass sets the pause; beginPass() resets the count.
        if (++client.requestsThisPass >= kMaxRequestsPerPass)
            client.pausedForPass = true;
        if (client.queuedBytes > kPauseReadingBytes)
            client.readingPaused = true;
        if (wasPaused || !(client.readingPaused || client.pausedForPass))
            return;
    }
    lws_rx_flow_control(wsi, 0);
}

void WebSocketManager::beginPass() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [wsi, client] : m_clients) {
        client->requestsThisPass = 0;
        if (!client->pausedForPass)
            continue;
        // Cleared before the peer check; a client whose queue is still too long stays paused until
        // dispatchPendingMessages() has drained it enough.
        client->pausedForPass = false;
        if (Platform::socketPeerClosed(lws_get_socket_fd(wsi))) {
            if (!client->closeRequested) {
                client->closeRequested = true;
                lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_ACK, LWS_TO_KILL_ASYNC);
            }
        } else if (!client->readingPaused) {
            lws_rx_flow_control(wsi, 1);
        }
    }
}

void WebSocketManager::setClosing(bool closing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = closing;
    if (!closing)
        return;
    // Clients with empty queues are asked too, as their callback is what sends the close frame.
    // Overflowed ones are left to requestWritable(), which ends them without it.
    for (auto& [wsi, client] : m_clients)
        if (!client->overflowed)
            lws_callback_on_writable(wsi);
}

int WebSocketManager::defaultCallback(lws* wsi, lws_callback_reasons reason) {
    switch (reason) {
    case LWS_CALLBACK_ESTABLISHED:
        // Set before the client is registered, so the small send buffer is in place before any
        // message is queued for it.
        if (const int socket = lws_get_socket_fd(wsi); socket >= 0)
            Platform::limitSendBuffer(socket, kSendBufferBytes);
        add(wsi);
        // The devices were looked at seldom while nobody was connected; the
        // client's first list is fresh.
        if (m_clientCame)
            m_clientCame();
        break;
    case LWS_CALLBACK_CLOSED:
        remove(wsi);
        break;
    case LWS_CALLBACK_SERVER_WRITEABLE:
        // The result goes back to libwebsockets unchanged, so -1 closes this connection.
        return dispatchPendingMessages(wsi);
    default:
        break;
    }
    return 0;
}
