#pragma once

#include "common/ZvError.h"

#include <string>

// The one way a device object reaches its product: a transport that moves
// bytes and applies time-outs. Device classes build and check the messages.
class ZelvarDeviceConnection {
public:
    enum TransferType {
        TransferType_Normal = 0,     // write, then read the reply; 5000 ms
        TransferType_WriteOnly = 1,  // write and return (the device resets right after)
        TransferType_Long = 2,       // write, then read; 20000 ms
        TransferType_FlushFirst = 3, // drain stale replies, then as Long
    };

    virtual ~ZelvarDeviceConnection() = default;

    virtual bool exists() = 0;
    // Fails with why: not attached (Kind_NoDevice), no permission, held by
    // another program, or what the system said.
    virtual ZvStatus open() = 0;
    virtual bool isOpen() = 0;
    virtual void close() = 0;
    virtual ZvStatus reconnect() = 0;
    // Whether the device is on the bus, open here or not; exists() says yes
    // for any open connection, even once its device is gone.
    virtual bool present() { return exists(); }

    // Writes `length` bytes of `buffer` as one request and, unless `type` says
    // otherwise, reads the reply into the same buffer (which holds at least 64
    // bytes). Returns the reply length, or 0 / -1 on failure; lastError()
    // then says why.
    [[nodiscard]] virtual int transfer(unsigned char* buffer, int length, TransferType type) {
        (void)buffer;
        (void)length;
        (void)type;
        return fail(ZvError::Kind_Unsupported, "this connection carries no messages", 0);
    }

    // Why the last transfer failed, as hidapi's hid_error does for a device:
    // the transfer's result stays a length, so the reason is kept beside it.
    // Set by every failed transfer, left alone by a successful one.
    const ZvError& lastError() const { return m_lastError; }

protected:
    // Records why, and returns `result` for the caller's return statement.
    int fail(ZvError::Kind kind, std::string reason, int result = -1) {
        m_lastError = ZvError(kind, std::move(reason));
        return result;
    }
    // A failed open or reconnect the console tells on a line of its own.
    static ZvStatus refusal(ZvError::Kind kind, std::string reason) {
        return ZvError(kind, std::move(reason)).setOwnLine();
    }
    int fail(const ZvError& error, int result = -1) {
        m_lastError = error;
        return result;
    }

private:
    ZvError m_lastError;
};
