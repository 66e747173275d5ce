#pragma once

#include "common/ByteOrder.h"

#include <cstddef>
#include <cstdint>

// One step of a mouse macro; its wire form is the same four bytes.
struct ZvMacroEvent {
    enum Type : uint8_t {
        Type_KeyDown = 1,
        Type_KeyUp = 2,
    };

    static constexpr std::size_t kOffsetType = 0;
    static constexpr std::size_t kOffsetKey = 1;
    static constexpr std::size_t kOffsetDelay = 2;
    static constexpr std::size_t kWireSize = 4;

    uint8_t type = 0;
    uint8_t key = 0;
    uint16_t delay = 0; // milliseconds to wait after this event

    void toWire(uint8_t* out) const {
        out[kOffsetType] = type;
        out[kOffsetKey] = key;
        writeLe16(out + kOffsetDelay, delay);
    }

    static ZvMacroEvent fromWire(const uint8_t* in) {
        ZvMacroEvent event;
        event.type = in[kOffsetType];
        event.key = in[kOffsetKey];
        event.delay = readLe16(in + kOffsetDelay);
        return event;
    }

    bool operator==(const ZvMacroEvent&) const = default;
};

static_assert(ZvMacroEvent::kOffsetKey == ZvMacroEvent::kOffsetType + 1);
static_assert(ZvMacroEvent::kOffsetDelay == ZvMacroEvent::kOffsetKey + 1);
static_assert(ZvMacroEvent::kWireSize == ZvMacroEvent::kOffsetDelay + 2);
