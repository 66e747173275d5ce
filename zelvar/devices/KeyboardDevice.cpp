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

ZvStatus KeyboardDevice::noTransport() {
    return {ZvError::Kind_Unsupported, "no transport for the Lumo on this platform"};
}

ZvStatus KeyboardDevice::noProfile(int profileIndex) {
    return {ZvError::Kind_Invalid, "the Lumo holds no profile " + std::to_string(profileIndex)};
}

ZvStatus KeyboardDevice::readStatus(Report& status) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    status = request(Command_ReadStatus);
    return conn->getCommand(status.data(), false);
}

ZvStatus KeyboardDevice::writeStatus(Report& status) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    status[kOffsetReportId] = kReportId;
    status[kOffsetCommand] = Command_WriteStatus;
    return conn->setCommand(status.data(), true);
}

ZvStatus KeyboardDevice::reset() {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    Report report = request(Command_WriteStatus);
    return conn->setCommand(report.data(), true);
}

ZvStatus KeyboardDevice::poke(int, ZelvarDeviceConnection::TransferType) {
    FirmwareVersion version;
    return getFirmwareVersion(version);
}

ZvStatus KeyboardDevice::getDeviceVersion(DeviceVersion& version) {
    if (quimby() == nullptr)
        return noTransport();
    version.vendorId = kEntry.vendorId;
    // The product ID the keyboard enumerates with (0x2047 named no device).
    version.productId = kEntry.productId;
    version.uniqueId[0] = version.uniqueId[1] = version.uniqueId[2] = 0;
    return {};
}

ZvStatus KeyboardDevice::getFirmwareVersion(FirmwareVersion& version) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    if (conn->getVersion() <= kLastBootRelease) {
        version.major = 1;
        version.minor = conn->getVersion();
        return {};
    }
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    version.major = 1;
    version.minor = decodeBcd(status[kOffsetFirmwareVersion]);
    return {};
}

ZvStatus KeyboardDevice::readCurrentApp(int& app) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    app = conn->getVersion() <= kLastBootRelease ? Application_Boot : Application_Normal;
    return {};
}

ZvStatus KeyboardDevice::switchCurrentApp(int app, int) {
    Platform::sleep(kSwitchDelayMillis);
    // The keyboard has no test firmware, and its one switch command toggles:
    // any other number would flip whatever runs.
    if (app != Application_Boot && app != Application_Normal)
        return {ZvError::Kind_Unsupported, "the Lumo runs no application " + std::to_string(app)};
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    int current = 0;
    if (ZvStatus read = readCurrentApp(current); !read)
        return read;
    if (current == app)
        return {};
    Report report = request(Command_SwitchApplication);
    if (ZvStatus step = conn->setCommand(report.data(), false); !step)
        return step.addContext("could not switch the running application");
    Platform::sleep(kSwitchSettleMillis);
    conn->close();
    return conn->open().addContext("could not open the keyboard after its switch");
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

ZvStatus KeyboardDevice::getCurrentProfileCommand(unsigned char* status) {
    Report report;
    if (ZvStatus step = readStatus(report); !step)
        return step;
    std::copy_n(report.begin(), kStatusSize, status);
    return {};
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

ZvStatus KeyboardDevice::getProfileCount(unsigned char& count, unsigned char& maximum) {
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    maximum = kMaxProfiles;
    count = leadingPresentSlots(status);
    return {};
}

ZvStatus KeyboardDevice::getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    profileIndex = static_cast<unsigned char>(status[kOffsetSelectedProfile] - 1);
    dpiIndex = 0;
    return {};
}

ZvStatus KeyboardDevice::setSelectedProfile(unsigned char profileIndex, unsigned char) {
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    if (!isPresentProfile(status, profileIndex))
        return noProfile(profileIndex);
    status[kOffsetSelectedProfile] = wireProfile(profileIndex);
    return writeStatus(status);
}

ZvStatus KeyboardDevice::addProfile(unsigned char) {
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    int slot = -1;
    for (int s = 0; s < kMaxProfiles && slot < 0; ++s) {
        if (status[kOffsetSlotFlags + s] == kSlotFree)
            slot = s;
    }
    if (slot < 0)
        return {ZvError::Kind_Refused, "the Lumo has no free profile slot"};
    KeyboardDeviceProfile profile;
    profile.resetProfile(slot);
    // The slot still holds whatever was there before; the whole reset
    // profile goes in, its lit LEDs included, before the status record
    // makes it a profile: a write cut short leaves the slot free.
    if (ZvStatus step = writeProfile(slot, profile, true); !step)
        return step;
    status[kOffsetSlotFlags + slot] = kSlotPresent;
    return writeStatus(status);
}

ZvStatus KeyboardDevice::deleteProfile(unsigned char index) {
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    const unsigned char count = leadingPresentSlots(status);
    // The last profile stays; a slot past the present ones holds no profile.
    if (index >= count)
        return noProfile(index);
    if (count <= 1)
        return {ZvError::Kind_Refused, "the Lumo keeps its last profile"};
    // Move the later profiles down before the last slot is given up: a
    // failure in between then leaves every profile but the deleted one.
    for (int target = index; target + 1 < count; ++target) {
        KeyboardDeviceProfile profile;
        if (ZvStatus step = getProfile(target + 1, profile); !step)
            return step;
        if (ZvStatus step = writeProfile(target, profile, true); !step)
            return step;
    }
    for (int s = 0; s < kMaxProfiles; ++s)
        status[kOffsetSlotFlags + s] = s >= count - 1 ? kSlotFree : kSlotPresent;
    return writeStatus(status);
}

ZvStatus KeyboardDevice::getProfileInfo(int profileIndex, unsigned char* block) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    for (int part = 0; part < kProfileParts; ++part) {
        Report report = request(Command_ReadProfilePart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        if (ZvStatus step = conn->getCommand(report.data(), false); !step)
            return step;
        std::copy_n(report.begin() + kOffsetPartData, kPartSize, block + part * kPartSize);
    }
    return {};
}

ZvStatus KeyboardDevice::setProfileInfo(int profileIndex, const unsigned char* block) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    // The first part last (see writeProfile).
    for (int n = 1; n <= kProfileParts; ++n) {
        const int part = n % kProfileParts;
        Report report = request(Command_WriteProfilePart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        std::copy_n(block + part * kPartSize, kPartSize, report.begin() + kOffsetPartData);
        if (ZvStatus step = conn->getCommand(report.data(), false); !step)
            return step;
    }
    return {};
}

ZvStatus KeyboardDevice::getMacroData(int profileIndex, int key, unsigned char* data) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    std::fill_n(data, KeyboardDeviceMacroData::kSize, 0);
    std::size_t filled = 0;
    for (int part = 0; part < kMacroParts; ++part) {
        Report report = request(Command_ReadMacroPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetMacroKey] = static_cast<uint8_t>(key);
        report[kOffsetMacroPart] = static_cast<uint8_t>(part);
        if (ZvStatus step = conn->getCommand(report.data(), false); !step)
            return step;
        const std::size_t take = std::min(kMacroPartSize, KeyboardDeviceMacroData::kSize - filled);
        std::copy_n(report.begin() + kOffsetMacroData, take, data + filled);
        filled += take;
        // The keyboard ends a macro with zeros; a part ending in them is the last one.
        if (std::all_of(report.end() - kMacroEndMarkSize, report.end(), [](uint8_t b) { return b == 0; }))
            break;
    }
    return {};
}

ZvStatus KeyboardDevice::setMacroData(int profileIndex, int key, unsigned char* data) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    for (int part = 0; part < kMacroParts; ++part) {
        Report report = request(Command_WriteMacroPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetMacroKey] = static_cast<uint8_t>(key);
        report[kOffsetMacroPart] = static_cast<uint8_t>(part);
        std::copy_n(data + part * kMacroPartSize, macroPartSize(part), report.begin() + kOffsetMacroData);
        if (ZvStatus step = conn->setCommand(report.data(), true); !step)
            return step;
    }
    return {};
}

ZvStatus KeyboardDevice::getLedMatrix(int profileIndex, unsigned char* leds) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    for (int part = 0; part < kLedParts; ++part) {
        Report report = request(Command_ReadLedPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        if (ZvStatus step = conn->getCommand(report.data(), false); !step)
            return step;
        std::copy_n(report.begin() + kOffsetPartData, ledPartSize(part), leds + ledPartOffset(part));
    }
    return {};
}

ZvStatus KeyboardDevice::setLedMatrix(int profileIndex, unsigned char* leds) {
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    for (int part = 0; part < kLedParts; ++part) {
        Report report = request(Command_WriteLedPart);
        report[kOffsetProfileNumber] = wireProfile(profileIndex);
        report[kOffsetPart] = static_cast<uint8_t>(part);
        std::copy_n(leds + ledPartOffset(part), ledPartSentSize(part), report.begin() + kOffsetPartData);
        if (ZvStatus step = conn->setCommand(report.data(), false); !step)
            return step;
    }
    return {};
}

ZvStatus KeyboardDevice::getProfile(int profileIndex, KeyboardDeviceProfile& profile) {
    if (!isSlot(profileIndex))
        return noProfile(profileIndex);
    uint8_t block[KeyboardDeviceProfile::kProfileInfoSize];
    if (ZvStatus step = getProfileInfo(profileIndex, block); !step)
        return step;
    profile.setRawProfileInfo(block);

    std::vector<KeyboardDeviceMacroData> macros;
    for (std::size_t key = 0; key < KeyboardDeviceProfile::kPositions; ++key) {
        if (block[KeyboardDeviceProfile::kOffsetKeyMatrix + key] != KeyboardTables::kMacroCode)
            continue;
        uint8_t data[KeyboardDeviceMacroData::kSize];
        if (ZvStatus step = getMacroData(profileIndex, static_cast<int>(key), data); !step)
            return step;
        macros.emplace_back(data, static_cast<uint8_t>(key));
    }
    profile.setMacroData(macros);

    uint8_t leds[KeyboardDeviceProfile::kLedDataSize];
    if (ZvStatus step = getLedMatrix(profileIndex, leds); !step)
        return step;
    profile.setRawLedData(leds);
    return {};
}

ZvStatus KeyboardDevice::setProfile(int profileIndex, const KeyboardDeviceProfile& profile) {
    // Only a present profile is written: a free slot takes a profile only
    // through addProfile, which marks it present first.
    Report status;
    if (ZvStatus step = readStatus(status); !step)
        return step;
    if (!isPresentProfile(status, profileIndex))
        return noProfile(profileIndex);
    return writeProfile(profileIndex, profile, false);
}

// The keyboard stores each report as it comes and has no transaction, so a
// write cut short (zvr killed, the cable pulled) leaves what came. The
// profile-information block goes last, its first part (effect, intensity,
// colour: what the user sees of the profile) last of all: new settings then
// mean that the macros and LEDs before them are new too.
ZvStatus KeyboardDevice::writeProfile(int profileIndex, const KeyboardDeviceProfile& profile,
                                      bool everything) {
    if (everything || KeyboardDeviceProfile::hasMacroChanged()) {
        for (const KeyboardDeviceMacroData& macro : profile.getMacroData()) {
            uint8_t data[KeyboardDeviceMacroData::kSize];
            macro.getRawData(data);
            if (ZvStatus step = setMacroData(profileIndex, macro.getKey(), data); !step)
                return step;
        }
    }

    uint8_t leds[KeyboardDeviceProfile::kLedDataSize];
    const bool ledsChanged = profile.getRawLedData(leds);
    if (everything || ledsChanged) {
        if (ZvStatus step = setLedMatrix(profileIndex, leds); !step)
            return step;
    }

    uint8_t block[KeyboardDeviceProfile::kProfileInfoSize];
    profile.getRawProfileInfo(block);
    return setProfileInfo(profileIndex, block);
}

ZvStatus KeyboardDevice::getProfileEffect(int profileIndex, uint8_t& effect, uint8_t& intensity) {
    if (!isSlot(profileIndex))
        return noProfile(profileIndex);
    static_assert(KeyboardDeviceProfile::kOffsetEffect < kPartSize &&
                  KeyboardDeviceProfile::kOffsetIntensity < kPartSize);
    QuimbyConnection* conn = quimby();
    if (conn == nullptr)
        return noTransport();
    Report report = request(Command_ReadProfilePart);
    report[kOffsetProfileNumber] = wireProfile(profileIndex);
    report[kOffsetPart] = 0;
    if (ZvStatus step = conn->getCommand(report.data(), false); !step)
        return step;
    effect = report[kOffsetPartData + KeyboardDeviceProfile::kOffsetEffect];
    intensity = report[kOffsetPartData + KeyboardDeviceProfile::kOffsetIntensity];
    return {};
}

ZvStatus KeyboardDevice::getSelectedState(int& profileIndex, int& effect, int& intensity) {
    constexpr unsigned char kSelectionLimit = 8;
    unsigned char selected = 0, dpi = 0;
    if (ZvStatus read = getSelectedProfile(selected, dpi); !read)
        return read;
    if (selected >= kSelectionLimit)
        return {ZvError::Kind_BadReply,
                "the Lumo names profile " + std::to_string(selected) + " as selected"};
    uint8_t effectIndex = 0, intensityIndex = 0;
    if (ZvStatus step = getProfileEffect(selected, effectIndex, intensityIndex); !step)
        return step;
    profileIndex = selected;
    effect = effectIndex;
    intensity = intensityIndex;
    return {};
}

DeviceBase::FlashResult KeyboardDevice::flash(const unsigned char* image, unsigned int size,
                                              ProgressFunction progress) {
    m_flashError = ZvError();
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
    if (ZvStatus started = conn->setCommand(start.data(), true); !started) {
        m_flashError = started.error();
        return FlashResult_Failed;
    }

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
        if (ZvStatus sent = conn->setCommand(report.data(), true); !sent) {
            m_flashError = sent.error();
            return FlashResult_Failed;
        }
        if (progress && block % kProgressEvery == 0)
            progress(block, kFirmwareBlocks - 1);
    }
    if (progress)
        progress(kFirmwareBlocks - 1, kFirmwareBlocks - 1);
    return FlashResult_Succeeded;
}
