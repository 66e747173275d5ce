#pragma once

#include "transport/ZelvarDeviceConnection.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A transport that plays back queued replies and records every request.
// Each transfer takes the next reply: its bytes overwrite the start of the
// caller's buffer and its length is returned. With the queue empty a
// transfer returns -1 and leaves the buffer alone, as a timed-out read would.
class ScriptedConnection : public ZelvarDeviceConnection {
public:
    struct Request {
        std::vector<uint8_t> bytes; // the first `length` bytes of the buffer
        int length = 0;
        TransferType type = TransferType_Normal;
    };

    struct Reply {
        std::vector<uint8_t> bytes;
        int length = 0;
        // A transfer that fails: -1 with this as its lastError().
        bool fails = false;
        ZvError error;
    };

    // A reply of `length` as the transport counts it: header 01 <command> r1 r2,
    // then `payload` at offset 4.
    static Reply reply(int length, uint8_t r1 = 0, uint8_t r2 = 0, const std::vector<uint8_t>& payload = {});

    void queue(const Reply& reply) { m_replies.push_back(reply); }
    void queue(int length, uint8_t r1 = 0, uint8_t r2 = 0, const std::vector<uint8_t>& payload = {}) {
        queue(reply(length, r1, r2, payload));
    }
    // The next transfer fails as the transport would, for `reason`.
    void queueFailure(ZvError::Kind kind, const std::string& reason) {
        Reply failure;
        failure.fails = true;
        failure.error = ZvError(kind, reason);
        queue(failure);
    }

    const std::vector<Request>& requests() const { return m_requests; }
    std::size_t pendingReplies() const { return m_replies.size(); }

    // open() succeeds from the `opensNeeded`-th call on (0: at once, <0: never).
    void setOpensNeeded(int opensNeeded) { m_opensNeeded = opensNeeded; }
    void setOpen(bool open) { m_open = open; }
    int openCalls() const { return m_openCalls; }
    int closeCalls() const { return m_closeCalls; }
    int reconnectCalls() const { return m_reconnectCalls; }

    bool exists() override { return true; }
    ZvStatus open() override;
    bool isOpen() override { return m_open; }
    void close() override;
    ZvStatus reconnect() override;
    int transfer(unsigned char* buffer, int length, TransferType type) override;

private:
    std::deque<Reply> m_replies;
    std::vector<Request> m_requests;
    bool m_open = true;
    int m_opensNeeded = 1;
    int m_openCalls = 0;
    int m_closeCalls = 0;
    int m_reconnectCalls = 0;
};

// A device with a scripted transport behind it; the device owns the connection.
template <typename Device> struct ScriptedDevice {
    Device device;
    ScriptedConnection* connection = new ScriptedConnection;

    ScriptedDevice() { device.adoptConnection(connection); }
};
