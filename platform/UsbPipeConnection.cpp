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

ZvError::Kind usbErrorKind(int error) {
    switch (error) {
    case DeviceBackend::UsbError_Timeout:
        return ZvError::Kind_Timeout;
    case DeviceBackend::UsbError_NoDevice:
    case DeviceBackend::UsbError_NotFound:
        return ZvError::Kind_NoDevice;
    case DeviceBackend::UsbError_Access:
        return ZvError::Kind_NoPermission;
    case DeviceBackend::UsbError_Busy:
        return ZvError::Kind_Busy;
    default:
        return ZvError::Kind_Io;
    }
}

} // namespace

int UsbPipeConnection::pipeFailure(int error) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to write to USB pipe (Code %x).", static_cast<unsigned>(error));
    // The console prints these on a line of their own, as the pipe always said them.
    return fail(ZvError(usbErrorKind(error), text).setOwnLine());
}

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

ZvStatus UsbPipeConnection::open() {
    DeviceBackend& backend = DeviceBackend::instance();
    uint16_t productId = m_productId;
    if (!SharedEnumeration::usbFind(m_vendorId, productId)) {
        productId = m_secondProductId;
        if (!SharedEnumeration::usbFind(m_vendorId, productId)) {
            close();
            return {ZvError::Kind_NoDevice, "The device is not attached."};
        }
    }
    DeviceBackend::Handle handle = 0;
    int error = DeviceBackend::UsbError_None;
    const DeviceBackend::UsbOpenResult result = backend.usbOpen(m_vendorId, productId, handle, error);
    if (result != DeviceBackend::UsbOpen_Opened) {
        close();
        char text[64];
        if (result == DeviceBackend::UsbOpen_NotFound)
            return {ZvError::Kind_NoDevice, "The device is not attached."};
        if (result == DeviceBackend::UsbOpen_NoInterface) {
            std::snprintf(text, sizeof text, "USB device %04x:%04x has no vendor interface.", m_vendorId,
                          productId);
            return {ZvError::Kind_Unsupported, text};
        }
        std::snprintf(text, sizeof text, "Could not open device (error: %x)\n", static_cast<unsigned>(error));
        std::string report = text;
        if (error == DeviceBackend::UsbError_Access) {
            std::snprintf(text, sizeof text, "USB device %04x:%04x", m_vendorId, productId);
            return refusal(ZvError::Kind_NoPermission, report + OpenFailureReport::noPermission(text));
        }
        if (error == DeviceBackend::UsbError_Busy)
            return refusal(ZvError::Kind_Busy, report + OpenFailureReport::inUse());
        return refusal(ZvError::Kind_Failed, report);
    }
    m_interface = handle;
    m_device = handle;
    return {};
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

ZvStatus UsbPipeConnection::reconnect() {
    if (m_device == 0) {
        return {ZvError::Kind_NoDevice, "The device is not open."};
    }
    const int result = DeviceBackend::instance().usbReenumerate(m_device);
    m_device = 0;
    if (result == DeviceBackend::UsbError_None)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "Could not re-enumerate the device (Code %x).",
                  static_cast<unsigned>(result));
    return refusal(usbErrorKind(result), text);
}

int UsbPipeConnection::transfer(unsigned char* buffer, int length, TransferType type) {
    if (m_interface == 0) {
        return fail(ZvError(ZvError::Kind_NoDevice, "Failed to transfer to USB message - Invalid Handle")
                        .setOwnLine(),
                    0);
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
        return fail(ZvError::Kind_Invalid,
                    "A USB message of " + std::to_string(length) + " bytes is too long.");
    }

    DeviceBackend& backend = DeviceBackend::instance();
    int transferred = 0;
    int error =
        backend.usbWrite(m_interface, DeviceBackend::kUsbWritePipe, buffer, length, timeoutMs, transferred);
    if (error == DeviceBackend::UsbError_None && transferred != length) {
        error = DeviceBackend::UsbError_Io;
    }
    if (error != DeviceBackend::UsbError_None) {
        return pipeFailure(error);
    }
    if (type == TransferType_WriteOnly) {
        return kHeaderSize;
    }

    const unsigned char command = buffer[kCommandOffset];
    error = backend.usbRead(m_interface, DeviceBackend::kUsbReadPipe, buffer, kMaxMessageSize, timeoutMs,
                            transferred);
    if (error != DeviceBackend::UsbError_None) {
        // A failed read reports with the same text as a failed write.
        return pipeFailure(error);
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
