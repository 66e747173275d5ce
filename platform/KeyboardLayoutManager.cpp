/*
 * Translates between one-byte key codes and key names with a single constexpr table, scanned from
 * front to back. Each public lookup hands its own range of rows to findName() or findCode(), which
 * deal only in the low byte of a usage. Where rows of a range share that byte the first one wins,
 * so row order is part of the behaviour. A compile-time check ties the range bounds in the header
 * to the pages of the rows. The layout and language queries give fixed empty answers, and ToUTF8()
 * does not use the table.
 */
#include "KeyboardLayoutManager.h"

namespace {

using Row = KeyboardLayoutManager::KeyCodeRow;
// The marker for "none" cannot be 0, because 0x00 is the virtual key of "KeyA".
constexpr uint16_t NO = KeyboardLayoutManager::kNoVirtualKey;

// Takes the whole usage, page included, because these rows mix two pages: 0x010082 is page 1, id
// 0x82.
constexpr Row sys(uint32_t usage, const char* name) {
    return {usage, NO, name};
}
// Puts the page above the 16-bit id: kb(0x04, ...) becomes usage 0x070004.
constexpr Row kb(uint32_t id, uint16_t virtualKey, const char* name) {
    return {KeyboardLayoutManager::kPageKeyboard << 16 | id, virtualKey, name};
}
// Ids here may be wider than a byte: cons(0x192, ...) becomes 0x0C0192, which the lookups know as
// 0x92.
constexpr Row cons(uint32_t id, const char* name) {
    return {KeyboardLayoutManager::kPageConsumer << 16 | id, NO, name};
}

} // namespace

// The virtual key column keeps the desktop virtual key codes the table was first
// written against; on Linux nothing translates keys through them yet.
constexpr std::array<KeyboardLayoutManager::KeyCodeRow, KeyboardLayoutManager::kRowCount>
    KeyboardLayoutManager::keyCodeMap = {{
        // System keys: generic desktop (page 1) usages and page 0, which has no standard ones.
        sys(0x000010, "Hyper"),
        sys(0x000011, "Super"),
        sys(0x000012, "Fn"),
        sys(0x000013, "FnLock"),
        sys(0x000014, "Suspend"),
        sys(0x000015, "Resume"),
        sys(0x000016, "Turbo"),
        sys(0x010082, "Sleep"),
        sys(0x010083, "WakeUp"),
        sys(0x0100B5, nullptr),

        // Keyboard/Keypad page.
        kb(0x00, NO, nullptr),
        kb(0x01, NO, nullptr),
        kb(0x02, NO, nullptr),
        kb(0x03, NO, nullptr),
        kb(0x04, 0x00, "KeyA"),
        kb(0x05, 0x0B, "KeyB"),
        kb(0x06, 0x08, "KeyC"),
        kb(0x07, 0x02, "KeyD"),
        kb(0x08, 0x0E, "KeyE"),
        kb(0x09, 0x03, "KeyF"),
        kb(0x0A, 0x05, "KeyG"),
        kb(0x0B, 0x04, "KeyH"),
        kb(0x0C, 0x22, "KeyI"),
        kb(0x0D, 0x26, "KeyJ"),
        kb(0x0E, 0x28, "KeyK"),
        kb(0x0F, 0x25, "KeyL"),
        kb(0x10, 0x2E, "KeyM"),
        kb(0x11, 0x2D, "KeyN"),
        kb(0x12, 0x1F, "KeyO"),
        kb(0x13, 0x23, "KeyP"),
        kb(0x14, 0x0C, "KeyQ"),
        kb(0x15, 0x0F, "KeyR"),
        kb(0x16, 0x01, "KeyS"),
        kb(0x17, 0x11, "KeyT"),
        kb(0x18, 0x20, "KeyU"),
        kb(0x19, 0x09, "KeyV"),
        kb(0x1A, 0x0D, "KeyW"),
        kb(0x1B, 0x07, "KeyX"),
        kb(0x1C, 0x10, "KeyY"),
        kb(0x1D, 0x06, "KeyZ"),
        kb(0x1E, 0x12, "Digit1"),
        kb(0x1F, 0x13, "Digit2"),
        kb(0x20, 0x14, "Digit3"),
        kb(0x21, 0x15, "Digit4"),
        kb(0x22, 0x17, "Digit5"),
        kb(0x23, 0x16, "Digit6"),
        kb(0x24, 0x1A, "Digit7"),
        kb(0x25, 0x1C, "Digit8"),
        kb(0x26, 0x19, "Digit9"),
        kb(0x27, 0x1D, "Digit0"),
        kb(0x28, 0x24, "Enter"),
        kb(0x29, 0x35, "Escape"),
        kb(0x2A, 0x33, "Backspace"),
        kb(0x2B, 0x30, "Tab"),
        kb(0x2C, 0x31, "Space"),
        kb(0x2D, 0x1B, "Minus"),
        kb(0x2E, 0x18, "Equal"),
        kb(0x2F, 0x21, "BracketLeft"),
        kb(0x30, 0x1E, "BracketRight"),
        kb(0x31, 0x2A, "Backslash"),
        kb(0x32, NO, "IntlHash"),
        kb(0x33, 0x29, "Semicolon"),
        kb(0x34, 0x27, "Quote"),
        kb(0x35, 0x32, "Backquote"),
        kb(0x36, 0x2B, "Comma"),
        kb(0x37, 0x2F, "Period"),
        kb(0x38, 0x2C, "Slash"),
        kb(0x39, 0x39, "CapsLock"),
        kb(0x3A, 0x7A, "F1"),
        kb(0x3B, 0x78, "F2"),
        kb(0x3C, 0x63, "F3"),
        kb(0x3D, 0x76, "F4"),
        kb(0x3E, 0x60, "F5"),
        kb(0x3F, 0x61, "F6"),
        kb(0x40, 0x62, "F7"),
        kb(0x41, 0x64, "F8"),
        kb(0x42, 0x65, "F9"),
        kb(0x43, 0x6D, "F10"),
        kb(0x44, 0x67, "F11"),
        kb(0x45, 0x6F, "F12"),
        kb(0x46, NO, "PrintScreen"),
        kb(0x47, NO, "ScrollLock"),
        kb(0x48, NO, "Pause"),
        kb(0x49, 0x72, "Insert"),
        kb(0x4A, 0x73, "Home"),
        kb(0x4B, 0x74, "PageUp"),
        kb(0x4C, 0x75, "Delete"),
        kb(0x4D, 0x77, "End"),
        kb(0x4E, 0x79, "PageDown"),
        kb(0x4F, 0x7C, "ArrowRight"),
        kb(0x50, 0x7B, "ArrowLeft"),
        kb(0x51, 0x7D, "ArrowDown"),
        kb(0x52, 0x7E, "ArrowUp"),
        kb(0x53, 0x47, "NumLock"),
        kb(0x54, 0x4B, "NumpadDivide"),
        kb(0x55, 0x43, "NumpadMultiply"),
        kb(0x56, 0x4E, "NumpadSubtract"),
        kb(0x57, 0x45, "NumpadAdd"),
        kb(0x58, 0x4C, "NumpadEnter"),
        kb(0x59, 0x53, "Numpad1"),
        kb(0x5A, 0x54, "Numpad2"),
        kb(0x5B, 0x55, "Numpad3"),
        kb(0x5C, 0x56, "Numpad4"),
        kb(0x5D, 0x57, "Numpad5"),
        kb(0x5E, 0x58, "Numpad6"),
        kb(0x5F, 0x59, "Numpad7"),
        kb(0x60, 0x5B, "Numpad8"),
        kb(0x61, 0x5C, "Numpad9"),
        kb(0x62, 0x52, "Numpad0"),
        kb(0x63, 0x41, "NumpadDecimal"),
        kb(0x64, 0x0A, "IntlBackslash"),
        kb(0x65, 0x6E, "ContextMenu"),
        kb(0x66, NO, "Power"),
        kb(0x67, 0x51, "NumpadEqual"),
        kb(0x68, 0x69, "F13"),
        kb(0x69, 0x6B, "F14"),
        kb(0x6A, 0x71, "F15"),
        kb(0x6B, 0x6A, "F16"),
        kb(0x6C, 0x40, "F17"),
        kb(0x6D, 0x4F, "F18"),
        kb(0x6E, 0x50, "F19"),
        kb(0x6F, 0x5A, "F20"),
        kb(0x70, NO, "F21"),
        kb(0x71, NO, "F22"),
        kb(0x72, NO, "F23"),
        kb(0x73, NO, "F24"),
        kb(0x74, NO, "Open"),
        kb(0x75, NO, "Help"),
        kb(0x77, NO, "Select"),
        kb(0x79, NO, "Again"),
        kb(0x7A, NO, "Undo"),
        kb(0x7B, NO, "Cut"),
        kb(0x7C, NO, "Copy"),
        kb(0x7D, NO, "Paste"),
        kb(0x7E, NO, "Find"),
        kb(0x7F, 0x4A, "AudioVolumeMute"),
        kb(0x80, 0x48, "AudioVolumeUp"),
        kb(0x81, 0x49, "AudioVolumeDown"),
        kb(0x85, 0x5F, "NumpadComma"),
        kb(0x87, 0x5E, "IntlRo"),
        kb(0x88, 0x68, "KanaMode"),
        kb(0x89, 0x5D, "IntlYen"),
        kb(0x8A, NO, "Convert"),
        kb(0x8B, NO, "NonConvert"),
        kb(0x90, NO, "Lang1"),
        kb(0x91, NO, "Lang2"),
        kb(0x92, NO, "Lang3"),
        kb(0x93, NO, "Lang4"),
        kb(0x94, NO, "Lang5"),
        kb(0x9B, NO, "Abort"),
        kb(0xA3, NO, "Props"),
        kb(0xB6, NO, "NumpadParenLeft"),
        kb(0xB7, NO, "NumpadParenRight"),
        kb(0xBB, NO, "NumpadBackspace"),
        kb(0xD0, NO, "NumpadMemoryStore"),
        kb(0xD1, NO, "NumpadMemoryRecall"),
        kb(0xD2, NO, "NumpadMemoryClear"),
        kb(0xD3, NO, "NumpadMemoryAdd"),
        kb(0xD4, NO, "NumpadMemorySubtract"),
        kb(0xD7, NO, nullptr),
        kb(0xD8, NO, "NumpadClear"),
        kb(0xD9, NO, "NumpadClearEntry"),
        kb(0xE0, 0x3B, "ControlLeft"),
        kb(0xE1, 0x38, "ShiftLeft"),
        kb(0xE2, 0x3A, "AltLeft"),
        kb(0xE3, 0x37, "MetaLeft"),
        kb(0xE4, 0x3E, "ControlRight"),
        kb(0xE5, 0x3C, "ShiftRight"),
        kb(0xE6, 0x3D, "AltRight"),
        kb(0xE7, 0x36, "MetaRight"),

        // Consumer page. Lookups keep only the low byte of the usage, so the
        // order of rows sharing a low byte decides which one a code names.
        cons(0x060, nullptr),
        cons(0x061, nullptr),
        cons(0x06F, "BrightnessUp"),
        cons(0x070, "BrightnessDown"),
        cons(0x072, nullptr),
        cons(0x073, nullptr),
        cons(0x074, nullptr),
        cons(0x075, nullptr),
        cons(0x083, nullptr),
        cons(0x08C, nullptr),
        cons(0x08D, nullptr),
        cons(0x094, nullptr),
        cons(0x09C, nullptr),
        cons(0x09D, nullptr),
        cons(0x0B0, "MediaPlay"),
        cons(0x0B1, "MediaPause"),
        cons(0x0B2, "MediaRecord"),
        cons(0x0B3, "MediaFastForward"),
        cons(0x0B4, "MediaRewind"),
        cons(0x0B5, "MediaTrackNext"),
        cons(0x0B6, "MediaTrackPrevious"),
        cons(0x0B7, "MediaStop"),
        cons(0x0B8, "Eject"),
        cons(0x0CD, "MediaPlayPause"),
        cons(0x0CF, nullptr),
        cons(0x0E5, nullptr),
        cons(0x183, "MediaSelect"),
        cons(0x184, nullptr),
        cons(0x186, nullptr),
        cons(0x18A, "LaunchMail"),
        cons(0x18D, nullptr),
        cons(0x18E, nullptr),
        cons(0x192, "LaunchApp2"),
        cons(0x194, "LaunchApp1"),
        cons(0x196, nullptr),
        cons(0x19C, nullptr),
        cons(0x19E, nullptr),
        cons(0x19F, nullptr),
        cons(0x1A2, "SelectTask"),
        cons(0x1A7, nullptr),
        cons(0x1AB, nullptr),
        cons(0x1AE, nullptr),
        cons(0x1B1, "LaunchScreenSaver"),
        cons(0x1B7, nullptr),
        cons(0x201, nullptr),
        cons(0x203, nullptr),
        cons(0x207, nullptr),
        cons(0x208, nullptr),
        cons(0x221, "BrowserSearch"),
        cons(0x223, "BrowserHome"),
        cons(0x224, "BrowserBack"),
        cons(0x225, "BrowserForward"),
        cons(0x226, "BrowserStop"),
        cons(0x227, "BrowserRefresh"),
        cons(0x22A, "BrowserFavorites"),
        cons(0x22D, nullptr),
        cons(0x22E, nullptr),
        cons(0x232, "ZoomToggle"),
        cons(0x279, nullptr),
        cons(0x289, "MailReply"),
        cons(0x28B, "MailForward"),
        cons(0x28C, "MailSend"),
        cons(0x0E9, "MediaVolumeUp"),
        cons(0x0EA, "MediaVolumeDown"),
        cons(0x0E2, "MediaVolumeMute"),
    }};

namespace {

// Drops the 16-bit id: 0x0C0192 gives 0x0C.
constexpr uint32_t usagePage(const Row& row) {
    return row.usage >> 16;
}

// Walks the table at compile time and compares each row's page with the range its index falls in.
// If a keyboard row is added and kRowCount raised but kConsumerRowsBegin left alone, index 170
// holds a page 0x07 row where 0x0C is expected, and the build stops. Only pages are compared:
// repeated ids or low bytes within a range pass.
constexpr bool rangesHoldTheirPages() {
    for (std::size_t i = 0; i < KeyboardLayoutManager::kRowCount; ++i) {
        uint32_t page = usagePage(KeyboardLayoutManager::keyCodeMap[i]);
        // Rows 0 to 9 may be page 0 or 1, rows 10 to 169 must be the keyboard page, and the rest
        // the consumer page.
        bool ok = i < KeyboardLayoutManager::kKeyboardRowsBegin ? page <= 1
                  : i < KeyboardLayoutManager::kConsumerRowsBegin
                      ? page == KeyboardLayoutManager::kPageKeyboard
                      : page == KeyboardLayoutManager::kPageConsumer;
        if (!ok)
            return false;
    }
    return true;
}
// This also catches a table with too few rows: the array fills the missing ones with usage 0, and
// page 0 is not accepted at the end of the table.
static_assert(rangesHoldTheirPages(), "a row sits outside the range of its usage page");

// The null test has to come first, since comparing a string_view with a null pointer is undefined.
// Nameless rows therefore match nothing, not even an empty name.
bool sameName(const Row& row, std::string_view name) {
    return row.name != nullptr && name == row.name;
}

// Searches rows from `begin` up to but not including `end`. An empty result means either that no
// row has the code or that the first row with it is nameless.
std::string findName(std::size_t begin, std::size_t end, int code) {
    // Turned away before the scan: 0x104 gives an empty string, not "KeyA".
    if (code < 0 || code > 0xFF)
        return {};
    for (std::size_t i = begin; i < end; ++i) {
        const Row& row = KeyboardLayoutManager::keyCodeMap[i];
        // The first row with this low byte ends the search even when it has no name. Consumer code
        // 0x83 stops at the nameless 0x083 and never reaches "MediaSelect" at 0x183. The null test
        // is needed because a std::string must not be built from a null pointer.
        if ((row.usage & 0xFF) == static_cast<uint32_t>(code))
            return row.name != nullptr ? row.name : std::string();
    }
    return {};
}

// The reverse of findName(), matching the exact name, case included: "keya" finds nothing. Only
// the low byte is returned, so "MediaSelect" (0x183) gives 0x83.
uint8_t findCode(std::size_t begin, std::size_t end, std::string_view name) {
    for (std::size_t i = begin; i < end; ++i) {
        const Row& row = KeyboardLayoutManager::keyCodeMap[i];
        if (sameName(row, name))
            return static_cast<uint8_t>(row.usage & 0xFF);
    }
    // 0 can only mean "not found", as no named row in either searched range has a low byte of 0. A
    // new named row should keep it so.
    return 0;
}

} // namespace

// The system rows lie outside this range, so 0x12 gives "KeyO" and not the "Fn" row that shares
// its low byte.
std::string KeyboardLayoutManager::codeToKey(int code) {
    return findName(kKeyboardRowsBegin, kConsumerRowsBegin, code);
}

// Knows keyboard names only: "Digit0" gives 0x27, while "MediaPlay" gives 0.
uint8_t KeyboardLayoutManager::keyToCode(std::string_view name) {
    return findCode(kKeyboardRowsBegin, kConsumerRowsBegin, name);
}

// The caller must know which page a stored byte belongs to: 0xB6 is "MediaTrackPrevious" here but
// "NumpadParenLeft" in codeToKey().
std::string KeyboardLayoutManager::codeToKeyConsumer(int code) {
    return findName(kConsumerRowsBegin, kRowCount, code);
}

// Going back through codeToKeyConsumer() need not return the same name: "LaunchScreenSaver"
// (0x1B1) gives 0xB1, which then reads as "MediaPause" because 0x0B1 comes earlier in the table.
uint8_t KeyboardLayoutManager::keyToCodeConsumer(std::string_view name) {
    return findCode(kConsumerRowsBegin, kRowCount, name);
}

std::map<std::string, KeyboardLayoutManager::KeyData> KeyboardLayoutManager::GetCurrentKeymap() {
    return {};
}

std::string KeyboardLayoutManager::GetCurrentKeyboardLayout() {
    return {};
}

std::string KeyboardLayoutManager::GetCurrentKeyboardLanguage() {
    return {};
}

// One empty entry rather than an empty list, so a caller that takes the first element finds one.
std::vector<std::string> KeyboardLayoutManager::GetInstalledKeyboardLanguages() {
    return {std::string()};
}

std::string ToUTF8(std::wstring_view text) {
    std::string out;
    // Exact for plain ASCII; other text needs up to four bytes per character and lets the string
    // grow.
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // Unsigned, so that a negative wchar_t becomes a huge value and falls past the last
        // branch, instead of passing the first test as if it were ASCII.
        uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= 0x10FFFF) {
            // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80. There is no branch
            // after this one, so larger values add nothing to the output.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
