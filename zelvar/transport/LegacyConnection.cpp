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

bool LegacyConnection::open() {
    if (m_usbConnection && m_usbConnection->open()) {
        m_winConnection = true;
        return true;
    }
    hid_close(m_device);
    m_device = kNoDevice;
    m_mode = ConnectionMode_None;
    hid_device_info entry;
    if (findInterface(entry)) {
        m_device = hid_open_path(entry.path);
        if (m_device != kNoDevice) {
            m_mode = entry.productId == m_normalProductId ? ConnectionMode_Normal : ConnectionMode_BootLoader;
        }
    }
    m_reconnected = true;
    m_winConnection = false;
    return isOpen();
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

bool LegacyConnection::reconnect() {
    return m_winConnection && m_usbConnection && m_usbConnection->reconnect();
}

int LegacyConnection::transfer(unsigned char* buffer, int length, TransferType type) {
    // On its own firmware the mouse has no pipe to speak the current
    // protocol on: the request fails as on a closed connection, without the
    // pipe's complaint, which the server's periodic checks would repeat
    // several times a second.
    if (!m_winConnection)
        return 0;
    return m_usbConnection ? m_usbConnection->transfer(buffer, length, type) : 0;
}

bool LegacyConnection::hasReconnected() {
    const bool reconnected = m_reconnected;
    m_reconnected = false;
    return reconnected;
}

bool LegacyConnection::setCommand(unsigned char* report, unsigned long length) {
    return hid_send_feature_report(m_device, report, length) == static_cast<long>(length);
}

bool LegacyConnection::getCommand(unsigned char* report, unsigned long length) {
    return hid_get_feature_report(m_device, report, length) == static_cast<long>(length);
}
