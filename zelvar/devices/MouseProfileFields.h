#pragma once

#include "devices/MouseDeviceCapabilities.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/ZvHeartRateSensorMode.h"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string_view>

// The one description of the mouse profile's settings and words: what each
// field holds, how the console shows and edits it, what the profile check
// tests and which JSON member carries it. The console, the profile check and
// the JSON mapping read these tables instead of restating them.
namespace MouseProfileFields {

using P = MouseDeviceProfile;
using C = MouseDeviceCapabilities;

// --- marks and masks -----------------------------------------------------------

// The top bit of a setting marks the device's own (default) value; the
// console shows values without it with an asterisk.
inline constexpr uint8_t kSettingMark = 0x80;
inline constexpr uint8_t kSettingValueMask = 0x7F;
inline constexpr uint32_t kColorMark = 0x80000000u;

// Bit 15 of a DPI word, with two meanings. Beside a value it is the default
// mark, as the top bit of every setting is. Alone, the word 0x8000 is a level
// that is not in use (on dpiY: Y follows X).
inline constexpr uint16_t kDpiMark = 0x8000;
inline constexpr uint16_t kDpiValueMask = 0x7FFF;
// A DPI word the device accepts whatever its range (all value bits set).
inline constexpr uint16_t kDpiAllValue = 0x7FFF;

constexpr bool dpiLevelNotInUse(uint16_t word) {
    return word == kDpiMark;
}

// LED words: bits 0-23 colour 0xRRGGBB, bits 24-29 the effect id.
inline constexpr uint32_t kColorMask = 0xFFFFFF;
inline constexpr int kLedEffectShift = 24;
inline constexpr uint32_t kLedEffectMask = 0x3F;

constexpr uint32_t ledWord(uint32_t effect, uint32_t color) {
    return (effect & kLedEffectMask) << kLedEffectShift | (color & kColorMask);
}
constexpr uint32_t ledEffectOf(uint32_t word) {
    return word >> kLedEffectShift & kLedEffectMask;
}

// --- buttons -------------------------------------------------------------------

enum MouseButton : uint8_t {
    MouseButton_Left = 0,
    MouseButton_Right = 1,
    MouseButton_Middle = 2,
    MouseButton_Back = 3,
    MouseButton_Forward = 4,
    MouseButton_Six = 5,
    MouseButton_Seven = 6,
    MouseButton_Eight = 7,
    MouseButton_WheelDown = 8,
    MouseButton_WheelUp = 9,
};

struct Word {
    const wchar_t* console; // nullptr: the console has no word for it
    const char* json;       // nullptr: the JSON has no word for it
};

// Indexed by button id.
inline constexpr Word kButtonWords[] = {
    {L"leftbutton", "leftbutton"},   {L"rightbutton", "rightbutton"},     {L"middlebutton", "middlebutton"},
    {L"backbutton", "backbutton"},   {L"forwardbutton", "forwardbutton"}, {L"buttonsix", "buttonsix"},
    {L"buttonseven", "buttonseven"}, {L"buttoneight", "buttoneight"},     {L"wheeldown", "wheeldown"},
    {L"wheelup", "wheelup"},
};
static_assert(std::size(kButtonWords) == P::kButtonIds);

// --- actions -------------------------------------------------------------------

enum MouseAction : uint8_t {
    MouseAction_Disabled = 0,
    MouseAction_LeftClick = 1,
    MouseAction_RightClick = 2,
    MouseAction_MiddleClick = 3,
    MouseAction_BackClick = 4,
    MouseAction_ForwardClick = 5,
    MouseAction_ScrollDown = 6,
    MouseAction_ScrollUp = 7,
    MouseAction_ProfileUp = 8,
    MouseAction_ProfileDown = 9,
    MouseAction_ProfileRoll = 10,
    MouseAction_DpiUp = 11,
    MouseAction_DpiDown = 12,
    MouseAction_DpiRoll = 13,
    MouseAction_KeyboardKey = 14,
    MouseAction_MacroCommand = 15,
};
static_assert(MouseAction_KeyboardKey == P::kActionKeyboardKey);

// Indexed by action code; the JSON's option numbers start with these.
inline constexpr Word kActionWords[] = {
    {L"disabled", "disabled"},       {L"leftclick", "leftclick"},     {L"rightclick", "rightclick"},
    {L"middleclick", "middleclick"}, {L"backclick", "backclick"},     {L"forwardclick", "forwardclick"},
    {L"scrolldown", "scrolldown"},   {L"scrollup", "scrollup"},       {L"profileup", "profileup"},
    {L"profiledown", "profiledown"}, {L"profileroll", "profileroll"}, {L"dpiup", "dpiup"},
    {L"dpidown", "dpidown"},         {L"dpiroll", "dpiroll"},         {L"keyboard", "keycommand"},
    {nullptr, "macrocommand"}, // the console assigns macros with its own word
};
static_assert(std::size(kActionWords) == MouseAction_MacroCommand + 1);

// --- LED effects ---------------------------------------------------------------

enum LedEffect : uint8_t {
    LedEffect_Solid = 0,
    LedEffect_Off = 1,
    LedEffect_Pulse = 2,
    LedEffect_Rainbow = 3,
    LedEffect_Dpi = 4,
};

struct LedEffectWord {
    LedEffect id;
    const wchar_t* printed; // as the console prints it; nullptr: "Unknown"
    const wchar_t* editor;  // the console editor's word; nullptr: none
    const char* json;
    bool usesColor;
};

// In the JSON's order of effect options.
inline constexpr LedEffectWord kLedEffects[] = {
    {LedEffect_Solid, L"Solid", nullptr, "solid", true},
    {LedEffect_Pulse, L"Pulse", L"pulse", "pulse", true},
    {LedEffect_Rainbow, L"Rainbow", L"rainbow", "rainbow", false},
    {LedEffect_Dpi, L"DPI", nullptr, "dpi", false},
    {LedEffect_Off, L"Disabled", L"disabled", "off", false},
};

// Solid and off are offered by every device with LEDs; the rest when listed.
bool effectOffered(const C& capabilities, uint8_t effect);

// --- LEDs ----------------------------------------------------------------------

struct LedWord {
    uint8_t index;
    const char* json;
};

// In the JSON's order.
inline constexpr LedWord kLeds[] = {{1, "wheel"}, {0, "logo"}};

// --- heart-rate sensor modes ---------------------------------------------------

// Indexed by ZvHeartRateSensorMode.
inline constexpr const wchar_t* kHeartRateModeWords[] = {L"unknown", L"off", L"auto", L"on"};
static_assert(std::size(kHeartRateModeWords) == HeartRateSensorMode_On + 1);

// The JSON carries the mode as a truth value: on for auto and on.
constexpr bool heartRateEnabled(uint8_t mode) {
    return (mode >> 1 & 7) == 1;
}
constexpr uint8_t heartRateModeOf(bool enabled) {
    return enabled ? HeartRateSensorMode_Auto : HeartRateSensorMode_Off;
}

// --- the setting bytes ---------------------------------------------------------

enum class Show {
    Number,        // (value & mask) - bias
    PollingRate,   // 1000 / period in Hz, 0 = disabled
    HeartRateMode, // a word of kHeartRateModeWords
};

// The capability bytes that bound a setting: whether it exists and its range.
struct CapabilityRange {
    uint8_t C::*supported;
    uint8_t C::*from;
    uint8_t C::*to;
    uint8_t C::*step;
};

struct SettingField {
    uint8_t P::*member;
    uint8_t mask;
    int bias;             // the byte holds value + bias
    const wchar_t* label; // "\n<label>: ..." in the printed profile
    Show show;
    const char* jsonKey;               // the profile member
    const char* rangeKey;              // the capabilities member giving its range
    const CapabilityRange* capability; // nullptr: the device does not bound it
    int fixedFrom, fixedTo;            // the range the JSON offers when no capability bounds it
    // The profile check. A value with the default mark is the device's own
    // (no editor writes one): 0xFF skips the check for every field, any
    // marked value for the ranged settings, so that what a mouse holds can
    // be written back.
    bool markSkipsCheck;
    const wchar_t* unsupportedMessage; // nullptr: not checked
    const wchar_t* rangeMessage;
};

inline constexpr int kAngleTuningBias = 63;
// The polling periods (ms) the mice's sensors keep, 0 being as often as they
// can: another period is stored as the longest of these below it.
inline constexpr uint8_t kPollingPeriodsKept[] = {0, 1, 2, 4, 8};
inline constexpr int kMillisPerSecond = 1000;

inline constexpr CapabilityRange kSnappingRange = {&C::snappingSupported, &C::snappingFrom, &C::snappingTo,
                                                   &C::snappingStep};
inline constexpr CapabilityRange kAngleTuningRange = {&C::angleTuningSupported, &C::angleTuningFrom,
                                                      &C::angleTuningTo, &C::angleTuningStep};
inline constexpr CapabilityRange kLiftDistanceRange = {&C::liftDistanceSupported, &C::liftDistanceFrom,
                                                       &C::liftDistanceTo, &C::liftDistanceStep};
inline constexpr CapabilityRange kHeartRateSensor = {&C::heartRateSensor, nullptr, nullptr, nullptr};

// In the order the console prints them and the JSON writes them.
inline constexpr SettingField kSettings[] = {
    {&P::angleSnapping, kSettingValueMask, 0, L"Snapping", Show::Number, "angleSnapping",
     "angleSnappingRange", &kSnappingRange, 0, 0, true,
     L"Invalid Profile: Snapping is not supported by device.\n",
     L"Invalid Profile: Snapping value %d is not in supported range.\n"},
    {&P::angleTuning, kSettingValueMask, kAngleTuningBias, L"Angle tuning", Show::Number, "angleTuning",
     "angleTuningRange", &kAngleTuningRange, 0, 0, true,
     L"Invalid Profile: Angle tuning is not supported by device.\n",
     L"Invalid Profile: Angle tuning %d is not in supported range.\n"},
    {&P::liftDistance, kSettingValueMask, 0, L"Lift distance", Show::Number, "liftDistance",
     "liftDistanceRange", &kLiftDistanceRange, 0, 0, true,
     L"Invalid Profile: Lift distance is not supported by device.\n",
     L"Invalid Profile: Lift distance %d is not in supported range\n."},
    {&P::pollingPeriod, kSettingValueMask, 0, L"Polling rate", Show::PollingRate, "pollingPeriod",
     "pollingPeriodRange", nullptr, 0, 255, false, nullptr, nullptr},
    {&P::clickThreshold, 0x0F, 0, L"Click delay", Show::Number, "clickThreshold", "clickThresholdRange",
     nullptr, 0, 8, false, nullptr, nullptr},
    {&P::heartRateSensorMode, 0x0F, 0, L"Heart rate sensor", Show::HeartRateMode, "heartRateSensorEnabled",
     nullptr, &kHeartRateSensor, 0, 0, false, nullptr, nullptr},
};

// The values the field can hold.
constexpr int widthFrom(const SettingField& field) {
    return -field.bias;
}
constexpr int widthTo(const SettingField& field) {
    return field.mask - field.bias;
}

// The rows by name, for the code that handles one setting.
inline constexpr const SettingField& kAngleSnapping = kSettings[0];
inline constexpr const SettingField& kAngleTuning = kSettings[1];
inline constexpr const SettingField& kLiftDistance = kSettings[2];
inline constexpr const SettingField& kPollingPeriod = kSettings[3];
inline constexpr const SettingField& kClickThreshold = kSettings[4];
inline constexpr const SettingField& kHeartRateSensorMode = kSettings[5];
static_assert(kAngleSnapping.member == &P::angleSnapping && kAngleTuning.member == &P::angleTuning &&
              kLiftDistance.member == &P::liftDistance && kPollingPeriod.member == &P::pollingPeriod &&
              kClickThreshold.member == &P::clickThreshold &&
              kHeartRateSensorMode.member == &P::heartRateSensorMode);

// The value a setting byte shows, its mark removed.
constexpr int settingValue(const SettingField& field, uint8_t byte) {
    return (byte & field.mask) - field.bias;
}

// The lowest and highest value a client may give the setting: what the
// capabilities (or the fixed range) offer, within what the field holds.
struct Bounds {
    int from, to, step;
};
Bounds clientBounds(const SettingField& field, const C& capabilities);
// The range the capabilities give a setting that has one, in the setting's values.
Bounds capabilityBounds(const SettingField& field, const C& capabilities);

// Whether the device has the setting at all.
bool supported(const SettingField& field, const C& capabilities);

// --- the profile check ---------------------------------------------------------

// Zero is the only multiple of zero: a capabilities step of 0 admits the lower bound alone.
constexpr bool inRange(int value, int from, int to, int step) {
    return from <= value && value <= to && (step == 0 ? value == from : (value - from) % step == 0);
}

// --- console words -------------------------------------------------------------

// The entry whose console word is `text`, or 255.
template <std::size_t N> uint8_t indexOfConsoleWord(const Word (&table)[N], const wchar_t* text) {
    if (text == nullptr)
        return 255;
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].console != nullptr && std::wcscmp(table[i].console, text) == 0)
            return static_cast<uint8_t>(i);
    }
    return 255;
}

// The entry whose JSON word is `text`, or nullptr.
template <typename T, std::size_t N> const T* byJsonWord(const T (&table)[N], std::string_view text) {
    for (const T& entry : table) {
        if (entry.json != nullptr && text == entry.json)
            return &entry;
    }
    return nullptr;
}

const LedEffectWord* ledEffect(uint8_t id);

} // namespace MouseProfileFields
