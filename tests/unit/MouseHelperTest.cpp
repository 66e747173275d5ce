/*
 * Checks the conversion between mouse records (capabilities and profiles) and the JSON that
 * describes them, in both directions. Records are filled by hand, turned into JSON and compared as
 * text; JSON is applied to a `target` profile beside a `current` one, and the result is judged by
 * the return value, the refusal text and the bytes left in the target. Tests that talk to a mouse
 * queue scripted replies beforehand, in the order in which the code under test will ask for them.
 * The last fixture instead runs an emulator process and sends profiles through a full write and
 * read. Generated documents come from DomPool, which the fixtures empty after each test.
 */
#include "json/MouseHelper.h"

#include "KeyboardLayoutManager.h"
#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "support/EmulatorProcess.h"
#include "support/ScriptedConnection.h"
#include "json/DomPool.h"

#include <gtest/gtest.h>
#include <rapidjson/pointer.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using P = MouseDeviceProfile;

// First argument of a scripted reply: its length when it has no payload after the header. A larger
// number stands for a longer reply, which is how a reply of the wrong length is made further down.
constexpr int kUsbHeader = 4;

// Seven buttons in slots 0-6 (ids 0-4, 8, 9), both LEDs.
MouseDeviceCapabilities sevenButtons(bool media = false, bool shortcuts = false) {
    MouseDeviceCapabilities caps;
    // 255 marks a slot without a button. Slot and id part ways from slot 5 on, where the ids jump
    // to 8 and 9, so a test that mixes up the two fails there.
    const uint8_t ids[10] = {0, 1, 2, 3, 4, 8, 9, 255, 255, 255};
    std::memcpy(caps.buttonIds, ids, sizeof ids);
    caps.ledPresent[0] = 1;
    caps.ledPresent[1] = 1;
    caps.dpiMaxLevel = 5;
    caps.dpiFrom = 100;
    caps.dpiTo = 6400;
    caps.dpiStep = 100;
    caps.mediaKeys = media;
    caps.keyboardShortcuts = shortcuts;
    return caps;
}

std::string text(const rapidjson::Value& value) {
    return DomPool::serialize(value);
}

// EXPECT is used because ASSERT needs a function that returns void. After malformed JSON the test
// is marked failed but goes on with the document as it is.
rapidjson::Document parse(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    EXPECT_FALSE(d.HasParseError()) << json;
    return d;
}

// `pointer` is a JSON Pointer such as "/dpi/x/0". A member that is not there gives "<absent>",
// which keeps it apart from one that is present and null, since that gives "null".
std::string member(const rapidjson::Value& object, const char* pointer) {
    const rapidjson::Value* v = rapidjson::Pointer(pointer).Get(object);
    return v == nullptr ? "<absent>" : text(*v);
}

uint8_t key(const char* name) {
    return KeyboardLayoutManager::keyToCode(name);
}

// The buffer gets its full wire size first because toWire is handed a bare pointer and cannot grow
// it.
std::vector<uint8_t> wire(const MouseDeviceCapabilities& caps) {
    std::vector<uint8_t> bytes(MouseDeviceCapabilities::kWireSize);
    caps.toWire(bytes.data());
    return bytes;
}

class MouseHelperTest : public ::testing::Test {
protected:
    // The generators return plain pointers that the tests do not delete. The pool is emptied here,
    // after the test body, so those pointers can be used throughout the test.
    void TearDown() override { DomPool::freeDoms(); }
    // GoogleTest builds a new fixture for each test, so replies left in one test's queue cannot
    // answer the requests of another.
    ScriptedDevice<TarvikMouse> mouse;

    void queueCapabilities(const MouseDeviceCapabilities& caps) {
        mouse.connection->queue(kUsbHeader + 60, 0, 0, wire(caps));
    }
};

// --- capabilities --------------------------------------------------------------

TEST_F(MouseHelperTest, MaxProfileCountIsCappedAndNeedsTheRead) {
    struct Case {
        bool answered;
        uint8_t maximum;
        const char* expected;
    };
    // A maximum of 8 is written as 6, while 4 and 6 pass unchanged. In the last row no reply is
    // queued, so the read fails and the member is left out instead of being written as 0.
    const Case cases[] = {{true, 8, "6"}, {true, 4, "4"}, {true, 6, "6"}, {false, 0, "<absent>"}};
    for (const Case& c : cases) {
        if (c.answered)
            mouse.connection->queue(kUsbHeader, 3, c.maximum);
        rapidjson::Document* d = MouseHelper::generateCapabilities(sevenButtons(), &mouse.device);
        EXPECT_EQ(member(*d, "/maxProfileCount"), c.expected) << int(c.maximum);
    }
    // With no device there is nobody to ask, and the member is left out just as after a failed
    // read.
    EXPECT_EQ(member(*MouseHelper::generateCapabilities(sevenButtons(), nullptr), "/maxProfileCount"),
              "<absent>");
}

TEST_F(MouseHelperTest, ButtonOptionsFollowMediaAndShortcutFlags) {
    struct Case {
        bool media, shortcuts;
        rapidjson::SizeType count;
        // Index of the first option of each optional block. An option's number is its index in
        // this list, so the numbers of the shortcuts depend on whether the media keys stand before
        // them.
        int mediaAt, shortcutsAt; // -1: absent
    };
    // The 16 basic options take 0 to 15, the media keys add 11 and the shortcuts 9. With both,
    // media starts at 16 and shortcuts at 27, which gives 16 + 11 + 9 = 36 options; without media
    // the shortcuts move down to 16 and the list has 25.
    const Case cases[] = {{true, true, 36, 16, 27},
                          {false, true, 25, -1, 16},
                          {true, false, 27, 16, -1},
                          {false, false, 16, -1, -1}};
    for (const Case& c : cases) {
        rapidjson::Document* d =
            MouseHelper::generateCapabilities(sevenButtons(c.media, c.shortcuts), nullptr);
        const rapidjson::Value& options = (*d)["buttons"]["options"];
        // This has to stop the test, as the lines below index into the list and RapidJSON does not
        // allow an index past its end.
        ASSERT_EQ(options.Size(), c.count);
        EXPECT_STREQ(options[15].GetString(), "macrocommand");
        if (c.mediaAt >= 0) {
            // The first and the last entry of the block are checked, which fixes its place and its
            // length of 11.
            EXPECT_STREQ(options[c.mediaAt].GetString(), "MediaPlayPause");
            EXPECT_STREQ(options[c.mediaAt + 10].GetString(), "MediaVolumeMute");
        }
        if (c.shortcutsAt >= 0) {
            EXPECT_STREQ(options[c.shortcutsAt].GetString(), "screenSwitchLeft");
            EXPECT_STREQ(options[c.shortcutsAt + 8].GetString(), "save");
        }
        EXPECT_EQ(member(*d, "/mediakeys"), c.media ? "true" : "false");
        EXPECT_EQ(member(*d, "/keyboardshortcuts"), c.shortcuts ? "true" : "false");
    }
}

TEST_F(MouseHelperTest, CapabilitiesTextInWritingOrder) {
    MouseDeviceCapabilities caps;
    // Names are listed in slot order and not by id: 0, 9 and 1 come out as leftbutton, wheelup,
    // rightbutton. The slots holding 255 and the unknown 12 are skipped without leaving a gap.
    const uint8_t ids[10] = {0, 255, 9, 12, 255, 255, 255, 255, 255, 1}; // 12 is no button we know
    std::memcpy(caps.buttonIds, ids, sizeof ids);
    caps.ledPresent[1] = 1;
    caps.dpiMaxLevel = 3;
    caps.dpiFrom = 200;
    caps.dpiTo = 8000;
    caps.dpiStep = 50;
    // The place in `ledEffects` does not matter. In the output an effect has a fixed place of its
    // own, with null for one that is not offered, so rainbow appears at index 2 although it is
    // stored at index 3. Solid and off are present without being listed here.
    caps.ledEffects[3] = 3; // rainbow only
    caps.angleTuningSupported = 1;
    // With bit 7 taken off, 53 - 63 gives -10. The upper end has no mark: 73 - 63 gives 10.
    caps.angleTuningFrom = 0x80 | 53; // degrees + 63, above the default mark
    caps.angleTuningTo = 73;
    caps.angleTuningStep = 1;
    caps.liftDistanceSupported = 1;
    caps.liftDistanceFrom = 1;
    caps.liftDistanceTo = 3;
    caps.liftDistanceStep = 1;
    caps.heartRateSensor = 1;
    // The flag reads the other way round from the JSON member: 1 means that X and Y are set
    // together, so the text below says "independentDpiSupported":false.
    caps.independentDpi = 1;
    caps.fastPlayback = 2; // only 1 means fast playback
    // The comparison covers the complete text, so it fixes the order of the members as well as
    // their values. A new or moved member needs a change here.
    const std::string expected =
        R"({"buttons":{"ids":["leftbutton","wheelup","rightbutton"],"options":["disabled","leftclick",)"
        R"("rightclick","middleclick","backclick","forwardclick","scrolldown","scrollup","profileup",)"
        R"("profiledown","profileroll","dpiup","dpidown","dpiroll","keycommand","macrocommand"]},)"
        R"("heartratesensor":true,"mediakeys":false,"keyboardshortcuts":false,)"
        R"("dpi":{"range":{"from":200,"to":8000,"step":50},"maxLevel":3},)"
        R"("leds":{"id":{"wheel":"wheel"},"effectOptions":[{"name":"solid","color":true},null,)"
        R"({"name":"rainbow","color":false},null,{"name":"off","color":false}]},)"
        R"("angleTuningRange":{"from":-10,"to":10,"step":1},)"
        R"("liftDistanceRange":{"from":1,"to":3,"step":1},"independentDpiSupported":false,)"
        R"("pollingPeriodRange":{"from":0,"to":255,"step":1},"clickThresholdRange":{"from":0,"to":8,"step":1},)"
        R"("pollingPeriods":[0,1,2,4,8],)"
        R"("macro":{"fastPlayback":false,"maxEventCount":40}})";
    EXPECT_EQ(text(*MouseHelper::generateCapabilities(caps, nullptr)), expected);
}

TEST_F(MouseHelperTest, NoLedsNoLedMembers) {
    MouseDeviceCapabilities caps = sevenButtons();
    caps.ledPresent[0] = caps.ledPresent[1] = 0;
    // An effect is left in the list on purpose: without an LED it must not bring the "leds" member
    // back.
    caps.ledEffects[0] = 2;
    EXPECT_EQ(member(*MouseHelper::generateCapabilities(caps, nullptr), "/leds"), "<absent>");
}

// --- profile out -------------------------------------------------------------

TEST_F(MouseHelperTest, KeyCommandWordsBecomeOptionsOrKeyObjects) {
    struct Case {
        // High byte of the key command word. Bit 7 marks a consumer usage and bit 6 a shortcut.
        // Among the rows below, 0x01 and 0x10 both read as control, 0x02 and 0x20 as shift, 0x04
        // as alt and 0x08 as meta.
        uint8_t flags;
        uint8_t code;
        bool media, shortcuts;
        std::string expected;
    };
    // A word that matches an offered option becomes that option's number, otherwise an object.
    // 0x48 with KeyZ is entry 6 of the shortcuts: 27 + 6 = 33 with media keys, 16 + 6 = 22
    // without. When shortcuts are not offered the same word is spelled out as KeyZ with meta, and
    // bit 6 does not show.
    const Case cases[] = {
        {0x80, 0xCD, true, true, "16"},
        {0x80, 0xCD, false, false, "16"}, // a media key is named whatever is offered
        {0x80, 0x01, true, true, R"({"action":14})"},
        {0x48, key("KeyZ"), true, true, "33"},
        {0x48, key("KeyZ"), false, true, "22"},
        {0x4A, key("KeyZ"), true, true, "34"},
        {0x4A, key("KeyZ"), false, true, "23"},
        {0x41, key("ArrowLeft"), true, true, "27"},
        {0x48, key("KeyZ"), true, false,
         R"({"action":14,"key":"KeyZ","control":false,"shift":false,"alt":false,"meta":true})"},
        {0x44, key("KeyZ"), true, true,
         R"({"action":14,"key":"KeyZ","control":false,"shift":false,"alt":true,"meta":false})"},
        {0x02, key("KeyA"), true, true,
         R"({"action":14,"key":"KeyA","control":false,"shift":true,"alt":false,"meta":false})"},
        {0x90, key("KeyA"), false, false, R"({"action":14})"}, // bit 7 wins: a consumer usage
        {0x10, key("KeyA"), false, false,
         R"({"action":14,"key":"KeyA","control":true,"shift":false,"alt":false,"meta":false})"},
        {0x28, key("KeyA"), false, false,
         R"({"action":14,"key":"KeyA","control":false,"shift":true,"alt":false,"meta":true})"},
    };
    for (const Case& c : cases) {
        P profile(sevenButtons(c.media, c.shortcuts));
        // Bit 7 is the default mark. It is set here to show that a key command is recognised with
        // the mark in place.
        profile.actions[5] = 0x80 | P::kActionKeyboardKey; // slot 5 holds button id 8
        // Actions are kept by slot but key commands by button id, so slot 5 finds its word at
        // index 8. Flags 0x80 and code 0xCD make the word 0x80CD.
        profile.keyCommands[8] = static_cast<uint16_t>(c.flags << 8 | c.code);
        // Slots 0 to 4 are unset and are written as null, which keeps slot 5 at index 5 of the
        // list.
        EXPECT_EQ(member(*MouseHelper::generateProfile(profile), "/buttonValues/5"), c.expected)
            << std::hex << int(c.flags) << " " << int(c.code);
    }
}

TEST_F(MouseHelperTest, ButtonValuesAreIndexedBySlot) {
    P profile(sevenButtons());
    // The default mark is dropped on the way out, so 0x81 is written as 1.
    profile.actions[0] = 0x81;
    // 0x4E is 0x40, the macro bit, plus the number 14. The same 14 without bit 6 would be the key
    // command action, so bit 6 has to be looked at first.
    profile.actions[2] = 0x4E; // macro 14, not a key command
    profile.macros[14].fast = 1;
    profile.actions[4] = 0x07;
    // Slot 4 has an action but no known button, so the list ends with slot 2, the last one that
    // has something to show. The unset slot 1 in between becomes null.
    profile.capabilities.buttonIds[4] = 12; // no such button: nothing for it
    rapidjson::Document* d = MouseHelper::generateProfile(profile);
    EXPECT_EQ(member(*d, "/buttonValues"), R"([1,null,{"action":15,"fast":true}])");
}

TEST_F(MouseHelperTest, MacroDelaysMoveToTheNextEvent) {
    P profile(sevenButtons());
    profile.actions[1] = 0x43;
    // The record keeps the pause after an event, the JSON the pause before it. The 30 stored with
    // the key press is therefore written with the release, and the first event is written with 0.
    profile.macros[3].events = {{ZvMacroEvent::Type_KeyDown, key("KeyA"), 30},
                                {ZvMacroEvent::Type_KeyUp, key("KeyA"), 0}};
    EXPECT_EQ(member(*MouseHelper::generateProfile(profile), "/buttonValues/1"),
              R"({"action":15,"fast":false,"macro":[{"action":"down","key":"KeyA","delay":0},)"
              R"({"action":"up","key":"KeyA","delay":30}]})");
}

TEST_F(MouseHelperTest, ProfileTextInWritingOrder) {
    P profile(sevenButtons());
    profile.actions[0] = 1;
    profile.dpiX[0] = 0x8000 | 400; // default mark dropped
    // Without the mark nothing remains, so the level is written as null in both lists. Level 0 has
    // no Y of its own and its Y is written as X, 400.
    profile.dpiX[1] = 0x8000;       // not in use
    profile.dpiX[2] = 1600;
    profile.dpiY[2] = 800;
    // Bit 7 is the default mark here too: 0x82 is written as 2, just as the lift distance below.
    profile.selectedDpi = 0x82;
    profile.ledColors[0] = 0x02000000 | 0x00FF80; // logo, pulse
    // LED 1 all ones: the unset word still shows its colour but no effect.
    profile.angleTuning = 58;
    profile.liftDistance = 0x82;
    // 0x13 is written as 3, because bit 4 is not part of the threshold that the member shows.
    profile.clickThreshold = 0x13;
    profile.heartRateSensorMode = 3;
    // The angle is stored with an offset of 63, so the 58 above appears as 58 - 63 = -5. The
    // effect list has one entry for two colours, since the unset wheel LED has a colour to show
    // but no effect.
    const std::string expected =
        R"({"buttonValues":[1],"dpi":{"x":[400,null,1600],"y":[400,null,800],"selectedDpi":2},)"
        R"("leds":{"color":[{"color":"#00FF80","name":"logo"},{"color":"#FFFFFF","name":"wheel"}],)"
        R"("effect":["pulse"]},"angleTuning":-5,"liftDistance":2,"clickThreshold":3,"heartRateSensorEnabled":true})";
    EXPECT_EQ(text(*MouseHelper::generateProfile(profile)), expected);
}

TEST_F(MouseHelperTest, UnsetProfileHasOnlyLedColorsAndSelectedDpi) {
    P profile(sevenButtons());
    // An unset index is written as the full 255 and not as 127, so 0xFF is told apart from an
    // index with the default mark. The LEDs that the mouse has are listed even when their words
    // are unset.
    EXPECT_EQ(text(*MouseHelper::generateProfile(profile)),
              R"({"dpi":{"selectedDpi":255},"leds":{"color":[{"color":"#FFFFFF","name":"logo"},)"
              R"({"color":"#FFFFFF","name":"wheel"}]}})");
}

TEST_F(MouseHelperTest, HeartRateModes) {
    // Modes 2 and 3 count as on and other set modes as off. 0x82 is mode 2 with the default mark,
    // and the unset 0xFF writes no member at all.
    const struct {
        uint8_t mode;
        const char* expected;
    } cases[] = {{1, "false"}, {2, "true"}, {3, "true"}, {0x82, "true"}, {4, "false"}, {0xFF, "<absent>"}};
    for (const auto& c : cases) {
        P profile(sevenButtons());
        profile.heartRateSensorMode = c.mode;
        EXPECT_EQ(member(*MouseHelper::generateProfile(profile), "/heartRateSensorEnabled"), c.expected)
            << int(c.mode);
    }
}

// --- profile in --------------------------------------------------------------

// What applying a profile object gave: the record and the reason of a refusal.
struct Applied {
    // Starts out unset, that is 0xFF in bytes and 0xFFFF in words, so what the JSON did not ask
    // for can be told from what it set.
    P target;
    bool fits;
    std::string problem;
};

MouseHelper::Context tarvik() {
    MouseHelper::Context context;
    // The name goes into the refusal texts as it stands, which is why the expected messages below
    // say "the Tarvik".
    context.deviceName = "the Tarvik";
    return context;
}

// Applies `json` to an unset profile whose current twin has all seven
// buttons set to their default action and nothing else set.
Applied applied(const std::string& json, const MouseDeviceCapabilities& caps = sevenButtons(),
                MouseDevice* mouse = nullptr) {
    // The set slots of `current` decide how many values "buttonValues" must have. Filling seven
    // slots makes seven the right length for the tests that use this helper.
    P current(caps);
    for (int slot = 0; slot < 7; ++slot)
        current.actions[slot] = 0x80;
    Applied result{P(caps), false, {}};
    const rapidjson::Document d = parse(json);
    // `mouse` is null unless a caller passes one. The tests whose JSON holds a macro object pass
    // the scripted mouse, since a macro is uploaded while the profile is applied.
    result.fits = MouseHelper::applyProfileDom(current, result.target, d, mouse, tarvik(), result.problem);
    return result;
}

// With the heart-rate sensor, the pulse, rainbow and DPI effects and every
// sensor setting.
MouseDeviceCapabilities everyFeature() {
    MouseDeviceCapabilities caps = sevenButtons();
    caps.heartRateSensor = 1;
    // Effects 2, 3 and 4 are pulse, rainbow and dpi. Solid and off are offered without being
    // listed, which makes the five names in the LED messages.
    caps.ledEffects[0] = 2;
    caps.ledEffects[1] = 3;
    caps.ledEffects[2] = 4;
    // The lower end is left at its default, which the refusal text for snapping shows to be 0.
    caps.snappingSupported = 1;
    caps.snappingTo = 2;
    caps.snappingStep = 1;
    caps.angleTuningSupported = 1;
    // Ends of the range in stored form, with the offset of 63: 53 to 73 stands for -10 to 10
    // degrees.
    caps.angleTuningFrom = 63 - 10;
    caps.angleTuningTo = 63 + 10;
    caps.angleTuningStep = 1;
    caps.liftDistanceSupported = 1;
    caps.liftDistanceFrom = 1;
    caps.liftDistanceTo = 3;
    caps.liftDistanceStep = 1;
    // Lets macros with "fast":true through. Plain sevenButtons() leaves this off and such a macro
    // is refused.
    caps.fastPlayback = 1;
    return caps;
}

// A value that does not fit is refused with a reason naming the member and
// what would fit; nothing of a refused profile is taken.
TEST_F(MouseHelperTest, SettingsAreTakenWithinWhatTheDeviceOffersElseRefusedByName) {
    struct Case {
        const char* json;
        // A pointer to member, so that each row can name the field it is about and one loop can
        // check them all.
        uint8_t P::*field;
        // Compared only for rows that fit. In the refused rows the value is not looked at.
        uint8_t expected;
        const char* problem; // "" when it fits
    };
    // The extreme numbers guard the integer handling. The smallest 64-bit value must be refused by
    // range and not wrap round, and 18446744073709551615 does not fit a signed 64-bit number and
    // is reported as not whole. A polling period ends at 127 because bit 7 is the default mark. An
    // index given as 1.0 is refused although the message prints it as 1.
    const Case cases[] = {
        {R"({"angleTuning":-5})", &P::angleTuning, 58, ""},
        {R"({"angleTuning":10})", &P::angleTuning, 73, ""},
        {R"({"angleTuning":11})", &P::angleTuning, 0xFF,
         "angleTuning is 11; the Tarvik takes -10 to 10 in steps of 1"},
        {R"({"angleTuning":-9223372036854775808})", &P::angleTuning, 0xFF,
         "angleTuning is -9223372036854775808; the Tarvik takes -10 to 10 in steps of 1"},
        {R"({"angleTuning":1.5})", &P::angleTuning, 0xFF, "angleTuning is 1.5; it is a whole number"},
        {R"({"angleSnapping":2})", &P::angleSnapping, 2, ""},
        {R"({"angleSnapping":-2})", &P::angleSnapping, 0xFF,
         "angleSnapping is -2; the Tarvik takes 0 to 2 in steps of 1"},
        {R"({"angleSnapping":"2"})", &P::angleSnapping, 0xFF,
         R"(angleSnapping is "2"; it is a whole number)"},
        {R"({"liftDistance":130})", &P::liftDistance, 0xFF,
         "liftDistance is 130; the Tarvik takes 1 to 3 in steps of 1"},
        {R"({"pollingPeriod":8})", &P::pollingPeriod, 8, ""},
        {R"({"pollingPeriod":200})", &P::pollingPeriod, 0xFF,
         "pollingPeriod is 200; the Tarvik takes 0 to 127 in steps of 1"},
        {R"({"clickThreshold":8})", &P::clickThreshold, 8, ""},
        {R"({"clickThreshold":9})", &P::clickThreshold, 0xFF,
         "clickThreshold is 9; the Tarvik takes 0 to 8 in steps of 1"},
        {R"({"clickThreshold":18446744073709551615})", &P::clickThreshold, 0xFF,
         "clickThreshold is 18446744073709551615; it is a whole number"},
        {R"({"heartRateSensorEnabled":false})", &P::heartRateSensorMode, 1, ""},
        {R"({"heartRateSensorEnabled":true})", &P::heartRateSensorMode, 2, ""},
        {R"({"heartRateSensorEnabled":1})", &P::heartRateSensorMode, 0xFF,
         "heartRateSensorEnabled is 1; it is true or false"},
        // Without a level in use the device's own levels hold: any may be selected.
        {R"({"dpi":{"selectedDpi":4}})", &P::selectedDpi, 4, ""},
        {R"({"dpi":{"selectedDpi":255}})", &P::selectedDpi, 0xFF, ""}, // an unset index sent back
        {R"({"dpi":{"selectedDpi":5}})", &P::selectedDpi, 0xFF,
         "dpi.selectedDpi is 5; it names a level in use, 0 to 4"},
        {R"({"dpi":{"selectedDpi":1.0}})", &P::selectedDpi, 0xFF,
         "dpi.selectedDpi is 1; it names a level in use, 0 to 4"},
        {R"({"dpi":{"x":[800,1600],"y":[800,1600],"selectedDpi":1}})", &P::selectedDpi, 1, ""},
        {R"({"dpi":{"x":[800,1600],"y":[800,1600],"selectedDpi":2}})", &P::selectedDpi, 0xFF,
         "dpi.selectedDpi is 2; it names a level in use, 0 to 4"},
        {R"([1,2])", &P::angleTuning, 0xFF, "the profile is a list; it is an object"},
        {R"({"angleSnapping":1,"clickThreshold":12})", &P::angleSnapping, 1,
         "clickThreshold is 12; the Tarvik takes 0 to 8 in steps of 1"},
    };
    for (const Case& c : cases) {
        const Applied result = applied(c.json, everyFeature());
        EXPECT_EQ(result.problem, c.problem) << c.json;
        // An empty problem text in the table means that the profile is expected to fit, so the
        // return value and the text are checked against each other.
        EXPECT_EQ(result.fits, *c.problem == 0) << c.json;
        if (result.fits) {
            EXPECT_EQ(result.target.*c.field, c.expected) << c.json;
        }
    }
    // A mouse without the sensor is off: false asks for nothing, true is refused.
    EXPECT_TRUE(applied(R"({"heartRateSensorEnabled":false})").fits);
    // Accepting false must not write a mode for a sensor that is not there, so the field stays
    // unset.
    EXPECT_EQ(applied(R"({"heartRateSensorEnabled":false})").target.heartRateSensorMode, 0xFF);
    EXPECT_EQ(applied(R"({"heartRateSensorEnabled":true})").problem,
              "heartRateSensorEnabled is true; the Tarvik has no heart-rate sensor");
    // These last checks use plain sevenButtons(), where snapping is not supported. The answer then
    // says that the setting is missing and gives no range.
    EXPECT_EQ(applied(R"({"angleSnapping":1})").problem, "angleSnapping is 1; the Tarvik does not have it");
}

TEST_F(MouseHelperTest, DpiLevelsAreWholeListsOfLevelsInRange) {
    struct Case {
        const char* json;
        uint16_t x[5];
        uint16_t y[5];
        const char* problem;
    };
    // U is an unset word, one that leaves the level to the device. N is the mark with no value
    // below it, which in Y means that Y follows X.
    const uint16_t U = 0xFFFF, N = 0x8000;
    const char* range = "; the Tarvik takes 100 to 6400 in steps of 100";
    // These strings are kept in named variables because the table stores their c_str() pointers,
    // which must stay valid until the loop has ended.
    const std::string x0 = std::string("dpi.x[0] is 850") + range;
    const std::string y0 = std::string("dpi.y[0] is 30") + range + " (0: as x)";
    const std::string x1 = std::string("dpi.x[1] is null") + range;
    const std::string wrapped = std::string("dpi.x[0] is 33168") + range;
    // 32767 is taken although it lies above the device's 6400 and off its step of 100. A level
    // that is null in both lists is left alone, but null in one list alone is refused. 33168 would
    // turn into 400 with the default mark if it were cut down to the stored bits, so it must be
    // refused by its full value.
    const Case cases[] = {
        {R"({"dpi":{"x":[800,1600],"y":[800,1600]}})", {800, 1600, U, U, U}, {800, 1600, U, U, U}, ""},
        // Y 0 is a level whose Y follows X, as such a level is written out.
        {R"({"dpi":{"x":[800,1600],"y":[0,1600]}})", {800, 1600, U, U, U}, {N, 1600, U, U, U}, ""},
        {R"({"dpi":{"x":[800,null,400],"y":[900,null,400]}})", {800, U, 400, U, U}, {900, U, 400, U, U}, ""},
        {R"({"dpi":{"x":[32767],"y":[32767]}})", {0x7FFF, U, U, U, U}, {0x7FFF, U, U, U, U}, ""},
        {R"({"dpi":{"x":[],"y":[]}})", {U, U, U, U, U}, {U, U, U, U, U}, ""},
        {R"({"dpi":{"x":[800,1600],"y":[800]}})",
         {U, U, U, U, U},
         {U, U, U, U, U},
         "dpi.x has 2 levels and dpi.y 1; each level has an x and a y"},
        {R"({"dpi":{"x":[800,null],"y":[900,1000]}})", {U, U, U, U, U}, {U, U, U, U, U}, x1.c_str()},
        {R"({"dpi":{"x":[1,2,3,4,5,6],"y":[1,2,3,4,5,6]}})",
         {U, U, U, U, U},
         {U, U, U, U, U},
         "dpi.x has 6 levels; the Tarvik has 5"},
        {R"({"dpi":{"x":[850],"y":[800]}})", {U, U, U, U, U}, {U, U, U, U, U}, x0.c_str()},
        {R"({"dpi":{"x":[800],"y":[30]}})", {U, U, U, U, U}, {U, U, U, U, U}, y0.c_str()},
        {R"({"dpi":{"x":[33168],"y":[400]}})",
         {U, U, U, U, U},
         {U, U, U, U, U},
         wrapped.c_str()}, // 0x8000 | 400
        {R"({"dpi":{"x":800,"y":800}})",
         {U, U, U, U, U},
         {U, U, U, U, U},
         "dpi needs both x and y, each a list of levels"},
    };
    // Levels given as the device holds them (here: none in use) are left to it.
    for (const Case& c : cases) {
        const Applied result = applied(c.json);
        EXPECT_EQ(result.problem, c.problem) << c.json;
        // The arrays of a refused row are fillers, so they are not compared.
        if (!result.fits)
            continue;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(result.target.dpiX[i], c.x[i]) << c.json << " level " << i;
            EXPECT_EQ(result.target.dpiY[i], c.y[i]) << c.json << " level " << i;
        }
    }
    MouseDeviceCapabilities linked = sevenButtons();
    // 1 ties Y to X. A Y of its own is then refused, while a Y equal to X still fits.
    linked.independentDpi = 1;
    EXPECT_EQ(applied(R"({"dpi":{"x":[800],"y":[1600]}})", linked).problem,
              "dpi.y[0] is 1600; the Tarvik sets X and Y together: y is 800 or 0");
    EXPECT_TRUE(applied(R"({"dpi":{"x":[800],"y":[800]}})", linked).fits);
}

TEST_F(MouseHelperTest, LedsGoByNameAndNeedAColourAndAnOfferedEffect) {
    struct Case {
        // What stands between the braces of the "leds" object. The loop adds the rest of the JSON
        // round it.
        const char* leds;
        // Expected words of LED 0 and LED 1: the effect in the top byte, the colour in the lower
        // three.
        uint32_t logo, wheel;
        const char* problem;
    };
    const uint32_t U = 0xFFFFFFFF;
    const char* offered = "the Tarvik offers solid, pulse, rainbow, dpi, off";
    // Named for the same reason as the DPI messages: the table keeps pointers into these strings.
    const std::string sparkle = std::string(R"(leds.effect[0] is "sparkle"; )") + offered;
    const std::string missing = std::string("leds.effect[0] is missing; ") + offered;
    // Entry i of "effect" belongs to entry i of "color", and the name in the colour entry picks
    // the LED. In the first row the single entry names the wheel, so pulse (2) and FF0000 give
    // 0x02FF0000 in word 1, and the logo stays unset. An effect list that is absent and an effect
    // that is null give the same message.
    const Case cases[] = {
        {R"("color":[{"color":"#FF0000","name":"wheel"}],"effect":["pulse"])", U, 0x02FF0000, ""},
        {R"("color":[{"color":"#010203","name":"logo"},{"color":"#00FF80","name":"wheel"}],"effect":["off","dpi"])",
         0x01010203, 0x0400FF80, ""},
        {R"("color":[],"effect":[])", U, U, ""},
        {R"("color":[{"color":"#11223","name":"logo"}],"effect":["solid"])", U, U,
         R"(leds.color[0].color is "#11223"; a colour is "#RRGGBB")"},
        {R"("color":[{"color":"#FF0000FF","name":"logo"}],"effect":["solid"])", U, U,
         R"(leds.color[0].color is "#FF0000FF"; a colour is "#RRGGBB")"},
        {R"("color":[{"color":"#FF0000","name":"logo"}],"effect":["sparkle"])", U, U, sparkle.c_str()},
        {R"("color":[{"color":"#FF0000","name":"logo"}],"effect":[null])", U, U, missing.c_str()},
        {R"("color":[{"color":"#FF0000","name":"logo"}])", U, U, missing.c_str()},
        {R"("color":[{"color":"#FF0000","name":"tail"}],"effect":["solid"])", U, U,
         R"(leds.color[0].name is "tail", an LED the Tarvik does not have)"},
        {R"("color":[{"color":"#FF0000","name":"logo"}],"effect":["solid","off"])", U, U,
         "leds.effect has 2 entries and leds.color 1; each LED has one effect"},
        {R"("color":[{"color":"#FF0000","name":"logo"},{"color":"#00FF00","name":"logo"}],"effect":["solid","pulse"])",
         U, U, "leds.color[1] names the logo LED a second time"},
        {R"("effect":["solid"])", U, U, "leds.color is missing; it is a list of {name, color}"},
    };
    for (const Case& c : cases) {
        const Applied result = applied(std::string(R"({"leds":{)") + c.leds + "}}", everyFeature());
        EXPECT_EQ(result.problem, c.problem) << c.leds;
        if (result.fits) {
            EXPECT_EQ(result.target.ledColors[0], c.logo) << c.leds;
            EXPECT_EQ(result.target.ledColors[1], c.wheel) << c.leds;
        }
    }
    // The same effect that everyFeature() offers is refused on the plain mouse, where the message
    // lists solid and off alone.
    EXPECT_EQ(
        applied(R"({"leds":{"color":[{"color":"#FF0000","name":"wheel"}],"effect":["rainbow"]}})").problem,
        R"(leds.effect[0] is "rainbow"; the Tarvik offers solid, off)");
}

TEST_F(MouseHelperTest, ButtonValuesNeedOneElementPerSetSlot) {
    // The 7 counts the slots set in the current profile, which applied() fills. The list must
    // match it exactly, as both a shorter and a longer one are refused.
    EXPECT_EQ(applied(R"({"buttonValues":[1,2,3,4,5,6]})").problem,
              "buttonValues has 6 values; this profile of the Tarvik has 7 buttons set");
    EXPECT_FALSE(applied(R"({"buttonValues":[1,2,3,4,5,6,7,8]})").fits);
    // Null in a list of one value per set slot leaves that slot alone.
    const P target = applied(R"({"buttonValues":[1,2,3,4,5,6,null]})").target;
    // Slot 6 was given null and stays 0xFF, the same as slots 7 to 9, which have no button.
    const uint8_t expected[10] = {1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(target.actions, expected, sizeof expected), 0);
}

// Puts `value` on slot 5 (button id 8).
Applied slotFive(const std::string& value, const MouseDeviceCapabilities& caps = sevenButtons(),
                 MouseDevice* mouse = nullptr) {
    // The nulls leave the other six slots alone and bring the list to the required seven values.
    return applied(R"({"buttonValues":[null,null,null,null,null,)" + value + ",null]}", caps, mouse);
}

TEST_F(MouseHelperTest, NumericOptionsBecomeActionsOrKeyCommandsOfWhatTheDeviceOffers) {
    struct Case {
        int value;
        bool media, shortcuts;
        uint8_t action;
        // Expected action of slot 5 and, below it, the key command word of button id 8. 0xFF and
        // 0xFFFF mean that nothing was set.
        uint16_t word;
        const char* problem;
    };
    // Shortcut bit 0x40 and meta 0x08 make the high byte 0x48.
    const uint16_t undo = 0x4800 | key("KeyZ");
    // Numbers up to 15 become the action itself and set no key command. From 16 on the action is
    // 14 and the word says which key: 26 is 16 + 10, the last media key. 33 and 22 give the same
    // word, since the number depends on what the device offers while the stored word does not.
    const Case cases[] = {
        {3, false, false, 3, 0xFFFF, ""},
        {15, false, false, 15, 0xFFFF, ""},
        {-1, true, true, 0xFF, 0xFFFF, "buttonValues[5] is -1; the Tarvik offers the options 0 to 35"},
        {16, true, true, 14, 0x80CD, ""},
        {26, true, false, 14,
         static_cast<uint16_t>(0x8000 | KeyboardLayoutManager::keyToCodeConsumer("MediaVolumeMute")), ""},
        {33, true, true, 14, undo, ""},
        {22, false, true, 14, undo, ""},
        {34, true, true, 14, static_cast<uint16_t>(0x4A00 | key("KeyZ")), ""},
        {27, true, false, 0xFF, 0xFFFF, "buttonValues[5] is 27; the Tarvik offers the options 0 to 26"},
        {16, false, false, 0xFF, 0xFFFF, "buttonValues[5] is 16; the Tarvik offers the options 0 to 15"},
        {25, false, true, 0xFF, 0xFFFF, "buttonValues[5] is 25; the Tarvik offers the options 0 to 24"},
    };
    for (const Case& c : cases) {
        const Applied result = slotFive(std::to_string(c.value), sevenButtons(c.media, c.shortcuts));
        EXPECT_EQ(result.problem, c.problem) << c.value;
        // Checked in the refused rows as well: a value that does not fit must leave the action and
        // the word unset.
        EXPECT_EQ(result.target.actions[5], c.action) << c.value;
        EXPECT_EQ(result.target.keyCommands[8], c.word) << c.value;
    }
}

TEST_F(MouseHelperTest, KeyCommandObjectsNeedEveryMemberAndAKnownKey) {
    struct Case {
        const char* value;
        uint8_t action;
        uint16_t word;
        const char* problem;
    };
    // Control 0x01, alt 0x04 and meta 0x08 add up to 0x0D in the high byte. A null key is allowed
    // and gives code 0, so shift alone is 0x0200. A key that is neither text nor null counts as
    // missing, and an "action" given as text does not make an action object.
    const Case cases[] = {
        {R"({"action":14,"key":"KeyA","control":true,"shift":false,"alt":true,"meta":true})", 14,
         static_cast<uint16_t>(0x0D00 | key("KeyA")), ""},
        {R"({"action":14,"key":null,"control":false,"shift":true,"alt":false,"meta":false})", 14, 0x0200, ""},
        {R"({"action":14,"key":"NoSuchKey","control":false,"shift":false,"alt":false,"meta":false})", 0xFF,
         0xFFFF, R"(buttonValues[5].key is "NoSuchKey", a key name zvr does not know)"},
        {R"({"action":14,"key":"KeyA","control":false,"shift":false,"alt":false})", 0xFF, 0xFFFF,
         R"(buttonValues[5] needs "control", "shift", "alt" and "meta" as true or false)"},
        {R"({"action":14,"key":4,"control":false,"shift":false,"alt":false,"meta":false})", 0xFF, 0xFFFF,
         "buttonValues[5].key is missing; a key command needs a key name (or null)"},
        {R"({"action":13})", 0xFF, 0xFFFF,
         "buttonValues[5].action is 13; an action object is 14 (key command) or 15 (macro)"},
        {R"({"action":"14"})", 0xFF, 0xFFFF,
         R"(buttonValues[5] is an object; a button takes an option number or an action object)"},
        {R"("leftclick")", 0xFF, 0xFFFF,
         R"(buttonValues[5] is "leftclick"; a button takes an option number or an action object)"},
    };
    for (const Case& c : cases) {
        const Applied result = slotFive(c.value);
        EXPECT_EQ(result.problem, c.problem) << c.value;
        EXPECT_EQ(result.target.actions[5], c.action) << c.value;
        EXPECT_EQ(result.target.keyCommands[8], c.word) << c.value;
    }
}

TEST_F(MouseHelperTest, MacroObjectsAreUploadedAndReuseTheCurrentNumber) {
    // Needs the capabilities with fast playback, as the macro below asks for "fast":true.
    const MouseDeviceCapabilities caps = everyFeature();
    P current(caps);
    for (int slot = 0; slot < 7; ++slot)
        current.actions[slot] = 0x80;
    current.actions[1] = 0x43; // macro 3 today
    P target(caps);
    const rapidjson::Document d = parse(
        R"({"buttonValues":[null,{"action":15,"fast":true,"macro":[{"action":"down","key":"KeyA","delay":0},)"
        R"({"action":"up","key":"KeyA","delay":30},{"action":"down","key":"KeyB","delay":7}]},null,null,null,null,null]})");
    // Replies are handed out in the order in which they were queued, so these three must follow
    // the upload: count, data, closing.
    mouse.connection->queue(kUsbHeader, 0, 5); // the profile count: no other profile plays slot 3
    mouse.connection->queue(kUsbHeader);       // the one part
    mouse.connection->queue(kUsbHeader, 9);    // closing: the device chose slot 9
    EXPECT_TRUE(MouseHelper::applyProfileDom(current, target, d, &mouse.device));

    // Stops the test when a request is missing, because the lines below index into the list.
    ASSERT_EQ(mouse.connection->requests().size(), 3u);
    EXPECT_EQ(mouse.connection->requests()[1].bytes[2], 3); // asked for slot 3
    EXPECT_EQ(mouse.connection->requests()[2].bytes[4], 1); // header: fast
    // 0x40 plus 9: the action uses the slot that the device answered with, not the 3 that was
    // asked for. The events are stored under 9 too, so that action and macro match.
    EXPECT_EQ(target.actions[1], 0x49);
    EXPECT_EQ(target.macros[9].fast, 1);
    // The way in reverses the shift of the pauses. The 30 before the release is stored with the
    // press, the 7 before the second press is stored with the release, and the last event gets 0.
    const std::vector<ZvMacroEvent> expected = {{ZvMacroEvent::Type_KeyDown, key("KeyA"), 30},
                                                {ZvMacroEvent::Type_KeyUp, key("KeyA"), 7},
                                                {ZvMacroEvent::Type_KeyDown, key("KeyB"), 0}};
    EXPECT_EQ(target.macros[9].events, expected);
}

// A macro that does not fit is refused before anything is uploaded.
TEST_F(MouseHelperTest, AMacroThatDoesNotFitIsRefusedBeforeTheUpload) {
    // Builds a macro with one press and count - 1 releases, each release with a delay of 5.
    // `first` is the delay of the press, which must be 0 for a macro that fits, so "30" makes one
    // that is refused.
    auto events = [](int count, const char* first = "0") {
        std::string list = std::string(R"([{"action":"down","key":"KeyA","delay":)") + first + "}";
        for (int i = 1; i < count; ++i)
            list += R"(,{"action":"up","key":"KeyA","delay":5})";
        return list + "]";
    };
    struct Case {
        std::string value;
        const char* problem;
    };
    // 41 events is one more than the limit of 40, and 65536 one more than a 16-bit pause can hold,
    // so both rows stand right at the edge.
    const Case cases[] = {
        {R"({"action":15,"macro":)" + events(41) + "}",
         "buttonValues[5].macro has 41 events; the Tarvik keeps at most 40"},
        {R"({"action":15,"macro":)" + events(2, "30") + "}",
         "buttonValues[5].macro[0].delay is 30; the first event has no pause before it (0)"},
        {R"({"action":15,"macro":[{"action":"down","key":"KeyA","delay":0},{"action":"up","key":"KeyA","delay":65536}]})",
         "buttonValues[5].macro[1].delay is 65536; a pause takes 0 to 65535 ms"},
        {R"({"action":15,"macro":[{"action":"press","key":"KeyA","delay":0}]})",
         R"(buttonValues[5].macro[0].action must be "down" or "up")"},
        {R"({"action":15,"macro":[{"action":"down","key":"Nope","delay":0}]})",
         R"(buttonValues[5].macro[0].key is "Nope", a key name zvr does not know)"},
        {R"({"action":15,"fast":true,"macro":)" + events(1) + "}",
         "buttonValues[5].fast is true; the Tarvik plays macros at their pace only"},
        {R"({"action":15,"macro":[]})", "buttonValues[5].macro is missing; a macro needs a list of events"},
        // A later value that does not fit refuses the macro before it too.
        {R"({"action":15,"macro":)" + events(2) + R"(},"angleTuning":999)",
         "angleTuning is 999; the Tarvik does not have it"},
    };
    for (const Case& c : cases) {
        std::string json = R"({"buttonValues":[null,null,null,null,null,)" + c.value + ",null]}";
        // The last row carries a second member after its macro, which belongs beside
        // "buttonValues" and not inside the list. The macro is cut off before ,"angleTuning and
        // the member is put back after the closing bracket.
        if (c.value.find("angleTuning") != std::string::npos)
            json = R"({"buttonValues":[null,null,null,null,null,)" +
                   c.value.substr(0, c.value.find(",\"angleTuning")) + ",null],\"angleTuning\":999}";
        // A mouse is passed so that an upload could take place. The empty request list below then
        // shows that the checks came first.
        const Applied result = applied(json, sevenButtons(), &mouse.device);
        EXPECT_EQ(result.problem, c.problem) << c.value;
        EXPECT_EQ(result.target.actions[5], 0xFF) << c.value;
        EXPECT_TRUE(mouse.connection->requests().empty()) << c.value;
    }
}

TEST_F(MouseHelperTest, GeneratedMacroAppliesBackToTheSameEvents) {
    P source(sevenButtons());
    // Macro 2, with bit 6 as the macro bit. The other six slots are set as well, so the generated
    // list has the seven values that the current profile calls for.
    source.actions[0] = 0x42;
    source.macros[2].events = {{ZvMacroEvent::Type_KeyDown, key("KeyA"), 30},
                               {ZvMacroEvent::Type_KeyUp, key("KeyA"), 0}};
    for (int slot = 1; slot < 7; ++slot)
        source.actions[slot] = 0x80;
    rapidjson::Document* json = MouseHelper::generateProfile(source);
    // Another slot of the same mouse, with another macro: it is uploaded anew.
    P current(sevenButtons());
    for (int slot = 0; slot < 7; ++slot)
        current.actions[slot] = 0x80;
    // The slot plays macro 5 in the current profile. The device's closing answer is 2, so the
    // action ends up as 0x42 and not 0x45.
    current.actions[0] = 0x45;
    P target(sevenButtons());
    mouse.connection->queue(kUsbHeader, 0, 5); // the profile count: slot 5 is not shared
    mouse.connection->queue(kUsbHeader);
    mouse.connection->queue(kUsbHeader, 2);
    EXPECT_TRUE(MouseHelper::applyProfileDom(current, target, *json, &mouse.device));
    EXPECT_EQ(target.actions[0], 0x42);
    // The pauses go from (30, 0) in the record to (0, 30) in the JSON and back to (30, 0).
    EXPECT_EQ(target.macros[2].events, source.macros[2].events);
}

// What zvr writes out of a profile is taken back as the state it came from:
// members as the device holds them are left to the device, and a file's
// stored words bring back the marks and bits its values do not show.
TEST_F(MouseHelperTest, WhatIsWrittenOutIsTakenBackAsTheStateItCameFrom) {
    // The values below are chosen so that the JSON alone cannot bring them back: default marks,
    // bits that are not shown, an effect without a name and settings this mouse does not offer.
    P held(sevenButtons()); // no heart-rate sensor, no snapping, solid and off only
    for (int slot = 0; slot < 7; ++slot)
        held.actions[slot] = static_cast<uint8_t>(0x80 | slot); // default actions
    held.dpiX[0] = 0x8000 | 800;
    held.dpiY[0] = 0x8000; // Y follows X
    held.dpiX[1] = 1600;
    held.dpiY[1] = P::kUnsetWord;
    held.dpiX[2] = 0x8000; // not in use
    held.dpiY[2] = 0x8000;
    held.ledColors[0] = 0x80000000;  // the default black
    held.ledColors[1] = 0x2A123456;  // an effect without a name
    held.heartRateSensorMode = 0x02; // a sensor's byte on a mouse without one
    held.angleSnapping = 0x85;       // a marked value beyond the offered range
    held.clickThreshold = 0xBC;      // bits the member does not show
    held.selectedDpi = 0x81;
    rapidjson::Document* json = MouseHelper::generateProfile(held);
    // The original words, for the places where the JSON value does not tell the whole word. They
    // are keyed by the JSON Pointer of the member they belong to.
    rapidjson::Document* stored = MouseHelper::generateStoredWords(held);

    // Sent back to the same slot: accepted and nothing to write.
    P target(sevenButtons());
    std::string problem;
    // The current profile is the very one the JSON was made from, so values that could not be
    // asked for anew, such as the snapping of 0x85, must pass here as unchanged.
    EXPECT_TRUE(MouseHelper::applyProfileDom(held, target, *json, nullptr, tarvik(), problem)) << problem;
    // A fresh profile to compare with: a target equal to it has nothing to write.
    const P unset(sevenButtons());
    EXPECT_EQ(std::memcmp(target.actions, unset.actions, sizeof target.actions), 0);
    EXPECT_EQ(std::memcmp(target.dpiX, unset.dpiX, sizeof target.dpiX), 0);
    EXPECT_EQ(std::memcmp(target.ledColors, unset.ledColors, sizeof target.ledColors), 0);
    EXPECT_EQ(target.heartRateSensorMode, 0xFF);
    EXPECT_EQ(target.angleSnapping, 0xFF);

    // Read into another slot with the file's stored words: the same bytes.
    P other(sevenButtons());
    // The other slot gets different actions and levels, so nothing in the copy can be left out as
    // already held there.
    for (int slot = 0; slot < 7; ++slot)
        other.actions[slot] = 1;
    for (int level = 0; level < 5; ++level)
        other.dpiX[level] = other.dpiY[level] = 400;
    MouseHelper::Context context = tarvik();
    // Both the stored words and the file flag are given here, unlike in the first half, where the
    // JSON is judged against the profile it came from.
    context.stored = stored;
    context.fromFile = true;
    P copy(sevenButtons());
    ASSERT_TRUE(MouseHelper::applyProfileDom(other, copy, *json, nullptr, context, problem)) << problem;
    EXPECT_EQ(std::memcmp(copy.actions, held.actions, 7), 0);
    // Levels 3 and 4 were unset in `held` but come back as 0x8000, not in use. The other slot has
    // 400 there, and an unset word would leave that standing.
    const uint16_t x[5] = {0x8000 | 800, 1600, 0x8000, 0x8000, 0x8000};
    const uint16_t y[5] = {0x8000, P::kUnsetWord, 0x8000, 0x8000, 0x8000};
    EXPECT_EQ(std::memcmp(copy.dpiX, x, sizeof x), 0);
    EXPECT_EQ(std::memcmp(copy.dpiY, y, sizeof y), 0);
    // The default mark on black and the unnamed effect byte 0x2A cannot be seen in the JSON, so
    // they can only come from the stored words.
    EXPECT_EQ(copy.ledColors[0], held.ledColors[0]);
    EXPECT_EQ(copy.ledColors[1], held.ledColors[1]);
    EXPECT_EQ(copy.clickThreshold, held.clickThreshold);
    EXPECT_EQ(copy.angleSnapping, 0xFF); // a setting the mouse lacks is not written
    EXPECT_EQ(copy.selectedDpi, held.selectedDpi);
    // 33568 is 0x8000 + 800, where the JSON shows just 800. Level 2 is not listed, since its null
    // already stands for 0x8000.
    EXPECT_EQ(text(*stored), R"({"/buttonValues/0":128,"/buttonValues/1":129,"/buttonValues/2":130,)"
                             R"("/buttonValues/3":131,"/buttonValues/4":132,"/buttonValues/5":133,)"
                             // Levels 4 and 5 are held unset within the mouse's levels: said, as a
                             // reader would take them for the mark.
                             R"("/buttonValues/6":134,"/dpi/x/0":33568,"/dpi/y/1":65535,"/dpi/x/3":65535,)"
                             R"("/dpi/x/4":65535,"/dpi/selectedDpi":129,)"
                             R"("/leds/color/0":2147483648,"/leds/color/1":705836118,"/angleSnapping":133,)"
                             R"("/clickThreshold":188})");
}

// --- device information --------------------------------------------------------

TEST_F(MouseHelperTest, FailedCapabilitiesReadMeansNoCapabilitiesAndNoProfiles) {
    rapidjson::Document device;
    // A member that is there beforehand, to show that the information is added to the document and
    // does not replace it.
    DomPool::setString(device, "/deviceInfo/model", "Tarvik");
    // The capabilities reply has the wrong length; then the count is not
    // even asked for, and the next reply answers the selection read.
    mouse.connection->queue(kUsbHeader + 1);
    // Answers the selection read: profile 1, and DPI index 0x82, which is written as 2 once its
    // top bit is dropped.
    mouse.connection->queue(kUsbHeader, 1, 0x82);
    MouseHelper::generateMouseInfo(&mouse.device, &device);
    // Both replies were used up, so the selection was read even though the capabilities had
    // failed.
    EXPECT_EQ(mouse.connection->pendingReplies(), 0u);
    EXPECT_EQ(text(device),
              R"({"deviceInfo":{"model":"Tarvik"},"selectedProfileIndex":1,"selectedDpiIndex":2})");
    // A null device or a null document has to be accepted without a crash. Getting past these two
    // calls is the check.
    MouseHelper::generateMouseInfo(nullptr, &device);
    MouseHelper::generateMouseInfo(&mouse.device, nullptr);
}

// --- through the emulator ------------------------------------------------------

class MouseHelperEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.start({"olrensense"}));
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        // The backend instance is shared by the whole process. The earlier one is kept so that
        // TearDown can put it back.
        previous = DeviceBackend::setInstance(backend.get());
        Platform::setTestClock(nullptr, [](unsigned long) {});
        device.adoptConnection(Platform::createDeviceConnection(DeviceModel_OlrenSense));
        ASSERT_TRUE(device.connection()->open());
    }
    void TearDown() override {
        // The connection goes first, while the backend and the emulator still run. The earlier
        // backend is put back before the fixture destroys its own, and the process is stopped
        // last.
        device.adoptConnection(nullptr);
        DomPool::freeDoms();
        Platform::setTestClock(nullptr, nullptr);
        DeviceBackend::setInstance(previous);
        emulator.stop();
    }

    // Reads profile `index`, applies `json` to it and writes the result back
    // the way a profile update does.
    void applyAndWrite(unsigned char index, const rapidjson::Value& json) {
        const MouseDeviceCapabilities caps = device.getCapabilities();
        // `target` stays unset wherever the JSON asks for nothing new.
        P current(caps), target(caps);
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // with its next line and is reported as failed at the end.
        ASSERT_TRUE(device.getProfile(index, current));
        ASSERT_TRUE(MouseHelper::applyProfileDom(current, target, json, &device));
        std::wstring problem;
        // The text is narrowed character by character, which is enough for a failure message in
        // plain ASCII.
        ASSERT_TRUE(target.verify(problem)) << std::string(problem.begin(), problem.end());
        ASSERT_TRUE(device.setProfile(index, target));
    }

    // Returns text and not the document, so a result can be kept and compared after later calls.
    // EXPECT is used because the function returns a value.
    std::string generated(unsigned char index) {
        P profile(device.getCapabilities());
        EXPECT_TRUE(device.getProfile(index, profile));
        return text(*MouseHelper::generateProfile(profile));
    }

    // Members are destroyed in reverse order, so the device goes before the backend and the
    // backend before the emulator. Keep this order when adding members.
    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;
    OlrenSenseMouse device;
};

TEST_F(MouseHelperEmulatorTest, GenerateApplyWriteReadGivesTheSameObject) {
    // First make every kind of button value appear: a media key, a shortcut,
    // a key with modifiers and a macro.
    const rapidjson::Document edit = parse(
        R"({"buttonValues":[1,2,16,33,{"action":14,"key":"KeyQ","control":true,"shift":false,"alt":false,"meta":false},)"
        R"({"action":15,"fast":false,"macro":[{"action":"down","key":"KeyA","delay":0},)"
        R"({"action":"up","key":"KeyA","delay":25}]},7],)"
        R"("dpi":{"x":[400,800,1600],"y":[400,800,1600],"selectedDpi":1},)"
        R"("leds":{"color":[{"color":"#123456","name":"logo"}],"effect":["pulse"]},)"
        R"("angleSnapping":1,"angleTuning":-4,"liftDistance":2,"pollingPeriod":2,"clickThreshold":5,)"
        R"("heartRateSensorEnabled":false})");
    applyAndWrite(1, edit);
    const std::string first = generated(1);
    // 16 and 33 return as numbers, so the key command words written for them were recognised again
    // after the read. 33 also shows that this mouse offers the media keys before the shortcuts.
    EXPECT_EQ(
        member(parse(first), "/buttonValues"),
        R"([1,2,16,33,{"action":14,"key":"KeyQ","control":true,"shift":false,"alt":false,"meta":false},)"
        R"({"action":15,"fast":false,"macro":[{"action":"down","key":"KeyA","delay":0},)"
        R"({"action":"up","key":"KeyA","delay":25}]},7])");

    // The device's own output is applied once more. Text is compared with text, so what matters is
    // that a second round changes nothing, whatever form the first one gave the values.
    applyAndWrite(1, parse(first));
    EXPECT_EQ(generated(1), first);
}

TEST_F(MouseHelperEmulatorTest, FactoryProfileSurvivesTheRoundTrip) {
    // Taken before anything is written, so the comparison is with the profile as the emulator
    // first holds it.
    const std::string factory = generated(0);
    applyAndWrite(0, parse(factory));
    EXPECT_EQ(generated(0), factory);
}

TEST_F(MouseHelperEmulatorTest, DeviceInformation) {
    rapidjson::Document info;
    MouseHelper::generateMouseInfo(&device, &info);
    ASSERT_TRUE(info.IsObject());
    // RapidJSON keeps members in the order they were added, so this checks the writing order as
    // well as which members there are.
    std::vector<std::string> names;
    for (const auto& m : info.GetObject())
        names.emplace_back(m.name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"capabilities", "profiles", "selectedProfileIndex",
                                               "selectedDpiIndex"}));
    EXPECT_EQ(member(info, "/capabilities/maxProfileCount"), "5");
    EXPECT_EQ(
        member(info, "/capabilities/buttons/ids"),
        R"(["leftbutton","rightbutton","middlebutton","backbutton","forwardbutton","wheeldown","wheelup"])");
    // Three profiles are listed although the maximum is 5: the list holds the profiles that exist,
    // not the places for them.
    EXPECT_EQ(info["profiles"].Size(), 3u);
    // The factory profile 0 of the Olren Sense.
    EXPECT_EQ(member(info, "/profiles/0"),
              R"({"buttonValues":[1,2,3,4,5,6,7],)"
              R"("dpi":{"x":[400,800,1600,3200,6400],"y":[400,800,1600,3200,6400],"selectedDpi":1},)"
              R"("leds":{"color":[{"color":"#0050FF","name":"logo"}],"effect":["solid"]},)"
              R"("angleSnapping":0,"angleTuning":0,"liftDistance":1,"pollingPeriod":1,"clickThreshold":2,)"
              R"("heartRateSensorEnabled":true})");
    // The selection stands beside the profiles as two numbers of its own, and its DPI index is
    // separate from the "selectedDpi" inside each profile.
    EXPECT_EQ(member(info, "/selectedProfileIndex"), "0");
    EXPECT_EQ(member(info, "/selectedDpiIndex"), "1");
}

} // namespace
