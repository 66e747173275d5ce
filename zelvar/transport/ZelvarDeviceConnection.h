#pragma once

#include <atomic>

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
    virtual bool open() = 0;
    virtual bool isOpen() = 0;
    virtual void close() = 0;
    virtual bool reconnect() = 0;
    // Whether the device is on the bus, open here or not; exists() says yes
    // for any open connection, even once its device is gone.
    virtual bool present() { return exists(); }

    // While set, failed transfers say nothing: a live command watches for
    // its device going away and says so once, not once per poll.
    static void setQuietFailures(bool quiet) { quietFlag().store(quiet); }
    static bool quietFailures() { return quietFlag().load(); }

    // Writes `length` bytes of `buffer` as one request and, unless `type` says
    // otherwise, reads the reply into the same buffer (which holds at least 64
    // bytes). Returns the reply length, or 0 / -1 on failure.
    virtual int transfer(unsigned char* buffer, int length, TransferType type) {
        (void)buffer;
        (void)length;
        (void)type;
        return 0;
    }

private:
    static std::atomic<bool>& quietFlag() {
        static std::atomic<bool> quiet{false};
        return quiet;
    }
};
