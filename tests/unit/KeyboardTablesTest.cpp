#include "devices/KeyboardTables.h"
#include "KeyboardLayoutManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace KeyboardTables;

namespace {

std::set<int> unnamedPositions(const char* (*nameOf)(int)) {
    std::set<int> positions;
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p) {
        if (std::string(nameOf(p)).empty())
            positions.insert(p);
    }
    return positions;
}

std::vector<int> positionsNamed(const char* (*nameOf)(int), const std::string& name) {
    std::vector<int> positions;
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p) {
        if (name == nameOf(p))
            positions.push_back(p);
    }
    return positions;
}

// The conversion a profile applies to an action name: special actions first,
// then the standard key names.
uint8_t codeForAction(const std::string& name) {
    if (const KeyCodeAction* row = findScancodeByAction(name))
        return row->code;
    return KeyboardLayoutManager::keyToCode(name);
}

bool isCustomEffectSlot(const std::string& name) {
    return name.rfind("ZelvarData", 0) == 0;
}

} // namespace

TEST(KeyMatrixNames, SampleOfPositions) {
    struct Case {
        int position;
        const char* name;
    } cases[] = {
        {0, "GameMode"},       {2, "MediaPlayPause"}, {7, "F5"},           {19, "IntlBackslash"},
        {21, "Convert"},       {38, "Digit5"},        {39, "Digit4"},      {49, "BracketRight"},
        {53, "IntlRo"},        {59, "IntlYen"},       {72, "EffectRoll"},  {74, "AudioVolumeDown"},
        {79, "IntensityRoll"}, {91, "Space"},         {94, "Delete"},      {107, "NumpadDecimal"},
        {114, "NumpadEnter"},  {119, "End"},          {123, "NonConvert"}, {125, "Fn"},
        {126, "KanaMode"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(getKeyMatrixKeyName(c.position), c.name) << "position " << c.position;
}

TEST(KeyMatrixNames, ThirteenUnnamedPositions) {
    std::set<int> expected = {1, 5, 13, 29, 73, 78, 80, 95, 103, 113, 116, 120, 127};
    EXPECT_EQ(unnamedPositions(getKeyMatrixKeyName), expected);
}

TEST(KeyMatrixNames, BackslashAtTwoPositions) {
    EXPECT_EQ(positionsNamed(getKeyMatrixKeyName, "Backslash"), (std::vector<int>{68, 82}));
}

TEST(LedMatrixNames, SampleOfPositions) {
    struct Case {
        int position;
        const char* name;
    } cases[] = {
        {0, "F5"},
        {7, "Convert"},
        {21, "Space"},
        {29, "AltLeft"},
        {31, "NonConvert"},
        {32, "ZelvarData0"},
        {37, "MetaLeft"},
        {38, "ZelvarData1"},
        {39, "ZelvarData2"},
        {46, "ZelvarData3"},
        {53, "IntensityRoll"},
        {71, "Fn"},
        {87, "KanaMode"},
        {93, "GameMode"},
        {99, "AudioVolumeDown"},
        {109, "MediaTrackNext"},
        {117, "MediaPlayPause"},
        {120, "ArrowUp"},
        {127, "Numpad7"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(getLedMatrixKeyName(c.position), c.name) << "position " << c.position;
}

TEST(LedMatrixNames, NineUnnamedPositions) {
    std::set<int> expected = {47, 96, 102, 104, 105, 107, 110, 112, 115};
    EXPECT_EQ(unnamedPositions(getLedMatrixKeyName), expected);
}

TEST(LedMatrixNames, BackslashAtTwoPositionsAndFourCustomEffectSlots) {
    EXPECT_EQ(positionsNamed(getLedMatrixKeyName, "Backslash"), (std::vector<int>{50, 51}));
    std::vector<int> slots;
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p) {
        if (isCustomEffectSlot(getLedMatrixKeyName(p)))
            slots.push_back(p);
    }
    EXPECT_EQ(slots, (std::vector<int>{32, 38, 39, 46}));
}

TEST(MatrixNames, OutsideTheMatrixIsUnnamed) {
    for (int position : {128, 129, 255, 256, -1, -128}) {
        EXPECT_STREQ(getKeyMatrixKeyName(position), "") << position;
        EXPECT_STREQ(getLedMatrixKeyName(position), "") << position;
    }
}

// A misspelt name would be a key nobody can address.
TEST(MatrixNames, EveryNameIsAKeyOrASpecialAction) {
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p) {
        for (std::string name : {std::string(getKeyMatrixKeyName(p)), std::string(getLedMatrixKeyName(p))}) {
            if (name.empty() || isCustomEffectSlot(name))
                continue;
            EXPECT_TRUE(findScancodeByAction(name) != nullptr || KeyboardLayoutManager::keyToCode(name) != 0)
                << "position " << p << " " << name;
        }
    }
}

// Every key has exactly one LED, so the two tables name the same keys.
TEST(MatrixNames, KeysAndLedsNameTheSameKeys) {
    std::map<std::string, int> keys;
    std::map<std::string, int> leds;
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p) {
        std::string key = getKeyMatrixKeyName(p);
        std::string led = getLedMatrixKeyName(p);
        if (!key.empty())
            ++keys[key];
        if (!led.empty() && !isCustomEffectSlot(led))
            ++leds[led];
    }
    EXPECT_EQ(keys.size(), 114u);
    EXPECT_EQ(keys, leds);
}

TEST(DefaultKeyCodes, NamedPositionsCarryTheCodeOfTheirName) {
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p) {
        std::string name = getKeyMatrixKeyName(p);
        if (name.empty() || p == 0 || p == 68)
            continue;
        EXPECT_EQ(DefaultKeyCodes[p], codeForAction(name)) << "position " << p << " " << name;
    }
}

TEST(DefaultKeyCodes, ExceptionsAndUnnamedPositions) {
    struct Case {
        int position;
        uint8_t code;
    } cases[] = {
        {0, 0xB4},   {68, 0x32},  {82, 0x31},  {1, 0xA5},   {5, 0xA6},   {13, 0x91}, {29, 0x90},
        {95, 0xB3},  {103, 0xB0}, {113, 0x85}, {116, 0x67}, {73, 0x00},  {78, 0x00}, {80, 0x00},
        {120, 0x00}, {127, 0x00}, {10, 0x04},  {6, 0xE0},   {125, 0xAC}, {72, 0xDB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefaultKeyCodes[c.position], c.code) << "position " << c.position;
    EXPECT_EQ(findScancodeByCode(DefaultKeyCodes[0])->action, std::string("Game_Mode"));
    EXPECT_EQ(KeyboardLayoutManager::codeToKey(DefaultKeyCodes[68]), "IntlHash");
}

TEST(DefaultKeyCodes, NoKeyIsAMacroKeyByDefault) {
    EXPECT_EQ(std::count(DefaultKeyCodes.begin(), DefaultKeyCodes.end(), kMacroCode), 0);
}

TEST(CustomLedMap, ThirtySixLitLedsByName) {
    struct Case {
        int position;
        const char* name;
    } lit[] = {
        {2, "KeyY"},         {3, "KeyH"},    {4, "KeyN"},          {10, "KeyR"},          {11, "KeyG"},
        {12, "KeyB"},        {15, "KeyT"},   {18, "KeyE"},         {19, "KeyD"},          {20, "KeyV"},
        {22, "KeyC"},        {23, "KeyF"},   {26, "KeyW"},         {27, "KeyS"},          {28, "KeyZ"},
        {30, "KeyX"},        {34, "KeyQ"},   {35, "KeyA"},         {36, "IntlBackslash"}, {51, "Backslash"},
        {58, "BracketLeft"}, {59, "Quote"},  {62, "BracketRight"}, {65, "KeyP"},          {66, "Semicolon"},
        {67, "IntlRo"},      {68, "Slash"},  {73, "KeyI"},         {74, "KeyK"},          {75, "KeyL"},
        {76, "Comma"},       {77, "Period"}, {78, "KeyO"},         {82, "KeyU"},          {83, "KeyJ"},
        {84, "KeyM"},
    };
    std::set<int> litPositions;
    for (const Case& c : lit) {
        EXPECT_STREQ(getLedMatrixKeyName(c.position), c.name) << "position " << c.position;
        litPositions.insert(c.position);
    }
    ASSERT_EQ(litPositions.size(), 36u);
    for (int p = 0; p < static_cast<int>(kPositionCount); ++p)
        EXPECT_EQ(customLedMap[p], litPositions.count(p) ? 255 : 0) << "position " << p;
}

TEST(QuimbyScancodes, RowsInOrder) {
    ASSERT_EQ(QuimbyScancodes.size(), 31u);
    struct Case {
        std::size_t row;
        uint8_t code;
        const char* action;
    } cases[] = {
        {0, 0x00, "Disabled"},
        {1, 0x7F, ""},
        {3, 0x81, ""},
        {4, 0xA5, "MediaStop"},
        {8, 0xA9, "AudioVolumeMute"},
        {11, 0xAC, "Fn"},
        {12, 0xB0, "GameMode"},
        {14, 0xB2, "Macro"},
        {15, 0xB3, "Launch"},
        {16, 0xB4, "Game_Mode"},
        {17, 0xCE, "MouseLeftClick"},
        {24, 0xD5, "MouseDoubleClick"},
        {27, 0xD8, "IntensityRoll"},
        {30, 0xDB, "EffectRoll"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuimbyScancodes[c.row].code, c.code) << "row " << c.row;
        EXPECT_STREQ(QuimbyScancodes[c.row].action, c.action) << "row " << c.row;
    }
    for (std::size_t i = 1; i < QuimbyScancodes.size(); ++i)
        EXPECT_LT(QuimbyScancodes[i - 1].code, QuimbyScancodes[i].code) << "row " << i;
}

TEST(QuimbyScancodes, SearchedFirstBothWays) {
    struct ByAction {
        const char* action;
        uint8_t code;
    } byAction[] = {
        {"", 0x7F},         {"AudioVolumeMute", 0xA9}, {"AudioVolumeDown", 0xAA}, {"AudioVolumeUp", 0xAB},
        {"GameMode", 0xB0}, {"Game_Mode", 0xB4},       {"Disabled", 0x00},        {"Macro", 0xB2},
        {"KeyA", 0x04},     {"NoSuchKey", 0x00},
    };
    for (const ByAction& c : byAction)
        EXPECT_EQ(codeForAction(c.action), c.code) << c.action;

    for (uint8_t code : {0x7F, 0x80, 0x81})
        EXPECT_STREQ(findScancodeByCode(code)->action, "") << int(code);
    EXPECT_STREQ(findScancodeByCode(0x00)->action, "Disabled");
    EXPECT_EQ(findScancodeByCode(0x04), nullptr);
    EXPECT_EQ(findScancodeByCode(0xDC), nullptr);
    EXPECT_EQ(findScancodeByAction("gamemode"), nullptr);
}
