#include "server/LiveBudget.h"

#include <algorithm>

bool LiveBudget::allowsLive(std::size_t unacknowledgedBytes, uint64_t nowMillis) {
    if (unacknowledgedBytes > kUnacknowledgedBytes)
        return false;
    if (!m_ignoresPings && m_pingOut && !m_answered && nowMillis - m_pingSentAt >= kPongWaitMillis) {
        m_ignoresPings = true;
        m_pingOut = false;
        m_inFlight = 0;
        m_covered = 0;
    }
    return m_ignoresPings || m_inFlight < m_limit;
}

bool LiveBudget::late(std::size_t unacknowledgedBytes, uint64_t nowMillis) const {
    return unacknowledgedBytes > kUnacknowledgedBytes ||
           (m_pingOut && nowMillis - m_pingSentAt >= kLateMillis);
}

void LiveBudget::liveWritten() {
    if (!m_ignoresPings)
        ++m_inFlight;
}

bool LiveBudget::pingDue() const {
    return !m_ignoresPings && !m_pingOut && m_inFlight > 0;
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
    m_limit = nowMillis - m_pingSentAt < kLateMillis ? std::min(m_limit * 2, kMostInFlight) : kInFlight;
    m_inFlight -= m_covered;
    m_covered = 0;
    m_answered = true;
    return true;
}
