/*
 * Checks the byte layout of a keyboard profile and its macros. A profile has an info block, a
 * block of LED colours and a list of macros; the tests either set values and inspect the raw
 * bytes, or load raw bytes and read them through the getters. Key names lead to positions through
 * tables that differ between keys and LEDs, and one name can stand at two positions. The tests
 * therefore pin exact offsets, codes and positions, and a change to a table or an offset shows up
 * here first.
 */
#include "devices/KeyboardDeviceProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Action = KeyboardDeviceMacroData::Action;
using P = KeyboardDeviceProfile;

// getRawData receives a bare pointer and no size, so the buffer has to be kSize long beforehand.
// The two helpers below follow the same rule with their own sizes.
std::vector<uint8_t> rawMacro(const KeyboardDeviceMacroData& macro) {
    std::vector<uint8_t> raw(KeyboardDeviceMacroData::kSize);
    macro.getRawData(raw.data());
    return raw;
}

std::vector<uint8_t> rawBlock(const P& profile) {
    std::vector<uint8_t> block(P::kProfileInfoSize);
    profile.getRawProfileInfo(block.data());
    return block;
}

std::vector<uint8_t> rawLeds(const P& profile) {
    std::vector<uint8_t> leds(P::kLedDataSize);
    profile.getRawLedData(leds.data());
    return leds;
}

// ---------------------------------------------------------------------------
// Macro data

TEST(KeyboardMacroDataTest, NewMacroRepeatsOnceAndHasNoActions) {
    KeyboardDeviceMacroData macro;
    std::vector<uint8_t> expected(KeyboardDeviceMacroData::kSize, 0);
    // Low byte of the big-endian repeat count, which makes the count 1.
    expected[1] = 1;
    EXPECT_EQ(rawMacro(macro), expected);
    // Starts with an entry to show that getActions replaces the list and does not append to it.
    std::vector<Action> actions{{true, 1, "x"}};
    macro.getActions(actions);
    EXPECT_TRUE(actions.empty());
    // Without any step there is none that is too slow, so an empty macro counts as fast.
    EXPECT_TRUE(macro.getFastPlayback());
}

TEST(KeyboardMacroDataTest, RepeatCountIsBigEndian) {
    KeyboardDeviceMacroData macro;
    macro.setRepeatCount(258);
    std::vector<uint8_t> raw = rawMacro(macro);
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[1], 0x02);
    EXPECT_EQ(macro.getRepeatCount(), 258u);
    // Only 16 bits are stored: 65543 comes back as 7.
    macro.setRepeatCount(65536 + 7);
    EXPECT_EQ(macro.getRepeatCount(), 7u);
}

TEST(KeyboardMacroDataTest, DelaysAreStoredAsStepsOfTwenty) {
    // A delay is kept as a 15-bit number of 20 ms steps, rounded down but at least 1. 45 gives 2
    // steps and reads back as 40; 6000 gives 300, stored as 1 and 44 because 256 + 44 = 300.
    // 655340 is 32767 steps, the largest that fits, and one step more wraps to 0.
    struct Case {
        int delay;
        // Bit 7 of the same byte says whether the key goes down, which is why the steps have only
        // 15 bits.
        uint8_t high; // byte 0 bits 0-6
        uint8_t low;  // byte 1
        int readBack;
    } cases[] = {
        {0, 0, 1, 20},
        {19, 0, 1, 20},
        {20, 0, 1, 20},
        {45, 0, 2, 40},
        {6000, 1, 44, 6000},
        {5120, 1, 0, 5120},
        {655340, 0x7F, 0xFF, 655340},
        // Beyond 15 bits of steps only the low bits survive.
        {655360, 0, 0, 0},
    };
    for (const Case& c : cases) {
        KeyboardDeviceMacroData macro;
        macro.setActions({{true, c.delay, "KeyA"}, {false, c.delay, "KeyA"}});
        std::vector<uint8_t> raw = rawMacro(macro);
        const size_t down = KeyboardDeviceMacroData::kOffsetActions;
        const size_t up = down + KeyboardDeviceMacroData::kActionSize;
        EXPECT_EQ(raw[down], 0x80 | c.high) << c.delay;
        EXPECT_EQ(raw[down + 1], c.low) << c.delay;
        EXPECT_EQ(raw[down + 2], 0x04) << c.delay;
        EXPECT_EQ(raw[up], c.high) << c.delay;
        std::vector<Action> actions;
        macro.getActions(actions);
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_TRUE(actions[0].down);
        EXPECT_FALSE(actions[1].down);
        EXPECT_EQ(actions[0].delay, c.readBack) << c.delay;
        EXPECT_EQ(actions[1].key, "KeyA");
    }
}

TEST(KeyboardMacroDataTest, EmptySlotsAreSkippedAndAtMostEightyActionsKept) {
    std::vector<uint8_t> raw(KeyboardDeviceMacroData::kSize, 0);
    auto slot = [&raw](size_t i) { return raw.data() + KeyboardDeviceMacroData::kOffsetActions + 3 * i; };
    slot(0)[0] = 0x80, slot(0)[1] = 3, slot(0)[2] = 0x05; // down KeyB after 60
    // Has a direction and a delay, but key code 0xFF alone is enough to have it skipped.
    slot(1)[0] = 0x80, slot(1)[1] = 3, slot(1)[2] = 0xFF; // erased
    slot(2)[1] = 1, slot(2)[2] = 0x05;                    // up KeyB after 20
    // The last of the 80 slots. It is still found after 76 empty ones, so reading goes through all
    // slots and does not stop at the first gap.
    slot(79)[2] = 0x06;
    KeyboardDeviceMacroData macro(raw.data(), 12);
    EXPECT_EQ(macro.getKey(), 12);
    EXPECT_EQ(macro.getKeyByName(), "KeyZ");
    std::vector<Action> actions;
    macro.getActions(actions);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].delay, 60);
    EXPECT_EQ(actions[1].key, "KeyB");
    EXPECT_FALSE(actions[1].down);
    EXPECT_EQ(actions[2].key, "KeyC");

    // Five more than there are slots; the excess is dropped without an error.
    std::vector<Action> many(85, Action{true, 100, "KeyD"});
    macro.setActions(many);
    macro.getActions(actions);
    EXPECT_EQ(actions.size(), 80u);
    // This macro was loaded from zeros, so its count is 0 and not the 1 of a newly made one.
    EXPECT_EQ(rawMacro(macro)[0], 0); // the repeat count is left alone
}

TEST(KeyboardMacroDataTest, FastPlaybackMeansEveryStepIsTheShortest) {
    KeyboardDeviceMacroData macro;
    macro.setActions({{true, 0, "KeyA"}, {false, 20, "KeyA"}});
    EXPECT_TRUE(macro.getFastPlayback());
    macro.setActions({{true, 0, "KeyA"}, {false, 21, "KeyA"}});
    EXPECT_TRUE(macro.getFastPlayback()); // 21 ms is still one step
    // 40 ms is two steps, the smallest delay that ends fast playback.
    macro.setActions({{true, 0, "KeyA"}, {false, 40, "KeyA"}});
    EXPECT_FALSE(macro.getFastPlayback());
}

TEST(KeyboardMacroDataTest, KeyByNameTakesTheKeyMatrixPosition) {
    KeyboardDeviceMacroData macro;
    macro.setKeyByName("KeyA");
    EXPECT_EQ(macro.getKey(), 10);
    // An unknown name gives 0, which is also the first position of the matrix, so the result
    // cannot tell the two apart.
    macro.setKeyByName("NoSuchKey");
    EXPECT_EQ(macro.getKey(), 0);
}

// ---------------------------------------------------------------------------
// Profile block

TEST(KeyboardProfileTest, FieldsLieAtTheirBlockOffsets) {
    std::vector<uint8_t> block(P::kProfileInfoSize);
    // Gives neighbouring bytes different values, so a getter that reads from the wrong offset
    // returns a wrong number.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i ^ 0x5A);
    // The three switches at offsets 0, 1 and 9 are overwritten because they count as on only when
    // the byte is exactly 1; the 2 reads as off and still has to come back unchanged.
    block[0] = 1;
    block[1] = 2;
    block[9] = 1;
    P profile;
    profile.setRawProfileInfo(block.data());
    EXPECT_EQ(rawBlock(profile), block); // untouched bytes come back as read
    EXPECT_TRUE(profile.getNkey());
    EXPECT_FALSE(profile.getWinLock()); // only 1 is on
    EXPECT_TRUE(profile.getGameMode());
    EXPECT_EQ(profile.getEffect(), 2 ^ 0x5A);
    EXPECT_EQ(profile.getIntensity(), 3 ^ 0x5A);
    char color[8];
    std::snprintf(color, sizeof color, "#%02X%02X%02X", 6 ^ 0x5A, 7 ^ 0x5A, 8 ^ 0x5A);
    EXPECT_EQ(profile.getEffectColor(), color);
    uint8_t keys[P::kPositions];
    profile.getKeyMatrix(keys);
    // The key matrix takes 128 bytes of the block, from offset 112 to 239.
    EXPECT_EQ(keys[0], 112 ^ 0x5A);
    EXPECT_EQ(keys[127], static_cast<uint8_t>(239 ^ 0x5A));
}

TEST(KeyboardProfileTest, SettersKeepOnlyTheValidBits) {
    P profile;
    // Surplus bits are cut off, not refused: 9 is binary 1001 and loses its top bit, which leaves
    // 1.
    profile.setEffect(9);
    EXPECT_EQ(profile.getEffect(), 1);
    profile.setIntensity(7);
    EXPECT_EQ(profile.getIntensity(), 3);
    profile.setWinLock(true);
    EXPECT_EQ(rawBlock(profile)[P::kOffsetWinLock], 1);
}

TEST(KeyboardProfileTest, EffectColourNeedsAllThreeFields) {
    P profile;
    profile.setEffectColor("#0a0B0c");
    EXPECT_EQ(profile.getEffectColor(), "#0A0B0C");
    // Text that does not parse leaves the stored colour as it was, with no component changed.
    for (const char* text : {"#FFF", "", "0A0B0C", "#GG0000"}) {
        profile.setEffectColor(text);
        EXPECT_EQ(profile.getEffectColor(), "#0A0B0C") << text;
    }
}

TEST(KeyboardProfileTest, ResetLightsTheMarkedLedsInTheSlotColour) {
    P profile;
    // Gives the reset something to remove, so that the empty list below proves it was cleared.
    profile.setMacroData({KeyboardDeviceMacroData()});
    profile.resetProfile(3);
    EXPECT_EQ(profile.getEffectColor(), "#5C88DA");
    EXPECT_EQ(profile.getEffect(), 4);
    EXPECT_EQ(profile.getIntensity(), 3);
    EXPECT_TRUE(profile.getMacroData().empty());
    EXPECT_TRUE(profile.getRemappedKeys().empty());
    std::vector<std::string> colors;
    profile.getLedColors(colors);
    ASSERT_EQ(colors.size(), 128u);
    // Each LED must be either the slot colour or black; the count then fixes how many are lit.
    int lit = 0;
    for (const std::string& color : colors) {
        if (color == "#5C88DA")
            ++lit;
        else
            EXPECT_EQ(color, "#000000");
    }
    EXPECT_EQ(lit, 36);
    EXPECT_EQ(colors[2], "#5C88DA");  // KeyY
    EXPECT_EQ(colors[84], "#5C88DA"); // KeyM
    EXPECT_EQ(colors[0], "#000000");  // F5
}

// ---------------------------------------------------------------------------
// Key codes and remapping

TEST(KeyboardProfileTest, SpecialActionsWinInBothDirections) {
    struct Case {
        const char* action;
        uint8_t code;
    } toCode[] = {
        {"AudioVolumeMute", 0xA9}, {"AudioVolumeDown", 0xAA}, {"AudioVolumeUp", 0xAB}, {"", 0x7F},
        {"Macro", 0xB2},           {"GameMode", 0xB0},        {"Game_Mode", 0xB4},     {"KeyA", 0x04},
        {"NoSuchKey", 0x00},
    };
    // A name without a code becomes 0x00, which reads back as "Disabled" below, so an unknown
    // action switches the key off.
    for (const Case& c : toCode)
        EXPECT_EQ(P::getKeyCodeFromAction(c.action), c.code) << c.action;

    Case toAction[] = {
        {"Disabled", 0x00}, {"", 0x7F},           {"", 0x80}, {"", 0x81},
        {"KeyA", 0x04},     {"EffectRoll", 0xDB}, {"", 0xF0},
    };
    for (const Case& c : toAction)
        EXPECT_EQ(P::getActionFromKeyCode(c.code), c.action) << int(c.code);
}

TEST(KeyboardProfileTest, RemappedKeysAreThoseOffTheirDefaults) {
    P profile;
    profile.resetProfile(0);
    EXPECT_TRUE(profile.getRemappedKeys().empty());

    // GameMode appears in the result although it is mapped to its own name, so the code at that
    // position is not the default one.
    profile.setRemappedKeys({{"GameMode", "GameMode"}, {"KeyA", "Macro"}});
    std::vector<P::MappedKey> mapped = profile.getRemappedKeys();
    ASSERT_EQ(mapped.size(), 2u);
    EXPECT_EQ(mapped[0].key, "GameMode");
    EXPECT_EQ(mapped[0].action, "GameMode");
    EXPECT_EQ(mapped[1].key, "KeyA");
    EXPECT_EQ(mapped[1].action, "Macro");
    EXPECT_EQ(rawBlock(profile)[P::kOffsetKeyMatrix + 10], 0xB2);

    // A name at two positions changes both; 68 was the IntlHash usage.
    profile.setRemappedKeys({{"Backslash", "Backslash"}});
    uint8_t keys[P::kPositions];
    profile.getKeyMatrix(keys);
    EXPECT_EQ(keys[68], 0x31);
    EXPECT_EQ(keys[82], 0x31);
    mapped = profile.getRemappedKeys();
    // Two positions changed, yet the name is listed once.
    ASSERT_EQ(mapped.size(), 1u); // the list replaced the earlier remapping
    EXPECT_EQ(mapped[0].key, "Backslash");

    // An empty list puts every position back to its default code.
    profile.setRemappedKeys({});
    profile.getKeyMatrix(keys);
    EXPECT_TRUE(std::equal(keys, keys + P::kPositions, P::DefaultKeyCodes.begin()));
}

TEST(KeyboardProfileTest, NamesOutsideTheMatrixAreEmpty) {
    EXPECT_EQ(P::getKeyMatrixKeyName(128), "");
    EXPECT_EQ(P::getKeyMatrixKeyName(-1), "");
    EXPECT_EQ(P::getLedMatrixKeyName(300), "");
    EXPECT_EQ(P::getKeyMatrixKeyIndex("KeyQ"), 8);
    // The name stands at 68 and 82; the lookup returns the first.
    EXPECT_EQ(P::getKeyMatrixKeyIndex("Backslash"), 68);
    EXPECT_EQ(P::getKeyMatrixKeyIndex("Nothing"), 0);
}

// ---------------------------------------------------------------------------
// LEDs and the custom effect block

TEST(KeyboardProfileTest, CustomEffectDefaultsWithoutTheMarker) {
    P profile;
    P::CustomEffectData data = profile.getCustomEffectData();
    EXPECT_EQ(data.subMode, 0);
    EXPECT_EQ(data.gradientAngle, 0);
    EXPECT_EQ(data.gradientStartColor, "#FF0000");
    EXPECT_EQ(data.gradientEndColor, "#FFFF00");
}

TEST(KeyboardProfileTest, CustomEffectLivesInTheFourLedlessPositions) {
    P profile;
    P::CustomEffectData data;
    data.subMode = 1;
    data.gradientAngle = -45;
    data.gradientStartColor = "#102030";
    data.gradientEndColor = "#A0B0C0";
    profile.setCustomEffectData(data);

    std::vector<uint8_t> leds = rawLeds(profile);
    // The first three bytes are the marker, then come the sub mode, the angle and the two colours.
    // The angle is 16 bits in two's complement with the low byte first: -45 is 0xFFD3, stored as
    // D3 FF.
    const uint8_t expected[12] = {0x21, 0x43, 0x65, 1, 0xD3, 0xFF, 0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0};
    const size_t positions[4] = {32, 38, 39, 46};
    // Each position takes three bytes, one per colour plane. Position 32 holds the marker: 0x21 at
    // 32, 0x43 at 160 and 0x65 at 288.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(leds[positions[k]], expected[3 * k]) << k;
        EXPECT_EQ(leds[128 + positions[k]], expected[3 * k + 1]) << k;
        EXPECT_EQ(leds[256 + positions[k]], expected[3 * k + 2]) << k;
    }
    // Works as a check because none of the 12 expected bytes is 0.
    EXPECT_EQ(std::count(leds.begin(), leds.end(), 0), 384 - 12); // nothing else moved

    P::CustomEffectData read = profile.getCustomEffectData();
    EXPECT_EQ(read.subMode, 1);
    EXPECT_EQ(read.gradientAngle, -45);
    EXPECT_EQ(read.gradientStartColor, "#102030");
    EXPECT_EQ(read.gradientEndColor, "#A0B0C0");

    // An angle out of range reads as 0; a colour that does not parse keeps the stored one.
    data.gradientAngle = 100;
    data.gradientEndColor = "#12";
    profile.setCustomEffectData(data);
    read = profile.getCustomEffectData();
    EXPECT_EQ(read.gradientAngle, 0);
    EXPECT_EQ(read.gradientEndColor, "#A0B0C0");
}

TEST(KeyboardProfileTest, LedColourGoesToEveryPositionOfTheNameAndIsRemembered) {
    P profile;
    profile.setLedColor("Backslash", "#112233");
    std::vector<std::string> colors;
    EXPECT_TRUE(profile.getLedColors(colors));
    // In the LED matrix the name stands at 50 and 51, unlike 68 and 82 in the key matrix, so an
    // index from one table must not be used in the other.
    EXPECT_EQ(colors[50], "#112233");
    EXPECT_EQ(colors[51], "#112233");
    EXPECT_EQ(colors[52], "#000000");
    // The flag belongs to the record type: every profile reports it now.
    P other;
    EXPECT_TRUE(other.getLedColors(colors));
    uint8_t leds[P::kLedDataSize];
    EXPECT_TRUE(other.getRawLedData(leds));
}

TEST(KeyboardProfileTest, RawLedBlockIsThreePlanes) {
    // Position p has its red at p, green at 128 + p and blue at 256 + p, 384 bytes in all.
    std::vector<uint8_t> leds(P::kLedDataSize, 0);
    leds[5] = 0xAB;       // red of F6
    leds[128 + 5] = 0xCD; // green
    leds[256 + 5] = 0xEF; // blue
    P profile;
    profile.setRawLedData(leds.data());
    std::vector<std::string> colors;
    // The result is ignored here because the flag it reports is shared by all profiles and depends
    // on what ran before.
    profile.getLedColors(colors);
    EXPECT_EQ(colors[5], "#ABCDEF");
    EXPECT_EQ(rawLeds(profile), leds);
}

} // namespace
