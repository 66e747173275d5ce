#include "KeyboardLayoutManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using KLM = KeyboardLayoutManager;

namespace {

uint32_t pageOf(const KLM::KeyCodeRow& row) {
    return row.usage >> 16;
}
std::string nameOf(const KLM::KeyCodeRow& row) {
    return row.name ? row.name : "";
}

} // namespace

TEST(KeyCodeMap, RowRangesByUsagePage) {
    ASSERT_EQ(KLM::keyCodeMap.size(), 235u);
    const char* systemNames[] = {"Hyper",  "Super", "Fn",    "FnLock", "Suspend",
                                 "Resume", "Turbo", "Sleep", "WakeUp"};
    std::set<std::string> expected(std::begin(systemNames), std::end(systemNames));
    expected.insert("");
    std::set<std::string> seen;
    for (std::size_t i = 0; i < KLM::kKeyboardRowsBegin; ++i) {
        EXPECT_LE(pageOf(KLM::keyCodeMap[i]), 1u) << "row " << i;
        seen.insert(nameOf(KLM::keyCodeMap[i]));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(KLM::kConsumerRowsBegin - KLM::kKeyboardRowsBegin, 160u);
    EXPECT_EQ(KLM::kRowCount - KLM::kConsumerRowsBegin, 65u);
}

TEST(KeyCodeMap, SampleOfRows) {
    struct Case {
        std::size_t row;
        uint32_t usage;
        uint16_t virtualKey;
        const char* name; // nullptr: no name
    } cases[] = {
        {10, 0x070000, KLM::kNoVirtualKey, nullptr},
        {13, 0x070003, KLM::kNoVirtualKey, nullptr},
        {14, 0x070004, 0x00, "KeyA"},
        {36, 0x07001A, 0x0D, "KeyW"},
        {39, 0x07001D, 0x06, "KeyZ"},
        {50, 0x070028, 0x24, "Enter"},
        {51, 0x070029, 0x35, "Escape"},
        {53, 0x07002B, 0x30, "Tab"},
        {54, 0x07002C, 0x31, "Space"},
        {60, 0x070032, KLM::kNoVirtualKey, "IntlHash"},
        {68, 0x07003A, 0x7A, "F1"},
        {93, 0x070053, 0x47, "NumLock"},
        {116, 0x07006A, 0x71, "F15"},
        {135, 0x07007F, 0x4A, "AudioVolumeMute"},
        {145, 0x070091, KLM::kNoVirtualKey, "Lang2"},
        {159, 0x0700D7, KLM::kNoVirtualKey, nullptr},
        {162, 0x0700E0, 0x3B, "ControlLeft"},
        {169, 0x0700E7, 0x36, "MetaRight"},
        {170, 0x0C0060, KLM::kNoVirtualKey, nullptr},
        {172, 0x0C006F, KLM::kNoVirtualKey, "BrightnessUp"},
        {193, 0x0C00CD, KLM::kNoVirtualKey, "MediaPlayPause"},
        {196, 0x0C0183, KLM::kNoVirtualKey, "MediaSelect"},
        {212, 0x0C01B1, KLM::kNoVirtualKey, "LaunchScreenSaver"},
        {227, 0x0C0232, KLM::kNoVirtualKey, "ZoomToggle"},
        {231, 0x0C028C, KLM::kNoVirtualKey, "MailSend"},
        {234, 0x0C00E2, KLM::kNoVirtualKey, "MediaVolumeMute"},
    };
    for (const Case& c : cases) {
        const KLM::KeyCodeRow& row = KLM::keyCodeMap[c.row];
        EXPECT_EQ(row.usage, c.usage) << "row " << c.row;
        EXPECT_EQ(row.virtualKey, c.virtualKey) << "row " << c.row;
        EXPECT_EQ(nameOf(row), c.name ? c.name : "") << "row " << c.row;
    }
}

TEST(KeyCodeMap, KeyboardRowsAscendByUsage) {
    for (std::size_t i = KLM::kKeyboardRowsBegin + 1; i < KLM::kConsumerRowsBegin; ++i)
        EXPECT_LT(KLM::keyCodeMap[i - 1].usage, KLM::keyCodeMap[i].usage) << "row " << i;
}

TEST(KeyCodeMap, KeyboardRowsWithoutVirtualKey) {
    std::set<std::string> expected = {
        "IntlHash",
        "PrintScreen",
        "ScrollLock",
        "Pause",
        "Power",
        "F21",
        "F22",
        "F23",
        "F24",
        "Open",
        "Help",
        "Select",
        "Again",
        "Undo",
        "Cut",
        "Copy",
        "Paste",
        "Find",
        "Convert",
        "NonConvert",
        "Lang1",
        "Lang2",
        "Lang3",
        "Lang4",
        "Lang5",
        "Abort",
        "Props",
        "NumpadParenLeft",
        "NumpadParenRight",
        "NumpadBackspace",
        "NumpadMemoryStore",
        "NumpadMemoryRecall",
        "NumpadMemoryClear",
        "NumpadMemoryAdd",
        "NumpadMemorySubtract",
        "NumpadClear",
        "NumpadClearEntry",
    };
    std::set<std::string> without;
    std::set<uint16_t> virtualKeys;
    int named = 0;
    for (std::size_t i = KLM::kKeyboardRowsBegin; i < KLM::kConsumerRowsBegin; ++i) {
        const KLM::KeyCodeRow& row = KLM::keyCodeMap[i];
        if (!row.name)
            continue;
        ++named;
        if (row.virtualKey == KLM::kNoVirtualKey)
            without.insert(row.name);
        else
            EXPECT_TRUE(virtualKeys.insert(row.virtualKey).second)
                << "duplicate virtual key for " << row.name;
    }
    EXPECT_EQ(named, 155);
    EXPECT_EQ(without, expected);
    for (std::size_t i = 0; i < KLM::kRowCount; ++i) {
        if (i == KLM::kKeyboardRowsBegin)
            i = KLM::kConsumerRowsBegin;
        EXPECT_EQ(KLM::keyCodeMap[i].virtualKey, KLM::kNoVirtualKey) << "row " << i;
    }
}

TEST(CodeToKey, KeyboardPage) {
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {0x04, "KeyA"},
        {0x1D, "KeyZ"},
        {0x27, "Digit0"},
        {0x31, "Backslash"},
        {0x32, "IntlHash"},
        {0x45, "F12"},
        {0x7F, "AudioVolumeMute"},
        {0x80, "AudioVolumeUp"},
        {0x81, "AudioVolumeDown"},
        {0xE7, "MetaRight"},
        {0x00, ""},
        {0x03, ""},
        {0xD7, ""},
        {0x76, ""},
        {0x78, ""},
        {0xE8, ""},
        {0xFF, ""},
        {0x104, ""},
        {-1, ""},
        {0xCD, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KLM::codeToKey(c.code), c.name) << c.code;
}

TEST(KeyToCode, KeyboardPage) {
    struct Case {
        const char* name;
        uint8_t code;
    } cases[] = {
        {"KeyA", 0x04},
        {"Enter", 0x28},
        {"IntlHash", 0x32},
        {"NumpadEqual", 0x67},
        {"Lang5", 0x94},
        {"ControlLeft", 0xE0},
        {"MetaRight", 0xE7},
        {"AudioVolumeMute", 0x7F},
        {"MediaPlayPause", 0},
        {"Fn", 0},
        {"Hyper", 0},
        {"keya", 0},
        {"", 0},
        {"KeyA ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KLM::keyToCode(c.name), c.code) << c.name;
}

TEST(ConsumerKeys, LowByteLookupsFirstMatchWins) {
    struct Case {
        int code;
        const char* name;
    } toName[] = {
        {0xE2, "MediaVolumeMute"},
        {0xE9, "MediaVolumeUp"},
        {0xEA, "MediaVolumeDown"},
        {0xCD, "MediaPlayPause"},
        {0xB5, "MediaTrackNext"},
        {0xB1, "MediaPause"},
        {0xB7, "MediaStop"},
        {0x6F, "BrightnessUp"},
        {0x83, ""},
        {0x8C, ""},
        {0x94, ""},
        {0x60, ""},
        {0x00, ""},
        {0x1E2, ""},
        {-1, ""},
        {0x21, "BrowserSearch"},
    };
    for (const Case& c : toName)
        EXPECT_EQ(KLM::codeToKeyConsumer(c.code), c.name) << c.code;

    struct Back {
        const char* name;
        uint8_t code;
    } toCode[] = {
        {"MediaVolumeMute", 0xE2},
        {"LaunchScreenSaver", 0xB1},
        {"MediaSelect", 0x83},
        {"MailSend", 0x8C},
        {"LaunchApp1", 0x94},
        {"LaunchApp2", 0x92},
        {"KeyA", 0},
        {"AudioVolumeMute", 0},
        {"", 0},
    };
    for (const Back& c : toCode)
        EXPECT_EQ(KLM::keyToCodeConsumer(c.name), c.code) << c.name;
}

// The media keys a mouse button can send all survive the round trip.
TEST(ConsumerKeys, MediaNamesRoundTrip) {
    for (const char* name : {"MediaPlayPause", "MediaTrackNext", "MediaTrackPrevious", "MediaStop",
                             "MediaPlay", "MediaPause", "MediaRecord", "MediaFastForward", "MediaRewind",
                             "MediaVolumeUp", "MediaVolumeDown", "MediaVolumeMute", "Eject"}) {
        EXPECT_EQ(KLM::codeToKeyConsumer(KLM::keyToCodeConsumer(name)), name);
    }
}

TEST(KeyboardLayout, EmptyOnLinux) {
    EXPECT_TRUE(KLM::GetCurrentKeymap().empty());
    EXPECT_EQ(KLM::GetCurrentKeyboardLayout(), "");
    EXPECT_EQ(KLM::GetCurrentKeyboardLanguage(), "");
    EXPECT_EQ(KLM::GetInstalledKeyboardLanguages(), std::vector<std::string>{""});
}

TEST(ToUTF8, EncodesEachLength) {
    struct Case {
        std::wstring text;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"KeyA", "KeyA"},
        {std::wstring(1, L'\0') + L"a", std::string(1, '\0') + "a"},
        {L"\u007F", "\x7F"},
        {L"\u0080", "\xC2\x80"},
        {L"\u00E9", "\xC3\xA9"},
        {L"\u07FF", "\xDF\xBF"},
        {L"\u0800", "\xE0\xA0\x80"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {L"\uFFFF", "\xEF\xBF\xBF"},
        {L"\U00010000", "\xF0\x90\x80\x80"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)) + L"x", "x"},
        {std::wstring(1, static_cast<wchar_t>(-1)) + L"y", "y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUTF8(c.text), c.utf8) << c.utf8;
}
