#include "UsbPipeConnection.h"

#include "backend/SharedEnumeration.h"

#include "transport/OpenFailureReport.h"

#include <cstdio>
#include <string>

namespace {

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

UsbPipeConnection::UsbPipeConnection(unsigned short vendorId, unsigned short productId,
                                     unsigned short secondProductId)
    : m_vendorId(vendorId), m_productId(productId), m_secondProductId(secondProductId) {}

bool UsbPipeConnection::exists() {
    if (isOpen()) {
        return true;
    }
    return SharedEnumeration::usbFind(m_vendorId, m_productId) ||
           SharedEnumeration::usbFind(m_vendorId, m_secondProductId);
}

bool UsbPipeConnection::present() {
    return SharedEnumeration::usbFind(m_vendorId, m_productId) ||
           SharedEnumeration::usbFind(m_vendorId, m_secondProductId);
}

bool UsbPipeConnection::open() {
    DeviceBackend& backend = DeviceBackend::instance();
    uint16_t productId = m_productId;
    if (!SharedEnumeration::usbFind(m_vendorId, productId)) {
        productId = m_secondProductId;
        if (!SharedEnumeration::usbFind(m_vendorId, productId)) {
            close();
            return false;
        }
    }
    DeviceBackend::Handle handle = 0;
    int error = DeviceBackend::UsbError_None;
    const DeviceBackend::UsbOpenResult result = backend.usbOpen(m_vendorId, productId, handle, error);
    if (result != DeviceBackend::UsbOpen_Opened) {
        if (result == DeviceBackend::UsbOpen_Refused) {
            char text[64];
            std::snprintf(text, sizeof text, "Could not open device (error: %x)\n",
                          static_cast<unsigned>(error));
            std::string report = text;
            if (error == DeviceBackend::UsbError_Access) {
                std::snprintf(text, sizeof text, "USB device %04x:%04x", m_vendorId, productId);
                report += OpenFailureReport::noPermission(text);
            } else if (error == DeviceBackend::UsbError_Busy) {
                report += OpenFailureReport::inUse();
            }
            OpenFailureReport::say(report);
        }
        close();
        return false;
    }
    m_interface = handle;
    m_device = handle;
    return true;
}

bool UsbPipeConnection::isOpen() {
    return m_interface != 0;
}

void UsbPipeConnection::close() {
    if (m_interface == 0) {
        return;
    }
    DeviceBackend::instance().usbClose(m_interface);
    m_interface = 0;
    m_device = 0;
}

bool UsbPipeConnection::reconnect() {
    if (m_device == 0) {
        return false;
    }
    const int result = DeviceBackend::instance().usbReenumerate(m_device);
    m_device = 0;
    return result == DeviceBackend::UsbError_None;
}

int UsbPipeConnection::transfer(unsigned char* buffer, int length, TransferType type) {
    if (m_interface == 0) {
        say("Failed to transfer to USB message - Invalid Handle\n");
        return 0;
    }
    unsigned timeoutMs = kNormalTimeoutMs;
    if (type == TransferType_Long) {
        timeoutMs = kLongTimeoutMs;
    } else if (type == TransferType_FlushFirst) {
        flushTransfers();
        timeoutMs = kLongTimeoutMs;
    }
    if (length < 0 || length > kMaxMessageSize) {
        // A message never exceeds the pipe's packet size; anything longer
        // would be read from past the caller's 64-byte buffer.
        return -1;
    }

    DeviceBackend& backend = DeviceBackend::instance();
    int transferred = 0;
    int error =
        backend.usbWrite(m_interface, DeviceBackend::kUsbWritePipe, buffer, length, timeoutMs, transferred);
    if (error == DeviceBackend::UsbError_None && transferred != length) {
        error = DeviceBackend::UsbError_Io;
    }
    if (error != DeviceBackend::UsbError_None) {
        if (!quietFailures()) {
            std::printf("Failed to write to USB pipe (Code %x).\n", static_cast<unsigned>(error));
            std::fflush(stdout);
        }
        return -1;
    }
    if (type == TransferType_WriteOnly) {
        return kHeaderSize;
    }

    const unsigned char command = buffer[kCommandOffset];
    error = backend.usbRead(m_interface, DeviceBackend::kUsbReadPipe, buffer, kMaxMessageSize, timeoutMs,
                            transferred);
    if (error != DeviceBackend::UsbError_None) {
        // A failed read reports with the same text as a failed write.
        if (!quietFailures()) {
            std::printf("Failed to write to USB pipe (Code %x).\n", static_cast<unsigned>(error));
            std::fflush(stdout);
        }
        return -1;
    }
    if (transferred < kHeaderSize || buffer[kCommandOffset] != command) {
        say("Unexpected reply from USB pipe.\n");
        flushTransfers();
    }
    return transferred;
}

void UsbPipeConnection::flushTransfers() {
    if (m_interface == 0) {
        say("Failed to flush USB messages - Invalid Handle\n");
        return;
    }
    DeviceBackend& backend = DeviceBackend::instance();
    unsigned char message[kMaxMessageSize];
    int stale = 0;
    for (;;) {
        int transferred = 0;
        if (backend.usbRead(m_interface, DeviceBackend::kUsbReadPipe, message, kMaxMessageSize,
                            kDrainTimeoutMs, transferred) != DeviceBackend::UsbError_None) {
            break;
        }
        ++stale;
        std::printf("Warning: Unexpected messages in the USB pipe [id: %x size: %d bytes].\n",
                    transferred > kCommandOffset ? message[kCommandOffset] : 0u, transferred);
        if (stale == kDrainWarningLimit) {
            say("Failed to flush USB pipe\n");
        }
        std::fflush(stdout);
    }
}
