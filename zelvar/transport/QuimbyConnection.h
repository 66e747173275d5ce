#pragma once

#include "transport/HidConnectionBase.h"

// The keyboard: its commands travel in 64-byte feature reports on the one
// interface that has them.
class QuimbyConnection : public HidConnectionBase {
public:
    static constexpr int kFeatureReportLength = 64;
    static constexpr unsigned long kCommandPauseMs = 50;
    static constexpr unsigned long kLongCommandExtraPauseMs = 150;

    QuimbyConnection(unsigned short vendorId, unsigned short productId);
    ~QuimbyConnection() override;
    QuimbyConnection(const QuimbyConnection&) = delete;
    QuimbyConnection& operator=(const QuimbyConnection&) = delete;

    ZvStatus open() override;
    bool isOpen() override;
    void close() override;
    ZvStatus reconnect() override;

    bool isConnected();
    // The keyboard's release number from the last enumeration open() saw.
    int getVersion() const { return m_version; }
    // `report` holds kFeatureReportLength bytes, byte 0 the report ID.
    ZvStatus setCommand(unsigned char* report, bool longWait);
    ZvStatus getCommand(unsigned char* report, bool longWait);

protected:
    bool findInterface(hid_device_info& entry) override;

private:
    // Picks the command interface; `version` follows every entry seen.
    bool selectInterface(const std::vector<hid_device_info>& entries, hid_device_info& chosen,
                         int& version) const;

    HidHandle m_device = kNoDevice;
    unsigned short m_vendorId;
    unsigned short m_productId;
    // Closed together with m_device; nothing opens it.
    HidHandle m_secondDevice = kNoDevice;
    int m_version = 0;
};
