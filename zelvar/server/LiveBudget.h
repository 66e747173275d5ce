#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How many live messages one client may have on its way that it has not
// taken yet. What was written to a socket can be neither overtaken by a
// reply nor replaced by a newer reading, and the buffers on the way (ours,
// the kernel's on both ends, the client library's) hold seconds of small
// messages. A ping written after the readings comes back only once the
// client's WebSocket library has read everything before it, so its pong
// tells what the client has taken; the socket's own figure is the fallback
// for a client that never answers pings.
//
// Neither sees what a client's library or page queued after reading it. A
// client that says how many live messages it has taken ("liveTaken") and
// how many it may have untaken (the "window" of its "startMetrics") is held
// by that count alone: no pings.
class LiveBudget {
public:
    // The largest window a client may ask for.
    static constexpr unsigned kMostWindow = 256;

    // Live messages written and not yet acknowledged by a pong: one for a
    // client that is slow to answer; doubled with each quick pong up to the
    // most, so that a client that keeps up costs a ping only now and then.
    static constexpr unsigned kInFlight = 1;
    static constexpr unsigned kMostInFlight = 4;
    // What the socket may still hold (sent and unacknowledged, or unsent)
    // when a live message is written.
    static constexpr std::size_t kUnacknowledgedBytes = 2u << 10;
    // A client whose first ping goes unanswered this long is taken not to
    // answer pings (the protocol requires it, but it is not our peer to
    // enforce): only the socket's figure holds its readings back.
    static constexpr uint64_t kPongWaitMillis = 3000;
    // A pong later than this: the client does not keep up, and its replies
    // go before the readings held for it. One that keeps up answers within
    // a millisecond or two and keeps the order posted.
    static constexpr uint64_t kLateMillis = 20;

    // Whether a live message may be written now.
    bool allowsLive(std::size_t unacknowledgedBytes, uint64_t nowMillis);
    // The client is slow to take what it was sent.
    bool late(std::size_t unacknowledgedBytes, uint64_t nowMillis) const;
    void liveWritten();
    // A ping is owed once live messages were written and none is on its way.
    bool pingDue() const;
    // The payload of the ping to write now, noted as sent; none when no ping is due.
    std::optional<std::string> takePing(uint64_t nowMillis);
    // Returns whether this answered the ping on its way.
    bool pong(std::string_view payload, uint64_t nowMillis);
    unsigned inFlightLimit() const { return m_limit; }

    // 0: the client tells nothing and pings hold it, as above.
    void setWindow(unsigned window);
    unsigned window() const { return m_window; }
    // The client has taken `count` live messages since it connected. Returns
    // whether that was news. A count beyond what was written is
    // taken as what was written; an older count changes nothing.
    bool taken(uint64_t count);
    uint64_t written() const { return m_written; }

private:
    unsigned m_limit = kInFlight;
    unsigned m_inFlight = 0; // written, not yet covered by an answered ping
    unsigned m_covered = 0;  // of those, written before the ping on its way
    uint32_t m_pings = 0;
    bool m_pingOut = false;
    uint64_t m_pingSentAt = 0;
    bool m_answered = false; // it answered a ping once
    bool m_ignoresPings = false;
    unsigned m_window = 0;
    uint64_t m_written = 0; // live messages written since it connected
    uint64_t m_taken = 0;   // of those, what it said it took
};
