// Mouse firmware state: factory defaults, how stored values are settled,
// the synthesised sensor readings and memory.
#include "MouseModel.h"

#include "zelvar/common/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zvremu {

using namespace mouse;

namespace {

// Default action per button id: left, right, middle, back, forward, DPI up,
// DPI down, profile roll, scroll down, scroll up.
constexpr uint8_t kDefaultActions[profile::ButtonSlots] = {1, 2, 3, 4, 5, 11, 12, 10, 6, 7};
// These are wishes, not final values: factoryProfile fits each one to the model's own DPI range
// and step before storing it.
constexpr uint16_t kDefaultDpi[profile::DpiLevels] = {400, 800, 1600, 3200, 6400};
// The profile index modulo 5 picks the entry for the first LED; the second LED is given white
// instead.
constexpr uint32_t kProfileColors[] = {0x0050FF, 0xFF2020, 0x20FF40, 0xFFB000, 0xB040FF};
constexpr size_t kMacroSlots = 16;
// Ten minutes of counted use, in milliseconds. addUse bumps the save counter each time this much
// has built up.
constexpr double kAutosaveMillis = 600000.0;
constexpr uint64_t kGsrSampleMillis = SkinSensor::kSampleMillis;

// What differs between the models. A button id of 255 marks a slot with no button behind it, and
// an LED entry of 0 marks an absent LED; both make the matching profile fields stay unset.
struct CapabilityDefaults {
    uint8_t buttonIds[profile::ButtonSlots];
    uint8_t leds[profile::Leds];
    uint16_t dpiFrom, dpiTo, dpiStep;
    uint8_t heartRate, independentDpi, fastPlayback, mediaKeys, shortcuts;
    uint8_t effects[3];
};

// Indexed by the numeric value of m_kind, so the rows must stay in the order of that enum. The
// same holds for kRevisions and for the version and colour tables in setFactoryDefaults.
constexpr CapabilityDefaults kCapabilities[] = {
    // Tarvik: five buttons, DPI buttons, wheel; logo and wheel LEDs.
    {{0, 1, 2, 3, 4, 5, 6, 8, 9, 255}, {1, 2}, 100, 12000, 50, 0, 0, 1, 0, 0, {2, 3, 4}},
    // Olren Sense: five buttons and wheel, logo LED, heart-rate and skin sensors.
    {{0, 1, 2, 3, 4, 8, 9, 255, 255, 255}, {1, 0}, 100, 6400, 100, 1, 1, 1, 1, 1, {2, 3, 0}},
    // Pelago: eight buttons and wheel, logo and wheel LEDs.
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2}, 100, 16000, 50, 0, 0, 0, 1, 0, {2, 3, 4}},
};

constexpr const char* kRevisions[] = {
    "3f9c2a17b84e5d60c1a9e2f7344b8d0e6c5a1f92",
    "a71e04c9d3b258f6e0147cab93d6e2f5108b47c3",
    "5d2b9e80f13c74a6b9e2d05c8f41a7e3926bd0f8",
};
constexpr const char* kBootRevision = "0c4e8a15f2d96b37e10a5c8f4d27b93e6a0f1d5c";

// Mixes an address so that neighbouring addresses give unrelated bytes. It has no state, so
// memoryByte returns the same byte each time an address is dumped. The multiplications rely on
// unsigned wrap-around.
uint32_t hashByte(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352D;
    x ^= x >> 15;
    x *= 0x846CA68B;
    x ^= x >> 16;
    return x;
}

// Limits a value to the range, then rounds it down to a step counted from the lower end, not from
// zero. With 100 to 12000 in steps of 50, 1234 becomes 100 + 1134 / 50 * 50 = 1200. Rounding down
// cannot leave the range again. The lower end must not exceed the upper one, as std::clamp
// requires.
uint16_t clampStep(unsigned value, unsigned from, unsigned to, unsigned step) {
    value = std::clamp(value, from, to);
    // A step of zero means no grid, and skipping the rounding also avoids a division by zero.
    if (step > 0)
        value = from + (value - from) / step * step;
    return static_cast<uint16_t>(value);
}

} // namespace

// ---------------------------------------------------------------------------
// Defaults

void MouseModel::setFactoryDefaults() {
    const CapabilityDefaults& d = kCapabilities[static_cast<int>(m_kind)];
    // Clearing first makes every capability byte that is not set below read as 0, which the checks
    // in this file take as not supported.
    m_capabilities.fill(0);
    std::copy(std::begin(d.buttonIds), std::end(d.buttonIds), m_capabilities.begin() + caps::ButtonIds);
    m_capabilities[caps::LedPresent] = d.leds[0];
    m_capabilities[caps::LedPresent + 1] = d.leds[1];
    m_capabilities[caps::DpiMaxLevel] = profile::DpiLevels;
    writeLe16(&m_capabilities[caps::DpiFrom], d.dpiFrom);
    writeLe16(&m_capabilities[caps::DpiTo], d.dpiTo);
    writeLe16(&m_capabilities[caps::DpiStep], d.dpiStep);
    m_capabilities[caps::SnappingSupported] = 1;
    m_capabilities[caps::SnappingFrom] = 0;
    m_capabilities[caps::SnappingTo] = 2;
    m_capabilities[caps::SnappingStep] = 1;
    m_capabilities[caps::AngleTuningSupported] = 1;
    // Angles are kept as a byte centred on 63, so the limits are 53 and 73 and no sign is needed.
    m_capabilities[caps::AngleTuningFrom] = 63 - 10;
    m_capabilities[caps::AngleTuningTo] = 63 + 10;
    m_capabilities[caps::AngleTuningStep] = 1;
    m_capabilities[caps::LiftSupported] = 1;
    m_capabilities[caps::LiftFrom] = 1;
    m_capabilities[caps::LiftTo] = 3;
    m_capabilities[caps::LiftStep] = 1;
    m_capabilities[caps::SurfaceQualitySupported] = 1;
    m_capabilities[caps::SurfaceQualityMax] = 128;
    m_capabilities[caps::HeartRateSensor] = d.heartRate;
    std::copy(std::begin(d.effects), std::end(d.effects), m_capabilities.begin() + caps::LedEffects);
    m_capabilities[caps::IndependentDpi] = d.independentDpi;
    m_capabilities[caps::FastPlayback] = d.fastPlayback;
    m_capabilities[caps::MediaKeys] = d.mediaKeys;
    m_capabilities[caps::KeyboardShortcuts] = d.shortcuts;
    // The array is filled in full for every model; this length records how much of it belongs to
    // the model's own capability block.
    m_capabilitiesLength = isHid() ? caps::HidSize : caps::Size;

    static constexpr Version kFirmware[] = {{1, 4}, {1, 2}, {0, 12}};
    m_firmware = kFirmware[static_cast<int>(m_kind)];
    m_testFirmware = m_firmware;
    m_bootloader = {1, 0};
    m_revision = kRevisions[static_cast<int>(m_kind)];
    m_bootRevision = kBootRevision;
    // The model number is added to the first word, so the three models have different unit ids.
    m_unitId = {0x00410027u + static_cast<uint32_t>(m_kind), 0x3233510Cu, 0x37363431u};
    static constexpr uint8_t kColors[] = {1, 5, 2};
    m_color = kColors[static_cast<int>(m_kind)];
    m_surfaceQuality = 74;
    // The slots must exist before setFactoryProfiles runs, because that method empties the slots
    // it finds and does not create them.
    m_macros.assign(kMacroSlots, MacroSlot{});
    // This comes last because factoryProfile reads the buttons, DPI range, LEDs and feature flags
    // from the capability bytes written above.
    setFactoryProfiles();
}

// Restores three profiles, selects the first, empties the macros and drops a macro upload in
// progress. Capabilities, firmware and usage counters are left alone.
void MouseModel::setFactoryProfiles() {
    m_profiles.clear();
    for (size_t i = 0; i < 3; ++i)
        m_profiles.push_back(factoryProfile(i));
    m_selected = 0;
    for (MacroSlot& slot : m_macros)
        slot = MacroSlot{};
    m_upload = MacroUpload{};
}

// The offset names the low byte of a little-endian word, so the byte after it must lie in the
// array too.
uint16_t MouseModel::capsWord(size_t offset) const {
    return readLe16(&m_capabilities[offset]);
}

// Factory values carry the default mark, so hosts show them as defaults.
MouseModel::Profile MouseModel::factoryProfile(size_t index) const {
    Profile p;
    // Starting from all ones means that each field skipped below, for a missing button, LED or
    // feature, is left reading as unset.
    p.block.fill(profile::UnsetByte);
    p.keyCommands.fill(profile::UnsetWord);
    for (size_t slot = 0; slot < profile::ButtonSlots; ++slot) {
        // The slot gives an id and the id gives the action. Slot 7 of the Tarvik holds id 8, so
        // its action is 6, stored with the default mark. An id of 255 fails the test and leaves
        // the slot unset.
        uint8_t id = m_capabilities[caps::ButtonIds + slot];
        if (id < profile::ButtonSlots)
            p.block[profile::Actions + slot] = profile::DefaultMark | kDefaultActions[id];
    }
    for (size_t level = 0; level < profile::DpiLevels; ++level) {
        uint16_t word = profile::UnsetWord;
        // The top bit is the default mark of a DPI word, so 400 is stored as 0x8190. The largest
        // range here ends at 16000, well below 0x8000, so a value never runs into the mark.
        if (level < m_capabilities[caps::DpiMaxLevel])
            word = 0x8000 | clampStep(kDefaultDpi[level], capsWord(caps::DpiFrom), capsWord(caps::DpiTo),
                                      capsWord(caps::DpiStep));
        writeLe16(&p.block[profile::DpiX + 2 * level], word);
        writeLe16(&p.block[profile::DpiY + 2 * level], word);
    }
    for (size_t led = 0; led < profile::Leds; ++led) {
        uint32_t word = profile::UnsetColor;
        if (m_capabilities[caps::LedPresent + led] != 0) {
            // An LED word has the mark in bit 31, the effect from bit 24 and the colour in the low
            // 24 bits. The first LED of profile 0 gets 0x800050FF; a second LED on a model that
            // lists effect 4 in third place gets 0x84FFFFFF.
            uint32_t effect = led == 1 && m_capabilities[caps::LedEffects + 2] == 4 ? 4 : 0;
            uint32_t color = led == 0 ? kProfileColors[index % 5] : 0xFFFFFF;
            word = 0x80000000u | effect << 24 | color;
        }
        writeLe32(&p.block[profile::LedColors + 4 * led], word);
    }
    if (m_capabilities[caps::SnappingSupported])
        p.block[profile::AngleSnapping] = profile::DefaultMark | m_capabilities[caps::SnappingFrom];
    if (m_capabilities[caps::AngleTuningSupported])
        p.block[profile::AngleTuning] = profile::DefaultMark | 63;
    if (m_capabilities[caps::LiftSupported])
        p.block[profile::LiftDistance] = profile::DefaultMark | m_capabilities[caps::LiftFrom];
    p.block[profile::PollingPeriod] = profile::DefaultMark | 1;
    p.block[profile::ClickThreshold] = profile::DefaultMark | 2;
    if (m_capabilities[caps::HeartRateSensor])
        p.block[profile::HeartRateMode] = profile::DefaultMark | 2;
    // Levels count from zero, so this selects the second one, which is 800 DPI.
    p.block[profile::SelectedDpi] = profile::DefaultMark | 1;
    return p;
}

size_t MouseModel::profileBlockSize() const {
    return isHid() ? profile::HidSize : profile::Size;
}

// ---------------------------------------------------------------------------
// Storing a profile. All ones keeps the stored value; a value with the top
// bit set (the default mark) is stored as given; a user value is brought into
// the device's range; settings the device lacks stay unset.

uint8_t MouseModel::storeAction(size_t slot, uint8_t incoming, uint8_t stored) const {
    // This test comes before the all-ones test, so a slot without a button is reset to unset even
    // when the host asks to keep it.
    if (m_capabilities[caps::ButtonIds + slot] >= profile::ButtonSlots)
        return profile::UnsetByte;
    // All ones also has the mark bit set, so it must be caught before the mark test below;
    // otherwise it would overwrite the stored action.
    if (incoming == profile::UnsetByte)
        return stored;
    if (incoming & profile::DefaultMark)
        return incoming;
    // The low five bits hold the macro slot number, the same field that macroState compares. Other
    // bits are dropped.
    if (incoming & profile::MacroAction)
        return profile::MacroAction | (incoming & 0x1F);
    // A plain action of 0 to 15 is taken, without its higher bits. One of 16 to 31 leaves the
    // stored action as it was.
    return (incoming & 0x1F) <= 15 ? incoming & 0x1F : stored;
}

uint16_t MouseModel::storeDpi(uint16_t incoming, uint16_t stored) const {
    if (incoming == profile::UnsetWord)
        return stored;
    // 0x7FFF is kept as given, like a marked value. Without this exception it would be clamped to
    // the model's highest DPI.
    if ((incoming & 0x8000) || incoming == 0x7FFF)
        return incoming;
    // On the Olren Sense, which goes from 100 in steps of 100, a request for 725 is stored as 700.
    return clampStep(incoming, capsWord(caps::DpiFrom), capsWord(caps::DpiTo), capsWord(caps::DpiStep));
}

uint8_t MouseModel::storeSetting(size_t offset, uint8_t incoming, uint8_t stored) const {
    // A setting the device lacks is cleared by any value and kept by all ones,
    // as every other field is.
    auto supported = [this, incoming](size_t flag) {
        return m_capabilities[flag] != 0 || incoming == profile::UnsetByte;
    };
    // The first switch settles settings the model lacks. It has to run before the mark test, or a
    // marked value would be stored for a missing feature.
    switch (offset) {
    case profile::AngleSnapping:
        if (!supported(caps::SnappingSupported))
            return profile::UnsetByte;
        break;
    case profile::AngleTuning:
        if (!supported(caps::AngleTuningSupported))
            return profile::UnsetByte;
        break;
    case profile::LiftDistance:
        if (!supported(caps::LiftSupported))
            return profile::UnsetByte;
        break;
    case profile::HeartRateMode:
        if (!supported(caps::HeartRateSensor))
            return profile::UnsetByte;
        break;
    default:
        break;
    }
    if (incoming == profile::UnsetByte)
        return stored;
    if (incoming & profile::DefaultMark)
        return incoming;
    // From here the value is a user value without the mark. Ranged settings are pulled to the
    // nearest limit, while the heart-rate mode and the selected level keep the stored value when
    // the new one is out of range.
    switch (offset) {
    case profile::AngleSnapping:
        return static_cast<uint8_t>(clampStep(incoming, m_capabilities[caps::SnappingFrom],
                                              m_capabilities[caps::SnappingTo],
                                              m_capabilities[caps::SnappingStep]));
    // With limits of 53 and 73, an incoming 90 becomes 73 and an incoming 40 becomes 53.
    case profile::AngleTuning:
        return static_cast<uint8_t>(clampStep(incoming, m_capabilities[caps::AngleTuningFrom] & 0x7F,
                                              m_capabilities[caps::AngleTuningTo] & 0x7F,
                                              m_capabilities[caps::AngleTuningStep]));
    case profile::LiftDistance:
        return static_cast<uint8_t>(clampStep(incoming, m_capabilities[caps::LiftFrom],
                                              m_capabilities[caps::LiftTo], m_capabilities[caps::LiftStep]));
    case profile::PollingPeriod: {
        // The sensor reports every 1, 2, 4 or 8 ms, or as often as it can (0).
        uint8_t period = 0;
        // The list must stay in rising order, since the last entry not above the incoming value
        // wins: 5 gives 4, 100 gives 8 and 0 stays 0.
        for (uint8_t p : {1, 2, 4, 8})
            if (incoming >= p)
                period = p;
        return period;
    }
    case profile::ClickThreshold:
        return incoming & 0x0F;
    case profile::HeartRateMode:
        return incoming >= 1 && incoming <= 3 ? incoming : stored;
    case profile::SelectedDpi:
        return incoming < m_capabilities[caps::DpiMaxLevel] ? incoming : stored;
    // A user value for an offset without a case is ignored. A marked one has already been returned
    // above.
    default:
        return stored;
    }
}

// Merges a block from the host into the profile in place, field by field, so each field can be
// kept, defaulted or changed on its own. The block must reach at least through the SelectedDpi
// byte. Key commands are not touched.
void MouseModel::storeProfile(Profile& target, const uint8_t* block) {
    auto& stored = target.block;
    for (size_t slot = 0; slot < profile::ButtonSlots; ++slot)
        stored[profile::Actions + slot] =
            storeAction(slot, block[profile::Actions + slot], stored[profile::Actions + slot]);
    bool linked = m_capabilities[caps::IndependentDpi] == 1;
    for (size_t level = 0; level < profile::DpiLevels; ++level) {
        size_t x = profile::DpiX + 2 * level;
        size_t y = profile::DpiY + 2 * level;
        // Levels beyond the model's count are forced to unset, whatever the host sent or the
        // profile held before.
        if (level >= m_capabilities[caps::DpiMaxLevel]) {
            writeLe16(&stored[x], profile::UnsetWord);
            writeLe16(&stored[y], profile::UnsetWord);
            continue;
        }
        uint16_t newX = storeDpi(readLe16(block + x), readLe16(&stored[x]));
        uint16_t newY = linked ? newX : storeDpi(readLe16(block + y), readLe16(&stored[y]));
        writeLe16(&stored[x], newX);
        writeLe16(&stored[y], newY);
    }
    for (size_t led = 0; led < profile::Leds; ++led) {
        size_t offset = profile::LedColors + 4 * led;
        uint32_t incoming = readLe32(block + offset);
        uint32_t word = readLe32(&stored[offset]);
        // A user colour loses its top two bits, so 0x44FF0000 is stored as 0x04FF0000. All ones
        // leaves the word as read from the profile, and a marked word is stored whole.
        if (m_capabilities[caps::LedPresent + led] == 0)
            word = profile::UnsetColor;
        else if (incoming != profile::UnsetColor)
            word = (incoming & 0x80000000u) ? incoming : incoming & 0x3FFFFFFFu;
        writeLe32(&stored[offset], word);
    }
    // This relies on the single-byte settings lying in one run from AngleSnapping to SelectedDpi.
    // A field of another kind placed between them would be handled as a setting too.
    for (size_t offset = profile::AngleSnapping; offset <= profile::SelectedDpi; ++offset)
        stored[offset] = storeSetting(offset, block[offset], stored[offset]);
}

// Splits each 16-bit command over two tables: 0x0204 puts 0x02 among the flags and 0x04 among the
// codes. Bytes outside both tables keep the None filler.
Bytes MouseModel::keyCommandBlock(const Profile& p) const {
    Bytes block(keys::Size, keys::None);
    for (size_t i = 0; i < profile::ButtonSlots; ++i) {
        block[keys::Flags + i] = static_cast<uint8_t>(p.keyCommands[i] >> 8);
        block[keys::Codes + i] = static_cast<uint8_t>(p.keyCommands[i]);
    }
    return block;
}

// 0xFF stands for the selected profile. Any other index past the end gives -1, which callers must
// check before using it as an index.
int MouseModel::resolveProfile(uint8_t index) const {
    if (index == 0xFF)
        return static_cast<int>(m_selected);
    return index < m_profiles.size() ? index : -1;
}

// A slot counts as referenced when a button in any profile, not just the selected one, carries it
// as a user macro action. Marked defaults do not count. An empty slot is free even if a button
// names it. The slot must be within m_macros.
uint8_t MouseModel::macroState(size_t slot) const {
    if (!m_macros[slot].stored)
        return macro::StateFree;
    for (const Profile& p : m_profiles)
        for (size_t s = 0; s < profile::ButtonSlots; ++s) {
            uint8_t action = p.block[profile::Actions + s];
            if (action != profile::UnsetByte && !(action & profile::DefaultMark) &&
                (action & profile::MacroAction) && (action & 0x1F) == slot)
                return macro::StateReferenced;
        }
    return macro::StateStored;
}

// Test mode has its own version number, but runningRevision gives it the same revision as the
// normal firmware.
const MouseModel::Version& MouseModel::runningVersion() const {
    switch (m_mode) {
    case Mode::Boot:
        return m_bootloader;
    case Mode::Test:
        return m_testFirmware;
    default:
        return m_firmware;
    }
}

std::string MouseModel::runningRevision() const {
    return m_mode == Mode::Boot ? m_bootRevision : m_revision;
}

// ---------------------------------------------------------------------------
// Time, activity and sensors

void MouseModel::onAttach(uint64_t now) {
    // Use up to this moment is added first, so the read baselines copied below already include it.
    // The first metrics read then reports just what happened after attaching, while the totals
    // carry on.
    advanceTo(now);
    m_metrics.lastReadAt = now;
    m_metrics.readDistance[0] = m_metrics.totalDistance[0];
    m_metrics.readDistance[1] = m_metrics.totalDistance[1];
    m_metrics.readScrolls = m_metrics.totalScrolls;
    m_metrics.readHalfClicks = m_metrics.totalHalfClicks;
    m_pulse.restart(now);
    m_lastGsrAt = now;
    // Queued samples, a half-finished macro upload and staged image data belong to the previous
    // connection and must not leak into the new one.
    m_gsrQueue.clear();
    m_upload = MacroUpload{};
    m_staging.clear();
    m_expectedBlock = 0;
    m_flashState = m_mode == Mode::Boot ? Ready : NotReady;
    const Version& v = runningVersion();
    appendTrace(std::string(m_mode == Mode::Boot ? "boot loader " : "firmware ") + std::to_string(v.major) +
                "." + std::to_string(v.minor) + " (" + runningRevision().substr(0, 7) + ") " +
                modeName(m_mode) + " start\n");
}

void MouseModel::advanceTo(uint64_t now) {
    // The clock never runs backwards, and a second call with the same time adds nothing, so
    // callers may advance freely before each request.
    if (now <= m_now)
        return;
    double dt = static_cast<double>(now - m_now);
    m_now = now;
    // The hand moves whatever runs; only the firmware counts it.
    const bool counting = m_mode != Mode::Boot;
    // Scripted use plays first; plain use at the set rates fills the rest.
    if (m_script.active()) {
        const UsageScript::Amount played = m_script.play(dt);
        if (counting)
            addUse(played.millis, played.distance, played.halfClicks, played.scrolls);
        // The script reports how much of the span it used. If it plays 300 ms of a 1000 ms step,
        // the set rates cover the other 700 ms.
        dt -= played.millis;
    }
    if (!m_inUse || !counting || dt <= 0)
        return;
    // Rates are per second and dt is in milliseconds: 200 per second over 250 ms adds 50.
    addUse(dt, m_usage.distancePerSecond * dt / 1000.0, m_usage.halfClicksPerSecond * dt / 1000.0,
           m_usage.scrollsPerSecond * dt / 1000.0);
}

// Amounts are added as fractions and rounded only when metricsBlock writes them, so many short
// steps add up to the same total as one long one, apart from floating-point rounding.
void MouseModel::addUse(double dt, double distance, double halfClicks, double scrolls) {
    Metrics& m = m_metrics;
    // Movement split between the two axes the block keeps apart.
    const double share[2] = {0.75, 0.25};
    for (int i = 0; i < 2; ++i) {
        m.totalDistance[i] += distance * share[i];
        m.streakDistance[i] += distance * share[i];
    }
    m.totalTime += dt;
    m.streakTime += dt;
    m.totalScrolls += scrolls;
    m.streakScrolls += scrolls;
    m.totalHalfClicks += halfClicks;
    m.streakHalfClicks += halfClicks;
    m.sinceSave += dt;
    // A loop rather than a single test, since one long step can cross several save points:
    // 1,500,000 ms gives two saves and leaves 300,000 ms towards the next.
    while (m.sinceSave >= kAutosaveMillis) {
        ++m.saveCount;
        m.sinceSave -= kAutosaveMillis;
    }
}

// Reading has a side effect: the deltas cover the time since the previous read, and the baselines
// move to the present at the end. Calling this twice at the same moment returns zero deltas the
// second time.
Bytes MouseModel::metricsBlock() {
    Metrics& m = m_metrics;
    Bytes block(metrics::Size, 0);
    // The Pelago's block holds time and distance as whole numbers.
    auto putTd = [&](size_t offset, double value) {
        if (isHid())
            writeLe32(&block[offset], static_cast<uint32_t>(std::floor(value)));
        else
            writeLeFloat(&block[offset], static_cast<float>(value));
    };
    auto whole = [](double v) { return static_cast<uint64_t>(std::floor(v)); };
    writeLe32(&block[metrics::SaveCount], m.saveCount);
    putTd(metrics::TotalTime, m.totalTime);
    putTd(metrics::TotalDistance, m.totalDistance[0]);
    putTd(metrics::TotalDistance + 4, m.totalDistance[1]);
    writeLe32(&block[metrics::TotalScrolls], static_cast<uint32_t>(whole(m.totalScrolls)));
    writeLe32(&block[metrics::TotalHalfClicks], static_cast<uint32_t>(whole(m.totalHalfClicks)));
    writeLe32(&block[metrics::StreakTime], static_cast<uint32_t>(whole(m.streakTime)));
    writeLe16(&block[metrics::StreakScrolls], static_cast<uint16_t>(whole(m.streakScrolls)));
    writeLe16(&block[metrics::StreakHalfClicks], static_cast<uint16_t>(whole(m.streakHalfClicks)));
    putTd(metrics::StreakDistance, m.streakDistance[0]);
    putTd(metrics::StreakDistance + 4, m.streakDistance[1]);
    writeLe32(&block[metrics::IntervalMillis], static_cast<uint32_t>(m_now - m.lastReadAt));
    // Both totals are rounded down before subtracting, so the deltas add up to the reported total.
    // Going from 1.6 to 2.4 scrolls gives 2 - 1 = 1, where rounding the difference of 0.8 would
    // lose the step.
    writeLe16(&block[metrics::ScrollsDelta],
              static_cast<uint16_t>(whole(m.totalScrolls) - whole(m.readScrolls)));
    writeLe16(&block[metrics::HalfClicksDelta],
              static_cast<uint16_t>(whole(m.totalHalfClicks) - whole(m.readHalfClicks)));
    for (int i = 0; i < 2; ++i) {
        size_t offset = metrics::DistanceDelta + 4 * static_cast<size_t>(i);
        if (isHid())
            writeLe32(&block[offset],
                      static_cast<uint32_t>(whole(m.totalDistance[i]) - whole(m.readDistance[i])));
        else
            writeLeFloat(&block[offset], static_cast<float>(m.totalDistance[i] - m.readDistance[i]));
    }
    // Progress runs in 256ths of the autosave interval, so 300,000 ms gives 128. The cap at 255
    // keeps the value within a byte.
    block[metrics::AutosaveProgress] =
        static_cast<uint8_t>(std::min(255.0, m.sinceSave * 256.0 / kAutosaveMillis));
    // The baselines may move only after the interval and all deltas are written, or those would
    // come out as zero.
    m.lastReadAt = m_now;
    m.readDistance[0] = m.totalDistance[0];
    m.readDistance[1] = m.totalDistance[1];
    m.readScrolls = m.totalScrolls;
    m.readHalfClicks = m.totalHalfClicks;
    return block;
}

Bytes MouseModel::heartRateBlock() {
    Bytes block(heart::Size, 0);
    int index = resolveProfile(0xFF);
    // Masking off the default mark makes mode 1 mean off whether it is a default or a user
    // setting. An unset byte becomes 0x7F and so does not count as off.
    bool off = index >= 0 && (m_profiles[index].block[profile::HeartRateMode] & 0x7F) == 1;
    bool contact = handOnMouse() && m_fingerOnSensor && !off;
    // The sensor keeps its own 25 Hz clock; the block carries its newest
    // sample and how long since the one the previous read handed out.
    // Switched off, its LED is dark and it reports no new samples.
    const PulseSensor::Reading reading = m_pulse.read(m_now, contact);
    block[heart::Counter] = reading.counter;
    writeLe32(&block[heart::Sample], off ? 0 : reading.sample);
    writeLe32(&block[heart::Ambient], off ? 0 : 1200);
    block[heart::Elapsed] = off ? 0 : reading.elapsed;
    block[heart::Drive] = off ? 0 : 0x3C;
    block[heart::Contact] = reading.contact ? 1 : 0;
    block[heart::Gain] = 2;
    return block;
}

Bytes MouseModel::gsrSamples() {
    // Each sample takes two bytes of the reply.
    const size_t capacity = maxPayload() / 2;
    if (m_capabilities[caps::HeartRateSensor] != 0) {
        // Sampled at 50 Hz into a FIFO the size of one reply; the oldest go.
        uint64_t due = (m_now - m_lastGsrAt) / kGsrSampleMillis;
        // The clock moves by whole sample periods and keeps the remainder. At 20 ms a sample, a
        // gap of 50 ms yields two samples and leaves 10 ms for the next call; setting it to the
        // current time would lose that part.
        m_lastGsrAt += due * kGsrSampleMillis;
        // After a long pause only the newest samples that fit are generated, so the loop stays
        // short however large the gap is.
        const uint64_t taken = std::min<uint64_t>(due, capacity);
        for (uint64_t i = 0; i < taken; ++i)
            m_gsrQueue.push_back(
                m_skin.sampleAt(m_lastGsrAt - (taken - 1 - i) * kGsrSampleMillis, handOnMouse()));
    }
    while (m_gsrQueue.size() > capacity)
        m_gsrQueue.pop_front();
    Bytes payload(2 * m_gsrQueue.size(), 0);
    for (size_t i = 0; i < m_gsrQueue.size(); ++i)
        writeLe16(&payload[2 * i], m_gsrQueue[i]);
    // Emptying the queue ensures that each sample is handed out once.
    m_gsrQueue.clear();
    return payload;
}

// ---------------------------------------------------------------------------
// Memory and sensor registers

uint8_t MouseModel::memoryByte(uint32_t absolute) const {
    if (absolute >= kFirmwareBase && absolute < kFirmwareBase + kFirmwareAreaSize) {
        uint32_t offset = absolute - kFirmwareBase;
        // Once an image has been committed it fills the whole firmware area, and bytes past its
        // end read as erased. Without one, offsets below the factory image size fall through to
        // the made-up code at the end of the method.
        if (!m_firmwareImage.empty())
            return offset < m_firmwareImage.size() ? m_firmwareImage[offset] : 0xFF;
        if (offset >= kFactoryImageSize)
            return 0xFF; // erased flash
    }
    if (absolute >= kFilesystemBase && absolute < kFilesystemBase + kFilesystemSize) {
        // A small header and the stored profile blocks, one per 64 bytes.
        uint32_t offset = absolute - kFilesystemBase;
        static constexpr uint8_t kMagic[] = {'Z', 'V', 'F', 'S', 1, 0};
        if (offset < sizeof kMagic)
            return kMagic[offset];
        if (offset == 6)
            return static_cast<uint8_t>(m_profiles.size());
        if (offset == 7)
            return static_cast<uint8_t>(m_selected);
        // Offset 0x85 is 0x45 past the header, which makes it byte 5 of profile 1. Padding after a
        // block and space after the last profile read as 0xFF.
        if (offset >= 0x40) {
            size_t index = (offset - 0x40) / 0x40;
            size_t within = (offset - 0x40) % 0x40;
            if (index < m_profiles.size() && within < profile::Size)
                return m_profiles[index].block[within];
        }
        return 0xFF;
    }
    // Code and RAM: a vector table (initial stack, reset handler) at the start
    // of each code area, then bytes that are stable per address.
    uint32_t base = absolute >= kRamBase        ? kRamBase
                    : absolute >= kFirmwareBase ? kFirmwareBase
                                                : kBootloaderBase;
    uint32_t offset = absolute - base;
    // The two little-endian words are built whole and one byte is picked, so a dump that starts in
    // the middle of a word still agrees with one that starts at the base.
    if (base != kRamBase && offset < 8) {
        uint8_t vectors[8];
        writeLe32(vectors, kRamBase + kRamSize);
        writeLe32(vectors + 4, base + (base == kBootloaderBase ? 0x1C1u : 0x235u));
        return vectors[offset];
    }
    return static_cast<uint8_t>(hashByte(absolute ^ (base == kRamBase ? 0x5A5A5A5Au : 0u)));
}

void MouseModel::commitImage() {
    // The staging buffer is copied, not moved, so it keeps its contents. From here on memoryByte
    // serves this image.
    m_firmwareImage = m_staging;
    ++m_flashCount;
    const auto marker = std::search(m_firmwareImage.begin(), m_firmwareImage.end(), kVersionMarker,
                                    kVersionMarker + kVersionMarkerSize);
    // The marker must be followed by two more bytes, or reading the version would run past the
    // image. If the marker is absent, search returns the end, the distance is 0 and the old
    // version stays.
    if (std::distance(marker, m_firmwareImage.end()) >= static_cast<std::ptrdiff_t>(kVersionMarkerSize + 2)) {
        m_firmware.major = marker[kVersionMarkerSize];
        m_firmware.minor = marker[kVersionMarkerSize + 1];
    }
}

// Either fills the output with exactly the requested bytes and returns true, or returns false and
// leaves the output untouched. A range that crosses out of its area is refused as a whole.
bool MouseModel::readMemory(uint8_t area, uint32_t address, size_t size, Bytes& out) const {
    struct Range {
        uint32_t base, size;
    };
    // The area code is the index into this table, so the order matters. The empty first entry
    // keeps the codes aligned, and the absolute search skips it.
    static constexpr Range kAreas[] = {{0, 0},
                                       {kBootloaderBase, kBootloaderSize},
                                       {kFirmwareBase, kFirmwareAreaSize},
                                       {kFilesystemBase, kFilesystemSize},
                                       {kRamBase, kRamSize}};
    // The sums are done in 64 bits so that an address near the top of the 32-bit space plus a size
    // cannot wrap round to a small value and pass the range check.
    uint64_t absolute = address;
    if (area == Absolute) {
        bool inside = false;
        for (size_t i = 1; i < std::size(kAreas); ++i)
            inside = inside || (absolute >= kAreas[i].base &&
                                absolute + size <= uint64_t(kAreas[i].base) + kAreas[i].size);
        if (!inside)
            return false;
    } else if (area < std::size(kAreas)) {
        // Tools name area addresses both ways: as an offset into the area, or
        // as the absolute address inside it (dump ram 20000000 16).
        const Range& range = kAreas[area];
        // An address at or above the base is taken as absolute, a lower one as an offset. Both
        // forms become an offset for the size check and are turned back into an absolute address
        // afterwards.
        if (absolute >= range.base)
            absolute -= range.base;
        if (absolute + size > range.size)
            return false;
        absolute += range.base;
    } else {
        return false;
    }
    out.resize(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = memoryByte(static_cast<uint32_t>(absolute + i));
    return true;
}

uint32_t MouseModel::sensorRegister(uint8_t bank, uint32_t address) const {
    // The bank sits above the 32 address bits, so bank 1 with address 5 gives the key 0x100000005.
    // The bank is widened before the shift, which would otherwise overflow an int. Overrides are
    // looked up first and so win in every bank, even over the live motion and surface values.
    auto it = m_sensorOverrides.find(uint64_t(bank) << 32 | address);
    if (it != m_sensorOverrides.end())
        return it->second;
    if (bank != 0)
        return 0;
    switch (address) {
    case 0x00:
        return 0x42; // product
    case 0x01:
        return 0x03; // revision
    case 0x02:
        return handOnMouse() ? 0x80 : 0x00; // motion
    case 0x05:
        return m_surfaceQuality;
    case 0x06:
        return 0x0120; // shutter
    default:
        return 0;
    }
}

} // namespace zvremu
