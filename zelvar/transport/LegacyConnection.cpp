#include "transport/LegacyConnection.h"

LegacyConnection::LegacyConnection(ZelvarDeviceConnection* usbConnection, unsigned short vendorId,
                                   unsigned short normalProductId, unsigned short bootProductId)
    : m_usbConnection(usbConnection), m_vendorId(vendorId), m_normalProductId(normalProductId),
      m_bootProductId(bootProductId) {
    hid_init();
}

LegacyConnection::~LegacyConnection() {
    close();
    hid_exit();
}

bool LegacyConnection::findInterface(hid_device_info& entry) {
    bool found = false;
    for (const hid_device_info& candidate : hid_enumerate(m_vendorId, 0)) {
        if (candidate.vendorId == m_vendorId &&
            (candidate.productId == m_normalProductId || candidate.productId == m_bootProductId) &&
            candidate.maxFeatureReportSize == kFeatureReportLength) {
            entry = candidate;
            found = true;
        }
    }
    return found;
}

bool LegacyConnection::exists() {
    if (isOpen()) {
        return true;
    }
    hid_device_info entry;
    return (m_usbConnection && m_usbConnection->exists()) || findInterface(entry);
}

ZvStatus LegacyConnection::open() {
    ZvStatus opened(ZvError::Kind_NoDevice, "The device is not attached.");
    if (m_usbConnection) {
        opened = m_usbConnection->open();
        if (opened) {
            m_winConnection = true;
            return opened;
        }
    }
    hid_close(m_device);
    m_device = kNoDevice;
    m_mode = ConnectionMode_None;
    hid_device_info entry;
    const bool found = findInterface(entry);
    if (found) {
        opened = openPath(entry.path, m_device);
        if (m_device != kNoDevice) {
            m_mode = entry.productId == m_normalProductId ? ConnectionMode_Normal : ConnectionMode_BootLoader;
        }
    }
    m_reconnected = true;
    m_winConnection = false;
    // Without a HID interface, the pipe's reason is the one that counts.
    return opened;
}

bool LegacyConnection::isOpen() {
    if (m_winConnection) {
        return m_usbConnection && m_usbConnection->isOpen();
    }
    return m_device != kNoDevice;
}

void LegacyConnection::close() {
    if (m_usbConnection) {
        m_usbConnection->close();
    }
    hid_close(m_device);
    m_device = kNoDevice;
}

ZvStatus LegacyConnection::reconnect() {
    if (!m_winConnection || !m_usbConnection)
        return {ZvError::Kind_Unsupported, "The device's own firmware cannot be re-enumerated."};
    return m_usbConnection->reconnect();
}

int LegacyConnection::transfer(unsigned char* buffer, int length, TransferType type) {
    // On its own firmware the mouse has no pipe to speak the current
    // protocol on: the request fails as on a closed connection, without the
    // pipe's complaint, which the server's periodic checks would repeat
    // several times a second.
    if (!m_winConnection || !m_usbConnection)
        return fail(ZvError::Kind_Unsupported, "The device's own firmware has no message pipe.", 0);
    const int result = m_usbConnection->transfer(buffer, length, type);
    if (result <= 0)
        return fail(m_usbConnection->lastError(), result);
    return result;
}

bool LegacyConnection::hasReconnected() {
    const bool reconnected = m_reconnected;
    m_reconnected = false;
    return reconnected;
}

ZvStatus LegacyConnection::setCommand(unsigned char* report, unsigned long length) {
    if (hid_send_feature_report(m_device, report, length) == static_cast<long>(length))
        return {};
    hidFailure(m_device, "Sending the mouse a feature report");
    return lastError();
}

ZvStatus LegacyConnection::getCommand(unsigned char* report, unsigned long length) {
    if (hid_get_feature_report(m_device, report, length) == static_cast<long>(length))
        return {};
    hidFailure(m_device, "Reading the mouse's feature report");
    return lastError();
}
