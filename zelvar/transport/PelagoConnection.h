#pragma once

#include "transport/HidConnectionBase.h"

// The Pelago mouse: mouse-protocol messages packed into 64-byte HID output
// and input reports.
class PelagoConnection : public HidConnectionBase {
public:
    static constexpr int kReportSize = 64;
    static constexpr unsigned char kReportId = 0x04;
    static constexpr int kLengthOffset = 1;
    static constexpr int kRequestOffset = 2;
    // Of the message: a reply carries the command byte of its request.
    static constexpr int kCommandOffset = 1;
    // A reply's message starts at its length byte, which counts two bytes
    // more than the report holds from there on.
    static constexpr int kReplyOffset = 2;
    static constexpr int kMaxRequestLength = kReportSize - kRequestOffset;
    static constexpr int kMaxReplyBytes = kReportSize - kReplyOffset;
    // The caller's buffer holds 64 bytes; a longer reply cannot be taken.
    static constexpr int kMaxReplyLength = 64;
    static constexpr unsigned char kReplyMarker = 1;
    static constexpr unsigned short kVendorUsage = 0xFF00;
    static constexpr int kReplyTimeoutMs = 20000;

    PelagoConnection(unsigned short vendorId, unsigned short productId, unsigned short secondProductId);
    ~PelagoConnection() override;
    PelagoConnection(const PelagoConnection&) = delete;
    PelagoConnection& operator=(const PelagoConnection&) = delete;

    ZvStatus open() override;
    bool isOpen() override;
    void close() override;
    ZvStatus reconnect() override;
    int transfer(unsigned char* buffer, int length, TransferType type) override;

protected:
    bool findInterface(hid_device_info& entry) override;

private:
    // Records the time-out as lastError(); returns -1.
    int noReply();

private:
    HidHandle m_device = kNoDevice;
    unsigned short m_vendorId;
    unsigned short m_productId;
    unsigned short m_secondProductId;
};
