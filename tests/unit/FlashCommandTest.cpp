/*
 * Runs the console's flash command against a scripted mouse and compares the printed text and the
 * commands sent. A test queues the device's replies in the order the command will ask for them,
 * writes an image to a private directory, calls run() and then looks at the recorded requests. A
 * full run asks for the flash state, writes blocks of up to 60 bytes, and compares the same blocks
 * afterwards. Replies are used up in sequence, so a change in how often the command asks for the
 * state shifts the later ones.
 */
#include "console/FlashCommand.h"

#include "Platform.h"
#include "devices/MouseDevice.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The reply length the command accepts. The same four bytes also come before the data in a block
// request, as the length check on the largest image shows.
constexpr int kH = 4;
constexpr uint8_t kFlashBlock = 0x12;
constexpr uint8_t kFlashState = 0x13;
constexpr uint8_t kCompareBlock = 0x14;
constexpr uint8_t kPrepareFlash = 0x15;

// Compared as a whole, so a changed word or line break in the command's help has to be changed
// here too.
const std::string kUsage =
    "zvr <device> flash <path-to-bin>\n"
    "  Flash the device with specified firmware file. The device must be in boot mode "
    "in order to flash.\n"
    "zvr <device> flash <path-to-zvr>\n"
    "  Flash the image for this device out of a .zvr firmware container.\n"
    "  The keyboard takes its .hex image or a container; zvr switches it to its boot "
    "loader and back.\n\n"
    "zvr <device> flash <path> [verifyonly] as <device>\n"
    "  The older mice on current firmware use the Tarvik's boot loader ID, so zvr cannot "
    "tell\n"
    "  them from a Tarvik in its boot loader and refuses to flash them there; name the "
    "mouse\n"
    "  again after 'as' when you know which one is in its boot loader.\n";
const std::string kInvalidType = "Invalid file type.\nA mouse takes a .bin image or a .zvr container.\n";
// Three progress calls of a 130-byte image: (0, 2), (1, 2), (2, 2).
const std::string kBars =
    "  0% [                    ] 50% [==========          ]100% [====================]\n";

// Flushes before ending the capture, so that text still in the stdio buffer counts as output of
// this body and not of a later one.
std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Firmware files in a private directory, removed with the fixture.
class FlashCommandTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        m_dir = std::filesystem::temp_directory_path() /
                ("zvr-flash-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        // The test clock is set through a static call and would outlast the fixture, so it is
        // cleared after each test, also where none was set.
        Platform::setTestClock(nullptr, nullptr);
    }

    // Writes the bytes 0, 1, 2 and so on, wrapping after 255. The path is widened char by char,
    // which is right only for an ASCII temporary directory.
    std::wstring file(const std::string& name, std::size_t size) {
        std::vector<unsigned char> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i);
        const std::string path = (m_dir / name).string();
        EXPECT_TRUE(Platform::writeFile(path, bytes.data(), static_cast<unsigned int>(size)));
        return std::wstring(path.begin(), path.end());
    }
    std::wstring missing(const std::string& name) const {
        const std::string path = (m_dir / name).string();
        return std::wstring(path.begin(), path.end());
    }

    // The words are held by value because args only points into them; they have to live until the
    // command returns. They are the arguments after "flash", not the command word itself.
    std::string run(std::vector<std::wstring> words) {
        std::vector<const wchar_t*> args;
        for (const std::wstring& word : words)
            args.push_back(word.c_str());
        return captured([&] { m_command.run(&m_rig.device, static_cast<int>(args.size()), args.data()); });
    }

    // The command number is the second byte of a request. The list covers the whole test, so it
    // adds up over several calls of run().
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> sent;
        for (const auto& request : m_rig.connection->requests())
            sent.push_back(request.bytes[1]);
        return sent;
    }

    // Queues the replies for a complete, successful write. Each block takes two, one for the block
    // and one state that says flashing goes on; the closing request takes two more. Three blocks
    // need 3 + 6 + 2 = 11 replies. The comparison afterwards needs its own replies from
    // queueCompare().
    void queueWrite(int blocks) {
        auto& conn = *m_rig.connection;
        // The console's look first (has the boot loader taken an image yet?), then the flash's two.
        conn.queue(kH, FlashState_Ready);
        conn.queue(kH, FlashState_Ready);
        conn.queue(kH, FlashState_Ready);
        for (int i = 0; i < blocks; ++i) {
            conn.queue(kH);
            conn.queue(kH, FlashState_Flashing);
        }
        conn.queue(kH);
        conn.queue(kH, FlashState_Succeeded);
    }
    // One reply for each block compared: 0 says the block matches, and the 1 used below makes the
    // verification fail.
    void queueCompare(const std::vector<uint8_t>& results) {
        for (uint8_t r1 : results)
            m_rig.connection->queue(kH, r1);
    }

    std::filesystem::path m_dir;
    FlashCommand m_command;
    ScriptedDevice<TarvikMouse> m_rig;
};

TEST_F(FlashCommandTest, StateAndPrepare) {
    // Without arguments the command still asks for the state, and prints it ahead of the help.
    m_rig.connection->queue(kH, FlashState_Ready);
    EXPECT_EQ(run({}), "Ready to flash device.\n\n" + kUsage + "No firmware file given.\n");
    m_rig.connection->queue(kH, FlashState_Failed);
    EXPECT_EQ(run({L"inshallah"}), "Failed to flash device.\n");
    // A refused reply reads as not ready.
    m_rig.connection->queue(kH + 1, FlashState_Ready);
    EXPECT_EQ(run({L"inshallah"}), "Not ready to flash device.\n");
    // The run without arguments only asked for the state; both runs with the special word sent the
    // prepare command and no state request.
    EXPECT_EQ(commands(), (std::vector<uint8_t>{kFlashState, kPrepareFlash, kPrepareFlash}));
}

// None of these reach the device.
TEST_F(FlashCommandTest, RejectsArgumentsAndFileNames) {
    // A real, readable image, so that the first two cases fail because of the extra words and not
    // because of the file.
    const std::wstring good = file("fw.bin", 10);
    struct Case {
        const char* name;
        std::vector<std::wstring> words;
        std::string output;
    };
    const Case cases[] = {
        {"second word not verifyonly", {good, L"foo"}, kUsage},
        {"three words", {good, L"verifyonly", L"now"}, kUsage},
        {"inshallah with more", {L"inshallah", L"verifyonly"}, kInvalidType},
        {"no dot", {L"firmware"}, kInvalidType},
        {"other extension", {L"fw.HEX"}, kInvalidType},
        {"dot only in a directory", {L"dir.bin/firmware"}, kInvalidType},
        {"bin without its dot", {L"fwbin"}, kInvalidType},
    };
    // No replies are queued here. The words have to be turned down before the first request, which
    // the check after the loop confirms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.words), c.output);
    }
    EXPECT_TRUE(m_rig.connection->requests().empty());
}

TEST_F(FlashCommandTest, ReadErrorsPrintTheSystemCodeOrTheBound) {
    const std::string prefix = "Unable to read firmware file (Code ";
    // 2 is ENOENT, the system's code for a file that does not exist.
    EXPECT_EQ(run({missing("absent.bin")}), prefix + "2).\n");
    // The size bound, not whatever error number an earlier call left.
    EXPECT_EQ(run({file("big.bin", 65536)}),
              "Unable to read firmware file: it holds 65536 bytes, a raw image at most 65535.\n");
    EXPECT_TRUE(m_rig.connection->requests().empty());
}

uint64_t g_now = 0;
uint64_t steppingClock() {
    // Two successive readings are 3000 apart, which the command prints as 3s. Only the difference
    // counts, so the running total is not reset; one more reading between start and end would
    // change the printed time.
    g_now += 3000;
    return g_now;
}

TEST_F(FlashCommandTest, FlashesThenVerifies) {
    Platform::setTestClock(steppingClock, nullptr);
    // 130 bytes split into 60 + 60 + 10, so three blocks are written and three compared.
    queueWrite(3);
    queueCompare({0, 0, 0});
    // The extension is matched in any case.
    EXPECT_EQ(run({file("FW.BIN", 130)}), "Flash:\n" + kBars + "Succeeded to flash device in 3s.\nVerify:\n" +
                                              kBars + "Succeeded to verify flashed firmware\n");
    const auto sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kFlashBlock), 4); // three blocks and the end
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kCompareBlock), 3);
}

TEST_F(FlashCommandTest, LargestImageIsFlashedWhole) {
    const unsigned int size = 65535;
    // Rounds up: (65535 + 59) / 60 = 1093 blocks, of which 1092 are full and the last holds 15
    // bytes.
    const int blocks = (size + 59) / 60;
    queueWrite(blocks);
    std::vector<uint8_t> compares(blocks, 0);
    queueCompare(compares);
    const std::string out = run({file("fw.bin", size)});
    EXPECT_NE(out.find("Succeeded to verify flashed firmware\n"), std::string::npos) << out.substr(0, 200);
    const auto& requests = m_rig.connection->requests();
    // The last request is the comparison of the short last block: 4 + 15 = 19 bytes. A size cut
    // off or wrapped on the way would end with another length.
    const auto& tail = requests[requests.size() - 1];
    EXPECT_EQ(tail.bytes[1], kCompareBlock);
    EXPECT_EQ(tail.length, 4 + static_cast<int>(size % 60));
}

TEST_F(FlashCommandTest, VerifyOnlyAndItsFailure) {
    const std::wstring image = file("fw.bin", 130);
    // Only compare replies are queued, because verifying alone asks for no flash state.
    queueCompare({0, 0, 0});
    EXPECT_EQ(run({image, L"verifyonly"}), "Verify:\n" + kBars + "Succeeded to verify flashed firmware\n");
    // The second block differs. Its 50% step is already printed by then, and no third reply is
    // queued because the comparison stops there.
    queueCompare({0, 1});
    EXPECT_EQ(
        run({image, L"verifyonly"}),
        "Verify:\n  0% [                    ] 50% [==========          ]Failed to verify flashed firmware\n");
    for (uint8_t command : commands())
        EXPECT_EQ(command, kCompareBlock);
}

TEST_F(FlashCommandTest, FailedFlashIsNotVerified) {
    // The first reply answers the console's look, which lets a device that is not ready pass; the
    // second answers the flash itself, which then gives up.
    m_rig.connection->queue(kH, FlashState_NotReady);
    m_rig.connection->queue(kH, FlashState_NotReady);
    EXPECT_EQ(run({file("fw.bin", 130)}), "Flash:\nFailed to flash device: Not ready.\n");
    // Two state requests and nothing else: no block was written, and no comparison followed.
    EXPECT_EQ(commands(), (std::vector<uint8_t>{kFlashState, kFlashState}));
}

TEST_F(FlashCommandTest, AnImageTakenSinceTheBootLoaderStartedIsSaid) {
    for (const ZvFlashState state : {FlashState_Succeeded, FlashState_Failed}) {
        // One reply is enough, since either of these states ends the run at the console's first
        // look.
        m_rig.connection->queue(kH, state);
        const std::string out = run({file("fw.bin", 130)});
        // Compares the text up to the first bracket only, which leaves the wording of the
        // explanation open.
        EXPECT_EQ(out.substr(0, out.find('(')),
                  "Flash:\nFailed to flash device.\nThe boot loader has taken an image since it started ");
    }
    EXPECT_EQ(commands(), (std::vector<uint8_t>{kFlashState, kFlashState}));
}

// Anything but a current-generation mouse protocol.
class OtherDevice : public DeviceBase {
public:
    // Reports a model that is not a mouse. The device calls below answer "unsupported", so the
    // command has to decide from the device it is given.
    ZelvarDeviceModel model() const override { return DeviceModel_Lumo; }
    const char* modelName() const override { return "Other"; }
    const wchar_t* commandName() const override { return L"other"; }
    const wchar_t* productType() const override { return L"keyboard"; }
    int targetId() const override { return DeviceModel_Lumo; }
    ZvStatus poke(int, ZelvarDeviceConnection::TransferType) override { return unsupported("poke"); }
    ZvStatus getDeviceVersion(DeviceVersion&) override { return unsupported("read the device version"); }
    ZvStatus getFirmwareVersion(FirmwareVersion&) override {
        return unsupported("read the firmware version");
    }
    DeviceState evaluateState() override { return DeviceState_NoConnection; }
};

TEST_F(FlashCommandTest, OnlyMiceAreFlashed) {
    OtherDevice other;
    // The image is valid, which leaves the kind of device as the reason for the refusal.
    const std::wstring image = file("fw.bin", 10);
    const wchar_t* args[] = {image.c_str()};
    EXPECT_EQ(captured([&] { m_command.run(&other, 1, args); }), "Device not supported.\n");
}

} // namespace
