#pragma once

#include <string>

// The parsing rules every console command shares, and the fixed-width texts
// of the live metrics display.

// A decimal number that fits an int, with no other text after it.
bool textToInt(int& value, const wchar_t* text);
// Whether the text starts as a number does (a sign, a digit), whole or not.
bool looksLikeNumber(const wchar_t* text);
int namedColorCount();
const wchar_t* getNamedColor(int index);
bool textToColor(unsigned int& color, const wchar_t* text);
int textToIntArray(const wchar_t* text, int* values, int maxCount);
// A console argument (wide text converted from UTF-8 under a UTF-8 locale)
// as UTF-8 again; characters the locale cannot write are left out.
std::string textToUtf8(const wchar_t* text);

// Each returns a static buffer, valid until the next call of the same function.
const char* textFromTime(float millis);
const char* textFromDistance(float millimetres);
