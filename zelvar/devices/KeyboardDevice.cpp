#include "devices/KeyboardDevice.h"

#include "Platform.h"
#include "transport/QuimbyConnection.h"

#include <algorithm>
#include <vector>

using K = KeyboardDevice;

namespace {

constexpr unsigned long kSwitchDelayMillis = 10;
constexpr unsigned long kSwitchSettleMillis = 1500;

static_assert(K::kOffsetPartData + K::kPartSize == K::kReportSize);
static_assert(K::kOffsetMacroData + K::kMacroPartSize == K::kReportSize);
static_assert(K::kOffsetBlockData + K::kBlockDataSize == K::kReportSize);
static_assert(K::kProfileParts * K::kPartSize == KeyboardDeviceProfile::kProfileInfoSize);
static_assert(K::kOffsetSlotFlags + K::kMaxProfiles < K::kOffsetFirmwareVersion);
static_assert(K::kOffsetFirmwareVersion < K::kStatusSize);
static_assert(K::kOffsetIdentity + 4 <= K::kReportSize && K::kOffsetIdentity >= K::kOffsetBlockData);
static_assert((K::kMacroParts - 1) * K::kMacroPartSize < KeyboardDeviceMacroData::kSize &&
              K::kMacroParts * K::kMacroPartSize >= KeyboardDeviceMacroData::kSize);

// The LED block is three colour planes of 128 bytes, each sent as parts of
// 60, 60 and 8 bytes.
constexpr int kLedPartsPerPlane = 3;
constexpr std::size_t kPlaneSize = KeyboardDeviceProfile::kPositions;

constexpr std::size_t ledPartOffset(int part) {
    return static_cast<std::size_t>(part / kLedPartsPerPlane) * kPlaneSize +
           static_cast<std::size_t>(part % kLedPartsPerPlane) * K::kPartSize;
}

constexpr std::size_t ledPartSize(int part) {
    return part % kLedPartsPerPlane == kLedPartsPerPlane - 1 ? K::kShortLedPartSize : K::kPartSize;
}

static_assert(ledPartOffset(K::kLedParts - 1) + ledPartSize(K::kLedParts - 1) ==
              KeyboardDeviceProfile::kLedDataSize);
static_assert(ledPartOffset(2) + ledPartSize(2) == kPlaneSize);

// The keyboard takes a whole 60-byte part even for the short ones in the
// middle of the block, where the bytes after the first 8 are ignored; only
// the last part would run past the block.
constexpr std::size_t ledPartSentSize(int part) {
    return part == K::kLedParts - 1 ? K::kShortLedPartSize : K::kPartSize;
}

static_assert(ledPartOffset(K::kLedParts - 2) + ledPartSentSize(K::kLedParts - 2) <=
              KeyboardDeviceProfile::kLedDataSize);

constexpr std::size_t macroPartSize(int part) {
    return std::min(K::kMacroPartSize,
                    KeyboardDeviceMacroData::kSize - static_cast<std::size_t>(part) * K::kMacroPartSize);
}

uint8_t wireProfile(int profileIndex) {
    return static_cast<uint8_t>(profileIndex + 1);
}

K::Report request(uint8_t command) {
    K::Report report{};
    report[K::kOffsetReportId] = K::kReportId;
    report[K::kOffsetCommand] = command;
    return report;
}

int decodeBcd(uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

bool hexDigit(unsigned char c, int& value) {
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else
        return false;
    return true;
}

// Intel HEX: only the 16-byte data records (lines starting ":10") count,
// their data read from the tenth character on; addresses, types and
// checksums are not looked at. Every pair must lie inside its own line: a
// short line or a pair that is not hexadecimal makes the text unusable.
// Data beyond what the 956 blocks carry is checked but not kept.
bool parseHexImage(const unsigned char* text, unsigned int size, std::vector<uint8_t>& data) {
    constexpr std::size_t kDataStart = 9;
    constexpr std::size_t kRecordBytes = 16;
    bool usable = true;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != '\n')
            continue;
        const unsigned char* line = text + lineStart;
        const std::size_t length = i - lineStart;
        lineStart = i + 1;
        if (length < 3 || line[0] != ':' || line[1] != '1' || line[2] != '0')
            continue;
        for (std::size_t b = 0; b < kRecordBytes; ++b) {
            const std::size_t at = kDataStart + 2 * b;
            int high = 0, low = 0;
            if (at + 2 > length || !hexDigit(line[at], high) || !hexDigit(line[at + 1], low)) {
                usable = false;
                break;
            }
            if (data.size() < K::kMaxImageSize)
                data.push_back(static_cast<uint8_t>(high << 4 | low));
        }
    }
    return usable;
}

} // namespace

QuimbyConnection* KeyboardDevice::quimby() {
    return dynamic_cast<QuimbyConnection*>(connection());
}

bool KeyboardDevice::readStatus(Report& status) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    status = request(Command_ReadStatus);
    return conn->getCommand(status.data(), false);
}

bool KeyboardDevice::writeStatus(Report& status) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    status[kOffsetReportId] = kReportId;
    status[kOffsetCommand] = Command_WriteStatus;
    return conn->setCommand(status.data(), true);
}

bool KeyboardDevice::reset() {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    Report report = request(Command_WriteStatus);
    return conn->setCommand(report.data(), true);
}

bool KeyboardDevice::poke(int, ZelvarDeviceConnection::TransferType) {
    FirmwareVersion version;
    return getFirmwareVersion(version);
}

bool KeyboardDevice::getDeviceVersion(DeviceVersion& version) {
    if (quimby() == nullptr)
        return false;
    version.vendorId = kEntry.vendorId;
    // The product ID the keyboard enumerates with (0x2047 named no device).
    version.productId = kEntry.productId;
    version.uniqueId[0] = version.uniqueId[1] = version.uniqueId[2] = 0;
    return true;
}

bool KeyboardDevice::getFirmwareVersion(FirmwareVersion& version) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    if (conn->getVersion() <= kLastBootRelease) {
        version.major = 1;
        version.minor = conn->getVersion();
        return true;
    }
    Report status;
    if (!readStatus(status))
        return false;
    version.major = 1;
    version.minor = decodeBcd(status[kOffsetFirmwareVersion]);
    return true;
}

bool KeyboardDevice::readCurrentApp(int& app) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    app = conn->getVersion() <= kLastBootRelease ? Application_Boot : Application_Normal;
    return true;
}

bool KeyboardDevice::switchCurrentApp(int app, int) {
    Platform::sleep(kSwitchDelayMillis);
    // The keyboard has no test firmware, and its one switch command toggles:
    // any other number would flip whatever runs.
    if (app != Application_Boot && app != Application_Normal)
        return false;
    QuimbyConnection* conn = quimby();
    int current = 0;
    if (conn == nullptr || !readCurrentApp(current))
        return false;
    if (current == app)
        return true;
    Report report = request(Command_SwitchApplication);
    if (!conn->setCommand(report.data(), false))
        return false;
    Platform::sleep(kSwitchSettleMillis);
    conn->close();
    return conn->open();
}

DeviceBase::DeviceState KeyboardDevice::evaluateState() {
    DeviceState state;
    int app = 0;
    if (!readStateApp(state, app))
        return state;
    QuimbyConnection* conn = quimby();
    if (conn == nullptr || !conn->isConnected())
        return DeviceState_NotResponding;
    switch (app) {
    case Application_Boot:
        return DeviceState_BootMode;
    case Application_Normal:
        return DeviceState_NormalMode;
    default:
        return DeviceState_UnknownMode;
    }
}

bool KeyboardDevice::getCurrentProfileCommand(unsigned char* status) {
    Report report;
    if (!readStatus(report))
        return false;
    std::copy_n(report.begin(), kStatusSize, status);
    return true;
}

namespace {

// Present profiles fill the slots from 0 on.
unsigned char leadingPresentSlots(const K::Report& status) {
    unsigned char count = 0;
    while (count < K::kMaxProfiles && status[K::kOffsetSlotFlags + count] == K::kSlotPresent)
        ++count;
    return count;
}

// Profile numbers on the wire are the index plus one: an index outside the
// slots (255 above all, "no index") would wrap to number 0 or name a slot
// the keyboard does not have.
bool isSlot(int profileIndex) {
    return profileIndex >= 0 && profileIndex < K::kMaxProfiles;
}

bool isPresentProfile(const K::Report& status, int profileIndex) {
    return profileIndex >= 0 && profileIndex < leadingPresentSlots(status);
}

} // namespace

bool KeyboardDevice::getProfileCount(unsigned char& count, unsigned char& maximum) {
    Report status;
    if (!readStatus(status))
        return false;
    maximum = kMaxProfiles;
    count = leadingPresentSlots(status);
    return true;
}

bool KeyboardDevice::getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
    Report status;
    if (!readStatus(status))
        return false;
    profileIndex = static_cast<unsigned char>(status[kOffsetSelectedProfile] - 1);
    dpiIndex = 0;
    return true;
}

bool KeyboardDevice::setSelectedProfile(unsigned char profileIndex, unsigned char) {
    Report status;
    if (!readStatus(status) || !isPresentProfile(status, profileIndex))
        return false;
    status[kOffsetSelectedProfile] = wireProfile(profileIndex);
    return writeStatus(status);
}

bool KeyboardDevice::addProfile(unsigned char) {
    Report status;
    if (!readStatus(status))
        return false;
    int slot = -1;
    for (int s = 0; s < kMaxProfiles && slot < 0; ++s) {
        if (status[kOffsetSlotFlags + s] == kSlotFree)
            slot = s;
    }
    if (slot < 0)
        return false;
    KeyboardDeviceProfile profile;
    profile.resetProfile(slot);
    // The slot still holds whatever was there before; the whole reset
    // profile goes in, its lit LEDs included, before the status record
    // makes it a profile: a write cut short leaves the slot free.
    if (!writeProfile(slot, profile, true))
        return false;
    status[kOffsetSlotFlags + slot] = kSlotPresent;
    return writeStatus(status);
}

bool KeyboardDevice::deleteProfile(unsigned char index) {
    Report status;
    if (!readStatus(status))
        return false;
    const unsigned char count = leadingPresentSlots(status);
    // The last profile stays; a slot past the present ones holds no profile.
    if (count <= 1 || index >= count)
        return false;
    // Move the later profiles down before the last slot is given up: a
    // failure in between then leaves every profile but the deleted one.
    for (int target = index; target + 1 < count; ++target) {
        KeyboardDeviceProfile profile;
        if (!getProfile(target + 1, profile) || !writeProfile(target, profile, true))
            return false;
    }
    for (int s = 0; s < kMaxProfiles; ++s)
        status[kOffsetSlotFlags + s] = s >= count - 1 ? kSlotFree : kSlotPresent;
    return writeStatus(status);
}

bool KeyboardDevice::getProfileInfo(int profileIndex, unsigned char* block) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    for (int part = 0; part < kProfileParts; ++part) {
        Report report = request(Command_ReadProfilePart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        if (!conn->getCommand(report.data(), false))
            return false;
        std::copy_n(report.begin() + kOffsetPartData, kPartSize, block + part * kPartSize);
    }
    return true;
}

bool KeyboardDevice::setProfileInfo(int profileIndex, const unsigned char* block) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    // The first part last (see writeProfile).
    for (int n = 1; n <= kProfileParts; ++n) {
        const int part = n % kProfileParts;
        Report report = request(Command_WriteProfilePart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        std::copy_n(block + part * kPartSize, kPartSize, report.begin() + kOffsetPartData);
        if (!conn->getCommand(report.data(), false))
            return false;
    }
    return true;
}

bool KeyboardDevice::getMacroData(int profileIndex, int key, unsigned char* data) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    std::fill_n(data, KeyboardDeviceMacroData::kSize, 0);
    std::size_t filled = 0;
    for (int part = 0; part < kMacroParts; ++part) {
        Report report = request(Command_ReadMacroPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetMacroKey] = static_cast<uint8_t>(key);
        report[kOffsetMacroPart] = static_cast<uint8_t>(part);
        if (!conn->getCommand(report.data(), false))
            return false;
        const std::size_t take = std::min(kMacroPartSize, KeyboardDeviceMacroData::kSize - filled);
        std::copy_n(report.begin() + kOffsetMacroData, take, data + filled);
        filled += take;
        // The keyboard ends a macro with zeros; a part ending in them is the last one.
        if (std::all_of(report.end() - kMacroEndMarkSize, report.end(), [](uint8_t b) { return b == 0; }))
            break;
    }
    return true;
}

bool KeyboardDevice::setMacroData(int profileIndex, int key, unsigned char* data) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    for (int part = 0; part < kMacroParts; ++part) {
        Report report = request(Command_WriteMacroPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetMacroKey] = static_cast<uint8_t>(key);
        report[kOffsetMacroPart] = static_cast<uint8_t>(part);
        std::copy_n(data + part * kMacroPartSize, macroPartSize(part), report.begin() + kOffsetMacroData);
        if (!conn->setCommand(report.data(), true))
            return false;
    }
    return true;
}

bool KeyboardDevice::getLedMatrix(int profileIndex, unsigned char* leds) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    for (int part = 0; part < kLedParts; ++part) {
        Report report = request(Command_ReadLedPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        if (!conn->getCommand(report.data(), false))
            return false;
        std::copy_n(report.begin() + kOffsetPartData, ledPartSize(part), leds + ledPartOffset(part));
    }
    return true;
}

bool KeyboardDevice::setLedMatrix(int profileIndex, unsigned char* leds) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    for (int part = 0; part < kLedParts; ++part) {
        Report report = request(Command_WriteLedPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        std::copy_n(leds + ledPartOffset(part), ledPartSentSize(part), report.begin() + kOffsetPartData);
        if (!conn->setCommand(report.data(), false))
            return false;
    }
    return true;
}

bool KeyboardDevice::getProfile(int profileIndex, KeyboardDeviceProfile& profile) {
    if (!isSlot(profileIndex))
        return false;
    uint8_t block[KeyboardDeviceProfile::kProfileInfoSize];
    if (!getProfileInfo(profileIndex, block))
        return false;
    profile.setRawProfileInfo(block);

    std::vector<KeyboardDeviceMacroData> macros;
    for (std::size_t key = 0; key < KeyboardDeviceProfile::kPositions; ++key) {
        if (block[KeyboardDeviceProfile::kOffsetKeyMatrix + key] != KeyboardTables::kMacroCode)
            continue;
        uint8_t data[KeyboardDeviceMacroData::kSize];
        if (!getMacroData(profileIndex, static_cast<int>(key), data))
            return false;
        macros.emplace_back(data, static_cast<uint8_t>(key));
    }
    profile.setMacroData(macros);

    uint8_t leds[KeyboardDeviceProfile::kLedDataSize];
    if (!getLedMatrix(profileIndex, leds))
        return false;
    profile.setRawLedData(leds);
    return true;
}

bool KeyboardDevice::setProfile(int profileIndex, const KeyboardDeviceProfile& profile) {
    // Only a present profile is written: a free slot takes a profile only
    // through addProfile, which marks it present first.
    Report status;
    if (!readStatus(status) || !isPresentProfile(status, profileIndex))
        return false;
    return writeProfile(profileIndex, profile, false);
}

// The keyboard stores each report as it comes and has no transaction, so a
// write cut short (zvr killed, the cable pulled) leaves what came. The
// profile-information block goes last, its first part (effect, intensity,
// colour: what the user sees of the profile) last of all: new settings then
// mean that the macros and LEDs before them are new too.
bool KeyboardDevice::writeProfile(int profileIndex, const KeyboardDeviceProfile& profile, bool everything) {
    if (everything || KeyboardDeviceProfile::hasMacroChanged()) {
        for (const KeyboardDeviceMacroData& macro : profile.getMacroData()) {
            uint8_t data[KeyboardDeviceMacroData::kSize];
            macro.getRawData(data);
            if (!setMacroData(profileIndex, macro.getKey(), data))
                return false;
        }
    }

    uint8_t leds[KeyboardDeviceProfile::kLedDataSize];
    const bool ledsChanged = profile.getRawLedData(leds);
    if ((everything || ledsChanged) && !setLedMatrix(profileIndex, leds))
        return false;

    uint8_t block[KeyboardDeviceProfile::kProfileInfoSize];
    profile.getRawProfileInfo(block);
    return setProfileInfo(profileIndex, block);
}

bool KeyboardDevice::getProfileEffect(int profileIndex, uint8_t& effect, uint8_t& intensity) {
    if (!isSlot(profileIndex))
        return false;
    static_assert(KeyboardDeviceProfile::kOffsetEffect < kPartSize &&
                  KeyboardDeviceProfile::kOffsetIntensity < kPartSize);
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return false;
    Report report = request(Command_ReadProfilePart);
    report[kOffsetProfileNumber] = wireProfile(profileIndex);
    report[kOffsetPart] = 0;
    if (!conn->getCommand(report.data(), false))
        return false;
    effect = report[kOffsetPartData + KeyboardDeviceProfile::kOffsetEffect];
    intensity = report[kOffsetPartData + KeyboardDeviceProfile::kOffsetIntensity];
    return true;
}

bool KeyboardDevice::getSelectedState(int& profileIndex, int& effect, int& intensity) {
    constexpr unsigned char kSelectionLimit = 8;
    unsigned char selected = 0, dpi = 0;
    if (!getSelectedProfile(selected, dpi) || selected >= kSelectionLimit)
        return false;
    uint8_t effectIndex = 0, intensityIndex = 0;
    if (!getProfileEffect(selected, effectIndex, intensityIndex))
        return false;
    profileIndex = selected;
    effect = effectIndex;
    intensity = intensityIndex;
    return true;
}

DeviceBase::FlashResult KeyboardDevice::flash(const unsigned char* image, unsigned int size,
                                              ProgressFunction progress) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return FlashResult_NotReady;
    if (image == nullptr)
        return FlashResult_FileFailed;
    std::vector<uint8_t> data;
    // Without any data the blocks would write zeros over the firmware.
    if (!parseHexImage(image, size, data) || data.empty())
        return FlashResult_FileFailed;

    Report start = request(Command_StartUpdate);
    if (!conn->setCommand(start.data(), true))
        return FlashResult_Failed;

    std::size_t next = 0;
    for (int block = 0; block < kFirmwareBlocks; ++block) {
        Report report = request(Command_FirmwareBlock);
        report[kOffsetBlockNumber] = static_cast<uint8_t>(block >> 8);
        report[kOffsetBlockNumber + 1] = static_cast<uint8_t>(block);
        const std::size_t take = std::min(kBlockDataSize, data.size() - next);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(next), take,
                    report.begin() + kOffsetBlockData);
        next += take;
        if (block == kFirmwareBlocks - 1) {
            report[kOffsetIdentity] = static_cast<uint8_t>(kEntry.vendorId >> 8);
            report[kOffsetIdentity + 1] = static_cast<uint8_t>(kEntry.vendorId);
            report[kOffsetIdentity + 2] = static_cast<uint8_t>(kEntry.productId >> 8);
            report[kOffsetIdentity + 3] = static_cast<uint8_t>(kEntry.productId);
        }
        if (!conn->setCommand(report.data(), true))
            return FlashResult_Failed;
        if (progress && block % kProgressEvery == 0)
            progress(block, kFirmwareBlocks - 1);
    }
    if (progress)
        progress(kFirmwareBlocks - 1, kFirmwareBlocks - 1);
    return FlashResult_Succeeded;
}
