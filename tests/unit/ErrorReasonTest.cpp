#include "UsbPipeConnection.h"
#include "common/ZvError.h"
#include "console/ZelvarCommand.h"
#include "devices/MouseDevice.h"
#include "support/FakeDeviceBackend.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint16_t kVendor = ZVR_VENDOR_ID;
constexpr uint16_t kTarvik = 0x1321;
constexpr uint16_t kTarvikBoot = 0x1320;

TEST(ZvError, ContextGoesInFrontOutermostFirst) {
    ZvStatus status(ZvError::Kind_Io, "Failed to write to USB pipe (Code fffffff7).\n");
    status.addContext("could not write profile 2").addContext("Tarvik").addContext("");
    EXPECT_EQ(status.error().text(),
              "Tarvik: could not write profile 2: Failed to write to USB pipe (Code fffffff7).");
    // The reason stays as the layer that saw it said it, without the line end.
    EXPECT_EQ(status.error().reason(), "Failed to write to USB pipe (Code fffffff7).");
    EXPECT_EQ(status.error().kind(), ZvError::Kind_Io);

    ZvStatus ok;
    ok.addContext("could not write profile 2");
    EXPECT_TRUE(ok);
    EXPECT_FALSE(ok.failed());
}

// A pipe that breaks under a profile write: the mouse says what it was
// doing, the pipe why, and the console prints the pipe's line before its own.
TEST(ErrorReason, ABrokenPipeReachesTheConsoleLineWithItsContext) {
    ScopedFakeBackend fake;
    fake.backend.usbDevices.push_back({kVendor, kTarvik});
    TarvikMouse mouse;
    mouse.adoptConnection(new UsbPipeConnection(kVendor, kTarvik, kTarvikBoot));
    ASSERT_TRUE(mouse.connection()->open());
    fake.backend.writeError = DeviceBackend::UsbError_Pipe;

    MouseDeviceProfile profile(MouseDeviceCapabilities{});
    profile.keyCommands[0] = 0x0104; // so that the key commands go first
    CaptureStdout();
    const ZvStatus written = mouse.setProfile(2, profile);
    EXPECT_EQ(GetCapturedStdout(), ""); // nothing below the console prints
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), ZvError::Kind_Io);
    EXPECT_EQ(
        written.error().text(),
        "could not write profile 2: could not write the key commands: Failed to write to USB pipe (Code "
        "fffffff7).");

    CaptureStdout();
    ZelvarCommand::printFailure(written, L"Failed to update profile %d.", 2);
    EXPECT_EQ(GetCapturedStdout(),
              "Failed to write to USB pipe (Code fffffff7).\nFailed to update profile 2.\n");
}

// The mouse's own refusals and short replies go to the server's clients, and
// to the console on a line after the command's own.
TEST(ErrorReason, TheDevicesOwnReasonsFollowTheConsoleLine) {
    struct Case {
        const char* what;
        int replyLength; // 0: a failed transfer
        unsigned char r1;
        ZvError::Kind kind;
        const char* text;
        const char* console;
    };
    const Case cases[] = {
        {"refused", 4, 0xFF, ZvError::Kind_Refused, "could not add profile 3: the mouse refused it", ""},
        {"short reply", 3, 3, ZvError::Kind_BadReply,
         "could not add profile 3: the mouse sent an unexpected reply of 3 bytes", ""},
        {"timed out", 0, 0, ZvError::Kind_Timeout, "could not add profile 3: no reply queued (scripted)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDevice<TarvikMouse> rig;
        if (c.replyLength == 0)
            rig.connection->queueFailure(ZvError::Kind_Timeout, "no reply queued (scripted)");
        else
            rig.connection->queue(c.replyLength, c.r1);
        const ZvStatus added = rig.device.addProfile(3);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().kind(), c.kind);
        EXPECT_EQ(added.error().text(), c.text);
        CaptureStdout();
        ZelvarCommand::printReason(added);
        EXPECT_EQ(GetCapturedStdout(), c.console);
        // Not before the command's own line, but on the line after it.
        CaptureStdout();
        ZelvarCommand::printFailure(added, L"Failed to add profile.");
        EXPECT_EQ(GetCapturedStdout(), "Failed to add profile.\nReason: " + added.error().reason() + "\n");
    }
}

} // namespace
