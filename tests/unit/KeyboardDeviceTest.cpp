// The keyboard's command protocol against the emulated keyboard, reached
// through the real QuimbyConnection and the emulator backend.
#include "devices/KeyboardDevice.h"

#include "Platform.h"
#include "backend/EmulatorBackend.h"
#include "support/EmulatorProcess.h"
#include "transport/QuimbyConnection.h"

#include <gtest/gtest.h>

#include <cctype>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<unsigned long> g_sleeps;
void recordSleep(unsigned long millis) {
    g_sleeps.push_back(millis);
}
void noPause(unsigned long) {}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    return EmulatorBackend::toHex(bytes.data(), bytes.size());
}

std::string filled(size_t size, uint8_t value) {
    return hexOf(std::vector<uint8_t>(size, value));
}

// A profile block that tells slots apart: effect, intensity and a key code.
std::string blockHex(uint8_t tag) {
    std::vector<uint8_t> block(KeyboardDeviceProfile::kProfileInfoSize, 0);
    block[KeyboardDeviceProfile::kOffsetEffect] = tag & 7;
    block[KeyboardDeviceProfile::kOffsetIntensity] = tag & 3;
    block[KeyboardDeviceProfile::kOffsetReserved2] = tag;
    block[KeyboardDeviceProfile::kOffsetKeyMatrix + 10] = 0x04 + tag;
    return hexOf(block);
}

class KeyboardDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.start({"lumo"}));
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        g_sleeps.clear();
        Platform::setTestClock(nullptr, recordSleep);
        HidConnectionBase::setPauseFunction(noPause);
        connection = static_cast<QuimbyConnection*>(Platform::createDeviceConnection(DeviceModel_Lumo));
        device = std::make_unique<KeyboardDevice>();
        device->adoptConnection(connection);
        ASSERT_TRUE(connection->open());
    }

    void TearDown() override {
        device.reset();
        HidConnectionBase::setPauseFunction(nullptr);
        Platform::setTestClock(nullptr, nullptr);
        DeviceBackend::setInstance(previous);
        emulator.stop();
    }

    // Slots as [present, block tag] pairs; every slot gets its own LEDs too.
    void setSlots(const std::vector<bool>& present) {
        std::string profiles;
        for (size_t i = 0; i < present.size(); ++i) {
            profiles += std::string(i ? "," : "") + "{\"present\":" + (present[i] ? "true" : "false") +
                        ",\"block\":\"" + blockHex(static_cast<uint8_t>(i + 1)) + "\",\"leds\":\"" +
                        filled(KeyboardDeviceProfile::kLedDataSize, static_cast<uint8_t>(0x10 * (i + 1))) +
                        "\"}";
        }
        ASSERT_TRUE(emulator.set("lumo", "{\"profiles\":[" + profiles + "]}"));
    }

    rapidjson::Document state() {
        rapidjson::Document s;
        EXPECT_TRUE(emulator.state("lumo", s));
        return s;
    }

    std::string slotBlock(rapidjson::Document& s, int slot) {
        return s["profiles"][slot]["block"].GetString();
    }
    std::string slotLeds(rapidjson::Document& s, int slot) { return s["profiles"][slot]["leds"].GetString(); }

    // Feature reports the keyboard took since the log was last cleared.
    std::vector<std::string> reportsSent() {
        rapidjson::Document log;
        EXPECT_TRUE(emulator.log("lumo", log, true));
        std::vector<std::string> sent;
        for (const auto& entry : log.GetArray())
            if (std::string(entry["op"].GetString()) == "hid.setFeature")
                sent.push_back(entry["data"].GetString());
        return sent;
    }

    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;
    QuimbyConnection* connection = nullptr;
    std::unique_ptr<KeyboardDevice> device;
};

// ---------------------------------------------------------------------------
// Status, versions and modes

TEST_F(KeyboardDeviceTest, OpensOnlyTheInterfaceWithCommandReports) {
    std::vector<HidConnectionBase::hid_device_info> entries =
        HidConnectionBase::hid_enumerate(ZVR_KEYBOARD_VENDOR_ID, 0x1411);
    ASSERT_EQ(entries.size(), 2u);
    int app = 0;
    ASSERT_TRUE(device->readCurrentApp(app));
    EXPECT_EQ(app, Application_Normal);
    EXPECT_EQ(device->evaluateState(), DeviceBase::DeviceState_NormalMode);
}

TEST_F(KeyboardDeviceTest, StatusFlagsGiveTheProfileCount) {
    struct Case {
        std::vector<bool> present;
        unsigned char count;
    } cases[] = {
        {{true, true, true, false, false}, 3},
        {{true, false, false, false, false}, 1},
        {{true, true, true, true, true}, 5},
        // Only the leading run counts: the keyboard fills slots from 0.
        {{true, false, true, false, false}, 1},
    };
    for (const Case& c : cases) {
        setSlots(c.present);
        unsigned char count = 0, maximum = 0;
        ASSERT_TRUE(device->getProfileCount(count, maximum));
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(maximum, 5);
    }
}

TEST_F(KeyboardDeviceTest, FirmwareVersionIsBcdInNormalModeAndTheReleaseInBoot) {
    ASSERT_TRUE(emulator.set("lumo", R"({"firmwareVersion":17,"bootRelease":7})"));
    DeviceBase::FirmwareVersion version;
    ASSERT_TRUE(device->getFirmwareVersion(version));
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 17);

    ASSERT_TRUE(emulator.setMode("lumo", "boot"));
    ASSERT_TRUE(connection->open());
    int app = 0;
    ASSERT_TRUE(device->readCurrentApp(app));
    EXPECT_EQ(app, Application_Boot);
    reportsSent();
    ASSERT_TRUE(device->getFirmwareVersion(version));
    EXPECT_EQ(version.minor, 7);
    EXPECT_TRUE(reportsSent().empty()); // the boot loader's version is its release number
    EXPECT_EQ(device->evaluateState(), DeviceBase::DeviceState_BootMode);
}

TEST_F(KeyboardDeviceTest, AKeyboardThatLeftTheBusIsNotResponding) {
    ASSERT_TRUE(emulator.detach("lumo"));
    EXPECT_EQ(device->evaluateState(), DeviceBase::DeviceState_NotResponding);
    connection->close();
    EXPECT_EQ(device->evaluateState(), DeviceBase::DeviceState_NotOpen);
}

TEST_F(KeyboardDeviceTest, SwitchTogglesTheApplicationAndReopens) {
    ASSERT_TRUE(device->switchCurrentApp(Application_Boot, 1));
    EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{10, 1500}));
    EXPECT_TRUE(connection->isOpen());
    int app = 0;
    ASSERT_TRUE(device->readCurrentApp(app));
    EXPECT_EQ(app, Application_Boot);
    EXPECT_STREQ(state()["mode"].GetString(), "boot");

    // Already there: nothing is sent.
    reportsSent();
    EXPECT_TRUE(device->switchCurrentApp(Application_Boot, 1));
    EXPECT_TRUE(reportsSent().empty());

    ASSERT_TRUE(device->switchCurrentApp(Application_Normal, 1));
    EXPECT_STREQ(state()["mode"].GetString(), "normal");
}

TEST_F(KeyboardDeviceTest, SwitchRefusesApplicationsTheKeyboardHasNot) {
    for (int app : {static_cast<int>(Application_Test), 0, 7}) {
        g_sleeps.clear();
        reportsSent();
        EXPECT_FALSE(device->switchCurrentApp(app, 1)) << app;
        EXPECT_EQ(g_sleeps, std::vector<unsigned long>{10});
        EXPECT_TRUE(reportsSent().empty());
    }
    EXPECT_STREQ(state()["mode"].GetString(), "normal");
}

TEST_F(KeyboardDeviceTest, SelectionAndItsEffectCostTwoReports) {
    setSlots({true, true, true, false, false});
    ASSERT_TRUE(device->setSelectedProfile(2, 255));
    EXPECT_EQ(state()["selected"].GetUint(), 2u);
    reportsSent();
    int profile = -1, effect = -1, intensity = -1;
    ASSERT_TRUE(device->getSelectedState(profile, effect, intensity));
    EXPECT_EQ(profile, 2);
    EXPECT_EQ(effect, 3);
    EXPECT_EQ(intensity, 3);
    EXPECT_EQ(reportsSent().size(), 2u);
}

// ---------------------------------------------------------------------------
// Adding and deleting

TEST_F(KeyboardDeviceTest, AddUsesTheFirstFreeSlotWithAResetProfile) {
    setSlots({true, true, true, false, false});
    ASSERT_TRUE(device->addProfile(0));
    rapidjson::Document s = state();
    EXPECT_TRUE(s["profiles"][3]["present"].GetBool());
    EXPECT_FALSE(s["profiles"][4]["present"].GetBool());

    KeyboardDeviceProfile expected;
    expected.resetProfile(3);
    std::vector<uint8_t> block(KeyboardDeviceProfile::kProfileInfoSize),
        leds(KeyboardDeviceProfile::kLedDataSize);
    expected.getRawProfileInfo(block.data());
    expected.getRawLedData(leds.data());
    EXPECT_EQ(slotBlock(s, 3), hexOf(block));
    // The reset profile's lit LEDs replace what the free slot held.
    EXPECT_EQ(slotLeds(s, 3), hexOf(leds));
}

TEST_F(KeyboardDeviceTest, AddFailsWithEverySlotTaken) {
    setSlots({true, true, true, true, true});
    reportsSent();
    EXPECT_FALSE(device->addProfile(0));
    EXPECT_EQ(reportsSent().size(), 1u); // the status read
}

TEST_F(KeyboardDeviceTest, DeleteMovesLaterProfilesDownAndFreesTheLastSlot) {
    setSlots({true, true, true, false, false});
    rapidjson::Document before = state();
    ASSERT_TRUE(device->deleteProfile(0));
    rapidjson::Document after = state();
    EXPECT_EQ(slotBlock(after, 0), slotBlock(before, 1));
    EXPECT_EQ(slotBlock(after, 1), slotBlock(before, 2));
    EXPECT_EQ(slotLeds(after, 0), slotLeds(before, 1));
    EXPECT_EQ(slotLeds(after, 1), slotLeds(before, 2));
    EXPECT_TRUE(after["profiles"][1]["present"].GetBool());
    EXPECT_FALSE(after["profiles"][2]["present"].GetBool());
    unsigned char count = 0, maximum = 0;
    ASSERT_TRUE(device->getProfileCount(count, maximum));
    EXPECT_EQ(count, 2);
}

TEST_F(KeyboardDeviceTest, DeletingTheLastPresentProfileMovesNothing) {
    setSlots({true, true, true, false, false});
    rapidjson::Document before = state();
    ASSERT_TRUE(device->deleteProfile(2));
    rapidjson::Document after = state();
    EXPECT_EQ(slotBlock(after, 0), slotBlock(before, 0));
    EXPECT_EQ(slotBlock(after, 1), slotBlock(before, 1));
    EXPECT_FALSE(after["profiles"][2]["present"].GetBool());
}

TEST_F(KeyboardDeviceTest, DeleteRefusesTheLastProfileAndSlotsWithoutOne) {
    struct Case {
        std::vector<bool> present;
        unsigned char index;
    } cases[] = {
        {{true, false, false, false, false}, 0},
        {{true, true, true, false, false}, 3},
        {{true, true, true, false, false}, 4},
    };
    for (const Case& c : cases) {
        setSlots(c.present);
        reportsSent();
        EXPECT_FALSE(device->deleteProfile(c.index));
        std::vector<std::string> sent = reportsSent();
        ASSERT_EQ(sent.size(), 1u); // the status read, and nothing written
        EXPECT_EQ(sent[0].substr(0, 4), "0781");
    }
}

TEST_F(KeyboardDeviceTest, AnIndexWithoutAProfileIsNeitherWrittenNorSelected) {
    // 255 is what a request without an index carries: on the wire it would
    // wrap to profile number 0.
    const int indexes[] = {3, 4, 5, 255, -1};
    for (int index : indexes) {
        setSlots({true, true, true, false, false});
        const rapidjson::Document before = state();
        reportsSent();
        KeyboardDeviceProfile profile;
        profile.resetProfile(0);
        EXPECT_FALSE(device->setProfile(index, profile)) << index;
        EXPECT_FALSE(device->setSelectedProfile(static_cast<unsigned char>(index), 255)) << index;
        const std::vector<std::string> sent = reportsSent();
        ASSERT_EQ(sent.size(), 2u) << index; // two status reads, and nothing written
        EXPECT_EQ(sent[0].substr(0, 4), "0781");
        EXPECT_EQ(sent[1].substr(0, 4), "0781");
        rapidjson::Document after = state();
        EXPECT_EQ(after["selected"].GetUint(), before["selected"].GetUint()) << index;
        for (int slot = 0; slot < 5; ++slot)
            EXPECT_EQ(slotBlock(after, slot), before["profiles"][slot]["block"].GetString()) << index;
    }
    // Reads outside the five slots send nothing at all.
    for (int index : {5, 255, -1}) {
        KeyboardDeviceProfile profile;
        uint8_t effect = 0, intensity = 0;
        EXPECT_FALSE(device->getProfile(index, profile)) << index;
        EXPECT_FALSE(device->getProfileEffect(index, effect, intensity)) << index;
        EXPECT_TRUE(reportsSent().empty()) << index;
    }
}

TEST_F(KeyboardDeviceTest, AFailedMoveLosesNoProfile) {
    setSlots({true, true, true, false, false});
    rapidjson::Document before = state();
    // The first LED write of the first move does not reach the keyboard.
    ASSERT_TRUE(emulator.fault("lumo", "no-reply", "\"command\":4,\"count\":1"));
    EXPECT_FALSE(device->deleteProfile(0));
    rapidjson::Document after = state();
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(after["profiles"][slot]["present"].GetBool()) << slot;
    EXPECT_EQ(slotBlock(after, 1), slotBlock(before, 1));
    EXPECT_EQ(slotBlock(after, 2), slotBlock(before, 2));
    EXPECT_EQ(slotLeds(after, 2), slotLeds(before, 2));
}

// ---------------------------------------------------------------------------
// Profiles and macros

TEST_F(KeyboardDeviceTest, MacroReadStopsAtAPartEndingInThreeZeros) {
    KeyboardDeviceMacroData macro;
    macro.setActions({{true, 100, "KeyB"}, {false, 40, "KeyB"}});
    std::vector<uint8_t> raw(KeyboardDeviceMacroData::kSize);
    macro.getRawData(raw.data());
    ASSERT_TRUE(device->setMacroData(0, 10, raw.data()));
    reportsSent();

    std::vector<uint8_t> read(KeyboardDeviceMacroData::kSize, 0xEE);
    ASSERT_TRUE(device->getMacroData(0, 10, read.data()));
    EXPECT_EQ(read, raw);
    EXPECT_EQ(reportsSent().size(), 1u);
}

TEST_F(KeyboardDeviceTest, AFullMacroTravelsInAllFiveParts) {
    std::vector<uint8_t> raw(KeyboardDeviceMacroData::kSize);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(device->setMacroData(1, 127, raw.data()));
    std::vector<std::string> sent = reportsSent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].substr(0, 10), "0705027f04"); // profile number 2, key 127, part 4

    std::vector<uint8_t> read(KeyboardDeviceMacroData::kSize);
    ASSERT_TRUE(device->getMacroData(1, 127, read.data()));
    EXPECT_EQ(read, raw);
    EXPECT_EQ(reportsSent().size(), 5u);
}

TEST_F(KeyboardDeviceTest, ProfileRoundTripCarriesBlockMacrosAndLeds) {
    KeyboardDeviceProfile profile;
    profile.resetProfile(1);
    profile.setKeyMatrixKey("KeyA", "Macro");
    KeyboardDeviceMacroData macro;
    macro.setKeyByName("KeyA");
    macro.setActions({{true, 20, "KeyC"}, {false, 60, "KeyC"}});
    profile.setMacroData({macro});
    KeyboardDeviceProfile::setMacroChanged();
    profile.setLedColor("Escape", "#123456");
    ASSERT_TRUE(device->setProfile(0, profile));

    KeyboardDeviceProfile read;
    ASSERT_TRUE(device->getProfile(0, read));
    std::vector<uint8_t> a(KeyboardDeviceProfile::kProfileInfoSize), b(a.size());
    profile.getRawProfileInfo(a.data());
    read.getRawProfileInfo(b.data());
    EXPECT_EQ(a, b);
    std::vector<uint8_t> ledsA(KeyboardDeviceProfile::kLedDataSize), ledsB(ledsA.size());
    profile.getRawLedData(ledsA.data());
    read.getRawLedData(ledsB.data());
    EXPECT_EQ(ledsA, ledsB);
    ASSERT_EQ(read.getMacroData().size(), 1u);
    EXPECT_EQ(read.getMacroData()[0].getKeyByName(), "KeyA");
    std::vector<KeyboardDeviceMacroData::Action> actions;
    read.getMacroData()[0].getActions(actions);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].delay, 60);
    EXPECT_EQ(actions[1].key, "KeyC");
}

TEST_F(KeyboardDeviceTest, LedPartsLieInTheirPlanes) {
    std::vector<uint8_t> leds(KeyboardDeviceProfile::kLedDataSize);
    for (size_t i = 0; i < leds.size(); ++i)
        leds[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_TRUE(device->setLedMatrix(4, leds.data()));
    rapidjson::Document s = state();
    EXPECT_EQ(slotLeds(s, 4), hexOf(leds));
    std::vector<uint8_t> read(leds.size());
    ASSERT_TRUE(device->getLedMatrix(4, read.data()));
    EXPECT_EQ(read, leds);
}

// ---------------------------------------------------------------------------
// Firmware update

std::string hexLine(uint8_t first) {
    std::string line = ":10000000";
    for (int i = 0; i < 16; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(first + i));
        line += pair;
    }
    return line + "FF\n";
}

class KeyboardFlashTest : public KeyboardDeviceTest {
protected:
    void SetUp() override {
        KeyboardDeviceTest::SetUp();
        ASSERT_TRUE(device->switchCurrentApp(Application_Boot, 1));
        reportsSent();
    }

    DeviceBase::FlashResult flash(const std::string& text) {
        progress.clear();
        return device->flash(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<unsigned>(text.size()),
                             [this](int done, int total) { progress.emplace_back(done, total); });
    }

    std::vector<std::pair<int, int>> progress;
};

TEST_F(KeyboardFlashTest, ThreeRecordsFillBlockZeroAndTheLastBlockCarriesTheIdentity) {
    const std::string text =
        hexLine(0x00) + hexLine(0x10) + ":02000004FFFFFC\n" + hexLine(0x20) + ":00000001FF\n";
    ASSERT_EQ(flash(text), DeviceBase::FlashResult_Succeeded);

    rapidjson::Document answer;
    ASSERT_TRUE(emulator.request(R"({"op":"emu.state","device":"lumo","image":true})", answer));
    const rapidjson::Value& update = answer["state"]["update"];
    EXPECT_EQ(update["starts"].GetUint(), 1u);
    EXPECT_EQ(update["blocks"].GetUint(), 956u);
    EXPECT_TRUE(update["complete"].GetBool());

    std::vector<uint8_t> expected(956 * 60, 0);
    for (int i = 0; i < 48; ++i)
        expected[i] = static_cast<uint8_t>(i);
    const size_t identity = 955 * 60 + 36;
    const uint16_t vendor = ZVR_KEYBOARD_VENDOR_ID;
    expected[identity] = static_cast<uint8_t>(vendor >> 8);
    expected[identity + 1] = static_cast<uint8_t>(vendor);
    expected[identity + 2] = 0x14;
    expected[identity + 3] = 0x11;
    EXPECT_EQ(update["image"].GetString(), hexOf(expected));
    EXPECT_EQ(update["identity"].GetString(),
              hexOf({expected.begin() + identity, expected.begin() + identity + 4}));

    ASSERT_EQ(progress.size(), 108u); // blocks 0, 9, ... 954, then the end
    EXPECT_EQ(progress.front(), std::make_pair(0, 955));
    EXPECT_EQ(progress[progress.size() - 2], std::make_pair(954, 955));
    EXPECT_EQ(progress.back(), std::make_pair(955, 955));
}

TEST_F(KeyboardFlashTest, OnlyRecordsOfSixteenBytesAreDataAndLowerCaseDigitsRead) {
    auto record = [](const char* head, int count) { return head + std::string(2 * count, 'E') + "FF\n"; };
    std::string lower = hexLine(0xA0);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string text = hexLine(0x00) + record(":11000000", 17) + record(":1F000000", 31) +
                             record(":0C000000", 12) + record(":20000000", 32) + ":04000005000000F1\n" +
                             lower + ":00000001FF\n";
    ASSERT_EQ(flash(text), DeviceBase::FlashResult_Succeeded);
    rapidjson::Document answer;
    ASSERT_TRUE(emulator.request(R"({"op":"emu.state","device":"lumo","image":true})", answer));
    std::vector<uint8_t> expected(34, 0);
    for (int i = 0; i < 16; ++i) {
        expected[i] = static_cast<uint8_t>(i);
        expected[16 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(std::string(answer["state"]["update"]["image"].GetString()).substr(0, 68), hexOf(expected));
}

TEST_F(KeyboardFlashTest, UnusableTextIsRefusedBeforeAnyReport) {
    std::string shortLine = hexLine(0);
    shortLine.erase(20); // the record claims 16 bytes but the line ends early
    std::string badPair = hexLine(0);
    badPair[15] = 'G';
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"non-hex pair", hexLine(0) + badPair},
        {"short record", hexLine(0) + shortLine + "\n"},
        {"short record at the very end", hexLine(0) + shortLine.substr(0, 12) + "\n"},
        // Text after the last line feed is not a line: nothing to flash.
        {"no line feed", hexLine(0).substr(0, 43)},
        {"no data records", ":00000001FF\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flash(c.text), DeviceBase::FlashResult_FileFailed) << c.what;
        EXPECT_TRUE(reportsSent().empty()) << c.what;
    }
    EXPECT_EQ(device->flash(nullptr, 10, nullptr), DeviceBase::FlashResult_FileFailed);
}

TEST_F(KeyboardFlashTest, ARecordCutShortByTheBufferIsNotReadPastIt) {
    // The buffer ends inside a record although the text behind it goes on:
    // the pairs beyond `size` must not be read.
    const std::string text = hexLine(0) + hexLine(0x10);
    const unsigned size = static_cast<unsigned>(hexLine(0).size() + 20);
    EXPECT_EQ(device->flash(reinterpret_cast<const unsigned char*>(text.data()), size, nullptr),
              DeviceBase::FlashResult_Succeeded);
    rapidjson::Document answer;
    ASSERT_TRUE(emulator.request(R"({"op":"emu.state","device":"lumo","image":true})", answer));
    // Only the first record: the cut one has no line feed within the buffer.
    EXPECT_EQ(std::string(answer["state"]["update"]["image"].GetString()).substr(0, 34),
              hexOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) + "00");
}

TEST_F(KeyboardFlashTest, AFailedBlockStopsTheUpdate) {
    ASSERT_TRUE(emulator.fault("lumo", "no-reply", "\"command\":52,\"count\":1"));
    EXPECT_EQ(flash(hexLine(0)), DeviceBase::FlashResult_Failed);
    std::vector<std::string> sent = reportsSent();
    ASSERT_EQ(sent.size(), 2u); // the start and the refused first block
    EXPECT_EQ(sent[0].substr(0, 4), "0732");
    EXPECT_EQ(sent[1].substr(0, 8), "07340000");
}

} // namespace
