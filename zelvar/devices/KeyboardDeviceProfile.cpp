#include "devices/KeyboardDeviceProfile.h"

#include "KeyboardLayoutManager.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

using P = KeyboardDeviceProfile;

bool KeyboardDeviceProfile::m_ledsChanged = false;
bool KeyboardDeviceProfile::m_macroChanged = false;

namespace {

struct Field {
    std::size_t offset;
    std::size_t size;
};

constexpr Field kProfileFields[] = {
    {P::kOffsetNKey, 1},
    {P::kOffsetWinLock, 1},
    {P::kOffsetEffect, 1},
    {P::kOffsetIntensity, 1},
    {P::kOffsetReserved1, P::kReserved1Size},
    {P::kOffsetEffectColor, 3},
    {P::kOffsetGameMode, 1},
    {P::kOffsetReserved2, P::kReserved2Size},
    {P::kOffsetKeyMatrix, P::kPositions},
};

constexpr bool tiles(std::size_t total) {
    std::size_t next = 0;
    for (const Field& field : kProfileFields) {
        if (field.offset != next)
            return false;
        next += field.size;
    }
    return next == total;
}

static_assert(tiles(P::kProfileInfoSize));
static_assert(P::kLedDataSize == 384);
static_assert(P::kCustomOffsetEndColor + 3 == P::kZelvarDataSize);
static_assert(P::kCustomOffsetAngle + 2 == P::kCustomOffsetStartColor);

// The LED positions that hold the custom effect block, in block order.
constexpr std::array<std::size_t, P::kZelvarDataPositions> findZelvarPositions() {
    constexpr std::string_view names[] = {"ZelvarData0", "ZelvarData1", "ZelvarData2", "ZelvarData3"};
    std::array<std::size_t, P::kZelvarDataPositions> positions{};
    for (std::size_t k = 0; k < P::kZelvarDataPositions; ++k) {
        positions[k] = P::kPositions;
        for (std::size_t p = 0; p < P::kPositions; ++p) {
            if (names[k] == KeyboardTables::ledMatrixNames[p]) {
                positions[k] = p;
                break;
            }
        }
    }
    return positions;
}

constexpr std::array<std::size_t, P::kZelvarDataPositions> kZelvarPositions = findZelvarPositions();
static_assert(kZelvarPositions[0] == 32 && kZelvarPositions[1] == 38 && kZelvarPositions[2] == 39 &&
              kZelvarPositions[3] == 46);

constexpr const char* kDefaultProfileColors[P::kProfileSlots] = {"#FFFFFF", "#F0EC74", "#B1E4E3", "#5C88DA",
                                                                 "#EF6079"};
constexpr uint8_t kResetEffect = 4;
constexpr uint8_t kResetIntensity = 3;

// The colour text form the keyboard's clients use: "#" and three two-digit
// hexadecimal fields. False unless all three are there.
bool parseColor(const std::string& text, uint8_t (&rgb)[3]) {
    unsigned red = 0, green = 0, blue = 0;
    if (std::sscanf(text.c_str(), "#%02X%02X%02X", &red, &green, &blue) != 3)
        return false;
    rgb[0] = static_cast<uint8_t>(red);
    rgb[1] = static_cast<uint8_t>(green);
    rgb[2] = static_cast<uint8_t>(blue);
    return true;
}

std::string formatColor(uint8_t red, uint8_t green, uint8_t blue) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(red) << 16 | green << 8 | blue);
    return text;
}

} // namespace

void KeyboardDeviceProfile::getRawProfileInfo(uint8_t* buffer) const {
    buffer[kOffsetNKey] = m_nKey;
    buffer[kOffsetWinLock] = m_winLock;
    buffer[kOffsetEffect] = m_effect;
    buffer[kOffsetIntensity] = m_intensity;
    std::copy(m_reserved1.begin(), m_reserved1.end(), buffer + kOffsetReserved1);
    std::copy(m_effectColor.begin(), m_effectColor.end(), buffer + kOffsetEffectColor);
    buffer[kOffsetGameMode] = m_gameMode;
    std::copy(m_reserved2.begin(), m_reserved2.end(), buffer + kOffsetReserved2);
    std::copy(m_keyMatrix.begin(), m_keyMatrix.end(), buffer + kOffsetKeyMatrix);
}

void KeyboardDeviceProfile::setRawProfileInfo(const uint8_t* buffer) {
    m_nKey = buffer[kOffsetNKey];
    m_winLock = buffer[kOffsetWinLock];
    m_effect = buffer[kOffsetEffect];
    m_intensity = buffer[kOffsetIntensity];
    std::copy_n(buffer + kOffsetReserved1, kReserved1Size, m_reserved1.begin());
    std::copy_n(buffer + kOffsetEffectColor, m_effectColor.size(), m_effectColor.begin());
    m_gameMode = buffer[kOffsetGameMode];
    std::copy_n(buffer + kOffsetReserved2, kReserved2Size, m_reserved2.begin());
    std::copy_n(buffer + kOffsetKeyMatrix, kPositions, m_keyMatrix.begin());
}

bool KeyboardDeviceProfile::getRawLedData(uint8_t* buffer) const {
    std::copy(m_red.begin(), m_red.end(), buffer + kOffsetRedPlane);
    std::copy(m_green.begin(), m_green.end(), buffer + kOffsetGreenPlane);
    std::copy(m_blue.begin(), m_blue.end(), buffer + kOffsetBluePlane);
    return m_ledsChanged;
}

void KeyboardDeviceProfile::setRawLedData(const uint8_t* buffer) {
    std::copy_n(buffer + kOffsetRedPlane, kPositions, m_red.begin());
    std::copy_n(buffer + kOffsetGreenPlane, kPositions, m_green.begin());
    std::copy_n(buffer + kOffsetBluePlane, kPositions, m_blue.begin());
}

std::string KeyboardDeviceProfile::getEffectColor() const {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", m_effectColor[0], m_effectColor[1], m_effectColor[2]);
    return text;
}

void KeyboardDeviceProfile::setEffectColor(const std::string& text) {
    uint8_t rgb[3];
    if (parseColor(text, rgb))
        std::copy(std::begin(rgb), std::end(rgb), m_effectColor.begin());
}

void KeyboardDeviceProfile::resetProfile(int profileIndex) {
    uint8_t zero[kProfileInfoSize] = {};
    setRawProfileInfo(zero);
    m_effect = kResetEffect;
    m_intensity = kResetIntensity;

    const bool known = profileIndex >= 0 && profileIndex < kProfileSlots;
    const char* color = kDefaultProfileColors[known ? profileIndex : 0];
    setEffectColor(color);
    resetKeyCodes();
    m_macros.clear();

    uint8_t rgb[3] = {};
    parseColor(color, rgb);
    m_red.fill(0);
    m_green.fill(0);
    m_blue.fill(0);
    for (std::size_t p = 0; p < kPositions; ++p) {
        if (KeyboardTables::customLedMap[p] == KeyboardTables::kLedLit) {
            m_red[p] = rgb[0];
            m_green[p] = rgb[1];
            m_blue[p] = rgb[2];
        }
    }
}

void KeyboardDeviceProfile::resetKeyCodes() {
    m_keyMatrix = DefaultKeyCodes;
}

std::string KeyboardDeviceProfile::getKeyMatrixKeyName(int position) {
    return KeyboardTables::getKeyMatrixKeyName(position);
}

std::string KeyboardDeviceProfile::getLedMatrixKeyName(int position) {
    return KeyboardTables::getLedMatrixKeyName(position);
}

uint8_t KeyboardDeviceProfile::getKeyMatrixKeyIndex(const std::string& name) {
    for (std::size_t p = 0; p < kPositions; ++p) {
        if (name == KeyboardTables::keyMatrixNames[p])
            return static_cast<uint8_t>(p);
    }
    return 0;
}

void KeyboardDeviceProfile::getKeyMatrix(uint8_t* buffer) const {
    std::copy(m_keyMatrix.begin(), m_keyMatrix.end(), buffer);
}

void KeyboardDeviceProfile::setKeyMatrix(const uint8_t* buffer) {
    std::copy_n(buffer, kPositions, m_keyMatrix.begin());
}

uint8_t KeyboardDeviceProfile::getKeyCodeFromAction(const std::string& name) {
    if (const KeyCodeAction* row = KeyboardTables::findScancodeByAction(name))
        return row->code;
    return KeyboardLayoutManager::keyToCode(name);
}

std::string KeyboardDeviceProfile::getActionFromKeyCode(uint8_t code) {
    if (const KeyCodeAction* row = KeyboardTables::findScancodeByCode(code))
        return row->action;
    return KeyboardLayoutManager::codeToKey(code);
}

void KeyboardDeviceProfile::setKeyMatrixKey(const std::string& keyName, const std::string& actionName) {
    const uint8_t code = getKeyCodeFromAction(actionName);
    for (std::size_t p = 0; p < kPositions; ++p) {
        if (keyName == KeyboardTables::keyMatrixNames[p])
            m_keyMatrix[p] = code;
    }
}

std::vector<KeyboardDeviceProfile::MappedKey> KeyboardDeviceProfile::getRemappedKeys() const {
    std::vector<MappedKey> list;
    // A position without a key has no name to list it by.
    for (std::size_t p = 0; p < kPositions; ++p) {
        if (m_keyMatrix[p] != DefaultKeyCodes[p] && *KeyboardTables::keyMatrixNames[p] != '\0')
            list.push_back({KeyboardTables::keyMatrixNames[p], getActionFromKeyCode(m_keyMatrix[p])});
    }
    return list;
}

void KeyboardDeviceProfile::setRemappedKeys(const std::vector<MappedKey>& list) {
    // Positions without a key keep what they hold: no list can name them.
    const auto held = m_keyMatrix;
    resetKeyCodes();
    for (std::size_t p = 0; p < kPositions; ++p) {
        if (*KeyboardTables::keyMatrixNames[p] == '\0')
            m_keyMatrix[p] = held[p];
    }
    for (const MappedKey& mapped : list)
        setKeyMatrixKey(mapped.key, mapped.action);
}

void KeyboardDeviceProfile::getZelvarData(uint8_t* buffer) const {
    for (std::size_t k = 0; k < kZelvarDataPositions; ++k) {
        const std::size_t p = kZelvarPositions[k];
        buffer[3 * k] = m_red[p];
        buffer[3 * k + 1] = m_green[p];
        buffer[3 * k + 2] = m_blue[p];
    }
}

void KeyboardDeviceProfile::setZelvarData(const uint8_t* buffer) {
    for (std::size_t k = 0; k < kZelvarDataPositions; ++k) {
        const std::size_t p = kZelvarPositions[k];
        m_red[p] = buffer[3 * k];
        m_green[p] = buffer[3 * k + 1];
        m_blue[p] = buffer[3 * k + 2];
    }
}

KeyboardDeviceProfile::CustomEffectData KeyboardDeviceProfile::getCustomEffectData() const {
    uint8_t block[kZelvarDataSize];
    getZelvarData(block);
    CustomEffectData data;
    if (!std::equal(kCustomMarker.begin(), kCustomMarker.end(), block + kCustomOffsetMarker))
        return data;
    data.subMode = block[kCustomOffsetSubMode];
    const int16_t angle = static_cast<int16_t>(readLe16(block + kCustomOffsetAngle));
    data.gradientAngle = angle < -kMaxGradientAngle || angle > kMaxGradientAngle ? 0 : angle;
    const uint8_t* start = block + kCustomOffsetStartColor;
    const uint8_t* end = block + kCustomOffsetEndColor;
    data.gradientStartColor = formatColor(start[0], start[1], start[2]);
    data.gradientEndColor = formatColor(end[0], end[1], end[2]);
    return data;
}

void KeyboardDeviceProfile::setCustomEffectData(const CustomEffectData& data) {
    uint8_t block[kZelvarDataSize];
    getZelvarData(block);
    std::copy(kCustomMarker.begin(), kCustomMarker.end(), block + kCustomOffsetMarker);
    block[kCustomOffsetSubMode] = data.subMode;
    writeLe16(block + kCustomOffsetAngle, static_cast<uint16_t>(data.gradientAngle));
    uint8_t rgb[3];
    if (parseColor(data.gradientStartColor, rgb))
        std::copy(std::begin(rgb), std::end(rgb), block + kCustomOffsetStartColor);
    if (parseColor(data.gradientEndColor, rgb))
        std::copy(std::begin(rgb), std::end(rgb), block + kCustomOffsetEndColor);
    setZelvarData(block);
    // The block travels in the LED block: that one must be written too.
    m_ledsChanged = true;
}

bool KeyboardDeviceProfile::getLedColors(std::vector<std::string>& list) const {
    list.clear();
    for (std::size_t p = 0; p < kPositions; ++p)
        list.push_back(formatColor(m_red[p], m_green[p], m_blue[p]));
    return m_ledsChanged;
}

void KeyboardDeviceProfile::setLedColorAt(std::size_t position, uint32_t rgb) {
    if (position >= kPositions)
        return;
    m_ledsChanged = true;
    m_red[position] = static_cast<uint8_t>(rgb >> 16);
    m_green[position] = static_cast<uint8_t>(rgb >> 8);
    m_blue[position] = static_cast<uint8_t>(rgb);
}

void KeyboardDeviceProfile::setLedColor(const std::string& ledName, const std::string& color) {
    m_ledsChanged = true;
    uint8_t rgb[3];
    if (!parseColor(color, rgb))
        return;
    for (std::size_t p = 0; p < kPositions; ++p) {
        if (ledName == KeyboardTables::ledMatrixNames[p]) {
            m_red[p] = rgb[0];
            m_green[p] = rgb[1];
            m_blue[p] = rgb[2];
        }
    }
}
