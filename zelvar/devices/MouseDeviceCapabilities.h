#pragma once

#include <cstddef>
#include <cstdint>

// What a mouse offers, as it describes itself in the 60-byte payload of the
// capabilities read.
struct MouseDeviceCapabilities {
    static constexpr std::size_t kButtonSlots = 10;
    static constexpr std::size_t kLedSlots = 2;
    static constexpr std::size_t kLedEffects = 8;
    static constexpr uint8_t kNoButton = 255;

    // Wire offsets; the static_asserts in the source check that they tile the record.
    static constexpr std::size_t kOffsetButtonIds = 0;
    static constexpr std::size_t kOffsetReserved1 = 10;
    static constexpr std::size_t kOffsetLedPresent = 12;
    static constexpr std::size_t kOffsetDpiMaxLevel = 14;
    static constexpr std::size_t kOffsetDpiFrom = 15;
    static constexpr std::size_t kOffsetDpiTo = 17;
    static constexpr std::size_t kOffsetDpiStep = 19;
    static constexpr std::size_t kOffsetSnappingSupported = 21;
    static constexpr std::size_t kOffsetSnappingFrom = 22;
    static constexpr std::size_t kOffsetSnappingTo = 23;
    static constexpr std::size_t kOffsetSnappingStep = 24;
    static constexpr std::size_t kOffsetAngleTuningSupported = 25;
    static constexpr std::size_t kOffsetAngleTuningFrom = 26;
    static constexpr std::size_t kOffsetAngleTuningTo = 27;
    static constexpr std::size_t kOffsetAngleTuningStep = 28;
    static constexpr std::size_t kOffsetLiftDistanceSupported = 29;
    static constexpr std::size_t kOffsetLiftDistanceFrom = 30;
    static constexpr std::size_t kOffsetLiftDistanceTo = 31;
    static constexpr std::size_t kOffsetLiftDistanceStep = 32;
    static constexpr std::size_t kOffsetSurfaceQualitySupported = 33;
    static constexpr std::size_t kOffsetSurfaceQualityMax = 34;
    static constexpr std::size_t kOffsetHeartRateSensor = 35;
    static constexpr std::size_t kOffsetLedEffects = 36;
    static constexpr std::size_t kOffsetIndependentDpi = 44;
    static constexpr std::size_t kOffsetFastPlayback = 45;
    static constexpr std::size_t kOffsetMediaKeys = 46;
    static constexpr std::size_t kOffsetKeyboardShortcuts = 47;
    static constexpr std::size_t kOffsetReserved2 = 48;
    static constexpr std::size_t kReserved2Size = 12;
    static constexpr std::size_t kWireSize = 60;

    uint8_t buttonIds[kButtonSlots] = {};
    uint8_t reserved1[2] = {};
    uint8_t ledPresent[kLedSlots] = {};
    uint8_t dpiMaxLevel = 0;
    uint16_t dpiFrom = 0;
    uint16_t dpiTo = 0;
    uint16_t dpiStep = 0;
    uint8_t snappingSupported = 0;
    uint8_t snappingFrom = 0;
    uint8_t snappingTo = 0;
    uint8_t snappingStep = 0;
    uint8_t angleTuningSupported = 0;
    uint8_t angleTuningFrom = 0; // low 7 bits = degrees + 63
    uint8_t angleTuningTo = 0;   // low 7 bits = degrees + 63
    uint8_t angleTuningStep = 0; // degrees
    uint8_t liftDistanceSupported = 0;
    uint8_t liftDistanceFrom = 0;
    uint8_t liftDistanceTo = 0;
    uint8_t liftDistanceStep = 0;
    uint8_t surfaceQualitySupported = 0;
    uint8_t surfaceQualityMax = 0;
    uint8_t heartRateSensor = 0;
    uint8_t ledEffects[kLedEffects] = {};
    uint8_t independentDpi = 0; // 1 = X and Y cannot be set apart
    uint8_t fastPlayback = 0;
    uint8_t mediaKeys = 0;
    uint8_t keyboardShortcuts = 0;
    uint8_t reserved2[kReserved2Size] = {};

    void toWire(uint8_t* out) const;
    void fromWire(const uint8_t* in);

    // A device may send only the first bytes of the record; the rest keeps
    // what it held. `length` is at most kWireSize.
    void overwriteFromWire(const uint8_t* in, std::size_t length);
};
