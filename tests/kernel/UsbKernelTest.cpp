// The vendor-pipe mice through UsbPipeConnection and SystemBackend's libusb
// code, against usbdevfs nodes the emulator's mouse model answers.
#include "KernelDevices.h"
#include "KernelTestSupport.h"

#include "MouseModel.h"
#include "UsbPipeConnection.h"
#include "devices/DeviceBase.h"
#include "devices/MouseDevice.h"
#include "devices/ZelvarDeviceModel.h"

#include <gtest/gtest.h>

#include <thread>

namespace kerneltest {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks the vendor-pipe mice at three levels: the backend's raw USB calls, whole exchanges
// through UsbPipeConnection, and the commands of MouseDevice. Faults armed on the emulated mouse
// hold replies back or put stale ones into the pipe, and unplugging or switching modes changes the
// bus under an open connection. A fault is armed after the open and before the request it is meant
// for. Where the connection reports trouble on standard output, the test captures that text and
// compares it.
constexpr unsigned char kCurrentApp = zvremu::mouse::CurrentApp;

// The word becomes the test name's suffix, so it must be unique among the values and made of
// letters, digits and underscores.
std::string mouseName(const testing::TestParamInfo<UsbMouse>& info) {
    return info.param.word;
}

// For "stale", command is the ID the queued replies carry and count is how many are queued. For
// "no-reply", command is the request left unanswered; with the default count of 1, the next such
// request is answered again.
zvremu::FaultSpec fault(const char* kind, int command, int count = 1) {
    zvremu::FaultSpec spec;
    spec.kind = kind;
    spec.command = command;
    spec.count = count;
    return spec;
}

class UsbKernelTest : public KernelTest, public testing::WithParamInterface<UsbMouse> {
protected:
    const UsbMouse& mouseUnderTest() const { return GetParam(); }
    // Tests that go through this object use the connection it owns, so its commands and its
    // evaluateState see the same open or closed pipe as the test.
    MouseDevice* device() const { return mouse(GetParam().model); }
    // Each call builds a new connection, separate from the device object's own, so that two of
    // them can compete for one mouse. It gets both product IDs and can therefore find the mouse in
    // either mode.
    UsbPipeConnection connectionTo(const UsbMouse& m) const {
        return UsbPipeConnection(kVendor, m.normalProductId, m.bootProductId);
    }
};

// The current-application query as the mouse protocol frames it.
void currentAppRequest(unsigned char* buffer) {
    // Request and reply share this buffer, which must hold kMaxMessageSize bytes. Clearing it
    // keeps the application number of an earlier reply in byte 2 from passing for a new answer.
    std::fill(buffer, buffer + UsbPipeConnection::kMaxMessageSize, 0);
    buffer[0] = zvremu::mouse::kRequestMarker;
    buffer[1] = kCurrentApp;
}

TEST_P(UsbKernelTest, TheMouseIsFoundByItsProductIdAndAnswersOverTheBulkPipes) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    EXPECT_TRUE(backend->usbFind(kVendor, m.normalProductId));
    // A mouse shows one product ID at a time, so the boot ID must not be found in normal mode.
    EXPECT_FALSE(backend->usbFind(kVendor, m.bootProductId));

    ZelvarDeviceConnection* connection = device()->connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->exists());
    ASSERT_TRUE(connection->open());
    EXPECT_EQ(bed.claims(m.word), 1);
    int app = 0;
    ASSERT_TRUE(device()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
    DeviceBase::DeviceVersion version;
    ASSERT_TRUE(device()->getDeviceVersion(version));
    EXPECT_EQ(version.vendorId, kVendor);
    EXPECT_EQ(version.productId, m.normalProductId);
    EXPECT_EQ(device()->evaluateState(), DeviceBase::DeviceState_NormalMode);
    connection->close();
    // The claim lasts exactly as long as the connection is open: 1 after the open, 0 after the
    // close.
    EXPECT_EQ(bed.claims(m.word), 0);
}

TEST_P(UsbKernelTest, AMouseShowingOnlyItsSecondProductIdIsOpenedUnderIt) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word, zvremu::Mode::Boot));
    EXPECT_FALSE(backend->usbFind(kVendor, m.normalProductId));
    ZelvarDeviceConnection* connection = device()->connection();
    EXPECT_TRUE(connection->exists());
    // The normal product ID is absent, so the open succeeds only by trying the second one.
    ASSERT_TRUE(connection->open());
    int app = 0;
    ASSERT_TRUE(device()->readCurrentApp(app));
    EXPECT_EQ(app, 1);
}

TEST_P(UsbKernelTest, NothingAttachedIsNeitherFoundNorOpened) {
    UsbPipeConnection connection = connectionTo(mouseUnderTest());
    // Absence is an ordinary result and must print nothing. Each capture has to be ended by
    // GetCapturedStdout before another may start.
    CaptureStdout();
    EXPECT_FALSE(connection.exists());
    EXPECT_FALSE(connection.open());
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_P(UsbKernelTest, ExclusiveUseRefusesASecondOpenUntilTheFirstCloses) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    UsbPipeConnection first = connectionTo(m);
    UsbPipeConnection second = connectionTo(m);
    ASSERT_TRUE(first.open());

    // The first connection holds the interface claim, so the second is refused even within the
    // same process.
    const ZvStatus refused = second.open();
    ASSERT_FALSE(refused);
    // LIBUSB_ERROR_BUSY from the claim, said as the unsigned code.
    EXPECT_EQ(refused.error().kind(), ZvError::Kind_Busy);
    // The code is the negative libusb error shown as 32 unsigned bits: -6 becomes fffffffa.
    EXPECT_EQ(refused.error().reason(), "Could not open device (error: fffffffa)\n"
                                        "The device is in use by another program; stop `zvr server run` (or "
                                        "`systemctl --user stop zvr`) to use it from the console.");
    EXPECT_FALSE(second.isOpen());

    first.close();
    ASSERT_TRUE(second.open());
    unsigned char buffer[UsbPipeConnection::kMaxMessageSize];
    currentAppRequest(buffer);
    // A full exchange shows that the second connection holds a working claim, which the first gave
    // up in close().
    EXPECT_EQ(
        second.transfer(buffer, UsbPipeConnection::kHeaderSize, ZelvarDeviceConnection::TransferType_Normal),
        UsbPipeConnection::kHeaderSize);
    EXPECT_EQ(buffer[1], kCurrentApp);
    second.close();
}

TEST_P(UsbKernelTest, AReplyHeldBackEndsTheReadAtItsTimeOutAndLeavesNothingBehind) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    // The raw backend calls are used here because they take a time-out per call; the connection
    // would wait its own five seconds.
    DeviceBackend::Handle handle = 0;
    int error = 0;
    ASSERT_EQ(backend->usbOpen(kVendor, m.normalProductId, handle, error), DeviceBackend::UsbOpen_Opened);
    ASSERT_TRUE(bed.fault(m.word, fault("no-reply", kCurrentApp)));

    unsigned char buffer[UsbPipeConnection::kMaxMessageSize];
    currentAppRequest(buffer);
    int transferred = 0;
    // The write succeeds although the fault is armed, since only the reply is held back.
    ASSERT_EQ(backend->usbWrite(handle, DeviceBackend::kUsbWritePipe, buffer, 4, 1000, transferred),
              DeviceBackend::UsbError_None);
    EXPECT_EQ(transferred, 4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(backend->usbRead(handle, DeviceBackend::kUsbReadPipe, buffer, 64, 150, transferred),
              DeviceBackend::UsbError_Timeout);
    // The lower bound leaves 10 ms below the requested 150 for timer rounding; the upper one
    // leaves room for a slow machine while still catching a read that hangs.
    EXPECT_GE(elapsedMs(start), 140);
    EXPECT_LT(elapsedMs(start), 2000);

    // The cancelled read must not swallow the next reply.
    currentAppRequest(buffer);
    ASSERT_EQ(backend->usbWrite(handle, DeviceBackend::kUsbWritePipe, buffer, 4, 1000, transferred),
              DeviceBackend::UsbError_None);
    // The fault was used up by the first request, so this one is answered. The read asks for 64
    // bytes and ends early with the 4 that the reply has.
    ASSERT_EQ(backend->usbRead(handle, DeviceBackend::kUsbReadPipe, buffer, 64, 1000, transferred),
              DeviceBackend::UsbError_None);
    EXPECT_EQ(transferred, 4);
    EXPECT_EQ(buffer[1], kCurrentApp);
    EXPECT_EQ(buffer[2], 2);
    backend->usbClose(handle);
}

TEST_P(UsbKernelTest, StaleRepliesAreDrainedBeforeAFlushFirstExchange) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    UsbPipeConnection connection = connectionTo(m);
    ASSERT_TRUE(connection.open());
    unsigned char buffer[UsbPipeConnection::kMaxMessageSize];

    // The three replies are queued at once and so lie ahead of the real answer. The flush has to
    // read them off, with one warning each, before the query's reply can be matched.
    ASSERT_TRUE(bed.fault(m.word, fault("stale", 0x01, 3)));
    currentAppRequest(buffer);
    CaptureStdout();
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_FlushFirst), 4);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(countOf(out, "Warning: Unexpected messages in the USB pipe [id: 1 size: 4 bytes].\n"), 3)
        << out;
    EXPECT_EQ(countOf(out, "Failed to flush USB pipe\n"), 0) << out;
    EXPECT_EQ(buffer[1], kCurrentApp);

    // Twelve goes past the ten warnings after which the complaint is printed. It is expected once,
    // while all twelve replies still get their warning and the caller still receives the real
    // answer.
    ASSERT_TRUE(bed.fault(m.word, fault("stale", 0x01, 12)));
    currentAppRequest(buffer);
    CaptureStdout();
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_FlushFirst), 4);
    out = GetCapturedStdout();
    EXPECT_EQ(countOf(out, "Warning: Unexpected messages in the USB pipe [id: 1 size: 4 bytes].\n"), 12)
        << out;
    EXPECT_EQ(countOf(out, "Failed to flush USB pipe\n"), 1) << out;
    // The complaint comes after the tenth warning.
    EXPECT_GT(out.find("Failed to flush USB pipe\n"),
              out.rfind("Warning: Unexpected messages", out.find("Failed to flush USB pipe\n")));
    EXPECT_EQ(buffer[1], kCurrentApp);
    connection.close();
}

TEST_P(UsbKernelTest, AStaleReplyTakenForTheAnswerIsReportedAndTheRealOneDrained) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    UsbPipeConnection connection = connectionTo(m);
    ASSERT_TRUE(connection.open());
    // The coming exchange does not flush first, so its read meets this reply before the real one.
    ASSERT_TRUE(bed.fault(m.word, fault("stale", 0x01, 1)));

    unsigned char buffer[UsbPipeConnection::kMaxMessageSize];
    currentAppRequest(buffer);
    CaptureStdout();
    // The exchange still returns 4, the length of the stale reply, so a caller has to look at byte
    // 1 to see that it got a different message.
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), 4);
    const std::string out = GetCapturedStdout();
    // The first line is for the stale reply with ID 1; the second is for the real answer, ID 10,
    // found in the pipe afterwards and drained. Comparing the whole text also rules out further
    // output.
    EXPECT_EQ(out, "Unexpected reply from USB pipe.\n"
                   "Warning: Unexpected messages in the USB pipe [id: 10 size: 4 bytes].\n");
    EXPECT_EQ(buffer[1], 0x01);

    // Nothing is left over for the next exchange.
    currentAppRequest(buffer);
    CaptureStdout();
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), 4);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(buffer[1], kCurrentApp);
    EXPECT_EQ(buffer[2], 2);
    connection.close();
}

TEST_P(UsbKernelTest, AMouseUnpluggedWhileOpenFailsItsExchangesAndIsGoneAfterClose) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    // The device object's own connection is used so that evaluateState below judges this same
    // connection.
    ZelvarDeviceConnection* connection = device()->connection();
    ASSERT_TRUE(connection->open());
    bed.detach(m.word);

    unsigned char buffer[UsbPipeConnection::kMaxMessageSize];
    currentAppRequest(buffer);
    EXPECT_EQ(connection->transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), -1);
    // LIBUSB_ERROR_NO_DEVICE.
    EXPECT_EQ(connection->lastError().reason(), "Failed to write to USB pipe (Code fffffffc).");
    EXPECT_EQ(connection->lastError().kind(), ZvError::Kind_NoDevice);
    // While the connection is open, a vanished mouse counts as not responding; after the close
    // below, the same absence reads as not open.
    EXPECT_EQ(device()->evaluateState(), DeviceBase::DeviceState_NotResponding);

    connection->close();
    EXPECT_FALSE(connection->exists());
    EXPECT_FALSE(connection->open());
    EXPECT_EQ(device()->evaluateState(), DeviceBase::DeviceState_NotOpen);
}

TEST_P(UsbKernelTest, AnUnplugEndsAReadThatWaitsForAHeldBackReply) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    UsbPipeConnection connection = connectionTo(m);
    ASSERT_TRUE(connection.open());
    ASSERT_TRUE(bed.fault(m.word, fault("no-reply", kCurrentApp)));

    // The unplug comes from another thread because the main one is blocked inside transfer by
    // then. The lambda uses the fixture and m by reference, so the thread must be joined before
    // the test body ends.
    std::thread unplug([this, &m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bed.detach(m.word);
    });
    unsigned char buffer[UsbPipeConnection::kMaxMessageSize];
    currentAppRequest(buffer);
    const auto start = std::chrono::steady_clock::now();
    // Between the thread's start and its join only EXPECT checks are used: an ASSERT would return
    // early and destroy a joinable thread, which ends the process.
    EXPECT_EQ(connection.transfer(buffer, 4, ZelvarDeviceConnection::TransferType_Normal), -1);
    unplug.join();
    EXPECT_EQ(connection.lastError().reason(), "Failed to write to USB pipe (Code fffffffc).");
    // Long before the five-second time-out.
    EXPECT_LT(elapsedMs(start), 2000);
    connection.close();
}

TEST_P(UsbKernelTest, AModeSwitchReEnumeratesUnderTheOtherProductId) {
    const UsbMouse& m = mouseUnderTest();
    ASSERT_TRUE(bed.attach(m.word));
    ZelvarDeviceConnection* connection = device()->connection();
    ASSERT_TRUE(connection->open());

    ASSERT_TRUE(device()->switchCurrentApp(1, 10));
    // The attach was the first appearance and the return after the switch is the second.
    EXPECT_EQ(bed.appearances(m.word), 2);
    EXPECT_EQ(bed.productId(m.word), m.bootProductId);
    EXPECT_FALSE(backend->usbFind(kVendor, m.normalProductId));
    int app = 0;
    // No open comes between the switch and this read, so switchCurrentApp must leave the
    // connection usable on the mouse's new appearance.
    ASSERT_TRUE(device()->readCurrentApp(app));
    EXPECT_EQ(app, 1);
    EXPECT_EQ(device()->evaluateState(), DeviceBase::DeviceState_BootMode);

    // Switching back covers the other direction, from the boot product ID to the normal one, over
    // the same connection object.
    ASSERT_TRUE(device()->switchCurrentApp(2, 10));
    EXPECT_EQ(bed.productId(m.word), m.normalProductId);
    ASSERT_TRUE(device()->readCurrentApp(app));
    EXPECT_EQ(app, 2);
}

// Each parameterized test runs once per mouse, so a slow step added to one of them costs its time
// twice.
INSTANTIATE_TEST_SUITE_P(VendorPipeMice, UsbKernelTest, testing::Values(kTarvik, kOlrenSense), mouseName);

// The connection's own time-out, once, at its real length.
TEST_F(KernelTest, AReplyHeldBackFailsTheExchangeAfterFiveSeconds) {
    // This test uses the plain fixture with a single mouse, so the long wait is not repeated for
    // every parameter.
    ASSERT_TRUE(bed.attach(kTarvik.word));
    MouseDevice* tarvik = mouse(kTarvik.model);
    ASSERT_TRUE(tarvik->connection()->open());
    ASSERT_TRUE(bed.fault(kTarvik.word, fault("no-reply", kCurrentApp)));

    int app = 0;
    const auto start = std::chrono::steady_clock::now();
    const ZvStatus read = tarvik->readCurrentApp(app);
    ASSERT_FALSE(read);
    // LIBUSB_ERROR_TIMEOUT, with what the mouse was asked.
    EXPECT_EQ(read.error().kind(), ZvError::Kind_Timeout);
    // The text joins what the device object was doing with the connection's own reason; fffffff9
    // is -7 as 32 unsigned bits.
    EXPECT_EQ(read.error().text(),
              "could not read the running application: Failed to write to USB pipe (Code fffffff9).");
    // The 50 ms of slack allow for timer rounding. The cast makes the subtraction and the
    // comparison signed.
    EXPECT_GE(elapsedMs(start), static_cast<long long>(UsbPipeConnection::kNormalTimeoutMs) - 50);

    // The connection was not reopened, so a time-out must leave it fit for the next query, which
    // is answered because the fault covered one request.
    EXPECT_TRUE(tarvik->readCurrentApp(app));
    EXPECT_EQ(app, 2);
}

} // namespace
} // namespace kerneltest
