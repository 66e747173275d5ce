/*
 * Turns console words into numbers, colours and lists of numbers, and turns measured times and
 * distances into short texts with a unit. The number parsers rest on decimalUpTo, which reports
 * failure as 0, so each of them handles a real zero before calling it. The two metric texts share
 * formatWithUnits, which picks a unit from a table and pads the result, and each keeps its text in
 * a static buffer of its own.
 */
#include "common/ZelvarText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <limits>

namespace {

struct NamedColor {
    const wchar_t* name;
    unsigned int value;
};

// The position in this table is the index that getNamedColor takes, so reordering it changes the
// order in which callers list the names.
constexpr NamedColor kNamedColors[] = {
    {L"black", 0x000000},  {L"white", 0xFFFFFF},  {L"red", 0xFF0000},    {L"lime", 0x00FF00},
    {L"blue", 0x0000FF},   {L"yellow", 0xFFFF00}, {L"cyan", 0x00FFFF},   {L"magenta", 0xFF00FF},
    {L"silver", 0xC0C0C0}, {L"gray", 0x808080},   {L"maroon", 0x800000}, {L"olive", 0x808000},
    {L"green", 0x008000},  {L"purple", 0x800080}, {L"teal", 0x008080},   {L"navy", 0x000080},
};
constexpr int kNamedColorCount = sizeof kNamedColors / sizeof kNamedColors[0];
static_assert(kNamedColorCount == 16);

// Right-aligns `text` to 10 characters; longer texts stay as they are.
void padTo10(char* out, size_t outSize, const char* text) {
    size_t len = std::strlen(text);
    size_t pad = len < 10 ? 10 - len : 0;
    // Printing an empty string with a width of pad yields just that many spaces.
    std::snprintf(out, outSize, "%*s%s", static_cast<int>(pad), "", text);
}

// The decimal number from `text` up to `end` (the end of the text when
// null); 0 for anything else: no digits, other text before `end`, or a
// number that does not fit an int (which wcstol would saturate and a cast
// then wrap, so that 99999999999999999999 became -1).
int decimalUpTo(const wchar_t* text, const wchar_t* end) {
    // wcstol sets errno on overflow but does not reset it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    wchar_t* stop = nullptr;
    const long parsed = std::wcstol(text, &stop, 10);
    // For "12:5" with end at the colon, parsing must stop exactly there; "12x:5" stops at the x
    // and gives 0.
    const bool whole = end != nullptr ? stop == end : *stop == L'\0';
    if (!whole || stop == text || errno == ERANGE || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(parsed);
}

} // namespace

bool textToInt(int& value, const wchar_t* text) {
    if (text == nullptr) {
        value = 0;
        return false;
    }
    // Zero is accepted only in this spelling, since the 0 returned by decimalUpTo means failure.
    if (std::wcscmp(text, L"0") == 0) {
        value = 0;
        return true;
    }
    value = decimalUpTo(text, nullptr);
    return value != 0;
}

// Skips leading blanks and one sign, as wcstol does, and then asks for a digit. "-12x" passes here
// although textToInt refuses it, which lets a caller tell a malformed number from a word.
bool looksLikeNumber(const wchar_t* text) {
    if (text == nullptr)
        return false;
    while (std::iswspace(static_cast<wint_t>(*text)))
        ++text;
    if (*text == L'+' || *text == L'-')
        ++text;
    return *text >= L'0' && *text <= L'9';
}

int namedColorCount() {
    return kNamedColorCount;
}

const wchar_t* getNamedColor(int index) {
    // An index outside the table gives an empty text, not null.
    if (index < 0 || index >= kNamedColorCount)
        return L"";
    return kNamedColors[index].name;
}

bool textToColor(unsigned int& color, const wchar_t* text) {
    if (text == nullptr)
        return false;
    for (const NamedColor& named : kNamedColors) {
        if (std::wcscmp(text, named.name) == 0) {
            color = named.value;
            return true;
        }
    }
    if (std::wcslen(text) != 6)
        return false;
    // Black needs its own check, because a zero result below counts as failure.
    if (std::wcscmp(text, L"000000") == 0) {
        color = 0;
        return true;
    }
    color = static_cast<unsigned int>(std::wcstol(text, nullptr, 16));
    return color != 0;
}

// Splits a colon-separated list and returns how many components it stored, at most maxCount. A
// component that is not a number is stored as -1 and still counted: "3:x:0" gives 3, -1, 0 and
// returns 3, and "5:" gives 5, -1 and returns 2. Empty or null text returns 0.
int textToIntArray(const wchar_t* text, int* values, int maxCount) {
    if (text == nullptr)
        return 0;
    int count = 0;
    const wchar_t* p = text;
    // A trailing colon still announces one more (empty, so invalid) component.
    bool more = *p != L'\0';
    while (count < maxCount && more) {
        // A real zero is taken here, before decimalUpTo, whose 0 would turn into -1.
        if (p[0] == L'0' && (p[1] == L':' || p[1] == L'\0')) {
            values[count++] = 0;
            more = p[1] == L':';
            p += more ? 2 : 1;
            continue;
        }
        const wchar_t* colon = std::wcschr(p, L':');
        const int value = decimalUpTo(p, colon);
        values[count++] = value == 0 ? -1 : value;
        more = colon != nullptr;
        if (more)
            p = colon + 1;
    }
    return count;
}

namespace {

// One row of a unit table. Rows go from the smallest unit to the largest, and the last row's limit
// is not looked at.
struct UnitStep {
    float below; // the step applies while the value is below this
    float divisor;
    const char* format;
};

// Picks the first step the value is below (the last one otherwise) and
// right-aligns the result to 10 characters.
const char* formatWithUnits(char* result, size_t resultSize, float value, const UnitStep* steps,
                            size_t count) {
    // The last step is the default, so the loop leaves it out. A value equal to a limit goes on to
    // the next unit: 1000 ms becomes 1.0 s.
    const UnitStep* step = &steps[count - 1];
    for (size_t i = 0; i + 1 < count; ++i) {
        if (value < steps[i].below) {
            step = &steps[i];
            break;
        }
    }
    char text[64];
    // 1500 ms is divided by 1000 and gives "1.5 s  ", seven characters, which get three spaces in
    // front. The units are padded to three characters, so the numbers line up.
    std::snprintf(text, sizeof text, step->format, value / step->divisor);
    padTo10(result, resultSize, text);
    return result;
}

constexpr UnitStep kTimeSteps[] = {
    {1000.0f, 1.0f, "%.1f ms "},        {60000.0f, 1000.0f, "%.1f s  "},
    {3600000.0f, 60000.0f, "%.1f min"}, {86400000.0f, 3600000.0f, "%.1f h  "},
    {0.0f, 86400000.0f, "%.1f d  "},
};

constexpr UnitStep kDistanceSteps[] = {
    {10.0f, 1.0f, "%.1f mm "},
    {1000.0f, 10.0f, "%.1f cm "},
    {1000000.0f, 1000.0f, "%.1f m  "},
    {0.0f, 1000000.0f, "%.1f km "},
};

} // namespace

const char* textFromTime(float millis) {
    static char result[80];
    return formatWithUnits(result, sizeof result, millis, kTimeSteps, std::size(kTimeSteps));
}

const char* textFromDistance(float millimetres) {
    static char result[80];
    return formatWithUnits(result, sizeof result, millimetres, kDistanceSteps, std::size(kDistanceSteps));
}

std::string textToUtf8(const wchar_t* text) {
    std::string out;
    // The conversion state lives across the whole text, as wcrtomb may carry it from one character
    // to the next.
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    // Null text gives an empty string, the same as empty text.
    for (; text != nullptr && *text != L'\0'; ++text) {
        const std::size_t length = std::wcrtomb(bytes, *text, &state);
        if (length != static_cast<std::size_t>(-1))
            out.append(bytes, length);
    }
    return out;
}
