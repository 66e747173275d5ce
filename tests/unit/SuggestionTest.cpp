/*
 * Checks that oneEditAway returns the listed word that a single deletion, insertion, replacement
 * or swap of neighbours separates from the typed one, and null otherwise, including for an exact
 * match, empty text or null input.
 */
#include "common/Suggestion.h"

#include <gtest/gtest.h>

#include <string>

TEST(Suggestion, OnlyWordsOneEditAwayAreSuggested) {
    const std::vector<const wchar_t*> words = {L"tarvik", L"pelago", L"devices", L"version", L"help"};
    struct Case {
        const wchar_t* typed;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"tarvk", L"tarvik"},     // deleted
        {L"tarvikk", L"tarvik"},   // inserted
        {L"Tarvik", L"tarvik"},    // replaced
        {L"verison", L"version"},  // neighbours swapped
        {L"elp", L"help"},         // first character missing
        {L"devicess", L"devices"}, // last character added
        {L"tarvik", nullptr},      // the word itself
        {L"tavrki", nullptr},      // two edits
        {L"", nullptr},
        {L"xyz", nullptr},
    };
    for (const Case& c : cases) {
        const wchar_t* got = oneEditAway(c.typed, words);
        // L"-" stands for null on both sides, because a std::wstring must not be built from a null
        // pointer.
        EXPECT_EQ(got ? std::wstring(got) : L"-", c.expected ? std::wstring(c.expected) : L"-") << c.typed;
    }
    EXPECT_EQ(oneEditAway(nullptr, words), nullptr);
}
