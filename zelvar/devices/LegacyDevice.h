#pragma once

#include "devices/MouseDevice.h"

class LegacyConnection;

// Mice of the older generation. Running firmware of the current generation
// they sit on the vendor USB interface and everything goes to MouseDevice;
// running their old firmware or boot loader they are HID devices that speak
// in 64- and 1041-byte feature reports.
class LegacyDevice : public MouseDevice {
public:
    enum LegacyModel {
        LegacyModel_Tarvik = 0,
        LegacyModel_OlrenClassic = 1,
    };

    // Size of the buffer runCommand works in: the longest feature report.
    static constexpr int kReportBufferSize = 1041;

    explicit LegacyDevice(LegacyModel legacyModel);

    ZvStatus poke(int size, ZelvarDeviceConnection::TransferType type) override;
    ZvStatus getDeviceVersion(DeviceVersion& version) override;
    ZvStatus getFirmwareVersion(FirmwareVersion& version) override;
    ZvStatus readCurrentApp(int& app) override;
    using MouseDevice::switchCurrentApp;
    ZvStatus switchCurrentApp(int app, int attempts) override;
    FlashResult flash(const unsigned char* image, unsigned int size, ProgressFunction progress) override;
    DeviceState evaluateState() override;
    // The old boot loader acknowledges each run with its sum and checks the
    // image's checksum; it has no compare command.
    bool verifiesWhileFlashing() override { return !isWinUsbConnection(); }

    bool supported() const;
    bool isWinUsbConnection();
    // One request/answer exchange; the answer replaces the request in
    // `report`, which holds kReportBufferSize bytes.
    ZvStatus runCommand(unsigned char* report);
    ZvStatus checkBootLoaderType();

    // 0 until detected, then 1 or 2.
    int bootLoaderType() const { return m_bootloaderType; }

private:
    LegacyConnection* legacyConnection();
    ZvStatus noTransport() const;
    // The status request of the running application (0x02 on its report ID).
    ZvStatus sendStatus(unsigned char reportId, unsigned char* report);
    unsigned char bootReportId(bool data) const;

    LegacyModel m_legacyModel;
    int m_bootloaderType = 0;
};
