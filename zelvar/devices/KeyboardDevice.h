#pragma once

#include "devices/DeviceBase.h"
#include "devices/DeviceTable.h"
#include "devices/KeyboardDeviceProfile.h"

#include <array>
#include <cstddef>
#include <cstdint>

class QuimbyConnection;

// The Lumo keyboard. Every command is a 64-byte feature report with report
// ID 7; a read sends the request and takes the answer back under the same ID.
// Up to five profiles live in slots whose presence and selection are held in
// one status report.
class KeyboardDevice : public DeviceBase {
public:
    static constexpr std::size_t kReportSize = 64;
    using Report = std::array<uint8_t, kReportSize>;

    static constexpr uint8_t kReportId = 7;
    static constexpr std::size_t kOffsetReportId = 0;
    static constexpr std::size_t kOffsetCommand = 1;

    enum Command : uint8_t {
        Command_WriteStatus = 0x01,
        Command_WriteProfilePart = 0x02,
        Command_WriteLedPart = 0x04,
        Command_WriteMacroPart = 0x05,
        Command_SwitchApplication = 0x30,
        Command_StartUpdate = 0x32,
        Command_FirmwareBlock = 0x34,
        Command_ReadStatus = 0x81,
        Command_ReadProfilePart = 0x82,
        Command_ReadLedPart = 0x84,
        Command_ReadMacroPart = 0x85,
    };

    // Status report.
    static constexpr std::size_t kOffsetSelectedProfile = 2; // profile index + 1
    static constexpr std::size_t kOffsetSlotFlags = 3;
    static constexpr std::size_t kOffsetFirmwareVersion = 9; // two BCD digits
    static constexpr std::size_t kStatusSize = 10;
    static constexpr uint8_t kSlotPresent = 0;
    static constexpr uint8_t kSlotFree = 1;
    static constexpr unsigned char kMaxProfiles = KeyboardDeviceProfile::kProfileSlots;

    // Profile-block and LED-matrix parts.
    static constexpr std::size_t kOffsetProfileNumber = 2; // profile index + 1
    static constexpr std::size_t kOffsetPart = 3;
    static constexpr std::size_t kOffsetPartData = 4;
    static constexpr std::size_t kPartSize = 60;
    static constexpr int kProfileParts = 4;
    static constexpr int kLedParts = 9;
    static constexpr std::size_t kShortLedPartSize = 8; // parts 2, 5 and 8 end a colour plane

    // Macro parts.
    static constexpr std::size_t kOffsetMacroKey = 3;
    static constexpr std::size_t kOffsetMacroPart = 4;
    static constexpr std::size_t kOffsetMacroData = 5;
    static constexpr std::size_t kMacroPartSize = 59;
    static constexpr int kMacroParts = 5;
    static constexpr std::size_t kMacroEndMarkSize = 3; // trailing zeros that end a macro read

    // Firmware blocks.
    static constexpr std::size_t kOffsetBlockNumber = 2; // high byte first
    static constexpr std::size_t kOffsetBlockData = 4;
    static constexpr std::size_t kBlockDataSize = 60;
    static constexpr int kFirmwareBlocks = 956;
    static constexpr std::size_t kMaxImageSize = kFirmwareBlocks * kBlockDataSize;
    static constexpr std::size_t kOffsetIdentity =
        40; // in the last block: vendor ID, product ID, high byte first
    static constexpr int kProgressEvery = 9;

    // Release numbers up to this one are the boot loader's.
    static constexpr int kLastBootRelease = 10;

    static constexpr const ZvDeviceEntry& kEntry = DeviceTable::entry(DeviceModel_Lumo);

    ZelvarDeviceModel model() const override { return kEntry.model; }
    const char* modelName() const override { return kEntry.modelName; }
    const wchar_t* commandName() const override { return kEntry.commandName; }
    const wchar_t* productType() const override { return kEntry.productType; }
    int targetId() const override { return kEntry.model; }
    ZvStatus reset() override;
    ZvStatus poke(int size, ZelvarDeviceConnection::TransferType type) override;
    ZvStatus getDeviceVersion(DeviceVersion& version) override;
    ZvStatus getFirmwareVersion(FirmwareVersion& version) override;
    ZvStatus readCurrentApp(int& app) override;
    ZvStatus switchCurrentApp(int app, int attempts) override;
    FlashResult flash(const unsigned char* image, unsigned int size, ProgressFunction progress) override;
    ZvStatus addProfile(unsigned char index) override;
    ZvStatus deleteProfile(unsigned char index) override;
    ZvStatus setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) override;
    ZvStatus getProfileCount(unsigned char& count, unsigned char& maximum) override;
    ZvStatus getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) override;
    DeviceState evaluateState() override;

    // The first kStatusSize bytes of the status report.
    ZvStatus getCurrentProfileCommand(unsigned char* status);

    // Raw blocks: KeyboardDeviceProfile::kProfileInfoSize, kLedDataSize and
    // KeyboardDeviceMacroData::kSize bytes.
    ZvStatus getProfileInfo(int profileIndex, unsigned char* block);
    ZvStatus setProfileInfo(int profileIndex, const unsigned char* block);
    ZvStatus getMacroData(int profileIndex, int key, unsigned char* data);
    ZvStatus setMacroData(int profileIndex, int key, unsigned char* data);
    ZvStatus getLedMatrix(int profileIndex, unsigned char* leds);
    ZvStatus setLedMatrix(int profileIndex, unsigned char* leds);

    // Reads fail for an index outside the five slots; setProfile and
    // setSelectedProfile also for a slot that holds no profile, writing nothing.
    // Virtual for the console's stand-in of a keyboard a zvr server holds.
    virtual ZvStatus getProfile(int profileIndex, KeyboardDeviceProfile& profile);
    virtual ZvStatus setProfile(int profileIndex, const KeyboardDeviceProfile& profile);

    // A profile's lighting effect and intensity from the one report of its
    // block that holds them: cheap enough to poll.
    ZvStatus getProfileEffect(int profileIndex, uint8_t& effect, uint8_t& intensity);
    // The selected profile with its effect and intensity: two reports.
    ZvStatus getSelectedState(int& profileIndex, int& effect, int& intensity);

private:
    QuimbyConnection* quimby();
    static ZvStatus noTransport();
    static ZvStatus noProfile(int profileIndex);
    ZvStatus readStatus(Report& status);
    ZvStatus writeStatus(Report& status);
    // A write of everything, LEDs and macros included, whatever was edited:
    // used where a slot must end up holding exactly `profile`.
    ZvStatus writeProfile(int profileIndex, const KeyboardDeviceProfile& profile, bool everything);
};
