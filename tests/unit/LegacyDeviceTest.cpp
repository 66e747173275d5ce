// The older mice against the emulated ones, through the real LegacyConnection
// with its inner USB pipe and the emulator backend, in each of their forms.
#include "devices/LegacyDevice.h"

#include "Platform.h"
#include "UsbPipeConnection.h"
#include "backend/EmulatorBackend.h"
#include "support/EmulatorProcess.h"
#include "transport/LegacyConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every wait asked of Platform lands here instead of being slept, so tests can compare the exact
// pauses of an exchange. SetUp and attach() empty it; a test that measures one call clears it just
// before.
std::vector<unsigned long> g_sleeps;
void recordSleep(unsigned long millis) {
    g_sleeps.push_back(millis);
}

constexpr unsigned short kVendorId = ZVR_VENDOR_ID;
constexpr unsigned short kCurrentBootProductId = 0x1320;

// One emulated mouse: the word the emulator knows it by, the model LegacyDevice is built for, and
// the product IDs under which its old firmware and old boot loader show up.
struct Identity {
    const char* word;
    LegacyDevice::LegacyModel model;
    unsigned short normalProductId;
    unsigned short bootProductId;
};

constexpr Identity kOldTarvik{"old_tarvik", LegacyDevice::LegacyModel_Tarvik, 0x1316, 0x1315};
constexpr Identity kOlrenClassic{"olren_classic", LegacyDevice::LegacyModel_OlrenClassic, 0x130C, 0x130B};

// Two hex digits make one byte, so the buffer starts at half the text's length and is then cut to
// the length fromHex reports.
std::vector<unsigned char> bytesOfHex(const std::string& hex) {
    std::vector<unsigned char> out(hex.size() / 2);
    size_t length = 0;
    EmulatorBackend::fromHex(hex.data(), hex.size(), out.data(), out.size(), length);
    out.resize(length);
    return out;
}

class LegacyDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emulator.start());
        backend = std::make_unique<EmulatorBackend>(emulator.socketPath());
        previous = DeviceBackend::setInstance(backend.get());
        g_sleeps.clear();
        Platform::setTestClock(nullptr, recordSleep);
    }

    void TearDown() override {
        // The device goes first, and with it the connection it adopted, while the backend that
        // connection was opened on is still installed and the emulator still runs.
        device.reset();
        Platform::setTestClock(nullptr, nullptr);
        DeviceBackend::setInstance(previous);
        emulator.stop();
    }

    // Attaches the model in `mode` with the given state and opens it as zvr would.
    void attach(const Identity& id, const std::string& mode, const std::string& stateJson = "") {
        // Kept for state() and reportsSent(), which ask the emulator about whichever mouse was
        // attached last.
        identity = id;
        ASSERT_TRUE(emulator.attach(id.word, mode));
        if (!stateJson.empty()) {
            ASSERT_TRUE(emulator.set(id.word, stateJson));
            // The state may change the form the mouse shows, such as current firmware in place of
            // the old, so it is enumerated again before the connection looks for it.
            ASSERT_TRUE(emulator.send(R"({"op":"emu.reenumerate","device":")" + std::string(id.word) + "\"}")
                            .find("\"ok\":true") != std::string::npos);
        }
        // The legacy connection looks for the two old HID product IDs and holds a USB pipe for the
        // current firmware and boot loader, so one object can follow the mouse through all its
        // forms.
        connection =
            new LegacyConnection(new UsbPipeConnection(kVendorId, id.normalProductId, kCurrentBootProductId),
                                 kVendorId, id.normalProductId, id.bootProductId);
        device = std::make_unique<LegacyDevice>(id.model);
        device->adoptConnection(connection);
        ASSERT_TRUE(connection->open());
        // Drops the pauses of opening, so that a test sees only those of its own calls.
        g_sleeps.clear();
    }

    rapidjson::Document state(bool image = false) {
        rapidjson::Document s;
        if (image) {
            rapidjson::Document answer;
            EXPECT_TRUE(emulator.request(R"({"op":"emu.state","device":")" + std::string(identity.word) +
                                             R"(","image":true})",
                                         answer));
            // Copied with the allocator of s: the values in answer live in its own allocator and
            // would be gone at the end of this block.
            s.CopyFrom(answer["state"], s.GetAllocator());
        } else {
            EXPECT_TRUE(emulator.state(identity.word, s));
        }
        return s;
    }

    // Feature reports the mouse took since the log was last cleared.
    std::vector<std::string> reportsSent() {
        rapidjson::Document log;
        // The last argument clears the log as it is read, so each call returns only what came
        // since the one before. Tests also call this just to empty the log.
        EXPECT_TRUE(emulator.log(identity.word, log, true));
        // Each entry is cut to four hex digits, the first two bytes of the report: "5002" is
        // report 0x50 with 0x02 as its second byte.
        std::vector<std::string> sent;
        for (const auto& entry : log.GetArray())
            if (std::string(entry["op"].GetString()) == "hid.setFeature")
                sent.push_back(std::string(entry["data"].GetString()).substr(0, 4));
        return sent;
    }

    // Members are destroyed in reverse order, so the device would go before the backend and the
    // emulator even without TearDown.
    EmulatorProcess emulator;
    std::unique_ptr<EmulatorBackend> backend;
    DeviceBackend* previous = nullptr;
    Identity identity = kOldTarvik;
    // Not owned here: the device adopts it in attach(), so it must not be used once the device is
    // reset or replaced.
    LegacyConnection* connection = nullptr;
    std::unique_ptr<LegacyDevice> device;
};

// ---------------------------------------------------------------------------
// Exchanges

TEST_F(LegacyDeviceTest, BusyAnswersArePolledUpToTwentyTimes) {
    // The two sides of the limit: after 19 busy answers the twentieth read still gets the real
    // one, while 20 busy answers use up all the reads.
    struct Case {
        int busy;
        bool ok;
    } cases[] = {{0, true}, {19, true}, {20, false}};
    attach(kOldTarvik, "normal", R"({"legacyVersion":{"major":1,"minor":23}})");
    for (const Case& c : cases) {
        if (c.busy > 0) {
            ASSERT_TRUE(emulator.fault("old_tarvik", "busy-reply", "\"count\":" + std::to_string(c.busy)));
        }
        g_sleeps.clear();
        DeviceBase::FirmwareVersion version;
        EXPECT_EQ(static_cast<bool>(device->getFirmwareVersion(version)), c.ok) << c.busy;
        // Normal firmware: 10 ms after the request, 50 ms after each busy answer,
        // 10 ms after the answer that ends the exchange.
        std::vector<unsigned long> expected{10};
        // With 19 busy answers the list is 10, nineteen times 50, then 10. With 20 it ends after
        // the twentieth 50, because no answer came that would close the exchange.
        expected.insert(expected.end(), c.busy, 50);
        if (c.ok) {
            expected.push_back(10);
            EXPECT_EQ(version.major, 1);
            EXPECT_EQ(version.minor, 23);
        }
        EXPECT_EQ(g_sleeps, expected) << c.busy;
    }
}

TEST_F(LegacyDeviceTest, BootLoaderPausesAreSeventyMilliseconds) {
    attach(kOldTarvik, "boot");
    // The first poke also has to find the boot-loader type, which costs exchanges of its own. With
    // the type known, the second one is a single exchange that can be measured.
    ASSERT_TRUE(device->poke(0, ZelvarDeviceConnection::TransferType_Normal));
    g_sleeps.clear();
    ASSERT_TRUE(emulator.fault("old_tarvik", "busy-reply", "\"count\":2"));
    ASSERT_TRUE(device->poke(0, ZelvarDeviceConnection::TransferType_Normal));
    // 70 after the request, 350 for each of the two busy answers and 70 after the final one: seven
    // times the pauses of the normal firmware, in the same pattern.
    EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{70, 350, 350, 70}));
}

TEST_F(LegacyDeviceTest, AShortOrRefusedReportFailsTheExchange) {
    attach(kOldTarvik, "normal");
    DeviceBase::FirmwareVersion version;
    for (const char* kind : {"wrong-length", "no-reply"}) {
        // A fault spoils one exchange only. The second call succeeds without anything being reset,
        // which shows that a failed exchange leaves the connection usable.
        ASSERT_TRUE(emulator.fault("old_tarvik", kind));
        EXPECT_FALSE(device->getFirmwareVersion(version)) << kind;
        EXPECT_TRUE(device->getFirmwareVersion(version)) << kind;
    }
}

TEST_F(LegacyDeviceTest, RunCommandNeedsALegacyConnection) {
    // attach() is not used here, since it would wrap the pipe in a LegacyConnection. The device
    // gets the bare pipe, and each call has to notice that and fail.
    device = std::make_unique<LegacyDevice>(LegacyDevice::LegacyModel_Tarvik);
    device->adoptConnection(new UsbPipeConnection(kVendorId, 0x1316, kCurrentBootProductId));
    unsigned char report[LegacyDevice::kReportBufferSize] = {0x60, 0x02};
    EXPECT_FALSE(device->runCommand(report));
    EXPECT_FALSE(device->checkBootLoaderType());
    EXPECT_FALSE(device->isWinUsbConnection());
    // Failed and not FileFailed: the buffer is not null, it is the connection that cannot carry an
    // update.
    EXPECT_EQ(device->flash(report, sizeof report, nullptr), DeviceBase::FlashResult_Failed);
}

// ---------------------------------------------------------------------------
// Boot-loader type

TEST_F(LegacyDeviceTest, BootLoaderTypeDecidesWhatIsSupported) {
    // Only the Olren Classic with type 2 is unsupported, and the mode makes no difference to that.
    // The Tarvik is supported with either type, so the type alone does not decide.
    struct Case {
        const Identity* id;
        const char* mode;
        int type;
        bool supported;
    } cases[] = {
        {&kOlrenClassic, "boot", 2, false},   {&kOlrenClassic, "boot", 1, true},
        {&kOlrenClassic, "normal", 2, false}, {&kOlrenClassic, "normal", 1, true},
        {&kOldTarvik, "boot", 2, true},       {&kOldTarvik, "normal", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id->word) + " " + c.mode + " type " + std::to_string(c.type));
        attach(*c.id, c.mode, "{\"bootloaderType\":" + std::to_string(c.type) + "}");
        // Zero means not asked yet. attach() builds a new device for each case, so no type carries
        // over from the case before.
        EXPECT_EQ(device->bootLoaderType(), 0);
        ASSERT_TRUE(device->checkBootLoaderType());
        EXPECT_EQ(device->bootLoaderType(), c.type);
        EXPECT_EQ(device->supported(), c.supported);
        device.reset();
        ASSERT_TRUE(emulator.detach(c.id->word));
    }
}

TEST_F(LegacyDeviceTest, ANewOpenForgetsTheTypeAndThePokeFindsItAgain) {
    attach(kOlrenClassic, "boot", R"({"bootloaderType":2})");
    // In the boot loader a poke has to know which reports to send, so it finds the type first;
    // supported() then answers without a call to checkBootLoaderType().
    ASSERT_TRUE(device->poke(0, ZelvarDeviceConnection::TransferType_Normal));
    EXPECT_FALSE(device->supported());
    // Type 2 answers only on its own reports: 0x50 is refused before 0x80.
    EXPECT_EQ(reportsSent(), (std::vector<std::string>{"5002", "8002", "8002"}));

    // The type changes behind an open connection. The device goes on sending the reports of type
    // 2, which the mouse no longer answers, so the next poke fails.
    ASSERT_TRUE(emulator.set("olren_classic", R"({"bootloaderType":1})"));
    // The remembered type is kept until the next open.
    EXPECT_FALSE(device->poke(0, ZelvarDeviceConnection::TransferType_Normal));
    // The same device object stays in use; it is the reopened connection that makes it ask for the
    // type again.
    connection->close();
    ASSERT_TRUE(connection->open());
    ASSERT_TRUE(device->poke(0, ZelvarDeviceConnection::TransferType_Normal));
    EXPECT_EQ(device->bootLoaderType(), 1);
    EXPECT_TRUE(device->supported());
}

// ---------------------------------------------------------------------------
// Versions, modes and states

TEST_F(LegacyDeviceTest, VersionsInEachForm) {
    // app is 1 for the boot loader, 2 for normal and 3 for test firmware; win says whether the
    // mouse is reached over WinUSB. The old boot loader is expected to report 0.0 although the
    // state sets 1.23, because that version belongs to the firmware. The rows with the old
    // firmware stand first: what is installed survives a detach, and no row puts the old firmware
    // back.
    struct Case {
        const char* mode;
        const char* stateJson;
        int major;
        int minor;
        int app;
        DeviceBase::DeviceState deviceState;
        bool win;
    } cases[] = {
        {"normal", R"({"legacyVersion":{"major":1,"minor":23}})", 1, 23, 2,
         DeviceBase::DeviceState_NormalMode, false},
        {"boot", R"({"legacyVersion":{"major":1,"minor":23}})", 0, 0, 1, DeviceBase::DeviceState_BootMode,
         false},
        {"normal", R"({"firmware":"current","firmwareVersion":{"major":2,"minor":7}})", 2, 7, 2,
         DeviceBase::DeviceState_NormalMode, true},
        // Test firmware of the current generation is no mode this class knows.
        {"test", R"({"firmware":"current","testFirmwareVersion":{"major":2,"minor":8}})", 2, 8, 3,
         DeviceBase::DeviceState_UnknownMode, true},
        {"boot", R"({"bootloader":"usb","bootloaderVersion":{"major":1,"minor":0}})", 1, 0, 1,
         DeviceBase::DeviceState_BootMode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.stateJson);
        if (std::string(c.mode) == "test") {
            // The old firmware has no test variant: install the current one first.
            ASSERT_TRUE(emulator.attach("old_tarvik", "normal"));
            ASSERT_TRUE(emulator.set("old_tarvik", c.stateJson));
            ASSERT_TRUE(emulator.setMode("old_tarvik", "test"));
            // The emulator keeps the installed firmware over the detach, so attach() below needs
            // no state and finds the mouse already in test mode.
            ASSERT_TRUE(emulator.detach("old_tarvik"));
            attach(kOldTarvik, "test");
        } else {
            attach(kOldTarvik, c.mode, c.stateJson);
        }
        EXPECT_EQ(device->isWinUsbConnection(), c.win);
        DeviceBase::FirmwareVersion version;
        // Filled with values no case expects, so that a call which succeeds without writing the
        // fields is caught. This matters most for the 0.0 of the old boot loader and for the empty
        // revision.
        version.major = 9;
        version.revision[0] = 'x';
        ASSERT_TRUE(device->getFirmwareVersion(version));
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        if (!c.win) {
            EXPECT_STREQ(version.revision, "");
        }
        int app = 0;
        ASSERT_TRUE(device->readCurrentApp(app));
        EXPECT_EQ(app, c.app);
        EXPECT_EQ(device->evaluateState(), c.deviceState);

        // The identity names the form the mouse shows: the old firmware or
        // boot loader by its product ID, the current firmware as it reports itself.
        DeviceBase::DeviceVersion identity;
        ASSERT_TRUE(device->getDeviceVersion(identity));
        EXPECT_EQ(identity.vendorId, kVendorId);
        if (!c.win) {
            EXPECT_EQ(identity.productId, c.app == 1 ? kOldTarvik.bootProductId : kOldTarvik.normalProductId);
            // The OR of the three words is zero only if each of them is: the old forms have no
            // unique ID to give.
            EXPECT_EQ(identity.uniqueId[0] | identity.uniqueId[1] | identity.uniqueId[2], 0u);
        }
        device.reset();
        ASSERT_TRUE(emulator.detach("old_tarvik"));
    }
}

TEST_F(LegacyDeviceTest, SwitchesBetweenTheHidFormsReopenUnderTheOtherProductId) {
    attach(kOldTarvik, "normal");
    ASSERT_TRUE(device->switchCurrentApp(Application_Boot, 10));
    EXPECT_EQ(connection->getConnectionMode(), LegacyConnection::ConnectionMode_BootLoader);
    EXPECT_EQ(state()["pid"].GetUint(), 0x1315u);
    // The last wait of a switch is two seconds for the mouse to come back under its other product
    // ID. It is only recorded, so the test does not take that long.
    EXPECT_EQ(g_sleeps.back(), 2000u);
    int app = 0;
    ASSERT_TRUE(device->readCurrentApp(app));
    EXPECT_EQ(app, Application_Boot);

    // Already there: only the status is asked.
    reportsSent();
    // The log was emptied just above, so the loop sees the reports of this call alone. A command
    // that restarts the mouse would show up as something other than 5002.
    ASSERT_TRUE(device->switchCurrentApp(Application_Boot, 10));
    for (const std::string& report : reportsSent())
        EXPECT_EQ(report, "5002");

    // There is no test firmware to switch to. The refusal has to leave the connection working,
    // since the next switch starts from the same boot loader.
    EXPECT_FALSE(device->switchCurrentApp(Application_Test, 10));
    ASSERT_TRUE(device->switchCurrentApp(Application_Normal, 10));
    EXPECT_EQ(connection->getConnectionMode(), LegacyConnection::ConnectionMode_Normal);
    EXPECT_STREQ(state()["mode"].GetString(), "normal");
}

TEST_F(LegacyDeviceTest, CurrentFirmwareLeavesTheBootLoaderOnTheVendorInterfaceAndComesBack) {
    // The firmware installed is the current one, but the mouse starts in the old HID boot loader,
    // so the switch has to find it again on another interface and not just under another product
    // ID.
    attach(kOlrenClassic, "boot", R"({"firmware":"current"})");
    ASSERT_TRUE(device->switchCurrentApp(Application_Normal, 10));
    EXPECT_TRUE(device->isWinUsbConnection());
    EXPECT_STREQ(state()["bus"].GetString(), "usb");
    int app = 0;
    ASSERT_TRUE(device->readCurrentApp(app));
    EXPECT_EQ(app, Application_Normal);
    EXPECT_TRUE(device->poke(70, ZelvarDeviceConnection::TransferType_Normal));

    // The current firmware restarts into the HID boot loader: either form is found.
    ASSERT_TRUE(device->switchCurrentApp(Application_Boot, 10));
    EXPECT_FALSE(device->isWinUsbConnection());
    EXPECT_EQ(connection->getConnectionMode(), LegacyConnection::ConnectionMode_BootLoader);
    ASSERT_TRUE(device->readCurrentApp(app));
    EXPECT_EQ(app, Application_Boot);
}

// ---------------------------------------------------------------------------
// Firmware update

struct FlashCase {
    // runs is the number of 1024-byte blocks sent, the last one padded. total is what the progress
    // callback is given: 20 plus the whole blocks in the image. For 94212 bytes that is 93 runs
    // and 20 + 92 = 112; for 0x1B000 bytes, 108 runs and 128.
    const char* name;
    std::vector<unsigned char> file;
    unsigned int imageOffset; // where the image starts in the file
    unsigned int imageSize;
    int type;
    int runs;
    int total;
};

// Without the XOR the bytes would repeat every 256, since 256 * 7 is a multiple of 256, and blocks
// in the wrong order would look right. With seed 3, byte 0 is 3 and byte 256 is 2.
std::vector<unsigned char> patterned(unsigned int size, unsigned int seed) {
    std::vector<unsigned char> bytes(size);
    for (unsigned int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) ^ (i >> 8));
    return bytes;
}

// Writes the header length in two bytes and the payload length in three, low byte first; fileSize
// must be at least 5. A length of 4984 becomes 78 13 00. The header counts only if both lengths
// add up to the file size: 16 + 4984 = 5000 does, 16 + 4000 does not, and then the whole file is
// the image.
std::vector<unsigned char> withHeader(unsigned int headerLength, unsigned int payloadLength,
                                      unsigned int fileSize) {
    std::vector<unsigned char> file = patterned(fileSize, 3);
    file[0] = static_cast<unsigned char>(headerLength);
    file[1] = static_cast<unsigned char>(headerLength >> 8);
    file[2] = static_cast<unsigned char>(payloadLength);
    file[3] = static_cast<unsigned char>(payloadLength >> 8);
    file[4] = static_cast<unsigned char>(payloadLength >> 16);
    return file;
}

TEST_F(LegacyDeviceTest, FlashSendsThePaddedImageAndTheBootLoaderChecksIt) {
    const FlashCase cases[] = {
        {"5000-byte file with its header", withHeader(16, 4984, 5000), 16, 4984, 1, 93, 112},
        {"lengths that do not add up: no header", withHeader(16, 4000, 5000), 0, 5000, 2, 93, 112},
        // The marker overwrites the image's own bytes where it reaches that far.
        {"image past the marker", patterned(100000, 5), 0, 100000, 1, 98, 117},
        {"image beyond the flash", patterned(120000, 9), 0, 0x1B000, 2, 108, 128},
    };
    for (const FlashCase& c : cases) {
        SCOPED_TRACE(c.name);
        attach(kOldTarvik, "boot", "{\"bootloaderType\":" + std::to_string(c.type) + "}");
        std::vector<std::pair<int, int>> progress;
        ASSERT_EQ(device->flash(c.file.data(), static_cast<unsigned int>(c.file.size()),
                                [&](int done, int total) { progress.emplace_back(done, total); }),
                  DeviceBase::FlashResult_Succeeded);
        ASSERT_EQ(progress.size(), static_cast<size_t>(c.runs));
        // Progress starts at 21 because the steps before the first block count as 20; each block
        // then adds one.
        EXPECT_EQ(progress.front(), std::make_pair(21, c.total));
        EXPECT_EQ(progress.back(), std::make_pair(20 + c.runs, c.total));

        // What the device should hold: the image, 0xFF up to the marker, the marker.
        const unsigned int length = std::max(c.imageSize, 94212u);
        // 94212 is the end of the four marker bytes at 94208, so a shorter image is still sent at
        // that length. The 4984-byte image is followed by 89224 bytes of 0xFF.
        std::vector<unsigned char> expected(length, 0xFF);
        std::copy_n(c.file.begin() + c.imageOffset, c.imageSize, expected.begin());
        const unsigned char marker[] = {0x78, 0x56, 0x34, 0x12};
        // Copied after the image on purpose: in the 100000-byte case these four bytes replace the
        // image's own, and the checksum below has to include them.
        std::copy_n(marker, 4, expected.begin() + 94208);
        const uint32_t sum = std::accumulate(expected.begin(), expected.end(), 0u);

        rapidjson::Document s = state(true);
        const auto& update = s["update"];
        EXPECT_EQ(update["blocks"].GetUint(), static_cast<unsigned>(c.runs));
        // Only 24 bits of the sum are announced. The mask matters even for the short image, whose
        // 0xFF filling alone adds up to 22752120, more than 0xFFFFFF.
        EXPECT_EQ(update["announcedChecksum"].GetUint(), sum & 0xFFFFFF);
        EXPECT_TRUE(update["checksumOk"].GetBool());
        EXPECT_TRUE(update["markerOk"].GetBool());
        EXPECT_EQ(update["blockSumFails"].GetUint(), 0u);
        EXPECT_TRUE(update["verified"].GetBool());
        std::vector<unsigned char> received = bytesOfHex(update["data"].GetString());
        // The device holds whole blocks: 93 of them are 95232 bytes, 1020 more than the 94212
        // expected. So only the front is compared here, and the rest is checked for zeros below.
        ASSERT_GE(received.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), received.begin()));
        // The last short run arrives padded with zeros.
        EXPECT_TRUE(
            std::all_of(received.begin() + length, received.end(), [](unsigned char b) { return b == 0; }));

        // The boot loader starts the checked image.
        ASSERT_TRUE(device->switchCurrentApp(Application_Normal, 10));
        EXPECT_EQ(state()["legacyFlash"]["flashCount"].GetUint(), 1u);
        // State outlives a detach, so the mouse is attached once more as a fresh one and detached
        // again. Otherwise the flash count of this case would add to that of the next, which
        // expects 1.
        device.reset();
        ASSERT_TRUE(emulator.detach("old_tarvik"));
        ASSERT_TRUE(emulator.send(R"({"op":"emu.attach","model":"old_tarvik","fresh":true})").find("true") !=
                    std::string::npos);
        ASSERT_TRUE(emulator.detach("old_tarvik"));
    }
}

TEST_F(LegacyDeviceTest, FlashSendsTheReportsOfTheDetectedType) {
    attach(kOlrenClassic, "boot", R"({"bootloaderType":2})");
    std::vector<unsigned char> image = patterned(2048, 1);
    ASSERT_EQ(device->flash(image.data(), static_cast<unsigned int>(image.size()), nullptr),
              DeviceBase::FlashResult_Succeeded);
    std::vector<std::string> sent = reportsSent();
    ASSERT_GE(sent.size(), 3u);
    // Counted from the end because the detection before it sends reports too: the 2048-byte image
    // is filled up to 94212 bytes, so 93 data reports follow the one that begins the update, which
    // puts it 94 from the end.
    EXPECT_EQ(sent[sent.size() - 94], "8003"); // the begin, after the detection
    EXPECT_EQ(sent.back(), "8106");
}

TEST_F(LegacyDeviceTest, FlashWithoutUsableDataOrWithAFailedStepFails) {
    attach(kOldTarvik, "boot");
    EXPECT_EQ(device->flash(nullptr, 10, nullptr), DeviceBase::FlashResult_FileFailed);
    // A header that accounts for the whole file and announces no payload.
    std::vector<unsigned char> headerOnly = withHeader(8, 0, 8);
    EXPECT_EQ(device->flash(headerOnly.data(), 8, nullptr), DeviceBase::FlashResult_FileFailed);

    std::vector<unsigned char> image = patterned(4096, 2);
    // The command is the second byte of a report: 3 begins the update, as in 8003, and 6 carries
    // data, as in 8106. The first fault stops the flash before any data, the second at the first
    // block.
    ASSERT_TRUE(emulator.fault("old_tarvik", "no-reply", "\"command\":3"));
    EXPECT_EQ(device->flash(image.data(), 4096, nullptr), DeviceBase::FlashResult_Failed);

    int calls = 0;
    ASSERT_TRUE(emulator.fault("old_tarvik", "wrong-length", "\"command\":6"));
    EXPECT_EQ(device->flash(image.data(), 4096, [&](int, int) { ++calls; }), DeviceBase::FlashResult_Failed);
    // Progress is reported only after a block has been acknowledged, so a failure at the first one
    // makes no call.
    EXPECT_EQ(calls, 0);
    // A failed update leaves the device in its boot loader, which refuses to
    // start an image that did not check out.
    EXPECT_TRUE(device->switchCurrentApp(Application_Normal, 10));
    // The switch returned true although the mouse stayed where it was, so only the emulator's own
    // state shows whether the image was started.
    EXPECT_STREQ(state()["mode"].GetString(), "boot");
}

TEST_F(LegacyDeviceTest, AnAcknowledgementForAnotherBlockSumOrReportFailsTheFlash) {
    // Each fault falsifies one field of the acknowledgement. All three must end the same way, so
    // an answer that arrives is not enough: its counter, sum and report ID have to match the block
    // sent.
    for (const char* fault : {"ack-counter", "ack-checksum", "ack-report-id"}) {
        SCOPED_TRACE(fault);
        attach(kOldTarvik, "boot");
        ASSERT_TRUE(emulator.fault("old_tarvik", fault));
        std::vector<unsigned char> image = patterned(4096, 3);
        int calls = 0;
        // The result is stored and not checked until the capture has ended, so nothing can leave
        // the loop with stdout still captured.
        testing::internal::CaptureStdout();
        const DeviceBase::FlashResult result = device->flash(image.data(), 4096, [&](int, int) { ++calls; });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // the caller says it
        EXPECT_EQ(device->flashError().reason(), "ACK failed for firmware data.");
        EXPECT_TRUE(device->flashError().ownLine());
        EXPECT_EQ(result, DeviceBase::FlashResult_Failed);
        // Zero calls show that the flash stopped at the first block and did not go on after the
        // bad acknowledgement.
        EXPECT_EQ(calls, 0);
        // Nothing unchecked runs.
        EXPECT_TRUE(device->switchCurrentApp(Application_Normal, 10));
        EXPECT_STREQ(state()["mode"].GetString(), "boot");
        device.reset();
        ASSERT_TRUE(emulator.detach("old_tarvik"));
    }
}

} // namespace
