/*
 * Finds a likely intended word for a mistyped one by comparing it with each candidate in order, so
 * the order of the list decides between equally close ones.
 */
#include "common/Suggestion.h"

#include <cwchar>
#include <string_view>

namespace {

bool isOneEdit(std::wstring_view a, std::wstring_view b) {
    // With the longer word in a, an insertion and a deletion become the same case.
    if (a.size() < b.size())
        std::swap(a, b);
    if (a.size() - b.size() > 1)
        return false;
    std::size_t i = 0;
    while (i < b.size() && a[i] == b[i])
        ++i;
    // No difference within the shorter word: either one extra character at the end, or equal
    // words, which do not count.
    if (i == b.size())
        return a.size() != b.size();
    // Skipping the extra character in a must make the rests match.
    if (a.size() != b.size())
        return a.substr(i + 1) == b.substr(i);
    if (a.substr(i + 1) == b.substr(i + 1))
        return true;
    // Two swapped neighbours, as in "hlep" for "help".
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

} // namespace

const wchar_t* oneEditAway(const wchar_t* word, const std::vector<const wchar_t*>& candidates) {
    if (word == nullptr)
        return nullptr;
    for (const wchar_t* candidate : candidates) {
        if (candidate != nullptr && isOneEdit(word, candidate))
            return candidate;
    }
    return nullptr;
}
