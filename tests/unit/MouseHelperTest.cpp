#include "protocols/MouseHelper.h"

#include "KeyboardLayoutManager.h"
#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "protocols/DomPool.h"
#include "support/EmulatorProcess.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>
#include <rapidjson/pointer.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using P = MouseDeviceProfile;

constexpr int kUsbHeader = 4;

// Seven buttons in slots 0-6 (ids 0-4, 8, 9), both LEDs.
MouseDeviceCapabilities sevenButtons(bool media = false, bool shortcuts = false) {
    MouseDeviceCapabilities caps;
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

rapidjson::Document parse(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.c_str());
    EXPECT_FALSE(d.HasParseError()) << json;
    return d;
}

std::string member(const rapidjson::Value& object, const char* pointer) {
    const rapidjson::Value* v = rapidjson::Pointer(pointer).Get(object);
    return v == nullptr ? "<absent>" : text(*v);
}

uint8_t key(const char* name) {
    return KeyboardLayoutManager::keyToCode(name);
}

std::vector<uint8_t> wire(const MouseDeviceCapabilities& caps) {
    std::vector<uint8_t> bytes(MouseDeviceCapabilities::kWireSize);
    caps.toWire(bytes.data());
    return bytes;
}

class MouseHelperTest : public ::testing::Test {
protected:
    void TearDown() override { DomPool::freeDoms(); }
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
    const Case cases[] = {{true, 8, "6"}, {true, 4, "4"}, {true, 6, "6"}, {false, 0, "<absent>"}};
    for (const Case& c : cases) {
        if (c.answered)
            mouse.connection->queue(kUsbHeader, 3, c.maximum);
        rapidjson::Document* d = MouseHelper::generateCapabilities(sevenButtons(), &mouse.device);
        EXPECT_EQ(member(*d, "/maxProfileCount"), c.expected) << int(c.maximum);
    }
    EXPECT_EQ(member(*MouseHelper::generateCapabilities(sevenButtons(), nullptr), "/maxProfileCount"),
              "<absent>");
}

TEST_F(MouseHelperTest, ButtonOptionsFollowMediaAndShortcutFlags) {
    struct Case {
        bool media, shortcuts;
        rapidjson::SizeType count;
        int mediaAt, shortcutsAt; // -1: absent
    };
    const Case cases[] = {{true, true, 36, 16, 27},
                          {false, true, 25, -1, 16},
                          {true, false, 27, 16, -1},
                          {false, false, 16, -1, -1}};
    for (const Case& c : cases) {
        rapidjson::Document* d =
            MouseHelper::generateCapabilities(sevenButtons(c.media, c.shortcuts), nullptr);
        const rapidjson::Value& options = (*d)["buttons"]["options"];
        ASSERT_EQ(options.Size(), c.count);
        EXPECT_STREQ(options[15].GetString(), "macrocommand");
        if (c.mediaAt >= 0) {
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
    const uint8_t ids[10] = {0, 255, 9, 12, 255, 255, 255, 255, 255, 1}; // 12 is no button we know
    std::memcpy(caps.buttonIds, ids, sizeof ids);
    caps.ledPresent[1] = 1;
    caps.dpiMaxLevel = 3;
    caps.dpiFrom = 200;
    caps.dpiTo = 8000;
    caps.dpiStep = 50;
    caps.ledEffects[3] = 3; // rainbow only
    caps.angleTuningSupported = 1;
    caps.angleTuningFrom = 0x80 | 53; // degrees + 63, above the default mark
    caps.angleTuningTo = 73;
    caps.angleTuningStep = 1;
    caps.liftDistanceSupported = 1;
    caps.liftDistanceFrom = 1;
    caps.liftDistanceTo = 3;
    caps.liftDistanceStep = 1;
    caps.heartRateSensor = 1;
    caps.independentDpi = 1;
    caps.fastPlayback = 2; // only 1 means fast playback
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
        R"("macro":{"fastPlayback":false,"maxEventCount":40}})";
    EXPECT_EQ(text(*MouseHelper::generateCapabilities(caps, nullptr)), expected);
}

TEST_F(MouseHelperTest, NoLedsNoLedMembers) {
    MouseDeviceCapabilities caps = sevenButtons();
    caps.ledPresent[0] = caps.ledPresent[1] = 0;
    caps.ledEffects[0] = 2;
    EXPECT_EQ(member(*MouseHelper::generateCapabilities(caps, nullptr), "/leds"), "<absent>");
}

// --- profile out -------------------------------------------------------------

TEST_F(MouseHelperTest, KeyCommandWordsBecomeOptionsOrKeyObjects) {
    struct Case {
        uint8_t flags;
        uint8_t code;
        bool media, shortcuts;
        std::string expected;
    };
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
        profile.actions[5] = 0x80 | P::kActionKeyboardKey; // slot 5 holds button id 8
        profile.keyCommands[8] = static_cast<uint16_t>(c.flags << 8 | c.code);
        EXPECT_EQ(member(*MouseHelper::generateProfile(profile), "/buttonValues/5"), c.expected)
            << std::hex << int(c.flags) << " " << int(c.code);
    }
}

TEST_F(MouseHelperTest, ButtonValuesAreIndexedBySlot) {
    P profile(sevenButtons());
    profile.actions[0] = 0x81;
    profile.actions[2] = 0x4E; // macro 14, not a key command
    profile.macros[14].fast = 1;
    profile.actions[4] = 0x07;
    profile.capabilities.buttonIds[4] = 12; // no such button: nothing for it
    rapidjson::Document* d = MouseHelper::generateProfile(profile);
    EXPECT_EQ(member(*d, "/buttonValues"), R"([1,null,{"action":15,"fast":true}])");
}

TEST_F(MouseHelperTest, MacroDelaysMoveToTheNextEvent) {
    P profile(sevenButtons());
    profile.actions[1] = 0x43;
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
    profile.dpiX[1] = 0x8000;       // not in use
    profile.dpiX[2] = 1600;
    profile.dpiY[2] = 800;
    profile.selectedDpi = 0x82;
    profile.ledColors[0] = 0x02000000 | 0x00FF80; // logo, pulse
    // LED 1 all ones: the unset word still shows its colour but no effect.
    profile.angleTuning = 58;
    profile.liftDistance = 0x82;
    profile.clickThreshold = 0x13;
    profile.heartRateSensorMode = 3;
    const std::string expected =
        R"({"buttonValues":[1],"dpi":{"x":[400,null,1600],"y":[400,null,800],"selectedDpi":2},)"
        R"("leds":{"color":[{"color":"#00FF80","name":"logo"},{"color":"#FFFFFF","name":"wheel"}],)"
        R"("effect":["pulse"]},"angleTuning":-5,"liftDistance":2,"clickThreshold":3,"heartRateSensorEnabled":true})";
    EXPECT_EQ(text(*MouseHelper::generateProfile(profile)), expected);
}

TEST_F(MouseHelperTest, UnsetProfileHasOnlyLedColorsAndSelectedDpi) {
    P profile(sevenButtons());
    EXPECT_EQ(text(*MouseHelper::generateProfile(profile)),
              R"({"dpi":{"selectedDpi":255},"leds":{"color":[{"color":"#FFFFFF","name":"logo"},)"
              R"({"color":"#FFFFFF","name":"wheel"}]}})");
}

TEST_F(MouseHelperTest, HeartRateModes) {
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

// Applies `json` to an unset profile whose current twin has all seven buttons
// set; `fits` receives whether every value fitted.
P applied(const std::string& json, MouseDevice* mouse = nullptr,
          const MouseDeviceCapabilities& caps = sevenButtons(), bool* fits = nullptr) {
    P current(caps);
    for (int slot = 0; slot < 7; ++slot)
        current.actions[slot] = 0x80;
    P target(caps);
    const rapidjson::Document d = parse(json);
    const bool result = MouseHelper::applyProfileDom(current, target, d, mouse);
    if (fits != nullptr)
        *fits = result;
    return target;
}

// With the heart-rate sensor and the pulse, rainbow and DPI effects.
MouseDeviceCapabilities everyFeature() {
    MouseDeviceCapabilities caps = sevenButtons();
    caps.heartRateSensor = 1;
    caps.ledEffects[0] = 2;
    caps.ledEffects[1] = 3;
    caps.ledEffects[2] = 4;
    return caps;
}

// A value its field cannot hold, or beyond what the device offers, refuses
// the profile instead of being stored cut to the field's bits.
TEST_F(MouseHelperTest, SettingsOutsideTheirFieldRefuseTheProfileAndMistypedOnesAreSkipped) {
    struct Case {
        const char* json;
        uint8_t P::*field;
        uint8_t expected;
        bool fits;
    };
    const Case cases[] = {
        {R"({"angleTuning":-5})", &P::angleTuning, 58, true},
        {R"({"angleTuning":64})", &P::angleTuning, 127, true},
        {R"({"angleTuning":-63})", &P::angleTuning, 0, true},
        {R"({"angleTuning":65})", &P::angleTuning, 0xFF, false},
        {R"({"angleTuning":-9223372036854775808})", &P::angleTuning, 0xFF, false},
        {R"({"angleTuning":1.5})", &P::angleTuning, 0xFF, true},
        {R"({"angleSnapping":2})", &P::angleSnapping, 2, true},
        {R"({"angleSnapping":-2})", &P::angleSnapping, 0xFF, false},
        {R"({"angleSnapping":"2"})", &P::angleSnapping, 0xFF, true},
        {R"({"liftDistance":130})", &P::liftDistance, 0xFF, false},
        {R"({"pollingPeriod":8})", &P::pollingPeriod, 8, true},
        {R"({"pollingPeriod":200})", &P::pollingPeriod, 0xFF, false},
        {R"({"clickThreshold":8})", &P::clickThreshold, 8, true},
        {R"({"clickThreshold":9})", &P::clickThreshold, 0xFF, false},
        {R"({"clickThreshold":16})", &P::clickThreshold, 0xFF, false},
        {R"({"clickThreshold":255})", &P::clickThreshold, 0xFF, false},
        {R"({"clickThreshold":18446744073709551615})", &P::clickThreshold, 0xFF, false},
        {R"({"heartRateSensorEnabled":false})", &P::heartRateSensorMode, 1, true},
        {R"({"heartRateSensorEnabled":true})", &P::heartRateSensorMode, 2, true},
        {R"({"heartRateSensorEnabled":1})", &P::heartRateSensorMode, 0xFF, true},
        {R"({"dpi":{"selectedDpi":4}})", &P::selectedDpi, 4, true},
        {R"({"dpi":{"selectedDpi":255}})", &P::selectedDpi, 0x7F, true}, // an unset index sent back
        {R"({"dpi":{"selectedDpi":5}})", &P::selectedDpi, 0xFF, false},
        {R"({"dpi":{"selectedDpi":133}})", &P::selectedDpi, 0xFF, false},
        {R"([1,2])", &P::angleTuning, 0xFF, true},
    };
    for (const Case& c : cases) {
        bool fits = !c.fits;
        EXPECT_EQ(applied(c.json, nullptr, everyFeature(), &fits).*c.field, c.expected) << c.json;
        EXPECT_EQ(fits, c.fits) << c.json;
    }
    // A mouse without the sensor has no mode to set.
    bool fits = true;
    EXPECT_EQ(
        applied(R"({"heartRateSensorEnabled":true})", nullptr, sevenButtons(), &fits).heartRateSensorMode,
        0xFF);
    EXPECT_FALSE(fits);
}

TEST_F(MouseHelperTest, DpiLevelsNeedEqualArrays) {
    struct Case {
        const char* json;
        uint16_t x[5];
        uint16_t y[5];
    };
    const uint16_t U = 0xFFFF, N = 0x8000;
    const Case cases[] = {
        {R"({"dpi":{"x":[800,1600],"y":[800,1600]}})", {800, 1600, N, N, N}, {800, 1600, N, N, N}},
        {R"({"dpi":{"x":[800,1600],"y":[800]}})", {U, U, U, U, U}, {U, U, U, U, U}},
        {R"({"dpi":{"x":[800,null,400],"y":[900,1000,"a"]}})", {800, U, U, N, N}, {900, U, U, N, N}},
        {R"({"dpi":{"x":[1,2,3,4,5,6],"y":[1,2,3,4,5,6]}})", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {R"({"dpi":{"x":[70000],"y":[-1]}})", {U, N, N, N, N}, {U, N, N, N, N}},
        {R"({"dpi":{"x":[65936],"y":[400]}})", {U, N, N, N, N}, {U, N, N, N, N}},
        {R"({"dpi":{"x":[33168],"y":[400]}})", {U, N, N, N, N}, {U, N, N, N, N}}, // 0x8000 | 400
        {R"({"dpi":{"x":800,"y":800}})", {U, U, U, U, U}, {U, U, U, U, U}},
    };
    for (const Case& c : cases) {
        const P target = applied(c.json);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(target.dpiX[i], c.x[i]) << c.json << " level " << i;
            EXPECT_EQ(target.dpiY[i], c.y[i]) << c.json << " level " << i;
        }
    }
}

TEST_F(MouseHelperTest, LedsGoByNameAndNeedColourAndEffect) {
    struct Case {
        const char* leds;
        uint32_t logo, wheel;
    };
    const uint32_t U = 0xFFFFFFFF;
    const Case cases[] = {
        {R"("color":[{"color":"#FF0000","name":"wheel"}],"effect":["pulse"])", U, 0x02FF0000},
        {R"("color":[{"color":"#FF0000","name":"wheel"}],"effect":["rainbow"])", U, 0x03FF0000},
        {R"("color":[{"color":"#1","name":"logo"},{"color":"#00FF80","name":"wheel"}],"effect":["off","dpi"])",
         0x01000001, 0x0400FF80},
        {R"("color":[{"color":"#FF0000FF","name":"logo"}],"effect":["solid"])", 0x00FF0000, U},
        {R"("color":[{"color":"red","name":"logo"}],"effect":["solid"])", U, U}, // colour does not parse
        {R"("color":[{"color":"#","name":"logo"}],"effect":["solid"])", U, U},
        {R"("color":[{"color":"#FF0000","name":"logo"}],"effect":["sparkle"])", U, U}, // unknown effect
        {R"("color":[{"color":"#FF0000","name":"tail"}],"effect":["solid"])", U, U},   // unknown LED
        {R"("color":[{"color":"#FF0000","name":"logo"}],"effect":[null])", U, U},
        {R"("color":[{"color":"#FF0000","name":"logo"}],"effect":["solid","off"])", U, U}, // lengths differ
        {R"("color":[],"effect":[])", U, U},
    };
    for (const Case& c : cases) {
        const P target = applied(std::string(R"({"leds":{)") + c.leds + "}}", nullptr, everyFeature());
        EXPECT_EQ(target.ledColors[0], c.logo) << c.leds;
        EXPECT_EQ(target.ledColors[1], c.wheel) << c.leds;
    }
    // An effect the device does not offer refuses the profile.
    bool fits = true;
    const P target =
        applied(R"({"leds":{"color":[{"color":"#FF0000","name":"wheel"}],"effect":["rainbow"]}})", nullptr,
                sevenButtons(), &fits);
    EXPECT_EQ(target.ledColors[1], U);
    EXPECT_FALSE(fits);
}

TEST_F(MouseHelperTest, ButtonValuesNeedOneElementPerSetSlot) {
    EXPECT_EQ(applied(R"({"buttonValues":[1,2,3,4,5,6]})").actions[0], 0xFF);
    EXPECT_EQ(applied(R"({"buttonValues":[1,2,3,4,5,6,7,8]})").actions[0], 0xFF);
    const P target = applied(R"({"buttonValues":[1,2,3,4,5,6,null]})");
    const uint8_t expected[10] = {1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(target.actions, expected, sizeof expected), 0);
}

// Puts `value` on slot 5 (button id 8) and returns the action and the key command word.
std::pair<uint8_t, uint16_t> slotFive(const std::string& value, MouseDevice* mouse = nullptr) {
    const P target = applied(R"({"buttonValues":[null,null,null,null,null,)" + value + ",null]}", mouse);
    return {target.actions[5], target.keyCommands[8]};
}

TEST_F(MouseHelperTest, NumericOptionsBecomeActionsOrKeyCommands) {
    struct Case {
        int value;
        bool media, shortcuts;
        uint8_t action;
        uint16_t word;
    };
    const uint16_t undo = 0x4800 | key("KeyZ");
    const Case cases[] = {
        {3, false, false, 3, 0xFFFF},
        {15, false, false, 15, 0xFFFF},
        {-1, true, true, 0xFF, 0xFFFF}, // not stored as action 31
        {16, true, true, 14, 0x80CD},
        {26, true, false, 14,
         static_cast<uint16_t>(0x8000 | KeyboardLayoutManager::keyToCodeConsumer("MediaVolumeMute"))},
        {33, true, true, 14, undo},
        {22, false, true, 14, undo},
        {34, true, true, 14, static_cast<uint16_t>(0x4A00 | key("KeyZ"))},
        {27, true, false, 0xFF, 0xFFFF},
        {16, false, false, 0xFF, 0xFFFF},
        {25, false, true, 0xFF, 0xFFFF},
        {36, true, true, 0xFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        if (c.value >= 16)
            queueCapabilities(sevenButtons(c.media, c.shortcuts));
        const auto [action, word] = slotFive(std::to_string(c.value), &mouse.device);
        EXPECT_EQ(action, c.action) << c.value;
        EXPECT_EQ(word, c.word) << c.value;
    }
    // Without a capabilities read the extra options are not known to exist.
    EXPECT_EQ(slotFive("16", &mouse.device).first, 0xFF);
    EXPECT_EQ(slotFive("16", nullptr).first, 0xFF);
}

TEST_F(MouseHelperTest, KeyCommandObjectsNeedEveryMember) {
    struct Case {
        const char* value;
        uint8_t action;
        uint16_t word;
    };
    const Case cases[] = {
        {R"({"action":14,"key":"KeyA","control":true,"shift":false,"alt":true,"meta":true})", 14,
         static_cast<uint16_t>(0x0D00 | key("KeyA"))},
        {R"({"action":14,"key":null,"control":false,"shift":true,"alt":false,"meta":false})", 14, 0x0200},
        {R"({"action":14,"key":"NoSuchKey","control":false,"shift":false,"alt":false,"meta":false})", 14,
         0x0000},
        {R"({"action":14,"key":"KeyA","control":false,"shift":false,"alt":false})", 0xFF, 0xFFFF},
        {R"({"action":14,"key":"KeyA","control":0,"shift":false,"alt":false,"meta":false})", 0xFF, 0xFFFF},
        {R"({"action":14,"key":4,"control":false,"shift":false,"alt":false,"meta":false})", 0xFF, 0xFFFF},
        {R"({"action":13})", 0xFF, 0xFFFF},
        {R"({"action":"14"})", 0xFF, 0xFFFF},
        {R"("leftclick")", 0xFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        const auto [action, word] = slotFive(c.value);
        EXPECT_EQ(action, c.action) << c.value;
        EXPECT_EQ(word, c.word) << c.value;
    }
}

TEST_F(MouseHelperTest, MacroObjectsAreUploadedAndReuseTheCurrentNumber) {
    const MouseDeviceCapabilities caps = sevenButtons();
    P current(caps);
    for (int slot = 0; slot < 7; ++slot)
        current.actions[slot] = 0x80;
    current.actions[1] = 0x43; // macro 3 today
    P target(caps);
    const rapidjson::Document d = parse(
        R"({"buttonValues":[null,{"action":15,"fast":true,"macro":[{"action":"down","key":"KeyA","delay":0},)"
        R"({"action":"up","key":"KeyA","delay":30},{"action":"down","key":"KeyB"},)"
        R"({"action":"press","key":"KeyB","delay":7}]},null,null,null,null,null]})");
    mouse.connection->queue(kUsbHeader, 0, 5); // the profile count: no other profile plays slot 3
    mouse.connection->queue(kUsbHeader);       // the one part
    mouse.connection->queue(kUsbHeader, 9);    // closing: the device chose slot 9
    EXPECT_TRUE(MouseHelper::applyProfileDom(current, target, d, &mouse.device));

    ASSERT_EQ(mouse.connection->requests().size(), 3u);
    EXPECT_EQ(mouse.connection->requests()[1].bytes[2], 3); // asked for slot 3
    EXPECT_EQ(mouse.connection->requests()[2].bytes[4], 1); // header: fast
    EXPECT_EQ(target.actions[1], 0x49);
    EXPECT_EQ(target.macros[9].fast, 1);
    const std::vector<ZvMacroEvent> expected = {{ZvMacroEvent::Type_KeyDown, key("KeyA"), 30},
                                                {ZvMacroEvent::Type_KeyUp, key("KeyA"), 7},
                                                {0, key("KeyB"), 0}};
    EXPECT_EQ(target.macros[9].events, expected);
}

TEST_F(MouseHelperTest, AMacroTheDeviceRefusesLeavesTheSlotAlone) {
    const char* macro = R"({"action":15,"macro":[{"action":"down","key":"KeyA","delay":0}]})";
    // No replies: the upload, the purge and so the retry all fail.
    EXPECT_EQ(slotFive(macro, &mouse.device).first, 0xFF);
    EXPECT_EQ(slotFive(macro, nullptr).first, 0xFF);
    // An empty macro is refused without an exchange.
    EXPECT_EQ(slotFive(R"({"action":15,"macro":[]})", &mouse.device).first, 0xFF);
    EXPECT_EQ(slotFive(R"({"action":15,"macro":{}})", &mouse.device).first, 0xFF);
}

// A delay beyond the 16-bit field refuses the profile and uploads nothing.
TEST_F(MouseHelperTest, AMacroDelayBeyondItsFieldRefusesTheProfileBeforeTheUpload) {
    for (const char* delay : {"65536", "-1"}) {
        const std::string macro =
            std::string(R"({"action":15,"macro":[{"action":"down","key":"KeyA","delay":0},)") +
            R"({"action":"up","key":"KeyA","delay":)" + delay + "}]}";
        bool fits = true;
        const P target = applied(R"({"buttonValues":[null,null,null,null,null,)" + macro + ",null]}",
                                 &mouse.device, sevenButtons(), &fits);
        EXPECT_FALSE(fits) << delay;
        EXPECT_EQ(target.actions[5], 0xFF) << delay;
        EXPECT_TRUE(mouse.connection->requests().empty()) << delay;
    }
}

TEST_F(MouseHelperTest, GeneratedMacroAppliesBackToTheSameEvents) {
    P source(sevenButtons());
    source.actions[0] = 0x42;
    source.macros[2].events = {{ZvMacroEvent::Type_KeyDown, key("KeyA"), 30},
                               {ZvMacroEvent::Type_KeyUp, key("KeyA"), 0}};
    rapidjson::Document* json = MouseHelper::generateProfile(source);
    for (int slot = 1; slot < 7; ++slot)
        source.actions[slot] = 0x80;
    DomPool::setInt(*json, "/buttonValues/6", 0); // one value per set slot
    P target(sevenButtons());
    mouse.connection->queue(kUsbHeader, 0, 5); // the profile count: slot 2 is not shared
    mouse.connection->queue(kUsbHeader);
    mouse.connection->queue(kUsbHeader, 2);
    EXPECT_TRUE(MouseHelper::applyProfileDom(source, target, *json, &mouse.device));
    EXPECT_EQ(target.actions[0], 0x42);
    EXPECT_EQ(target.macros[2].events, source.macros[2].events);
}

// --- device information --------------------------------------------------------

TEST_F(MouseHelperTest, FailedCapabilitiesReadMeansNoCapabilitiesAndNoProfiles) {
    rapidjson::Document device;
    DomPool::setString(device, "/deviceInfo/model", "Tarvik");
    // The capabilities reply has the wrong length; then the count is not
    // even asked for, and the next reply answers the selection read.
    mouse.connection->queue(kUsbHeader + 1);
    mouse.connection->queue(kUsbHeader, 1, 0x82);
    MouseHelper::generateMouseInfo(&mouse.device, &device);
    EXPECT_EQ(mouse.connection->pendingReplies(), 0u);
    EXPECT_EQ(text(device),
              R"({"deviceInfo":{"model":"Tarvik"},"selectedProfileIndex":1,"selectedDpiIndex":2})");
    MouseHelper::generateMouseInfo(nullptr, &device);
    MouseHelper::generateMouseInfo(&mouse.device, nullptr);
}

// --- through the emulator ------------------------------------------------------

class MouseHelperEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.start({"olrensense"}));
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        Platform::setTestClock(nullptr, [](unsigned long) {});
        device.adoptConnection(Platform::createDeviceConnection(DeviceModel_OlrenSense));
        ASSERT_TRUE(device.connection()->open());
    }
    void TearDown() override {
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
        P current(caps), target(caps);
        ASSERT_TRUE(device.getProfile(index, current));
        ASSERT_TRUE(MouseHelper::applyProfileDom(current, target, json, &device));
        std::wstring problem;
        ASSERT_TRUE(target.verify(problem)) << std::string(problem.begin(), problem.end());
        ASSERT_TRUE(device.setProfile(index, target));
    }

    std::string generated(unsigned char index) {
        P profile(device.getCapabilities());
        EXPECT_TRUE(device.getProfile(index, profile));
        return text(*MouseHelper::generateProfile(profile));
    }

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
    EXPECT_EQ(
        member(parse(first), "/buttonValues"),
        R"([1,2,16,33,{"action":14,"key":"KeyQ","control":true,"shift":false,"alt":false,"meta":false},)"
        R"({"action":15,"fast":false,"macro":[{"action":"down","key":"KeyA","delay":0},)"
        R"({"action":"up","key":"KeyA","delay":25}]},7])");

    applyAndWrite(1, parse(first));
    EXPECT_EQ(generated(1), first);
}

TEST_F(MouseHelperEmulatorTest, FactoryProfileSurvivesTheRoundTrip) {
    const std::string factory = generated(0);
    applyAndWrite(0, parse(factory));
    EXPECT_EQ(generated(0), factory);
}

TEST_F(MouseHelperEmulatorTest, DeviceInformation) {
    rapidjson::Document info;
    MouseHelper::generateMouseInfo(&device, &info);
    ASSERT_TRUE(info.IsObject());
    std::vector<std::string> names;
    for (const auto& m : info.GetObject())
        names.emplace_back(m.name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"capabilities", "profiles", "selectedProfileIndex",
                                               "selectedDpiIndex"}));
    EXPECT_EQ(member(info, "/capabilities/maxProfileCount"), "5");
    EXPECT_EQ(
        member(info, "/capabilities/buttons/ids"),
        R"(["leftbutton","rightbutton","middlebutton","backbutton","forwardbutton","wheeldown","wheelup"])");
    EXPECT_EQ(info["profiles"].Size(), 3u);
    // The factory profile 0 of the Olren Sense.
    EXPECT_EQ(member(info, "/profiles/0"),
              R"({"buttonValues":[1,2,3,4,5,6,7],)"
              R"("dpi":{"x":[400,800,1600,3200,6400],"y":[400,800,1600,3200,6400],"selectedDpi":1},)"
              R"("leds":{"color":[{"color":"#0050FF","name":"logo"}],"effect":["solid"]},)"
              R"("angleSnapping":0,"angleTuning":0,"liftDistance":1,"pollingPeriod":1,"clickThreshold":2,)"
              R"("heartRateSensorEnabled":true})");
    EXPECT_EQ(member(info, "/selectedProfileIndex"), "0");
    EXPECT_EQ(member(info, "/selectedDpiIndex"), "1");
}

} // namespace
