/*
 * Owns a device's single connection: made on first use, replaced by adoptConnection and destroyed
 * with the device.
 */
#include "devices/DeviceBase.h"

#include "Platform.h"

DeviceBase::~DeviceBase() {
    Platform::destroyDeviceConnection(m_connection);
}

ZelvarDeviceConnection* DeviceBase::connection() {
    if (m_connection == nullptr)
        m_connection = Platform::createDeviceConnection(model());
    return m_connection;
}

void DeviceBase::adoptConnection(ZelvarDeviceConnection* connection) {
    // Adopting the connection already held would otherwise destroy it and keep the dangling
    // pointer.
    if (connection == m_connection)
        return;
    Platform::destroyDeviceConnection(m_connection);
    m_connection = connection;
}

bool DeviceBase::readStateApp(DeviceState& state, int& app) {
    ZelvarDeviceConnection* conn = connection();
    if (conn == nullptr) {
        state = DeviceState_NoConnection;
        return false;
    }
    if (!conn->isOpen()) {
        state = DeviceState_NotOpen;
        return false;
    }
    // Cleared only once the connection is open; the two earlier failures leave the caller's value
    // alone. On success `state` is left for the caller to set.
    app = 0;
    if (!readCurrentApp(app)) {
        state = DeviceState_NotResponding;
        return false;
    }
    return true;
}
