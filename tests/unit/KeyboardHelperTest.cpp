#include "json/KeyboardHelper.h"

#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "support/EmulatorProcess.h"
#include "transport/QuimbyConnection.h"
#include "json/DomPool.h"

#include <gtest/gtest.h>
#include <rapidjson/pointer.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Action = KeyboardDeviceMacroData::Action;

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

KeyboardDeviceProfile resetProfile() {
    KeyboardDeviceProfile profile;
    profile.resetProfile(0);
    return profile;
}

KeyboardDeviceProfile applied(const std::string& json, KeyboardDeviceProfile profile = resetProfile()) {
    KeyboardHelper::applyProfileDom(profile, parse(json));
    return profile;
}

std::string ledColorAt(const KeyboardDeviceProfile& profile, std::size_t position) {
    std::vector<std::string> colors;
    profile.getLedColors(colors);
    return colors.at(position);
}

std::vector<int> delaysOf(const KeyboardDeviceMacroData& macro) {
    std::vector<Action> actions;
    macro.getActions(actions);
    std::vector<int> delays;
    for (const Action& a : actions)
        delays.push_back(a.delay);
    return delays;
}

class KeyboardHelperTest : public ::testing::Test {
protected:
    void TearDown() override { DomPool::freeDoms(); }
};

TEST_F(KeyboardHelperTest, CapabilitiesText) {
    EXPECT_EQ(
        text(*KeyboardHelper::generateCapabilities()),
        R"({"effectOptions":["custom","breath","footsteps","explosion","rainbow"],)"
        R"("customEffectOptions":["solid","gradient"],"ledIntensityRange":{"from":0,"to":3,"step":1},)"
        R"("maxProfileCount":5,"mediaFunctions":["MediaPlayPause","MediaTrackPrevious","MediaTrackNext",)"
        R"("AudioVolumeMute","AudioVolumeDown","AudioVolumeUp"],"macro":{"maxEventCount":80,)"
        R"("delayRange":{"from":20,"to":655340,"step":20}}})");
}

TEST_F(KeyboardHelperTest, ProfileMembersInWritingOrder) {
    KeyboardDeviceProfile profile = resetProfile();
    profile.setNkey(true);
    profile.setKeyMatrixKey("KeyA", "KeyB");
    profile.setKeyMatrixKey("CapsLock", "MediaPlayPause");
    rapidjson::Document* d = KeyboardHelper::generateProfile(profile);
    std::vector<std::string> names;
    for (const auto& m : d->GetObject())
        names.emplace_back(m.name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"nKey", "gameMode", "ledEffect", "ledIntensity", "effectColor",
                                               "customEffectData", "remapped", "ledColors"}));
    EXPECT_EQ(member(*d, "/nKey"), "true");
    EXPECT_EQ(member(*d, "/ledEffect"), "4");
    EXPECT_EQ(member(*d, "/ledIntensity"), "3");
    EXPECT_EQ(member(*d, "/effectColor"), R"("#FFFFFF")");
    // Key-matrix order: KeyA (10) before CapsLock (17).
    EXPECT_EQ(member(*d, "/remapped"),
              R"({"KeyA":{"action":"KeyB"},"CapsLock":{"action":"MediaPlayPause"}})");
    EXPECT_EQ(
        member(*d, "/customEffectData"),
        R"({"subMode":"solid","gradientAngle":0,"gradientStartColor":"#FF0000","gradientEndColor":"#FFFF00"})");
}

TEST_F(KeyboardHelperTest, LedColorsLeaveOutPositionsWithoutAnLed) {
    KeyboardDeviceProfile profile = resetProfile();
    profile.setLedColor("Escape", "#102030");
    rapidjson::Document* d = KeyboardHelper::generateProfile(profile);
    const rapidjson::Value& leds = (*d)["ledColors"];
    for (const auto& m : leds.GetObject()) {
        const std::string name = m.name.GetString();
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name.rfind("ZelvarData", 0), 0u) << name;
    }
    EXPECT_EQ(member(*d, "/ledColors/Escape"), R"("#102030")");
    // 128 positions: 4 hold the custom effect block, 9 are unnamed, and
    // "Backslash" names two.
    EXPECT_EQ(leds.MemberCount(), 128u - 4 - 9 - 1);
}

TEST_F(KeyboardHelperTest, TheLaterBackslashPositionIsReported) {
    uint8_t leds[KeyboardDeviceProfile::kLedDataSize] = {};
    leds[KeyboardDeviceProfile::kOffsetRedPlane + 50] = 0x11;
    leds[KeyboardDeviceProfile::kOffsetRedPlane + 51] = 0x22;
    KeyboardDeviceProfile profile = resetProfile();
    profile.setRawLedData(leds);
    EXPECT_EQ(member(*KeyboardHelper::generateProfile(profile), "/ledColors/Backslash"), R"("#220000")");
}

TEST_F(KeyboardHelperTest, SubModesOutsideTheTableReadAsSolid) {
    const struct {
        uint8_t subMode;
        const char* expected;
    } cases[] = {{0, R"("solid")"}, {1, R"("gradient")"}, {2, R"("solid")"}, {7, R"("solid")"}};
    for (const auto& c : cases) {
        KeyboardDeviceProfile profile = resetProfile();
        KeyboardDeviceProfile::CustomEffectData data;
        data.subMode = c.subMode;
        data.gradientAngle = -30;
        profile.setCustomEffectData(data);
        rapidjson::Document* d = KeyboardHelper::generateProfile(profile);
        EXPECT_EQ(member(*d, "/customEffectData/subMode"), c.expected) << int(c.subMode);
        EXPECT_EQ(member(*d, "/customEffectData/gradientAngle"), "-30");
    }
}

TEST_F(KeyboardHelperTest, ScalarMembersAreMaskedAndMistypedOnesSkipped) {
    struct Case {
        const char* json;
        int effect, intensity;
        bool nKey;
        const char* color;
    };
    const Case cases[] = {
        {R"({"ledEffect":12})", 4, 3, false, "#FFFFFF"},
        {R"({"ledEffect":-1})", 4, 3, false, "#FFFFFF"},
        {R"({"ledEffect":"2"})", 4, 3, false, "#FFFFFF"},
        {R"({"ledEffect":1,"ledIntensity":6})", 1, 2, false, "#FFFFFF"},
        {R"({"nKey":true,"gameMode":true})", 4, 3, true, "#FFFFFF"},
        {R"({"nKey":1})", 4, 3, false, "#FFFFFF"},
        {R"({"effectColor":"#0A0B0C"})", 4, 3, false, "#0A0B0C"},
        {R"({"effectColor":"#0A0B"})", 4, 3, false, "#FFFFFF"},
        {R"({"effectColor":7})", 4, 3, false, "#FFFFFF"},
    };
    for (const Case& c : cases) {
        const KeyboardDeviceProfile profile = applied(c.json);
        EXPECT_EQ(profile.getEffect(), c.effect) << c.json;
        EXPECT_EQ(profile.getIntensity(), c.intensity) << c.json;
        EXPECT_EQ(profile.getNkey(), c.nKey) << c.json;
        EXPECT_FALSE(profile.getGameMode()) << c.json;
        EXPECT_EQ(profile.getEffectColor(), c.color) << c.json;
    }
}

TEST_F(KeyboardHelperTest, CustomEffectDataIsMergedIntoWhatThereIs) {
    KeyboardDeviceProfile start = resetProfile();
    KeyboardDeviceProfile::CustomEffectData data;
    data.subMode = 1;
    data.gradientAngle = 20;
    data.gradientStartColor = "#010203";
    start.setCustomEffectData(data);

    const KeyboardDeviceProfile a =
        applied(R"({"customEffectData":{"subMode":"sparkle","gradientEndColor":"#0000FF"}})", start);
    const KeyboardDeviceProfile::CustomEffectData got = a.getCustomEffectData();
    EXPECT_EQ(got.subMode, 1);
    EXPECT_EQ(got.gradientAngle, 20);
    EXPECT_EQ(got.gradientStartColor, "#010203");
    EXPECT_EQ(got.gradientEndColor, "#0000FF");

    const KeyboardDeviceProfile b =
        applied(R"({"customEffectData":{"subMode":"solid","gradientAngle":-45}})", start);
    EXPECT_EQ(b.getCustomEffectData().subMode, 0);
    EXPECT_EQ(b.getCustomEffectData().gradientAngle, -45);
}

TEST_F(KeyboardHelperTest, RemappedReplacesKeysAndMacros) {
    KeyboardDeviceProfile start = resetProfile();
    start.setKeyMatrixKey("KeyQ", "KeyW");
    KeyboardDeviceMacroData old;
    old.setKeyByName("KeyE");
    start.setMacroData({old});

    const KeyboardDeviceProfile cleared = applied(R"({"remapped":{}})", start);
    EXPECT_TRUE(cleared.getRemappedKeys().empty());
    EXPECT_TRUE(cleared.getMacroData().empty());
    EXPECT_TRUE(KeyboardDeviceProfile::hasMacroChanged());

    // Absent or not an object: keys and macros stay.
    for (const char* json : {R"({})", R"({"remapped":[]})"}) {
        const KeyboardDeviceProfile kept = applied(json, start);
        EXPECT_EQ(kept.getRemappedKeys().size(), 1u) << json;
        EXPECT_EQ(kept.getMacroData().size(), 1u) << json;
    }

    const KeyboardDeviceProfile some =
        applied(R"({"remapped":{"KeyA":{"action":"Disabled"},"KeyB":"KeyC","KeyD":{"action":5},)"
                R"("Fn":{"action":"MouseBack","macroData":[]}}})",
                start);
    const auto keys = some.getRemappedKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key, "KeyA");
    EXPECT_EQ(keys[0].action, "Disabled");
    EXPECT_EQ(keys[1].key, "Fn");
    EXPECT_EQ(keys[1].action, "MouseBack");
    EXPECT_TRUE(some.getMacroData().empty());
}

TEST_F(KeyboardHelperTest, SlowAndFastMacrosReadBackAsThey) {
    struct Case {
        const char* fast; // member text, "" for none
        std::vector<int> stored;
        bool readsFast;
    };
    const Case cases[] = {
        {"", {20, 40}, false},
        {R"("fastPlayback":false,)", {20, 40}, false},
        {R"("fastPlayback":1,)", {20, 40}, false},
        {R"("fastPlayback":true,)", {20, 20}, true},
    };
    for (const Case& c : cases) {
        const std::string json = std::string(R"({"remapped":{"KeyA":{"action":"Macro","macroData":{)") +
                                 c.fast +
                                 R"("actions":[{"action":"down","delay":10,"key":"KeyB"},)"
                                 R"({"action":"up","delay":10,"key":"KeyB"}]}}}})";
        const KeyboardDeviceProfile profile = applied(json);
        uint8_t matrix[KeyboardDeviceProfile::kPositions];
        profile.getKeyMatrix(matrix);
        EXPECT_EQ(matrix[10], KeyboardTables::kMacroCode) << json;
        ASSERT_EQ(profile.getMacroData().size(), 1u);
        EXPECT_EQ(delaysOf(profile.getMacroData()[0]), c.stored) << json;

        rapidjson::Document* macro = KeyboardHelper::buildMacroDom(profile, "KeyA");
        ASSERT_NE(macro, nullptr);
        EXPECT_EQ(member(*macro, "/fastPlayback"), c.readsFast ? "true" : "false") << json;
        EXPECT_EQ(member(*KeyboardHelper::generateProfile(profile), "/remapped/KeyA/action"), R"("Macro")");
    }
}

TEST_F(KeyboardHelperTest, ParsingAMacroObject) {
    struct Case {
        const char* json;
        unsigned repeat;
        std::vector<int> delays; // as parsed, before the keyboard's steps
    };
    const Case cases[] = {
        {R"({"repeatCount":3,"actions":[{"action":"down","delay":100,"key":"KeyA"},)"
         R"({"action":"up","delay":10,"key":"KeyA"}]})",
         3,
         {100, 20}}, // one long delay: the last stays short
        {R"({"repeatCount":-3,"actions":[{"action":"down","delay":-1,"key":"KeyA"},)"
         R"({"action":"down","key":"KeyA"},{"action":"down","delay":0},{"delay":0,"key":"KeyA"},7,)"
         R"({"action":"sideways","delay":5,"key":"KeyA"}]})",
         1,
         {40}},
        // 30 and 39 ms are stored as one 20 ms step, as short as fast playback's.
        {R"({"actions":[{"action":"down","delay":0,"key":"KeyA"},{"action":"up","delay":39,"key":"KeyA"}]})",
         1,
         {20, 40}},
        {R"({"actions":{}})", 1, {}},
        {R"({})", 1, {}},
    };
    for (const Case& c : cases) {
        const KeyboardDeviceMacroData macro = KeyboardHelper::parseMacroData("Tab", parse(c.json));
        EXPECT_EQ(macro.getKeyByName(), "Tab");
        EXPECT_EQ(macro.getRepeatCount(), c.repeat) << c.json;
        EXPECT_EQ(delaysOf(macro), c.delays) << c.json;
        EXPECT_FALSE(c.delays.size() > 0 && macro.getFastPlayback()) << c.json;
    }
    // Unknown key names go to position 0; more than 80 actions are cut to 80.
    std::string many = R"({"actions":[)";
    for (int i = 0; i < 90; ++i)
        many += std::string(i ? "," : "") + R"({"action":"down","delay":100,"key":"KeyA"})";
    many += "]}";
    const KeyboardDeviceMacroData big = KeyboardHelper::parseMacroData("NoSuchKey", parse(many));
    EXPECT_EQ(big.getKey(), 0);
    EXPECT_EQ(delaysOf(big).size(), 80u);
}

TEST_F(KeyboardHelperTest, MacroObjectText) {
    KeyboardDeviceMacroData macro;
    macro.setKeyByName("Tab");
    macro.setRepeatCount(2);
    macro.setActions({{true, 60, "KeyA"}, {false, 0, "KeyA"}});
    KeyboardDeviceProfile profile = resetProfile();
    profile.setMacroData({macro});
    EXPECT_EQ(KeyboardHelper::buildMacroDom(profile, "KeyA"), nullptr);
    EXPECT_EQ(text(*KeyboardHelper::buildMacroDom(profile, "Tab")),
              R"({"repeatCount":2,"fastPlayback":false,"actions":[{"action":"down","delay":60,"key":"KeyA"},)"
              R"({"action":"up","delay":20,"key":"KeyA"}]})");
}

TEST_F(KeyboardHelperTest, LedColorsGoByLedName) {
    const KeyboardDeviceProfile before = resetProfile();
    KeyboardDeviceProfile::CustomEffectData custom = before.getCustomEffectData();
    const KeyboardDeviceProfile profile =
        applied(R"({"ledColors":{"Backslash":"#ABCDEF","Escape":5,"KeyA":"blue","ZelvarData0":"#000000",)"
                R"("ZelvarData3":"#FFFFFF","":"#123456","NoSuchLed":"#123456"}})");
    EXPECT_EQ(ledColorAt(profile, 50), "#ABCDEF");
    EXPECT_EQ(ledColorAt(profile, 51), "#ABCDEF");
    EXPECT_EQ(ledColorAt(profile, 40), ledColorAt(before, 40)); // Escape
    EXPECT_EQ(ledColorAt(profile, 35), ledColorAt(before, 35)); // KeyA
    for (std::size_t p : {32u, 38u, 39u, 46u, 47u, 96u})        // custom effect block, unnamed
        EXPECT_EQ(ledColorAt(profile, p), ledColorAt(before, p)) << p;
    EXPECT_EQ(profile.getCustomEffectData().gradientEndColor, custom.gradientEndColor);
}

// --- through the emulator ------------------------------------------------------

void noPause(unsigned long) {}

class KeyboardHelperEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.start({"lumo"}));
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        Platform::setTestClock(nullptr, noPause);
        HidConnectionBase::setPauseFunction(noPause);
        connection = static_cast<QuimbyConnection*>(Platform::createDeviceConnection(DeviceModel_Lumo));
        device = std::make_unique<KeyboardDevice>();
        device->adoptConnection(connection);
        ASSERT_TRUE(connection->open());
    }

    void TearDown() override {
        device.reset();
        DomPool::freeDoms();
        HidConnectionBase::setPauseFunction(nullptr);
        Platform::setTestClock(nullptr, nullptr);
        DeviceBackend::setInstance(previous);
        emulator.stop();
    }

    void applyAndWrite(int index, const rapidjson::Value& json) {
        KeyboardDeviceProfile profile;
        ASSERT_TRUE(device->getProfile(index, profile));
        KeyboardHelper::applyProfileDom(profile, json);
        ASSERT_TRUE(device->setProfile(index, profile));
    }

    std::string generated(int index) {
        KeyboardDeviceProfile profile;
        EXPECT_TRUE(device->getProfile(index, profile));
        return text(*KeyboardHelper::generateProfile(profile));
    }

    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;
    QuimbyConnection* connection = nullptr;
    std::unique_ptr<KeyboardDevice> device;
};

TEST_F(KeyboardHelperEmulatorTest, GenerateApplyWriteReadGivesTheSameObject) {
    const std::string factory = generated(0);
    applyAndWrite(0, parse(factory));
    EXPECT_EQ(generated(0), factory);

    applyAndWrite(
        0,
        parse(R"({"nKey":true,"ledEffect":0,"ledIntensity":2,"effectColor":"#336699",)"
              R"("customEffectData":{"subMode":"gradient","gradientAngle":30,)"
              R"("gradientStartColor":"#010203","gradientEndColor":"#A0B0C0"},)"
              R"("remapped":{"KeyA":{"action":"KeyB"},"F1":{"action":"Macro","macroData":)"
              R"({"repeatCount":2,"fastPlayback":false,"actions":[{"action":"down","delay":60,"key":"KeyX"},)"
              R"({"action":"up","delay":100,"key":"KeyX"}]}}},)"
              R"("ledColors":{"Escape":"#00FF00","Backslash":"#0000FF"}})"));
    const std::string edited = generated(0);
    const rapidjson::Document e = parse(edited);
    EXPECT_EQ(member(e, "/remapped"),
              R"({"KeyA":{"action":"KeyB"},"F1":{"action":"Macro","macroData":{"repeatCount":2,)"
              R"("fastPlayback":false,"actions":[{"action":"down","delay":60,"key":"KeyX"},)"
              R"({"action":"up","delay":100,"key":"KeyX"}]}}})");
    EXPECT_EQ(member(e, "/customEffectData/subMode"), R"("gradient")");
    EXPECT_EQ(member(e, "/ledColors/Escape"), R"("#00FF00")");
    EXPECT_EQ(member(e, "/ledColors/Backslash"), R"("#0000FF")");

    applyAndWrite(0, e);
    EXPECT_EQ(generated(0), edited);
}

TEST_F(KeyboardHelperEmulatorTest, DeviceInformation) {
    rapidjson::Document info;
    KeyboardHelper::generateKeyboardInfo(device.get(), &info);
    ASSERT_TRUE(info.IsObject());
    std::vector<std::string> names;
    for (const auto& m : info.GetObject())
        names.emplace_back(m.name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"capabilities", "profiles", "selectedProfileIndex"}));
    EXPECT_EQ(member(info, "/capabilities/maxProfileCount"), "5");
    ASSERT_TRUE(info["profiles"].IsArray());
    EXPECT_GE(info["profiles"].Size(), 1u);
    EXPECT_EQ(member(info, "/profiles/0"), generated(0));
    KeyboardHelper::generateKeyboardInfo(nullptr, &info);
    KeyboardHelper::generateKeyboardInfo(device.get(), nullptr);
}

} // namespace
