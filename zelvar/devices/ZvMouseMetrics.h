/*
 * Decodes the little-endian usage block of a mouse into a host struct, reading each field at a
 * named byte offset. Both variants share the offset table and fromWire; the template parameter
 * only decides how the Quantity fields are interpreted. The decoder gets a bare pointer and no
 * length, so the caller must make sure that kWireSize bytes are there before calling it.
 */
#pragma once

#include "common/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The 57-byte usage-metrics block. The USB-pipe mice send the time and
// distance quantities as 32-bit floats, the Pelago (ZvMouseMetricsHID) as
// unsigned 32-bit integers; the layout is the same.
namespace ZvMouseMetricsLayout {
constexpr std::size_t kSaveCount = 0;
constexpr std::size_t kTotalTime = 4;
constexpr std::size_t kTotalDistance = 8;
constexpr std::size_t kTotalScrolls = 16;
constexpr std::size_t kTotalHalfClicks = 20;
constexpr std::size_t kStreakTime = 24;
constexpr std::size_t kStreakScrolls = 28;
constexpr std::size_t kStreakHalfClicks = 30;
constexpr std::size_t kStreakDistance = 32;
constexpr std::size_t kIntervalMillis = 40;
constexpr std::size_t kScrollsDelta = 44;
constexpr std::size_t kHalfClicksDelta = 46;
constexpr std::size_t kDistanceDelta = 48;
constexpr std::size_t kAutosaveProgress = 56;
constexpr std::size_t kWireSize = 57;

// Each offset must equal the previous one plus the width of the previous field, for example 28 + 2
// = 30 and 30 + 2 = 32 around the two 16-bit streak counters. Changing one field's width therefore
// stops the build until the offsets after it have moved too.
static_assert(kTotalTime == kSaveCount + 4);
static_assert(kTotalDistance == kTotalTime + 4);
static_assert(kTotalScrolls == kTotalDistance + 8);
static_assert(kTotalHalfClicks == kTotalScrolls + 4);
static_assert(kStreakTime == kTotalHalfClicks + 4);
static_assert(kStreakScrolls == kStreakTime + 4);
static_assert(kStreakHalfClicks == kStreakScrolls + 2);
static_assert(kStreakDistance == kStreakHalfClicks + 2);
static_assert(kIntervalMillis == kStreakDistance + 8);
static_assert(kScrollsDelta == kIntervalMillis + 4);
static_assert(kHalfClicksDelta == kScrollsDelta + 2);
static_assert(kDistanceDelta == kHalfClicksDelta + 2);
static_assert(kAutosaveProgress == kDistanceDelta + 8);
static_assert(kWireSize == kAutosaveProgress + 1);
} // namespace ZvMouseMetricsLayout

template <typename Quantity> struct ZvMouseMetricsBlock {
    // The offsets leave four bytes for a quantity and eight for a pair, whichever type is used.
    static_assert(sizeof(Quantity) == 4);
    static constexpr std::size_t kWireSize = ZvMouseMetricsLayout::kWireSize;

    uint32_t saveCount = 0;
    Quantity totalTime = 0;
    Quantity totalDistance[2] = {0, 0};
    uint32_t totalScrolls = 0;
    uint32_t totalHalfClicks = 0;
    // An integer in both variants, unlike totalTime.
    uint32_t streakTime = 0;
    uint16_t streakScrolls = 0;
    uint16_t streakHalfClicks = 0;
    Quantity streakDistance[2] = {0, 0};
    uint32_t intervalMillis = 0;
    uint16_t scrollsDelta = 0;
    uint16_t halfClicksDelta = 0;
    Quantity distanceDelta[2] = {0, 0};
    uint8_t autosaveProgress = 0;

    // Overwrites every field, so an object can be reused. Fields are read one by one because the
    // struct usually has padding after its last byte and its size is then not the 57 bytes of the
    // wire.
    void fromWire(const uint8_t* in) {
        using namespace ZvMouseMetricsLayout;
        saveCount = readLe32(in + kSaveCount);
        totalTime = readQuantity(in + kTotalTime);
        totalDistance[0] = readQuantity(in + kTotalDistance);
        totalDistance[1] = readQuantity(in + kTotalDistance + 4);
        totalScrolls = readLe32(in + kTotalScrolls);
        totalHalfClicks = readLe32(in + kTotalHalfClicks);
        streakTime = readLe32(in + kStreakTime);
        streakScrolls = readLe16(in + kStreakScrolls);
        streakHalfClicks = readLe16(in + kStreakHalfClicks);
        streakDistance[0] = readQuantity(in + kStreakDistance);
        streakDistance[1] = readQuantity(in + kStreakDistance + 4);
        intervalMillis = readLe32(in + kIntervalMillis);
        scrollsDelta = readLe16(in + kScrollsDelta);
        halfClicksDelta = readLe16(in + kHalfClicksDelta);
        distanceDelta[0] = readQuantity(in + kDistanceDelta);
        distanceDelta[1] = readQuantity(in + kDistanceDelta + 4);
        autosaveProgress = in[kAutosaveProgress];
    }

private:
    // The type picks the reader at compile time. A float has to be rebuilt from its bits: 1.0f
    // arrives as 0x3F800000, which readLe32 would turn into the number 1065353216.
    static Quantity readQuantity(const uint8_t* p) {
        if constexpr (std::is_floating_point_v<Quantity>)
            return readLeFloat(p);
        else
            return readLe32(p);
    }
};

struct ZvMouseMetrics : ZvMouseMetricsBlock<float> {};
struct ZvMouseMetricsHID : ZvMouseMetricsBlock<uint32_t> {};
