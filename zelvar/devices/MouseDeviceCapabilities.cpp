#include "devices/MouseDeviceCapabilities.h"

#include "common/ByteOrder.h"

#include <cstring>

namespace {

using C = MouseDeviceCapabilities;

struct Field {
    std::size_t offset;
    std::size_t size;
};

// Every field in wire order with its width: the record must tile 0..kWireSize without gaps.
constexpr Field kFields[] = {
    {C::kOffsetButtonIds, C::kButtonSlots},
    {C::kOffsetReserved1, 2},
    {C::kOffsetLedPresent, C::kLedSlots},
    {C::kOffsetDpiMaxLevel, 1},
    {C::kOffsetDpiFrom, 2},
    {C::kOffsetDpiTo, 2},
    {C::kOffsetDpiStep, 2},
    {C::kOffsetSnappingSupported, 1},
    {C::kOffsetSnappingFrom, 1},
    {C::kOffsetSnappingTo, 1},
    {C::kOffsetSnappingStep, 1},
    {C::kOffsetAngleTuningSupported, 1},
    {C::kOffsetAngleTuningFrom, 1},
    {C::kOffsetAngleTuningTo, 1},
    {C::kOffsetAngleTuningStep, 1},
    {C::kOffsetLiftDistanceSupported, 1},
    {C::kOffsetLiftDistanceFrom, 1},
    {C::kOffsetLiftDistanceTo, 1},
    {C::kOffsetLiftDistanceStep, 1},
    {C::kOffsetSurfaceQualitySupported, 1},
    {C::kOffsetSurfaceQualityMax, 1},
    {C::kOffsetHeartRateSensor, 1},
    {C::kOffsetLedEffects, C::kLedEffects},
    {C::kOffsetIndependentDpi, 1},
    {C::kOffsetFastPlayback, 1},
    {C::kOffsetMediaKeys, 1},
    {C::kOffsetKeyboardShortcuts, 1},
    {C::kOffsetReserved2, C::kReserved2Size},
};

constexpr bool tiles(std::size_t total) {
    std::size_t next = 0;
    for (const Field& field : kFields) {
        if (field.offset != next)
            return false;
        next += field.size;
    }
    return next == total;
}

static_assert(tiles(C::kWireSize));

} // namespace

void MouseDeviceCapabilities::toWire(uint8_t* out) const {
    std::memcpy(out + kOffsetButtonIds, buttonIds, kButtonSlots);
    std::memcpy(out + kOffsetReserved1, reserved1, sizeof reserved1);
    std::memcpy(out + kOffsetLedPresent, ledPresent, kLedSlots);
    out[kOffsetDpiMaxLevel] = dpiMaxLevel;
    writeLe16(out + kOffsetDpiFrom, dpiFrom);
    writeLe16(out + kOffsetDpiTo, dpiTo);
    writeLe16(out + kOffsetDpiStep, dpiStep);
    out[kOffsetSnappingSupported] = snappingSupported;
    out[kOffsetSnappingFrom] = snappingFrom;
    out[kOffsetSnappingTo] = snappingTo;
    out[kOffsetSnappingStep] = snappingStep;
    out[kOffsetAngleTuningSupported] = angleTuningSupported;
    out[kOffsetAngleTuningFrom] = angleTuningFrom;
    out[kOffsetAngleTuningTo] = angleTuningTo;
    out[kOffsetAngleTuningStep] = angleTuningStep;
    out[kOffsetLiftDistanceSupported] = liftDistanceSupported;
    out[kOffsetLiftDistanceFrom] = liftDistanceFrom;
    out[kOffsetLiftDistanceTo] = liftDistanceTo;
    out[kOffsetLiftDistanceStep] = liftDistanceStep;
    out[kOffsetSurfaceQualitySupported] = surfaceQualitySupported;
    out[kOffsetSurfaceQualityMax] = surfaceQualityMax;
    out[kOffsetHeartRateSensor] = heartRateSensor;
    std::memcpy(out + kOffsetLedEffects, ledEffects, kLedEffects);
    out[kOffsetIndependentDpi] = independentDpi;
    out[kOffsetFastPlayback] = fastPlayback;
    out[kOffsetMediaKeys] = mediaKeys;
    out[kOffsetKeyboardShortcuts] = keyboardShortcuts;
    std::memcpy(out + kOffsetReserved2, reserved2, kReserved2Size);
}

void MouseDeviceCapabilities::fromWire(const uint8_t* in) {
    std::memcpy(buttonIds, in + kOffsetButtonIds, kButtonSlots);
    std::memcpy(reserved1, in + kOffsetReserved1, sizeof reserved1);
    std::memcpy(ledPresent, in + kOffsetLedPresent, kLedSlots);
    dpiMaxLevel = in[kOffsetDpiMaxLevel];
    dpiFrom = readLe16(in + kOffsetDpiFrom);
    dpiTo = readLe16(in + kOffsetDpiTo);
    dpiStep = readLe16(in + kOffsetDpiStep);
    snappingSupported = in[kOffsetSnappingSupported];
    snappingFrom = in[kOffsetSnappingFrom];
    snappingTo = in[kOffsetSnappingTo];
    snappingStep = in[kOffsetSnappingStep];
    angleTuningSupported = in[kOffsetAngleTuningSupported];
    angleTuningFrom = in[kOffsetAngleTuningFrom];
    angleTuningTo = in[kOffsetAngleTuningTo];
    angleTuningStep = in[kOffsetAngleTuningStep];
    liftDistanceSupported = in[kOffsetLiftDistanceSupported];
    liftDistanceFrom = in[kOffsetLiftDistanceFrom];
    liftDistanceTo = in[kOffsetLiftDistanceTo];
    liftDistanceStep = in[kOffsetLiftDistanceStep];
    surfaceQualitySupported = in[kOffsetSurfaceQualitySupported];
    surfaceQualityMax = in[kOffsetSurfaceQualityMax];
    heartRateSensor = in[kOffsetHeartRateSensor];
    std::memcpy(ledEffects, in + kOffsetLedEffects, kLedEffects);
    independentDpi = in[kOffsetIndependentDpi];
    fastPlayback = in[kOffsetFastPlayback];
    mediaKeys = in[kOffsetMediaKeys];
    keyboardShortcuts = in[kOffsetKeyboardShortcuts];
    std::memcpy(reserved2, in + kOffsetReserved2, kReserved2Size);
}

void MouseDeviceCapabilities::overwriteFromWire(const uint8_t* in, std::size_t length) {
    if (length > kWireSize)
        length = kWireSize;
    uint8_t wire[kWireSize];
    toWire(wire);
    std::memcpy(wire, in, length);
    fromWire(wire);
}
