#pragma once

#include <vector>

// The first candidate one edit away from `word` (one character inserted,
// deleted, replaced, or two neighbours swapped), or null. Words equal to
// `word` are not suggested.
const wchar_t* oneEditAway(const wchar_t* word, const std::vector<const wchar_t*>& candidates);
