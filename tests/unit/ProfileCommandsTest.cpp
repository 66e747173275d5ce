/*
 * Feeds scripted replies to a TarvikMouse and compares everything printProfileList prints. Replies
 * are used in the order queued: first the profile count and capacity, then the selected profile
 * and its DPI level.
 */
#include "console/ProfileCommands.h"
#include "devices/MouseDevice.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int kUsbHeader = 4;

std::string captured(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    // Pushes buffered output into the capture before it is closed.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

// The emulator keeps its selection among its profiles, so a selection the
// firmware lost track of is played here.
TEST(ProfileList, SelectionOutsideTheListIsAFirmwareError) {
    struct Case {
        const char* name;
        uint8_t count;
        uint8_t selected;
        std::string expected;
    };
    // With three profiles the valid selections are 0 to 2, so 2 is accepted and 5 is not. With
    // none, even 0 is out of range.
    const Case cases[] = {
        {"stale", 3, 5,
         "There are 3 profiles out of 5 possible. Each profile is 60 bytes.\n"
         "- profile 0\n- profile 1\n- profile 2\n"
         "Firmware Error: Profile selected was 5.\n"},
        {"empty", 0, 0,
         "There are 0 profiles out of 5 possible. Each profile is 60 bytes.\n"
         "Firmware Error: Profile selected was 0.\n"},
        {"last", 3, 2,
         "There are 3 profiles out of 5 possible. Each profile is 60 bytes.\n"
         "- profile 0\n- profile 1\n- profile 2 [selected] (dpi: 1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps unread replies from reaching the next one.
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->queue(kUsbHeader, c.count, 5);
        // The DPI level comes without the default mark.
        rig.connection->queue(kUsbHeader, c.selected, 0x81);
        EXPECT_EQ(captured([&] { ProfileCommand::printProfileList(&rig.device); }), c.expected);
    }
}

TEST(ProfileList, FailedReadPrintsTheLineThenTheReason) {
    ScriptedDevice<TarvikMouse> rig;
    rig.connection->queue(kUsbHeader, 3, 5);
    // One more than the expected 4 gives the 5 bytes named in the message. The count read before
    // it succeeded, yet no count line is printed.
    rig.connection->queue(kUsbHeader + 1, 0, 0); // selection reply of the wrong length
    EXPECT_EQ(captured([&] { ProfileCommand::printProfileList(&rig.device); }),
              "Failed to get selected profile.\nReason: the mouse sent an unexpected reply of 5 bytes\n");
}
