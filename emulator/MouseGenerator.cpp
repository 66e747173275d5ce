// Drawn device states: every value the stored profiles may hold by the
// description of their fields, not by what zvr's mapping writes, so that a
// test can ask for "a random valid Tarvik" and try each path on it.
#include "MouseModel.h"

#include "zelvar/common/ByteOrder.h"

#include <random>

namespace zvremu {

using namespace mouse;

namespace {

// A small, fully specified generator: the same seed gives the same state on
// every standard library (the distributions of <random> are not portable).
class Draw {
public:
    explicit Draw(uint64_t seed) : m_engine(seed) {}
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(m_engine() % n); }
    uint32_t between(uint32_t from, uint32_t to) { return from + below(to - from + 1); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    uint32_t word() { return static_cast<uint32_t>(m_engine()); }

private:
    std::mt19937_64 m_engine;
};

// A value of a capability range [from, to] in steps of step.
uint32_t inSteps(Draw& d, uint32_t from, uint32_t to, uint32_t step) {
    if (to < from)
        return from;
    if (step == 0)
        return from;
    return from + d.below((to - from) / step + 1) * step;
}

// A setting byte: unset, a default-marked value over the field's full width,
// or a user value as the device stores one.
uint8_t settingByte(Draw& d, uint8_t user) {
    const uint32_t kind = d.below(10);
    if (kind == 0)
        return profile::UnsetByte;
    if (kind <= 3)
        return static_cast<uint8_t>(profile::DefaultMark | d.below(0x7F)); // 0xFF is unset
    return user;
}

} // namespace

void MouseModel::generateState(uint64_t seed) {
    Draw d(seed);
    const uint8_t* caps = m_capabilities.data();
    const uint16_t dpiFrom = capsWord(caps::DpiFrom), dpiTo = capsWord(caps::DpiTo),
                   dpiStep = capsWord(caps::DpiStep);
    const size_t levels = std::min<size_t>(caps[caps::DpiMaxLevel], profile::DpiLevels);
    const bool linked = caps[caps::IndependentDpi] == 1;
    const size_t eventsPerMacro = macro::MaxParts * (maxPayload() / macro::EventSize);

    // Macros first: the profiles' macro actions name stored slots.
    for (MacroSlot& slot : m_macros) {
        slot = MacroSlot{};
        if (!d.chance(40))
            continue;
        slot.stored = true;
        slot.header = static_cast<uint8_t>(d.below(2));
        // Up to the 40 events zvr offers and past them, to what the device takes.
        const size_t count =
            d.chance(15) ? d.between(41, static_cast<uint32_t>(eventsPerMacro)) : d.between(1, 40);
        for (size_t e = 0; e < count; ++e) {
            std::array<uint8_t, macro::EventSize> event{};
            event[macro::Type] = static_cast<uint8_t>(d.between(1, 2));
            event[macro::Key] = static_cast<uint8_t>(d.chance(80) ? d.between(4, 0x65) : d.below(256));
            // The last event's pause never reaches the device over the pipe.
            const uint16_t delay =
                e + 1 == count ? 0 : static_cast<uint16_t>(d.chance(70) ? d.below(500) : d.word());
            writeLe16(&event[macro::Delay], delay);
            slot.events.push_back(event);
        }
    }
    std::vector<uint8_t> stored;
    for (size_t i = 0; i < m_macros.size(); ++i) {
        if (m_macros[i].stored)
            stored.push_back(static_cast<uint8_t>(i));
    }

    m_profiles.clear();
    const size_t count = d.between(1, static_cast<uint32_t>(m_profileMaximum));
    for (size_t index = 0; index < count; ++index) {
        Profile p = factoryProfile(index);
        auto& b = p.block;
        p.keyCommands.fill(profile::UnsetWord);

        for (size_t slot = 0; slot < profile::ButtonSlots; ++slot) {
            const uint8_t id = caps[caps::ButtonIds + slot];
            uint8_t action = profile::UnsetByte;
            if (id < profile::ButtonSlots) {
                const uint32_t kind = d.below(12);
                if (kind == 0) {
                    action = profile::UnsetByte; // an unset slot, perhaps before set ones
                } else if (kind <= 3) {
                    action = static_cast<uint8_t>(profile::DefaultMark | d.below(14));
                } else if (kind <= 7) {
                    action = static_cast<uint8_t>(d.below(16) == 14 ? 13 : d.below(16));
                    if (action == 14)
                        action = 13;
                } else if (kind <= 9) {
                    action = 14; // a key command
                    uint8_t flags;
                    switch (d.below(3)) {
                    case 0:
                        flags = 0x80; // a consumer key
                        break;
                    case 1:
                        flags = static_cast<uint8_t>(0x40 | d.below(16)); // a shortcut option
                        break;
                    default:
                        flags = static_cast<uint8_t>(d.below(0x40)); // modifier bits
                        break;
                    }
                    const uint8_t code = static_cast<uint8_t>(
                        flags == 0x80 ? (d.chance(70) ? 0xCD : d.below(256))
                                      : (d.chance(85) ? d.between(4, 0x65) : d.below(256)));
                    p.keyCommands[id] = static_cast<uint16_t>(flags << 8 | code);
                } else if (!stored.empty()) {
                    action = static_cast<uint8_t>(profile::MacroAction |
                                                  stored[d.below(static_cast<uint32_t>(stored.size()))]);
                } else {
                    action = static_cast<uint8_t>(d.below(14));
                }
            }
            b[profile::Actions + slot] = action;
        }

        for (size_t level = 0; level < profile::DpiLevels; ++level) {
            uint16_t x = profile::UnsetWord, y = profile::UnsetWord;
            if (level < levels) {
                const uint16_t value = static_cast<uint16_t>(inSteps(d, dpiFrom, dpiTo, dpiStep));
                switch (d.below(8)) {
                case 0:
                    x = 0x8000; // not in use, or the device's own level
                    break;
                case 1:
                    x = profile::UnsetWord;
                    break;
                case 2:
                    x = 0x7FFF; // all value bits: the device takes it whatever its range
                    break;
                case 3:
                case 4:
                    x = static_cast<uint16_t>(0x8000 | value);
                    break;
                default:
                    x = value;
                    break;
                }
                // A device that cannot set X and Y apart holds them equal.
                if (x != 0x8000 && x != profile::UnsetWord && !linked) {
                    const uint16_t other = static_cast<uint16_t>(inSteps(d, dpiFrom, dpiTo, dpiStep));
                    switch (d.below(5)) {
                    case 0:
                        y = 0x8000; // Y follows X
                        break;
                    case 1:
                        y = profile::UnsetWord;
                        break;
                    case 2:
                        y = x;
                        break;
                    default:
                        y = static_cast<uint16_t>((d.chance(30) ? 0x8000 : 0) | other);
                        break;
                    }
                } else {
                    y = x;
                }
            }
            writeLe16(&b[profile::DpiX + 2 * level], x);
            writeLe16(&b[profile::DpiY + 2 * level], y);
        }

        for (size_t led = 0; led < profile::Leds; ++led) {
            uint32_t word = profile::UnsetColor;
            if (caps[caps::LedPresent + led] != 0 && !d.chance(10)) {
                // Any effect id of the six bits, those the device does not offer included.
                uint32_t effect = d.chance(60) ? d.below(5) : d.below(64);
                const uint32_t color = d.chance(20) ? (d.chance(50) ? 0 : 0xFFFFFF) : (d.word() & 0xFFFFFF);
                word = effect << 24 | color;
                if (d.chance(40))
                    word |= 0x80000000u; // marked words are kept as given, bit 30 too
                if ((word & 0x80000000u) && d.chance(20))
                    word |= 0x40000000u;
            }
            writeLe32(&b[profile::LedColors + 4 * led], word);
        }

        auto ranged = [&](size_t supported, size_t from, size_t to, size_t step) {
            if (!caps[supported])
                return d.chance(50) ? profile::UnsetByte : static_cast<uint8_t>(d.below(0xFF));
            return settingByte(
                d, static_cast<uint8_t>(inSteps(d, caps[from] & 0x7F, caps[to] & 0x7F, caps[step])));
        };
        b[profile::AngleSnapping] =
            ranged(caps::SnappingSupported, caps::SnappingFrom, caps::SnappingTo, caps::SnappingStep);
        b[profile::AngleTuning] = ranged(caps::AngleTuningSupported, caps::AngleTuningFrom,
                                         caps::AngleTuningTo, caps::AngleTuningStep);
        b[profile::LiftDistance] = ranged(caps::LiftSupported, caps::LiftFrom, caps::LiftTo, caps::LiftStep);
        static constexpr uint8_t kPeriods[] = {0, 1, 2, 4, 8}; // what the sensor keeps
        b[profile::PollingPeriod] = settingByte(d, kPeriods[d.below(5)]);
        b[profile::ClickThreshold] = settingByte(d, static_cast<uint8_t>(d.below(9)));
        // The heart-rate byte, with the sensor or without one (set before its loss, say).
        b[profile::HeartRateMode] = settingByte(d, static_cast<uint8_t>(d.between(1, 3)));
        b[profile::SelectedDpi] =
            settingByte(d, static_cast<uint8_t>(d.below(static_cast<uint32_t>(std::max<size_t>(levels, 1)))));
        if ((b[profile::SelectedDpi] & 0x80) && b[profile::SelectedDpi] != profile::UnsetByte)
            b[profile::SelectedDpi] =
                static_cast<uint8_t>(0x80 | d.below(static_cast<uint32_t>(std::max<size_t>(levels, 1))));
        m_profiles.push_back(p);
    }
    m_selected = d.below(static_cast<uint32_t>(m_profiles.size()));
    m_upload = MacroUpload{};
}

bool MouseModel::applyGenerate(const rapidjson::Value& value, std::string& error) {
    if (!value.IsUint64()) {
        error = "\"generate\" must be a seed (an unsigned integer)";
        return false;
    }
    generateState(value.GetUint64());
    return true;
}

} // namespace zvremu
