/*
 * Decides whether another live message may be written, by counting what was written against what
 * the client has confirmed. With a window set, the client's own count of taken messages decides;
 * without one, a ping covers the messages written before it and its pong releases them. The caller
 * must report each write through liveWritten, or the counts fall behind.
 */
#include "server/LiveBudget.h"

#include <algorithm>

bool LiveBudget::allowsLive(std::size_t unacknowledgedBytes, uint64_t nowMillis) {
    if (unacknowledgedBytes > kUnacknowledgedBytes)
        return false;
    // With window 8, 20 written and 13 taken, 7 are outstanding and one more may go.
    if (m_window > 0)
        return m_written - m_taken < m_window;
    // One answered ping rules this fallback out for good, however late later pongs are.
    if (!m_ignoresPings && m_pingOut && !m_answered && nowMillis - m_pingSentAt >= kPongWaitMillis) {
        m_ignoresPings = true;
        m_pingOut = false;
        m_inFlight = 0;
        m_covered = 0;
    }
    return m_ignoresPings || m_inFlight < m_limit;
}

bool LiveBudget::late(std::size_t unacknowledgedBytes, uint64_t nowMillis) const {
    // Its window full, what is held waits on its work, not on the network.
    if (m_window > 0)
        return unacknowledgedBytes > kUnacknowledgedBytes || m_written - m_taken >= m_window;
    return unacknowledgedBytes > kUnacknowledgedBytes ||
           (m_pingOut && nowMillis - m_pingSentAt >= kLateMillis);
}

void LiveBudget::liveWritten() {
    ++m_written;
    if (!m_ignoresPings && m_window == 0)
        ++m_inFlight;
}

bool LiveBudget::pingDue() const {
    return m_window == 0 && !m_ignoresPings && !m_pingOut && m_inFlight > 0;
}

void LiveBudget::setWindow(unsigned window) {
    m_window = std::min(window, kMostWindow);
    // What was counted for pings does not carry over either way.
    m_inFlight = 0;
    m_covered = 0;
    m_pingOut = false;
}

bool LiveBudget::taken(uint64_t count) {
    // Capping at m_written keeps m_written - m_taken from wrapping below zero, as both are
    // unsigned.
    count = std::min(count, m_written);
    if (count <= m_taken)
        return false;
    m_taken = count;
    return true;
}

std::optional<std::string> LiveBudget::takePing(uint64_t nowMillis) {
    if (!pingDue())
        return std::nullopt;
    m_pingOut = true;
    m_covered = m_inFlight;
    m_pingSentAt = nowMillis;
    return std::to_string(++m_pings);
}

bool LiveBudget::pong(std::string_view payload, uint64_t nowMillis) {
    // A pong to an older ping, or one the client sent unasked, tells nothing.
    if (!m_pingOut || payload != std::to_string(m_pings))
        return false;
    m_pingOut = false;
    // Quick pongs raise the limit from 1 to 2 to 4, where it stays; one taking 20 ms or more drops
    // it back to 1.
    m_limit = nowMillis - m_pingSentAt < kLateMillis ? std::min(m_limit * 2, kMostInFlight) : kInFlight;
    // Messages written after the ping stay counted: with 3 in flight and 2 covered, 1 remains.
    m_inFlight -= m_covered;
    m_covered = 0;
    m_answered = true;
    return true;
}
