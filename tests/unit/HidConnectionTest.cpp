/*
 * Checks three connection classes against a fake backend that takes the place of the USB and HID
 * libraries. A test puts devices and canned replies into the fake, opens a connection by its ids,
 * and then compares what the caller gets with what the fake recorded: the path opened, the reports
 * written, the time-outs asked for. A device has to be attached before open, while its replies may
 * be queued later. Loops over cases build a fake and a connection per round so that nothing
 * carries over. The clock and pause hooks outlive a test unless they are reset.
 */
#include "UsbPipeConnection.h"
#include "transport/LegacyConnection.h"
#include "transport/PelagoConnection.h"
#include "transport/QuimbyConnection.h"

#include "Platform.h"
#include "support/FakeDeviceBackend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = FakeDeviceBackend::Bytes;

constexpr uint16_t kVendor = 0x3E5A;
constexpr uint16_t kPelago = 0x1323;
constexpr uint16_t kPelagoSecond = 0x1322;
// Serves as usage page and as usage. Both have to match: an interface with this page but usage
// 0x0001 is passed over.
constexpr uint16_t kVendorUsage = 0xFF00;

// Pads with zeros to a full report. The head must not exceed 64 bytes, because std::copy does not
// check the room in the target.
Bytes report64(std::initializer_list<uint8_t> head) {
    Bytes report(64, 0);
    std::copy(head.begin(), head.end(), report.begin());
    return report;
}

// --- Pelago ---

class PelagoConnectionTest : public testing::Test {
protected:
    FakeDeviceBackend::HidDevice& attachPelago(const std::string& path = "pelago-vendor") {
        return fake.backend.addHid(path, kVendor, kPelago, 0, kVendorUsage, kVendorUsage);
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one. The device comes back by reference so that the test can queue
    // replies after opening.
    FakeDeviceBackend::HidDevice& openPelago() {
        FakeDeviceBackend::HidDevice& device = attachPelago();
        EXPECT_TRUE(connection.open());
        return device;
    }

    // Declared before the connection, so it is built first and destroyed last, and the connection
    // never outlives its backend.
    ScopedFakeBackend fake;
    PelagoConnection connection{kVendor, kPelago, kPelagoSecond};
};

TEST_F(PelagoConnectionTest, OpensTheLastVendorUsageInterfaceUnderEitherProductId) {
    fake.backend.addHid("mouse-boot", kVendor, kPelagoSecond, 0, 0x0001, 0x0002);
    fake.backend.addHid("vendor-a", kVendor, kPelagoSecond, 0, kVendorUsage, kVendorUsage);
    fake.backend.addHid("vendor-b", kVendor, kPelagoSecond, 0, kVendorUsage, kVendorUsage);
    // Listed last on purpose of the check: a search that looked at the page alone would end here
    // instead of at vendor-b.
    fake.backend.addHid("vendor-page-other-usage", kVendor, kPelagoSecond, 0, kVendorUsage, 0x0001);
    EXPECT_TRUE(connection.exists());
    EXPECT_TRUE(connection.open());
    EXPECT_EQ(fake.backend.openPath(), "vendor-b");
}

TEST_F(PelagoConnectionTest, ExistsOnlyWhenTheVendorInterfaceIsThereOrTheConnectionIsOpen) {
    EXPECT_FALSE(connection.exists());
    fake.backend.addHid("mouse-boot", kVendor, kPelago, 0, 0x0001, 0x0002);
    EXPECT_FALSE(connection.exists());
    EXPECT_FALSE(connection.open());
    attachPelago();
    EXPECT_TRUE(connection.exists());
    ASSERT_TRUE(connection.open());
    // With the device gone from the enumeration, only the open handle can still make exists return
    // true.
    fake.backend.hidDevices.clear();
    EXPECT_TRUE(connection.exists());
}

TEST_F(PelagoConnectionTest, RequestIsPackedBehindReportIdAndLength) {
    FakeDeviceBackend::HidDevice& device = openPelago();
    // A reply holds the report id, a zero, the length and then the message from its byte 1 on.
    // Message byte i therefore lies at input byte 2 + i: 0x10 at index 3 becomes buffer[1]. Byte 0
    // of the message is not in the report and keeps the caller's 0x01.
    device.inputReports.push_back(report64({0x04, 0x00, 0x06, 0x10, 0x02, 0x00, 0x02, 0x00}));
    unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(connection.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_Normal), 6);
    ASSERT_EQ(fake.backend.hidWrites.size(), 1u);
    // The request is laid out differently from the reply: the length is at index 1 and the whole
    // message, byte 0 included, starts at index 2.
    EXPECT_EQ(fake.backend.hidWrites[0], report64({0x04, 0x06, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{0x01, 0x10, 0x02, 0x00, 0x02, 0x00}));
    // One read that was given the whole time-out.
    EXPECT_EQ(fake.backend.hidReadTimeouts, std::vector<int>{20000});
}

TEST_F(PelagoConnectionTest, WriteOnlyReturnsTheRequestLengthWithoutReading) {
    openPelago();
    unsigned char buffer[64] = {0x01, 0x0B, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(connection.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_WriteOnly), 6);
    // No read was attempted, so a reply to such a request would still be waiting when the next
    // normal transfer reads.
    EXPECT_TRUE(fake.backend.hidReadTimeouts.empty());
}

TEST_F(PelagoConnectionTest, LongestRepliesCopyWhatTheReportHoldsAndZeroTheRest) {
    // Message bytes 1 to 61 fill input bytes 3 to 63. Length 62 thus fits exactly, while 63 and 64
    // claim one and two bytes that the report has no room for.
    for (int length : {62, 63, 64}) {
        ScopedFakeBackend local;
        local.backend.addHid("p", kVendor, kPelago, 0, kVendorUsage, kVendorUsage);
        PelagoConnection pelago(kVendor, kPelago, kPelagoSecond);
        ASSERT_TRUE(pelago.open());
        Bytes input(64);
        for (size_t i = 0; i < input.size(); ++i) {
            // Gives the values 0x80 to 0xBF, each different and none equal to 0 or 0xEE, so a
            // shifted, zeroed or untouched byte can be told apart.
            input[i] = static_cast<uint8_t>(0x80 + i);
        }
        input[2] = static_cast<uint8_t>(length);
        local.backend.findHid("p")->inputReports.push_back(input);

        unsigned char buffer[64];
        // Marks the buffer so that a write beyond the claimed length shows up.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        buffer[0] = 0x01;
        buffer[1] = input[3]; // the command the reply answers
        EXPECT_EQ(pelago.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_Normal), length);
        EXPECT_EQ(buffer[0], 0x01);
        for (int i = 1; i < 62; ++i) {
            EXPECT_EQ(buffer[i], input[2 + i]) << "length " << length << " byte " << i;
        }
        // Does not run for length 62; for 64 it checks bytes 62 and 63.
        for (int i = 62; i < length; ++i) {
            EXPECT_EQ(buffer[i], 0) << "length " << length << " byte " << i;
        }
        for (int i = length; i < 64; ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << "length " << length << " byte " << i;
        }
    }
}

TEST_F(PelagoConnectionTest, FailedExchangesReturnMinusOneAndSayWhy) {
    struct Case {
        const char* what;
        Bytes input; // empty: nothing arrives
        // With -1 the fake refuses the write. The cases with -2 get past it and fail, if at all,
        // while reading.
        int writeResult;
        ZvError::Kind kind;
        const char* reason;
    };
    // 65 is the first length above the 64 that the test before accepts, and 255 is the largest a
    // single byte can claim. In the refused write a reply is queued as well, yet the write error
    // is the one reported.
    const Case cases[] = {
        {"reply length above the caller's 64 bytes", report64({0x04, 0x00, 65, 0x10}), -2,
         ZvError::Kind_BadReply, "The Pelago's reply claims 65 bytes, more than a report holds."},
        {"reply length 255", report64({0x04, 0x00, 0xFF, 0x10}), -2, ZvError::Kind_BadReply,
         "The Pelago's reply claims 255 bytes, more than a report holds."},
        {"short input report", Bytes{0x04, 0x00, 0x06, 0x10}, -2, ZvError::Kind_BadReply,
         "The Pelago sent a report of 4 bytes, not 64."},
        {"read time-out", Bytes{}, -2, ZvError::Kind_Timeout, "The Pelago did not reply within 20000 ms."},
        // hidapi's words for the failed write come along.
        {"write refused", report64({0x04, 0x00, 0x06}), -1, ZvError::Kind_Io,
         "HID write to the Pelago failed: Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedFakeBackend local;
        FakeDeviceBackend::HidDevice& device =
            local.backend.addHid("p", kVendor, kPelago, 0, kVendorUsage, kVendorUsage);
        device.writeResult = c.writeResult;
        // Set in every case, but only the refused write may quote it; the other reasons are made
        // from the reply or the time-out.
        device.error = "Broken pipe";
        if (!c.input.empty()) {
            device.inputReports.push_back(c.input);
        }
        PelagoConnection pelago(kVendor, kPelago, kPelagoSecond);
        ASSERT_TRUE(pelago.open());
        unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00, 0x00, 0x00};
        // The return value is the same for each failure, so a caller has to ask lastError what
        // went wrong.
        EXPECT_EQ(pelago.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_Normal), -1);
        EXPECT_EQ(pelago.lastError().kind(), c.kind);
        EXPECT_EQ(pelago.lastError().reason(), c.reason);
    }
}

// Kept outside the test because the clock lambda captures nothing.
uint64_t g_nowMs = 0;

TEST_F(PelagoConnectionTest, LeftoverRepliesAreReadAwayWithAWarningWithinTheTimeOut) {
    // Three header-only replies to pokes nobody collected, then the answer.
    FakeDeviceBackend::HidDevice& device = openPelago();
    for (int i = 0; i < 3; ++i)
        device.inputReports.push_back(report64({0x04, 0x00, 0x06, 0x01}));
    // Matches the request by its command byte 0x10. The three before it carry 0x01 there, which is
    // the id the warnings print.
    device.inputReports.push_back(report64({0x04, 0x00, 0x07, 0x10, 0x02}));
    // Every look at the clock finds 8 s gone: the time-out ends after two reads.
    g_nowMs = 0;
    // The looks give 8000, 16000, 24000 and 32000. Counted from the first, the 20000 ms leave
    // 12000 for one read and 4000 for a second, and at the fourth look the time is used up.
    Platform::setTestClock([] { return g_nowMs += 8000; }, nullptr);
    unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00, 0x00, 0x00};
    testing::internal::CaptureStdout();
    // Stored and checked after the capture has ended, since a failure message printed in between
    // would land in the captured text.
    const int first = connection.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_Normal);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, -1);
    EXPECT_EQ(out, "Warning: Unexpected messages in the USB pipe [id: 1 size: 6 bytes].\n"
                   "Warning: Unexpected messages in the USB pipe [id: 1 size: 6 bytes].\n");
    EXPECT_EQ(fake.backend.hidReadTimeouts, (std::vector<int>{12000, 4000}));

    // With time to spare the answer is found behind the last leftover.
    Platform::setTestClock(nullptr, nullptr);
    testing::internal::CaptureStdout();
    // Two leftovers were consumed above, so one is still ahead of the answer. The buffer is not
    // refilled: this call needs the failed transfer to have left the request bytes in place.
    EXPECT_EQ(connection.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_Normal), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Unexpected messages in the USB pipe [id: 1 size: 6 bytes].\n");
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x01, 0x10, 0x02}));
}

TEST_F(PelagoConnectionTest, RequestLongerThanTheReportCarriesFailsWithoutWriting) {
    openPelago();
    unsigned char buffer[64] = {0x01, 0x01};
    // A report carries 64 bytes less the report id and the length byte, so 62 is the longest
    // request and 63 is turned down before anything is written.
    EXPECT_EQ(connection.transfer(buffer, 63, ZelvarDeviceConnection::TransferType_WriteOnly), -1);
    EXPECT_TRUE(fake.backend.hidWrites.empty());
    EXPECT_EQ(connection.transfer(buffer, 62, ZelvarDeviceConnection::TransferType_WriteOnly), 62);
    ASSERT_EQ(fake.backend.hidWrites.size(), 1u);
    EXPECT_EQ(fake.backend.hidWrites[0][1], 62);
}

TEST_F(PelagoConnectionTest, ClosedConnectionTransfersNothing) {
    attachPelago();
    unsigned char buffer[64] = {0x01, 0x10};
    // A closed connection yields 0, not the -1 of a failed exchange, so callers must treat both as
    // no reply.
    EXPECT_EQ(connection.transfer(buffer, 6, ZelvarDeviceConnection::TransferType_Normal), 0);
    EXPECT_TRUE(fake.backend.hidWrites.empty());
    EXPECT_FALSE(connection.reconnect());
}

// --- Keyboard ---

constexpr uint16_t kKeyboardVendor = ZVR_KEYBOARD_VENDOR_ID;
constexpr uint16_t kKeyboard = 0x1411;

std::vector<unsigned long> g_pauses;
// Notes the pause instead of waiting, which keeps the tests fast and makes length and order
// comparable.
void recordPause(unsigned long milliseconds) {
    g_pauses.push_back(milliseconds);
}

class QuimbyConnectionTest : public testing::Test {
protected:
    // The list and the hook are shared by all tests in the process, so the list is emptied here
    // and the hook is taken out in the destructor.
    QuimbyConnectionTest() {
        g_pauses.clear();
        HidConnectionBase::setPauseFunction(recordPause);
    }
    ~QuimbyConnectionTest() override { HidConnectionBase::setPauseFunction(nullptr); }

    ScopedFakeBackend fake;
    QuimbyConnection connection{kKeyboardVendor, kKeyboard};
};

TEST_F(QuimbyConnectionTest, OpensThe64ByteFeatureInterfaceAndTakesTheVersionFromTheLastEntry) {
    fake.backend.addHid("kbd-commands", kKeyboardVendor, kKeyboard, 64, 0xFF00, 0x0001, 0x0105);
    // Does not qualify for opening because its feature length is 0, but it comes later in the
    // list, so its version 0x0107 replaces the 0x0105 of the interface that is opened.
    fake.backend.addHid("kbd-keys", kKeyboardVendor, kKeyboard, 0, 0x0001, 0x0006, 0x0107);
    // Before the first look at the devices the version is 0.
    EXPECT_EQ(connection.getVersion(), 0);
    EXPECT_TRUE(connection.exists());
    EXPECT_TRUE(connection.open());
    EXPECT_EQ(fake.backend.openPath(), "kbd-commands");
    EXPECT_EQ(connection.getVersion(), 0x0107);
}

TEST_F(QuimbyConnectionTest, WithoutThe64ByteInterfaceItIsAbsentButTheVersionIsStillSeen) {
    EXPECT_FALSE(connection.exists());
    EXPECT_FALSE(connection.isConnected());
    // A feature length of 8 is enough for isConnected and for the version, but not for exists or
    // open, which want 64.
    fake.backend.addHid("kbd-keys", kKeyboardVendor, kKeyboard, 8, 0x0001, 0x0006, 0x0009);
    EXPECT_FALSE(connection.exists());
    EXPECT_TRUE(connection.isConnected());
    EXPECT_FALSE(connection.open());
    EXPECT_EQ(connection.getVersion(), 0x0009);
}

TEST_F(QuimbyConnectionTest, SetCommandSendsOneReportAndPacesTheKeyboard) {
    fake.backend.addHid("kbd", kKeyboardVendor, kKeyboard, 64);
    ASSERT_TRUE(connection.open());
    unsigned char report[64] = {0x07, 0x03};
    EXPECT_TRUE(connection.setCommand(report, false));
    // Each successful command is followed by 50 ms; passing true adds a second pause of 150 ms.
    EXPECT_EQ(g_pauses, (std::vector<unsigned long>{50}));
    g_pauses.clear();
    EXPECT_TRUE(connection.setCommand(report, true));
    EXPECT_EQ(g_pauses, (std::vector<unsigned long>{50, 150}));
    ASSERT_EQ(fake.backend.featuresSent.size(), 2u);
    EXPECT_EQ(fake.backend.featuresSent[0], report64({0x07, 0x03}));

    g_pauses.clear();
    // One byte short of the 64 counts as a failure, and then neither pause is made.
    fake.backend.findHid("kbd")->sendFeatureResult = 63;
    EXPECT_FALSE(connection.setCommand(report, true));
    EXPECT_TRUE(g_pauses.empty());
}

TEST_F(QuimbyConnectionTest, GetCommandReadsTheAnswerWithTheRequestsReportId) {
    FakeDeviceBackend::HidDevice& keyboard = fake.backend.addHid("kbd", kKeyboardVendor, kKeyboard, 64);
    keyboard.featureReports[0x07] = report64({0x07, 0x01, 0xAB});
    ASSERT_TRUE(connection.open());
    unsigned char report[64] = {0x07, 0x01};
    // The same buffer is request and answer: its first byte picks the report id to read, and the
    // answer overwrites all 64 bytes.
    EXPECT_TRUE(connection.getCommand(report, true));
    EXPECT_EQ(Bytes(report, report + 64), report64({0x07, 0x01, 0xAB}));
    // Passing true here does not add the 150 ms that it adds in setCommand.
    EXPECT_EQ(g_pauses, (std::vector<unsigned long>{50}));
    ASSERT_EQ(fake.backend.featureRequests.size(), 1u);
    EXPECT_EQ(fake.backend.featureRequests[0], (std::pair<uint8_t, size_t>{0x07, 64}));

    keyboard.featureReports[0x07] = Bytes{0x07, 0x01}; // short answer
    EXPECT_FALSE(connection.getCommand(report, false));
}

TEST_F(QuimbyConnectionTest, ClosedConnectionCommandsFail) {
    unsigned char report[64] = {0x07};
    EXPECT_FALSE(connection.setCommand(report, false));
    EXPECT_FALSE(connection.getCommand(report, false));
    EXPECT_TRUE(g_pauses.empty());
}

// --- Legacy ---

constexpr uint16_t kOldNormal = 0x1316;
constexpr uint16_t kOldBoot = 0x1315;
constexpr uint16_t kCurrentBoot = 0x1320;

class LegacyConnectionTest : public testing::Test {
protected:
    ScopedFakeBackend fake;
    // The inner and the outer connection share the vendor and the normal id but differ in the boot
    // id. With kOldNormal the device list it appears in, USB or HID, decides which way is taken.
    LegacyConnection connection{new UsbPipeConnection(kVendor, kOldNormal, kCurrentBoot), kVendor, kOldNormal,
                                kOldBoot};
};

TEST_F(LegacyConnectionTest, CurrentFirmwareOpensThroughTheInnerUsbConnection) {
    fake.backend.usbDevices.push_back({kVendor, kCurrentBoot});
    EXPECT_TRUE(connection.hasReconnected()); // set at construction
    EXPECT_TRUE(connection.exists());
    ASSERT_TRUE(connection.open());
    EXPECT_TRUE(connection.isWinConnection());
    EXPECT_TRUE(connection.isOpen());
    // The flag set at construction was cleared when it was read above, and opening over USB does
    // not set it again.
    EXPECT_FALSE(connection.hasReconnected());

    // On this path a message travels bare, without the report id and length that wrap it in the
    // HID tests above.
    fake.backend.answers.push_back({0x01, 0x10, 0x02, 0x00});
    unsigned char buffer[64] = {0x01, 0x10, 0x00, 0x00};
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), 4);
    EXPECT_TRUE(connection.reconnect());
    EXPECT_EQ(fake.backend.usbReenumerated.size(), 1u);
    connection.close();
    EXPECT_FALSE(connection.isOpen());
}

TEST_F(LegacyConnectionTest, HidOpenTakesThe1041ByteInterfaceAndSetsTheModeByProductId) {
    struct Case {
        uint16_t productId;
        int mode;
    };
    const Case cases[] = {
        {kOldBoot, LegacyConnection::ConnectionMode_BootLoader},
        {kOldNormal, LegacyConnection::ConnectionMode_Normal},
    };
    for (const Case& c : cases) {
        ScopedFakeBackend local;
        local.backend.addHid("old-mouse", kVendor, c.productId, 0, 0x0001, 0x0002);
        local.backend.addHid("old-commands", kVendor, c.productId, 1041, 0xFF00, 0x0001);
        // Has the right feature length but a foreign product id, and it stands last, so matching
        // by length alone would choose it.
        local.backend.addHid("someone-else", kVendor, 0x1999, 1041);
        LegacyConnection legacy(new UsbPipeConnection(kVendor, kOldNormal, kCurrentBoot), kVendor, kOldNormal,
                                kOldBoot);
        // Reads and thereby clears the flag from construction, so the true after open can only
        // come from opening over HID.
        EXPECT_TRUE(legacy.hasReconnected());
        EXPECT_TRUE(legacy.exists());
        ASSERT_TRUE(legacy.open());
        EXPECT_EQ(local.backend.openPath(), "old-commands");
        EXPECT_EQ(legacy.getConnectionMode(), c.mode);
        EXPECT_FALSE(legacy.isWinConnection());
        EXPECT_TRUE(legacy.hasReconnected());
        // The second call in a row gives false because asking resets the flag. Ask once and keep
        // the answer.
        EXPECT_FALSE(legacy.hasReconnected());
        // Over HID there is no re-enumeration, unlike the USB case above where reconnect succeeds.
        EXPECT_FALSE(legacy.reconnect());
    }
}

TEST_F(LegacyConnectionTest, FeatureCommandsNeedTheWholeLength) {
    FakeDeviceBackend::HidDevice& mouse = fake.backend.addHid("old", kVendor, kOldNormal, 1041);
    // The length includes the report id in byte 0. All bytes are filled so that a partly copied
    // answer would differ.
    Bytes answer(1041, 0x5A);
    answer[0] = 0x61;
    mouse.featureReports[0x61] = answer;
    ASSERT_TRUE(connection.open());

    std::vector<unsigned char> report(1041, 0);
    report[0] = 0x61;
    EXPECT_TRUE(connection.setCommand(report.data(), 1041));
    EXPECT_TRUE(connection.getCommand(report.data(), 1041));
    EXPECT_EQ(Bytes(report.begin(), report.end()), answer);

    mouse.featureReports[0x60] = report64({0x60});
    report[0] = 0x60;
    EXPECT_FALSE(connection.getCommand(report.data(), 1041)); // only 64 came back
    // 64 sent out of 1041 fails in the same way as a short answer does.
    mouse.sendFeatureResult = 64;
    EXPECT_FALSE(connection.setCommand(report.data(), 1041));
}

TEST_F(LegacyConnectionTest, NothingAttachedIsAbsentAndDoesNotOpen) {
    fake.backend.addHid("old-mouse", kVendor, kOldNormal, 8); // no command interface
    testing::internal::CaptureStdout();
    EXPECT_FALSE(connection.exists());
    EXPECT_FALSE(connection.open());
    // A missing device is an ordinary result for this class, so looking for it must not print
    // anything.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(connection.getConnectionMode(), LegacyConnection::ConnectionMode_None);
    EXPECT_FALSE(connection.isOpen());
}

} // namespace
