#pragma once

#include "devices/KeyboardDeviceMacroData.h"
#include "devices/KeyboardTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One keyboard profile as the keyboard stores it: the 240-byte profile block,
// the 384-byte LED block and the macros bound to keys. The raw blocks travel
// to and from the keyboard unchanged; the accessors read and edit them by
// key names, LED names, action names and colour texts.
class KeyboardDeviceProfile {
public:
    using KeyCodeAction = KeyboardTables::KeyCodeAction;

    struct CustomEffectData {
        uint8_t subMode = 0; // 0 solid, 1 gradient
        int16_t gradientAngle = 0;
        std::string gradientStartColor = "#FF0000";
        std::string gradientEndColor = "#FFFF00";
    };

    struct MappedKey {
        std::string key;    // key-matrix name
        std::string action; // special action or standard key name
    };

    static constexpr std::size_t kPositions = KeyboardTables::kPositionCount;
    static constexpr int kProfileSlots = 5;

    // Profile block.
    static constexpr std::size_t kOffsetNKey = 0;
    static constexpr std::size_t kOffsetWinLock = 1;
    static constexpr std::size_t kOffsetEffect = 2;
    // The effect field's three bits: the keyboard holds 0-7, of which the
    // host names 0-4.
    static constexpr int kMaxEffect = 7;
    static constexpr std::size_t kOffsetIntensity = 3;
    static constexpr std::size_t kOffsetReserved1 = 4;
    static constexpr std::size_t kReserved1Size = 2;
    static constexpr std::size_t kOffsetEffectColor = 6;
    static constexpr std::size_t kOffsetGameMode = 9;
    static constexpr std::size_t kOffsetReserved2 = 10;
    static constexpr std::size_t kReserved2Size = 102;
    static constexpr std::size_t kOffsetKeyMatrix = 112;
    static constexpr std::size_t kProfileInfoSize = 240;

    // LED block: three colour planes indexed by LED-matrix position.
    static constexpr std::size_t kOffsetRedPlane = 0;
    static constexpr std::size_t kOffsetGreenPlane = kPositions;
    static constexpr std::size_t kOffsetBluePlane = 2 * kPositions;
    static constexpr std::size_t kLedDataSize = 3 * kPositions;

    // Custom effect block, kept in the colour bytes of the LED positions that
    // carry no LED.
    static constexpr std::size_t kZelvarDataPositions = 4;
    static constexpr std::size_t kZelvarDataSize = 3 * kZelvarDataPositions;
    static constexpr std::size_t kCustomOffsetMarker = 0;
    static constexpr std::size_t kCustomOffsetSubMode = 3;
    static constexpr std::size_t kCustomOffsetAngle = 4; // signed, little-endian
    static constexpr std::size_t kCustomOffsetStartColor = 6;
    static constexpr std::size_t kCustomOffsetEndColor = 9;
    static constexpr std::array<uint8_t, 3> kCustomMarker = {0x21, 0x43, 0x65};
    static constexpr int kMaxGradientAngle = 90;

    static constexpr const std::array<uint8_t, kPositions>& DefaultKeyCodes = KeyboardTables::DefaultKeyCodes;
    static constexpr const auto& QuimbyScancodes = KeyboardTables::QuimbyScancodes;

    // All zero; resetProfile gives a profile the keyboard's defaults.
    KeyboardDeviceProfile() = default;

    void getRawProfileInfo(uint8_t* buffer) const;
    void setRawProfileInfo(const uint8_t* buffer);
    // Returns whether any LED colour was set during this run of the program.
    bool getRawLedData(uint8_t* buffer) const;
    void setRawLedData(const uint8_t* buffer);

    std::vector<KeyboardDeviceMacroData> getMacroData() const { return m_macros; }
    void setMacroData(const std::vector<KeyboardDeviceMacroData>& list) { m_macros = list; }
    static bool hasMacroChanged() { return m_macroChanged; }
    static void setMacroChanged() { m_macroChanged = true; }

    bool getNkey() const { return m_nKey == 1; }
    void setNkey(bool on) { m_nKey = on ? 1 : 0; }
    bool getWinLock() const { return m_winLock == 1; }
    void setWinLock(bool on) { m_winLock = on ? 1 : 0; }
    bool getGameMode() const { return m_gameMode == 1; }
    void setGameMode(bool on) { m_gameMode = on ? 1 : 0; }
    int getEffect() const { return m_effect; }
    void setEffect(int value) { m_effect = static_cast<uint8_t>(value & kMaxEffect); }
    int getIntensity() const { return m_intensity; }
    void setIntensity(int value) { m_intensity = static_cast<uint8_t>(value & 3); }
    std::string getEffectColor() const;
    // Changes nothing unless the text holds all three colour fields.
    void setEffectColor(const std::string& text);

    // The defaults of a new profile in slot `profileIndex` (0-4).
    void resetProfile(int profileIndex);
    void resetKeyCodes();

    static std::string getKeyMatrixKeyName(int position);
    static std::string getLedMatrixKeyName(int position);
    // 0 for a name no position has.
    static uint8_t getKeyMatrixKeyIndex(const std::string& name);

    void getKeyMatrix(uint8_t* buffer) const;
    void setKeyMatrix(const uint8_t* buffer);

    // The special actions are searched first in both directions.
    static uint8_t getKeyCodeFromAction(const std::string& name);
    static std::string getActionFromKeyCode(uint8_t code);
    // Every position with that key-matrix name gets the action's code.
    void setKeyMatrixKey(const std::string& keyName, const std::string& actionName);
    std::vector<MappedKey> getRemappedKeys() const;
    // Keys not in the list return to their default codes.
    void setRemappedKeys(const std::vector<MappedKey>& list);

    void getZelvarData(uint8_t* buffer) const;
    void setZelvarData(const uint8_t* buffer);
    CustomEffectData getCustomEffectData() const;
    void setCustomEffectData(const CustomEffectData& data);

    // 128 texts "#RRGGBB" in LED-matrix order; returns whether any LED colour
    // was set during this run of the program.
    bool getLedColors(std::vector<std::string>& list) const;
    void setLedColor(const std::string& ledName, const std::string& color);
    // One LED of a name several LEDs share (Backslash).
    void setLedColorAt(std::size_t position, uint32_t rgb);

private:
    uint8_t m_nKey = 0;
    uint8_t m_winLock = 0;
    uint8_t m_effect = 0;
    uint8_t m_intensity = 0;
    std::array<uint8_t, kReserved1Size> m_reserved1{};
    std::array<uint8_t, 3> m_effectColor{};
    uint8_t m_gameMode = 0;
    std::array<uint8_t, kReserved2Size> m_reserved2{};
    std::array<uint8_t, kPositions> m_keyMatrix{};

    std::array<uint8_t, kPositions> m_red{};
    std::array<uint8_t, kPositions> m_green{};
    std::array<uint8_t, kPositions> m_blue{};

    std::vector<KeyboardDeviceMacroData> m_macros;

    // Process-wide, and only ever set: once anything was edited, every later
    // profile write carries the LED block or the macros as well.
    static bool m_ledsChanged;
    static bool m_macroChanged;
};
