/*
 * Checks the helpers that repair, shorten and reduce text before it goes into JSON.
 */
#include "json/JsonText.h"

#include <gtest/gtest.h>

#include <string>

TEST(JsonText, InvalidBytesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each rejected byte gets its own U+FFFD, written EF BF BD: the cut sequence of two bytes
    // yields two.
    const Case cases[] = {
        {"plain \"text\"\t", "plain \"text\"\t"},
        {"caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x90\xA2", "caf\xC3\xA9 \xE2\x98\x83 \xF0\x9F\x90\xA2"},
        {"x\xFFy", "x\xEF\xBF\xBDy"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"cut \xE2\x98", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonText::toValidUtf8(c.in), c.out) << c.in;
        // Text counts as valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(JsonText::isValidUtf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(JsonText, TruncationKeepsWholeCharacters) {
    EXPECT_EQ(JsonText::truncatedUtf8("abc", 64), "abc");
    // The character needs three bytes and 2 + 3 exceeds 4, so it goes entirely.
    EXPECT_EQ(JsonText::truncatedUtf8("ab\xE2\x98\x83", 4), "ab");
    EXPECT_EQ(JsonText::truncatedUtf8("ab\xE2\x98\x83", 5), "ab\xE2\x98\x83");
}

TEST(JsonText, SessionNamesKeepPrintableAsciiOnly) {
    // Works by byte: the two bytes of the accented letter and the newline give three question
    // marks.
    EXPECT_EQ(JsonText::asciiName("Editor \"x\"\\caf\xC3\xA9\n"), "Editor ?x??caf???");
    EXPECT_EQ(JsonText::narrow(L"tarvik"), "tarvik");
}
