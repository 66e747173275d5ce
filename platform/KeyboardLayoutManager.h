#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Names keys. Devices store a key as one byte: a Keyboard/Keypad page usage,
// or the low byte of a Consumer page usage for media keys. The configuration
// interface uses the W3C UI Events `code` names ("KeyA", "MediaPlayPause").
class KeyboardLayoutManager {
public:
    struct KeyCodeRow {
        uint32_t usage;      // usage page << 16 | usage id
        uint16_t virtualKey; // kNoVirtualKey when the key has none
        const char* name;    // nullptr for a key without a name
    };

    struct KeyData {
        std::string plain;
        std::string shift;
        std::string option;
        std::string shiftOption;
    };

    static constexpr uint16_t kNoVirtualKey = 0xFFFF;
    static constexpr uint32_t kPageKeyboard = 0x07;
    static constexpr uint32_t kPageConsumer = 0x0C;

    // Row ranges of keyCodeMap: the system keys first (never searched), then
    // the Keyboard/Keypad page, then the Consumer page.
    static constexpr std::size_t kKeyboardRowsBegin = 10;
    static constexpr std::size_t kConsumerRowsBegin = 170;
    static constexpr std::size_t kRowCount = 235;

    static const std::array<KeyCodeRow, kRowCount> keyCodeMap;

    // Codes outside 0-255 (a wider value from a client) name nothing rather
    // than alias the key of their low byte.
    static std::string codeToKey(int code);
    static uint8_t keyToCode(std::string_view name);
    static std::string codeToKeyConsumer(int code);
    static uint8_t keyToCodeConsumer(std::string_view name);

    // Linux has no equivalent of the layout translation service these rest
    // on, so the keymap is empty and the layout and language texts are empty.
    static std::map<std::string, KeyData> GetCurrentKeymap();
    static std::string GetCurrentKeyboardLayout();
    static std::string GetCurrentKeyboardLanguage();
    static std::vector<std::string> GetInstalledKeyboardLanguages();
};

// Wide text (UTF-32) to UTF-8. Values above U+10FFFF are not code points and
// are left out.
std::string ToUTF8(std::wstring_view text);
