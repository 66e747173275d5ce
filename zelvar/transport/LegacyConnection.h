#pragma once

#include "transport/HidConnectionBase.h"

#include <memory>

// The older mice: 1041-byte feature reports while they run their own
// firmware, or the vendor USB pipe (the inner connection) when they run
// firmware of the current generation.
class LegacyConnection : public HidConnectionBase {
public:
    enum ConnectionMode { ConnectionMode_None = 0, ConnectionMode_BootLoader = 1, ConnectionMode_Normal = 2 };

    static constexpr int kFeatureReportLength = 1041;

    // Takes ownership of `usbConnection`.
    LegacyConnection(ZelvarDeviceConnection* usbConnection, unsigned short vendorId,
                     unsigned short normalProductId, unsigned short bootProductId);
    ~LegacyConnection() override;
    LegacyConnection(const LegacyConnection&) = delete;
    LegacyConnection& operator=(const LegacyConnection&) = delete;

    bool exists() override;
    ZvStatus open() override;
    bool isOpen() override;
    void close() override;
    ZvStatus reconnect() override;
    int transfer(unsigned char* buffer, int length, TransferType type) override;

    int getConnectionMode() const { return m_mode; }
    // The product ID of the HID form it found: firmware or boot loader.
    unsigned short productId() const {
        return m_mode == ConnectionMode_Normal ? m_normalProductId : m_bootProductId;
    }
    bool isWinConnection() const { return m_winConnection; }
    // True once after every HID open.
    bool hasReconnected();
    // `report` holds at least `length` bytes, byte 0 the report ID.
    ZvStatus setCommand(unsigned char* report, unsigned long length);
    ZvStatus getCommand(unsigned char* report, unsigned long length);

protected:
    bool findInterface(hid_device_info& entry) override;

private:
    std::unique_ptr<ZelvarDeviceConnection> m_usbConnection;
    HidHandle m_device = kNoDevice;
    int m_mode = ConnectionMode_None;
    bool m_winConnection = false;
    bool m_reconnected = true;
    unsigned short m_vendorId;
    unsigned short m_normalProductId;
    unsigned short m_bootProductId;
};
