#include "transport/PelagoConnection.h"

#include "Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

PelagoConnection::PelagoConnection(unsigned short vendorId, unsigned short productId,
                                   unsigned short secondProductId)
    : m_vendorId(vendorId), m_productId(productId), m_secondProductId(secondProductId) {
    hid_init();
}

PelagoConnection::~PelagoConnection() {
    close();
    hid_exit();
}

bool PelagoConnection::findInterface(hid_device_info& entry) {
    std::vector<hid_device_info> entries = hid_enumerate(m_vendorId, m_productId);
    if (entries.empty()) {
        entries = hid_enumerate(m_vendorId, m_secondProductId);
    }
    bool found = false;
    for (const hid_device_info& candidate : entries) {
        if (candidate.vendorId == m_vendorId && candidate.usagePage == kVendorUsage &&
            candidate.usage == kVendorUsage &&
            (candidate.productId == m_productId || candidate.productId == m_secondProductId)) {
            entry = candidate;
            found = true;
        }
    }
    return found;
}

ZvStatus PelagoConnection::open() {
    hid_device_info entry;
    if (!findInterface(entry))
        return isOpen() ? ZvStatus() : ZvStatus(ZvError::Kind_NoDevice, "The Pelago is not attached.");
    close();
    return openPath(entry.path, m_device);
}

bool PelagoConnection::isOpen() {
    return m_device != kNoDevice;
}

void PelagoConnection::close() {
    if (m_device != kNoDevice) {
        hid_close(m_device);
        m_device = kNoDevice;
    }
}

ZvStatus PelagoConnection::reconnect() {
    // The Pelago switches modes without help from the host.
    return {ZvError::Kind_Unsupported, "The Pelago cannot be re-enumerated."};
}

int PelagoConnection::noReply() {
    return fail(ZvError::Kind_Timeout,
                "The Pelago did not reply within " + std::to_string(kReplyTimeoutMs) + " ms.");
}

int PelagoConnection::transfer(unsigned char* buffer, int length, TransferType type) {
    if (m_device == kNoDevice) {
        return fail(ZvError::Kind_NoDevice, "The Pelago is not open.", 0);
    }
    if (length < 0 || length > kMaxRequestLength) {
        return fail(ZvError::Kind_Invalid,
                    "A Pelago message of " + std::to_string(length) + " bytes does not fit its report.");
    }
    unsigned char report[kReportSize] = {};
    report[0] = kReportId;
    report[kLengthOffset] = static_cast<unsigned char>(length);
    std::memcpy(report + kRequestOffset, buffer, static_cast<size_t>(length));
    if (hid_write(m_device, report, sizeof report) != kReportSize) {
        return hidFailure(m_device, "HID write to the Pelago");
    }
    if (type == TransferType_WriteOnly) {
        return length;
    }

    // Replies left over from earlier requests (one that timed out, a poke
    // that was not read) come first; taking one for the answer would leave
    // every later exchange a step behind until the mouse is replugged. As
    // on the USB pipe, they are read away with a warning, all within the
    // one time-out.
    const unsigned char command = buffer[kCommandOffset];
    const uint64_t start = Platform::getTimeMillis();
    for (;;) {
        const uint64_t elapsed = Platform::getTimeMillis() - start;
        if (elapsed >= static_cast<uint64_t>(kReplyTimeoutMs)) {
            return noReply();
        }
        const int waitMs = kReplyTimeoutMs - static_cast<int>(elapsed);
        const int read = hid_read_timeout(m_device, report, sizeof report, waitMs);
        if (read == 0) {
            return noReply();
        }
        if (read < 0) {
            return hidFailure(m_device, "HID read from the Pelago");
        }
        if (read != kReportSize) {
            return fail(ZvError::Kind_BadReply, "The Pelago sent a report of " + std::to_string(read) +
                                                    " bytes, not " + std::to_string(kReportSize) + ".");
        }
        if (report[kReplyOffset + kCommandOffset] == command) {
            break;
        }
        std::printf("Warning: Unexpected messages in the USB pipe [id: %x size: %d bytes].\n",
                    static_cast<unsigned>(report[kReplyOffset + kCommandOffset]), report[kReplyOffset]);
        std::fflush(stdout);
    }
    const int replyLength = report[kReplyOffset];
    if (replyLength > kMaxReplyLength) {
        return fail(ZvError::Kind_BadReply, "The Pelago's reply claims " + std::to_string(replyLength) +
                                                " bytes, more than a report holds.");
    }
    const int carried = std::min(replyLength, kMaxReplyBytes);
    std::memcpy(buffer, report + kReplyOffset, static_cast<size_t>(carried));
    std::memset(buffer + carried, 0, static_cast<size_t>(replyLength - carried));
    buffer[0] = kReplyMarker;
    return replyLength;
}
