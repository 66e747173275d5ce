#pragma once

#include "common/ZvError.h"
#include "devices/MouseDeviceCapabilities.h"
#include "devices/ZvMacroEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One mouse profile. Its first 60 bytes are the profile block exchanged with
// the device (the Pelago exchanges 58); the rest is what the record was built
// against and what its buttons refer to. In every setting the top bit marks
// the device's default value and all ones means unset.
class MouseDeviceProfile {
public:
    struct Macro {
        uint8_t fast = 0; // bit 0: play back fast; sent as the macro's header byte
        std::vector<ZvMacroEvent> events;
    };

    static constexpr std::size_t kButtonSlots = MouseDeviceCapabilities::kButtonSlots;
    static constexpr std::size_t kButtonIds = 10;
    static constexpr std::size_t kDpiLevels = 5;
    static constexpr std::size_t kLedSlots = MouseDeviceCapabilities::kLedSlots;
    static constexpr std::size_t kMacroCount = 64;

    static constexpr uint8_t kUnsetByte = 0xFF;
    static constexpr uint16_t kUnsetWord = 0xFFFF;
    static constexpr uint32_t kUnsetColor = 0xFFFFFFFF;

    static constexpr uint8_t kActionDefault = 0x80;
    static constexpr uint8_t kActionMacroFlag = 0x40;
    static constexpr uint8_t kActionCodeMask = 0x1F;
    static constexpr uint8_t kActionKeyboardKey = 14;

    // Block offsets; the static_asserts in the source check that they tile the block.
    static constexpr std::size_t kOffsetActions = 0;
    static constexpr std::size_t kOffsetReserved1 = 10;
    static constexpr std::size_t kOffsetDpiX = 12;
    static constexpr std::size_t kOffsetDpiY = 22;
    static constexpr std::size_t kOffsetLedColors = 32;
    static constexpr std::size_t kOffsetAngleSnapping = 40;
    static constexpr std::size_t kOffsetAngleTuning = 41;
    static constexpr std::size_t kOffsetLiftDistance = 42;
    static constexpr std::size_t kOffsetPollingPeriod = 43;
    static constexpr std::size_t kOffsetClickThreshold = 44;
    static constexpr std::size_t kOffsetHeartRateSensorMode = 45;
    static constexpr std::size_t kOffsetSelectedDpi = 46;
    static constexpr std::size_t kOffsetReserved2 = 47;
    static constexpr std::size_t kReserved2Size = 13;
    static constexpr std::size_t kBlockSize = 60;
    static constexpr std::size_t kPelagoBlockSize = 58;

    uint8_t actions[kButtonSlots];
    uint8_t reserved1[2];
    uint16_t dpiX[kDpiLevels];
    uint16_t dpiY[kDpiLevels];
    uint32_t ledColors[kLedSlots];
    uint8_t angleSnapping;
    uint8_t angleTuning; // low 7 bits = degrees + 63
    uint8_t liftDistance;
    uint8_t pollingPeriod;
    uint8_t clickThreshold;
    uint8_t heartRateSensorMode; // ZvHeartRateSensorMode
    uint8_t selectedDpi;
    uint8_t reserved2[kReserved2Size];

    MouseDeviceCapabilities capabilities;
    uint16_t keyCommands[kButtonIds]; // per button id: high byte flags, low byte key code
    std::array<Macro, kMacroCount> macros;

    explicit MouseDeviceProfile(MouseDeviceCapabilities capabilities);

    // Unsets actions, DPI levels, key commands and block bytes 32-59;
    // capabilities and macros stay.
    void reset();

    void setAction(uint8_t buttonId, uint8_t action);
    void setKeyboardAction(uint8_t buttonId, uint8_t keyCode, uint8_t flags);
    void setMacroAction(uint8_t buttonId, uint8_t macroNumber, Macro macro);
    void setActionDefault(uint8_t buttonId);

    // Fails with the first problem found, as the line the console prints
    // ("Invalid Profile: ...").
    ZvStatus verify() const;
    // The same check; `message` receives the line.
    bool verify(std::wstring& message) const;

    void blockToWire(uint8_t* out) const; // kBlockSize bytes
    // Overwrites the first `length` block bytes (at most kBlockSize).
    void blockFromWire(const uint8_t* in, std::size_t length);

private:
    template <typename F> void forEachSlotOf(uint8_t buttonId, F&& f);
};
