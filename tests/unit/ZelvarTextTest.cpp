/*
 * Checks the helpers that turn text into numbers, colors and lists, and those that print times and
 * distances, with one table of inputs per helper. The parsers report success apart from the value,
 * and the tables also fix what the output holds after a failure, because callers can see it.
 */
#include "common/ZelvarText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TextToInt, AcceptsDecimalNumbersAndRejectsTheRest) {
    struct Case {
        const wchar_t* text;
        bool ok;
        int value;
    } cases[] = {
        {L"0", true, 0},
        {L"12", true, 12},
        {L"-5", true, -5},
        {L"-7", true, -7},
        {L" 42", true, 42},
        {L"abc", false, 0},
        {L"", false, 0},
        {L"00", false, 0},
        {L"0x", false, 0},
        // Trailing text, and numbers that do not fit an int, which once wrapped.
        {L"12abc", false, 0},
        {L"1e9", false, 0},
        {L"42 ", false, 0},
        {L"99999999999999999999", false, 0},
        {L"-2147483649", false, 0},
        {L"2147483648", false, 0},
        {L"2147483647", true, 2147483647},
        {L"-2147483648", true, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        // A start value found in no row shows that a rejected text still overwrites the output,
        // with 0.
        int value = 99;
        EXPECT_EQ(textToInt(value, c.text), c.ok) << std::wstring(c.text).size();
        EXPECT_EQ(value, c.value);
    }
}

TEST(TextToColor, NamesAndSixHexDigits) {
    struct Case {
        const wchar_t* text;
        bool ok;
        unsigned int color;
    } cases[] = {
        {L"navy", true, 0x000080},  {L"black", true, 0},         {L"teal", true, 0x008080},
        {L"000000", true, 0},       {L"FF8000", true, 0xFF8000}, {L"ff8000", true, 0xFF8000},
        {L"00ff", false, 0x123456}, {L"Navy", false, 0x123456},  {L"0000001", false, 0x123456},
        {L"zzzzzz", false, 0},
    };
    for (const Case& c : cases) {
        // The seed survives when the text is neither a known name nor six characters long. Six
        // characters that are not hex digits, as in zzzzzz, fail as well but leave 0. Names are
        // matched by case, digits are not.
        unsigned int color = 0x123456;
        EXPECT_EQ(textToColor(color, c.text), c.ok);
        EXPECT_EQ(color, c.color);
    }
    EXPECT_EQ(namedColorCount(), 16);
    EXPECT_STREQ(getNamedColor(0), L"black");
    EXPECT_STREQ(getNamedColor(15), L"navy");
}

TEST(TextToIntArray, SplitsColonSeparatedNumbers) {
    struct Case {
        const wchar_t* text;
        int maxCount;
        // A part that is no number becomes -1 and parsing goes on, and a trailing colon counts as
        // one more, empty part. Parts beyond maxCount are dropped: 800:x:5 with room for 2 gives
        // 800 and -1.
        std::vector<int> values;
    } cases[] = {
        {L"800", 5, {800}},
        {L"1000:1200", 5, {1000, 1200}},
        {L"0:1200", 5, {0, 1200}},
        {L"abc", 5, {-1}},
        {L"800:", 5, {800, -1}},
        {L"800:x:5", 2, {800, -1}},
        {L"-5", 5, {-5}},
        {L"0", 5, {0}},
        {L"1800:1900", 1, {1800}},
        {L"0:0:", 5, {0, 0, -1}},
        {L"1e9:800", 5, {-1, 800}},
        {L"800x:5", 5, {-1, 5}},
        {L"99999999999:800", 5, {-1, 800}},
    };
    for (const Case& c : cases) {
        // Eight slots leave room beyond the largest maxCount of 5.
        int values[8] = {};
        int count = textToIntArray(c.text, values, c.maxCount);
        EXPECT_EQ(std::vector<int>(values, values + count), c.values);
    }
}

TEST(TextFromTimeAndDistance, FixedWidthWithUnits) {
    // The result is ten characters wide, unit padding included. The unit is chosen before
    // rounding: 999.96 is below 1000, so it stays in milliseconds and prints as 1000.0, while
    // exactly 1000 becomes 1.0 s. Distances start from millimeters, and 10 already prints as 1.0
    // cm.
    struct Case {
        const char* (*function)(float);
        float value;
        const char* text;
    } cases[] = {
        {textFromTime, 500.0f, " 500.0 ms "},         {textFromTime, 1500.0f, "   1.5 s  "},
        {textFromTime, 90000.0f, "   1.5 min"},       {textFromTime, 172800000.0f, "   2.0 d  "},
        {textFromTime, 1000.0f, "   1.0 s  "},        {textFromTime, 999.96f, "1000.0 ms "},
        {textFromDistance, 5.0f, "   5.0 mm "},       {textFromDistance, 250.0f, "  25.0 cm "},
        {textFromDistance, 2500000.0f, "   2.5 km "}, {textFromDistance, 10.0f, "   1.0 cm "},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.function(c.value), c.text) << c.value;
}
