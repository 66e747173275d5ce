/*
 * Plays queued replies back as transfer results and logs each request before looking for its
 * reply, so failed transfers are recorded too. Opening depends on a call count; closing clears the
 * open flag but keeps the queue.
 */
#include "support/ScriptedConnection.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kBufferSize = 64;
constexpr int kPayloadOffset = 4;
} // namespace

ScriptedConnection::Reply ScriptedConnection::reply(int length, uint8_t r1, uint8_t r2,
                                                    const std::vector<uint8_t>& payload) {
    Reply result;
    result.length = length;
    // Sized once: GCC 12 at -O2 takes an insert after a four-byte list for
    // an overflow (-Warray-bounds).
    result.bytes.assign(kPayloadOffset + payload.size(), 0);
    result.bytes[0] = 0x01;
    result.bytes[2] = r1;
    result.bytes[3] = r2;
    std::copy(payload.begin(), payload.end(), result.bytes.begin() + kPayloadOffset);
    return result;
}

ZvStatus ScriptedConnection::open() {
    ++m_openCalls;
    // With three opens needed, calls one and two fail and the third opens. A negative number
    // leaves m_open as setOpen left it.
    if (m_opensNeeded >= 0 && m_openCalls >= m_opensNeeded)
        m_open = true;
    if (m_open)
        return {};
    return {ZvError::Kind_NoDevice, "not attached (scripted)"};
}

void ScriptedConnection::close() {
    ++m_closeCalls;
    m_open = false;
}

ZvStatus ScriptedConnection::reconnect() {
    ++m_reconnectCalls;
    return {};
}

int ScriptedConnection::transfer(unsigned char* buffer, int length, TransferType type) {
    Request request;
    request.length = length;
    request.type = type;
    // The clamp turns a negative length into an empty record and reads at most 64 bytes.
    request.bytes.assign(buffer, buffer + std::clamp(length, 0, kBufferSize));
    m_requests.push_back(request);

    if (m_replies.empty())
        return fail(ZvError::Kind_Timeout, "no reply queued (scripted)");
    Reply next = m_replies.front();
    m_replies.pop_front();
    if (next.fails)
        return fail(next.error);
    // The count follows the reply, not length, so the caller's buffer must have room for the whole
    // reply, up to 64 bytes.
    const std::size_t count = std::min<std::size_t>(next.bytes.size(), kBufferSize);
    // The command byte echoes the request, as the firmware does.
    std::memcpy(buffer, next.bytes.data(), count);
    if (count > 1 && length > 1)
        buffer[1] = request.bytes[1];
    return next.length;
}
