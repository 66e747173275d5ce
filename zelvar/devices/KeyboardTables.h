#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The keyboard numbers its keys (key-matrix positions, the index into a
// profile's key codes) and its LEDs (LED-matrix positions, the index into the
// colour planes) differently. These tables name both, give each key its
// factory code, the LEDs a new profile lights and the keyboard's own action
// codes, which it accepts in place of a key usage.
namespace KeyboardTables {

constexpr std::size_t kPositionCount = 128;

// A special action code and its name; these win over the standard key names
// in both directions.
struct KeyCodeAction {
    uint8_t code;
    const char* action;
};

constexpr uint8_t kMacroCode = 0xB2; // a key with this code plays its macro

// Unnamed positions hold the empty text.
// clang-format off
constexpr std::array<const char*, kPositionCount> keyMatrixNames = {
    "GameMode", "", "MediaPlayPause", "MediaTrackNext", "ControlRight", "", "ControlLeft", "F5",
    "KeyQ", "Tab", "KeyA", "Escape", "KeyZ", "", "Backquote", "Digit1",
    "KeyW", "CapsLock", "KeyS", "IntlBackslash", "KeyX", "Convert", "F1", "Digit2",
    "KeyE", "F3", "KeyD", "F4", "KeyC", "", "F2", "Digit3",
    "KeyR", "KeyT", "KeyF", "KeyG", "KeyV", "KeyB", "Digit5", "Digit4",
    "KeyU", "KeyY", "KeyJ", "KeyH", "KeyM", "KeyN", "Digit6", "Digit7",
    "KeyI", "BracketRight", "KeyK", "F6", "Comma", "IntlRo", "Equal", "Digit8",
    "KeyO", "F7", "KeyL", "IntlYen", "Period", "ContextMenu", "F8", "Digit9",
    "KeyP", "BracketLeft", "Semicolon", "Quote", "Backslash", "Slash", "Minus", "Digit0",
    "EffectRoll", "", "AudioVolumeDown", "AltLeft", "AudioVolumeUp", "AltRight", "", "IntensityRoll",
    "", "Backspace", "Backslash", "F11", "Enter", "F12", "F9", "F10",
    "Numpad7", "Numpad4", "Numpad1", "Space", "NumLock", "ArrowDown", "Delete", "",
    "Numpad8", "Numpad5", "Numpad2", "Numpad0", "NumpadDivide", "ArrowRight", "Insert", "",
    "Numpad9", "Numpad6", "Numpad3", "NumpadDecimal", "NumpadMultiply", "NumpadSubtract", "PageUp", "PageDown",
    "NumpadAdd", "", "NumpadEnter", "ArrowUp", "", "ArrowLeft", "Home", "End",
    "", "ShiftLeft", "ShiftRight", "NonConvert", "MetaLeft", "Fn", "KanaMode", "",
};
// clang-format on

// "ZelvarData0" to "ZelvarData3" carry no LED: their colour bytes hold the
// custom effect block.
// clang-format off
constexpr std::array<const char*, kPositionCount> ledMatrixNames = {
    "F5", "Digit6", "KeyY", "KeyH", "KeyN", "F6", "Digit7", "Convert",
    "F3", "Digit4", "KeyR", "KeyG", "KeyB", "F4", "Digit5", "KeyT",
    "F2", "Digit3", "KeyE", "KeyD", "KeyV", "Space", "KeyC", "KeyF",
    "F1", "Digit2", "KeyW", "KeyS", "KeyZ", "AltLeft", "KeyX", "NonConvert",
    "ZelvarData0", "Digit1", "KeyQ", "KeyA", "IntlBackslash", "MetaLeft", "ZelvarData1", "ZelvarData2",
    "Escape", "Backquote", "Tab", "CapsLock", "ShiftLeft", "ControlLeft", "ZelvarData3", "",
    "F12", "IntlYen", "Backslash", "Backslash", "Enter", "IntensityRoll", "Backspace", "Insert",
    "F10", "Equal", "BracketLeft", "Quote", "ControlRight", "F11", "BracketRight", "ShiftRight",
    "Minus", "KeyP", "Semicolon", "IntlRo", "Slash", "F9", "ContextMenu", "Fn",
    "Digit0", "KeyI", "KeyK", "KeyL", "Comma", "Period", "KeyO", "AltRight",
    "F7", "Digit8", "KeyU", "KeyJ", "KeyM", "F8", "Digit9", "KanaMode",
    "EffectRoll", "PageDown", "Delete", "NumLock", "End", "GameMode", "Home", "PageUp",
    "", "Numpad2", "NumpadDivide", "AudioVolumeDown", "Numpad5", "AudioVolumeUp", "", "Numpad8",
    "", "", "NumpadSubtract", "", "NumpadEnter", "MediaTrackNext", "", "NumpadAdd",
    "", "Numpad3", "NumpadMultiply", "", "Numpad6", "MediaPlayPause", "NumpadDecimal", "Numpad9",
    "ArrowUp", "Numpad1", "ArrowDown", "ArrowRight", "Numpad4", "ArrowLeft", "Numpad0", "Numpad7",
};
// clang-format on

// Factory key codes by key-matrix position. Position 0 carries "Game_Mode"
// (0xB4), not "GameMode"; position 68, the first "Backslash", carries the
// IntlHash usage 0x32.
constexpr std::array<uint8_t, kPositionCount> DefaultKeyCodes = {
    0xB4, 0xA5, 0xA7, 0xA8, 0xE4, 0xA6, 0xE0, 0x3E, //   0
    0x14, 0x2B, 0x04, 0x29, 0x1D, 0x91, 0x35, 0x1E, //   8
    0x1A, 0x39, 0x16, 0x64, 0x1B, 0x8A, 0x3A, 0x1F, //  16
    0x08, 0x3C, 0x07, 0x3D, 0x06, 0x90, 0x3B, 0x20, //  24
    0x15, 0x17, 0x09, 0x0A, 0x19, 0x05, 0x22, 0x21, //  32
    0x18, 0x1C, 0x0D, 0x0B, 0x10, 0x11, 0x23, 0x24, //  40
    0x0C, 0x30, 0x0E, 0x3F, 0x36, 0x87, 0x2E, 0x25, //  48
    0x12, 0x40, 0x0F, 0x89, 0x37, 0x65, 0x41, 0x26, //  56
    0x13, 0x2F, 0x33, 0x34, 0x32, 0x38, 0x2D, 0x27, //  64
    0xDB, 0x00, 0xAA, 0xE2, 0xAB, 0xE6, 0x00, 0xD8, //  72
    0x00, 0x2A, 0x31, 0x44, 0x28, 0x45, 0x42, 0x43, //  80
    0x5F, 0x5C, 0x59, 0x2C, 0x53, 0x51, 0x4C, 0xB3, //  88
    0x60, 0x5D, 0x5A, 0x62, 0x54, 0x4F, 0x49, 0xB0, //  96
    0x61, 0x5E, 0x5B, 0x63, 0x55, 0x56, 0x4B, 0x4E, // 104
    0x57, 0x85, 0x58, 0x52, 0x67, 0x50, 0x4A, 0x4D, // 112
    0x00, 0xE1, 0xE5, 0x8B, 0xE3, 0xAC, 0x88, 0x00, // 120
};

constexpr uint8_t kLedLit = 255;

constexpr std::array<uint8_t, kPositionCount> makeLedMap(std::initializer_list<std::size_t> lit) {
    std::array<uint8_t, kPositionCount> map{};
    for (std::size_t position : lit)
        map[position] = kLedLit;
    return map;
}

// LED-matrix positions a reset profile lights in its default colour: 255 lit,
// 0 dark.
constexpr std::array<uint8_t, kPositionCount> customLedMap = makeLedMap({
    2,  3,  4,  10, 11, 12, 15, 18, 19, 20, 22, 23, 26, 27, 28, 30, 34, 35,
    36, 51, 58, 59, 62, 65, 66, 67, 68, 73, 74, 75, 76, 77, 78, 82, 83, 84,
});

// Searched in this order, first match wins: the empty name finds 0x7F.
constexpr std::array<KeyCodeAction, 31> QuimbyScancodes = {{
    {0x00, "Disabled"},
    {0x7F, ""},
    {0x80, ""},
    {0x81, ""},
    {0xA5, "MediaStop"},
    {0xA6, "MediaTrackPrevious"},
    {0xA7, "MediaPlayPause"},
    {0xA8, "MediaTrackNext"},
    {0xA9, "AudioVolumeMute"},
    {0xAA, "AudioVolumeDown"},
    {0xAB, "AudioVolumeUp"},
    {0xAC, "Fn"},
    {0xB0, "GameMode"},
    {0xB1, "WinLock"},
    {kMacroCode, "Macro"},
    {0xB3, "Launch"},
    {0xB4, "Game_Mode"},
    {0xCE, "MouseLeftClick"},
    {0xCF, "MouseRightClick"},
    {0xD0, "MouseMiddleClick"},
    {0xD1, "MouseScrollUp"},
    {0xD2, "MouseScrollDown"},
    {0xD3, "MouseBack"},
    {0xD4, "MouseForward"},
    {0xD5, "MouseDoubleClick"},
    {0xD6, "IntensityUp"},
    {0xD7, "IntensityDown"},
    {0xD8, "IntensityRoll"},
    {0xD9, "EffectUp"},
    {0xDA, "EffectDown"},
    {0xDB, "EffectRoll"},
}};

// The empty text for a position outside 0-127.
const char* getKeyMatrixKeyName(int position);
const char* getLedMatrixKeyName(int position);

// The first special action row with that code or name; nullptr when there is
// none, so the caller falls back to the standard key names.
const KeyCodeAction* findScancodeByCode(uint8_t code);
const KeyCodeAction* findScancodeByAction(std::string_view action);

} // namespace KeyboardTables
