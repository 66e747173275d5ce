/*
 * Pins down the mouse profile record: its unset state, its 60-byte wire form, the setters that
 * assign actions to buttons, and the check of a profile against the device's capabilities. Unset
 * fields hold all ones, 0xFF or 0xFFFF. The setters take a button id and look it up in the
 * capabilities' slot table, so id and slot number may differ. The verify cases each edit a fresh
 * profile, which passes as it is, so a message can be traced to the edit alone.
 */
#include "devices/MouseDeviceProfile.h"

#include "common/ByteOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Slots 0 to 7 hold the button of the same number, while 8 and 9 hold 255 for no button. Angle
// tuning is stored with 63 added, so the bounds 53 and 73 mean -10 and 10 degrees, and a stored 69
// is reported as 6. That value fails because 69 - 53 = 16 is no multiple of the step 5. Expected
// messages below depend on these numbers, so a change here has to be carried over to them.
MouseDeviceCapabilities typicalCapabilities() {
    MouseDeviceCapabilities caps;
    for (int slot = 0; slot < 10; ++slot)
        caps.buttonIds[slot] = slot < 8 ? static_cast<uint8_t>(slot) : 255;
    caps.ledPresent[0] = 1;
    caps.ledPresent[1] = 0;
    caps.dpiMaxLevel = 5;
    caps.dpiFrom = 100;
    caps.dpiTo = 12000;
    caps.dpiStep = 50;
    caps.snappingSupported = 1;
    caps.snappingFrom = 0;
    caps.snappingTo = 10;
    caps.snappingStep = 2;
    caps.angleTuningSupported = 1;
    caps.angleTuningFrom = 63 - 10;
    caps.angleTuningTo = 63 + 10;
    caps.angleTuningStep = 5;
    caps.liftDistanceSupported = 1;
    caps.liftDistanceFrom = 1;
    caps.liftDistanceTo = 3;
    caps.liftDistanceStep = 1;
    return caps;
}

TEST(MouseProfileRecord, FreshRecordIsWhollyUnset) {
    MouseDeviceCapabilities caps = typicalCapabilities();
    MouseDeviceProfile profile(caps);
    // Starts as zeros, so each 0xFF found below was written by blockToWire.
    std::vector<uint8_t> block(MouseDeviceProfile::kBlockSize, 0);
    profile.blockToWire(block.data());
    for (std::size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(block[i], 0xFF) << i;
    for (uint16_t command : profile.keyCommands)
        EXPECT_EQ(command, 0xFFFF);
    for (const auto& macro : profile.macros) {
        EXPECT_EQ(macro.fast, 0);
        EXPECT_TRUE(macro.events.empty());
    }
    // The fill with all ones must not reach the capabilities handed to the constructor.
    EXPECT_EQ(profile.capabilities.dpiTo, 12000);
}

TEST(MouseProfileRecord, ResetKeepsCapabilitiesMacrosAndReservedBytes) {
    MouseDeviceProfile profile(typicalCapabilities());
    profile.reserved1[0] = 0x12;
    profile.dpiX[2] = 800;
    profile.selectedDpi = 1;
    profile.keyCommands[4] = 0x0104;
    profile.macros[3].events.push_back({1, 4, 10});
    profile.reset();
    EXPECT_EQ(profile.reserved1[0], 0x12);
    EXPECT_EQ(profile.dpiX[2], 0xFFFF);
    EXPECT_EQ(profile.selectedDpi, 0xFF);
    EXPECT_EQ(profile.keyCommands[4], 0xFFFF);
    // The macro stays stored although the key commands around it were cleared.
    EXPECT_EQ(profile.macros[3].events.size(), 1u);
}

TEST(MouseProfileRecord, BlockWireLayout) {
    MouseDeviceProfile profile(typicalCapabilities());
    profile.actions[0] = 0x41;
    profile.dpiX[0] = 0x1234;
    profile.dpiY[4] = 0x8000;
    profile.ledColors[1] = 0x03FF8000;
    profile.angleTuning = 68;
    profile.heartRateSensorMode = 2;
    profile.selectedDpi = 3;
    uint8_t block[60];
    profile.blockToWire(block);
    EXPECT_EQ(block[0], 0x41);
    EXPECT_EQ(readLe16(block + 12), 0x1234);
    // dpiX holds five 16-bit levels from offset 12, so dpiY starts at 22 and its last level lies
    // at 22 + 4 * 2 = 30.
    EXPECT_EQ(readLe16(block + 30), 0x8000);
    // The 4-byte colours start at 32, right after dpiY, which puts the second at 36.
    EXPECT_EQ(readLe32(block + 36), 0x03FF8000u);
    EXPECT_EQ(block[41], 68);
    EXPECT_EQ(block[45], 2);
    EXPECT_EQ(block[46], 3);

    // Comparing two wire images also covers the bytes that were not checked one by one above.
    MouseDeviceProfile copy(typicalCapabilities());
    copy.blockFromWire(block, 60);
    uint8_t again[60];
    copy.blockToWire(again);
    EXPECT_EQ(std::memcmp(block, again, 60), 0);
}

TEST(MouseProfileRecord, PartialBlockKeepsTheRest) {
    MouseDeviceProfile profile(typicalCapabilities());
    uint8_t block[60];
    std::memset(block, 0x11, sizeof block);
    // Takes 58 of the 60 bytes. The last two must keep their unset 0xFF and not pick up the 0x11
    // that lies in the buffer behind the given length.
    profile.blockFromWire(block, 58);
    uint8_t wire[60];
    profile.blockToWire(wire);
    EXPECT_EQ(wire[57], 0x11);
    EXPECT_EQ(wire[58], 0xFF);
    EXPECT_EQ(wire[59], 0xFF);
}

// ---------------------------------------------------------------------------

TEST(MouseProfileSetters, ActOnEverySlotHoldingTheButton) {
    // Moves button 3 away from slot 3 and onto slots 5 and 8. A setter that used the button id as
    // a slot index would show up in actions[3].
    MouseDeviceCapabilities caps = typicalCapabilities();
    caps.buttonIds[5] = 3;
    caps.buttonIds[3] = 255;
    caps.buttonIds[8] = 3;
    {
        MouseDeviceProfile profile(caps);
        profile.setKeyboardAction(3, 0x04, 0x01);
        EXPECT_EQ(profile.actions[5], 14);
        EXPECT_EQ(profile.actions[8], 14);
        EXPECT_EQ(profile.actions[3], 0xFF);
        // The key command is filed under the button id, not the slot, with the modifier in the
        // high byte: 0x01 << 8 | 0x04 = 0x0104.
        EXPECT_EQ(profile.keyCommands[3], 0x0104);
        EXPECT_EQ(profile.keyCommands[5], 0xFFFF);
    }
    {
        MouseDeviceProfile profile(caps);
        profile.setAction(3, 0xE7);
        // The top three bits are dropped: 1110 0111 becomes 0000 0111.
        EXPECT_EQ(profile.actions[5], 0x07);
        profile.setActionDefault(3);
        // The default is the top bit alone, so nothing of the earlier 0x07 remains.
        EXPECT_EQ(profile.actions[8], 0x80);
    }
    {
        MouseDeviceProfile profile(caps);
        MouseDeviceProfile::Macro macro;
        macro.fast = 1;
        macro.events = {{1, 4, 20}, {2, 4, 0}};
        profile.setMacroAction(3, 0x25, macro); // only the low five bits name the macro
        // 0x25 & 0x1F is 5, and 0x40 | 5 gives 0x45. The macro itself goes to entry 5 as well, so
        // action and stored macro agree, and entry 0x25 stays empty.
        EXPECT_EQ(profile.actions[5], 0x45);
        EXPECT_EQ(profile.macros[5].fast, 1);
        EXPECT_EQ(profile.macros[5].events, macro.events);
        EXPECT_TRUE(profile.macros[0x25].events.empty());
    }
}

TEST(MouseProfileSetters, UnknownButtonsChangeNothing) {
    MouseDeviceCapabilities caps = typicalCapabilities();
    caps.buttonIds[9] = 255;
    // No slot holds 8 or 10. 255 is what empty slots hold, so a lookup that treated it as an
    // ordinary id would write to slots 8 and 9.
    for (uint8_t button : {uint8_t{8}, uint8_t{10}, uint8_t{255}}) {
        MouseDeviceProfile profile(caps);
        profile.setAction(button, 1);
        profile.setKeyboardAction(button, 4, 0);
        profile.setActionDefault(button);
        profile.setMacroAction(button, 2, MouseDeviceProfile::Macro{1, {{1, 1, 1}}});
        for (uint8_t action : profile.actions)
            EXPECT_EQ(action, 0xFF);
        for (uint16_t command : profile.keyCommands)
            EXPECT_EQ(command, 0xFFFF);
        EXPECT_TRUE(profile.macros[2].events.empty());
    }
}

// ---------------------------------------------------------------------------

struct VerifyCase {
    // Must stay unique after the characters other than letters and digits have become underscores,
    // because gtest refuses duplicate parameter names.
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and work on the
    // profile they are given.
    void (*edit)(MouseDeviceProfile&);
    std::wstring message; // empty: passes
};

class MouseProfileVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(MouseProfileVerify, ReportsFirstProblem) {
    const VerifyCase& c = GetParam();
    MouseDeviceProfile profile(typicalCapabilities());
    c.edit(profile);
    // Preset so that a passing profile shows that verify empties the message and does not leave
    // the old text.
    std::wstring message = L"stale";
    EXPECT_EQ(profile.verify(message), c.message.empty());
    EXPECT_EQ(message, c.message);
}

// The top bit means different things here. For the one-byte settings snapping, tuning and lift it
// skips the range check. For DPI it is masked off and the remaining value is checked, except that
// 0x8000 and 0x7FFF pass. Y counts only when X is set: a lone Y of 875 passes. When Y is unset, X
// is checked alone and reported as a plain "DPI value". Lowering the number of levels to four
// fails even with all levels unset.
const VerifyCase kVerifyCases[] = {
    {"fresh", [](MouseDeviceProfile&) {}, L""},
    {"four levels", [](MouseDeviceProfile& p) { p.capabilities.dpiMaxLevel = 4; },
     L"Invalid Profile: DPI 4 is not supported by this device.\n"},
    {"action on empty slot", [](MouseDeviceProfile& p) { p.actions[9] = 0x80; },
     L"Invalid Profile: Action 9 is not supported by device.\n"},
    {"second led absent", [](MouseDeviceProfile& p) { p.ledColors[1] = 0x00FF0000; },
     L"Invalid Profile: Led 1 is not supported by this device.\n"},
    {"action before led",
     [](MouseDeviceProfile& p) {
         // Both edits break a rule and the action is the one reported, so actions are checked
         // ahead of LEDs.
         p.ledColors[1] = 0;
         p.actions[8] = 1;
     },
     L"Invalid Profile: Action 8 is not supported by device.\n"},
    {"dpi on step", [](MouseDeviceProfile& p) { p.dpiX[0] = 850; }, L""},
    {"dpi default bit", [](MouseDeviceProfile& p) { p.dpiX[0] = 0x8000 | 850; }, L""},
    {"dpi off step", [](MouseDeviceProfile& p) { p.dpiX[1] = 875; },
     L"Invalid Profile: DPI value 875 is not in supported range.\n"},
    {"dpi below", [](MouseDeviceProfile& p) { p.dpiX[1] = 50; },
     L"Invalid Profile: DPI value 50 is not in supported range.\n"},
    {"dpi at the maximum", [](MouseDeviceProfile& p) { p.dpiX[1] = 12000; }, L""},
    {"y unset, x all value bits", [](MouseDeviceProfile& p) { p.dpiX[1] = 0x7FFF; }, L""},
    {"y unset, x not in use", [](MouseDeviceProfile& p) { p.dpiX[1] = 0x8000; }, L""},
    {"dpi above", [](MouseDeviceProfile& p) { p.dpiX[1] = 12050; },
     L"Invalid Profile: DPI value 12050 is not in supported range.\n"},
    {"x and y at the maximum",
     [](MouseDeviceProfile& p) {
         p.dpiX[4] = 12000;
         p.dpiY[4] = 12000;
     },
     L""},
    {"x and y a step above",
     [](MouseDeviceProfile& p) {
         // Both axes are too high and X is reported, so X is checked first. 12050 lies on a step,
         // (12050 - 100) / 50 = 239, and fails by the upper bound alone.
         p.dpiX[4] = 12050;
         p.dpiY[4] = 12050;
     },
     L"Invalid Profile: DPI X-value 12050 is not in supported range.\n"},
    {"y a step above",
     [](MouseDeviceProfile& p) {
         p.dpiX[4] = 12000;
         p.dpiY[4] = 12050;
     },
     L"Invalid Profile: DPI Y-value 12050 is not in supported range.\n"},
    {"level not in use",
     [](MouseDeviceProfile& p) {
         // The value below the top bit is 0, which passes although it is under the lower bound of
         // 100.
         p.dpiX[2] = 0x8000;
         p.dpiY[2] = 0x8000;
     },
     L""},
    {"x and y apart",
     [](MouseDeviceProfile& p) {
         // With its 15 value bits all set, Y counts as unset and not as 32767, so it may stand
         // beside a real X of 400.
         p.dpiX[2] = 400;
         p.dpiY[2] = 0x7FFF;
     },
     L""},
    {"y unset x checked alone", [](MouseDeviceProfile& p) { p.dpiY[3] = 875; }, L""},
    {"bad x",
     [](MouseDeviceProfile& p) {
         // 875 falls between two steps, (875 - 100) / 50 = 15.5. With both axes set the message
         // names the axis.
         p.dpiX[2] = 875;
         p.dpiY[2] = 875;
     },
     L"Invalid Profile: DPI X-value 875 is not in supported range.\n"},
    {"bad y",
     [](MouseDeviceProfile& p) {
         // Reported as 30, without the top bit, which shows that this bit does not exempt a DPI
         // value from the range check.
         p.dpiX[2] = 800;
         p.dpiY[2] = 0x8000 | 30;
     },
     L"Invalid Profile: DPI Y-value 30 is not in supported range.\n"},
    {"snapping on step", [](MouseDeviceProfile& p) { p.angleSnapping = 0x80 | 4; }, L""},
    {"snapping off step", [](MouseDeviceProfile& p) { p.angleSnapping = 5; },
     L"Invalid Profile: Snapping value 5 is not in supported range.\n"},
    {"snapping unsupported",
     [](MouseDeviceProfile& p) {
         // 4 would be a good value, as snapping runs from 0 to 10 in steps of 2, so the lack of
         // support is what fails.
         p.capabilities.snappingSupported = 0;
         p.angleSnapping = 4;
     },
     L"Invalid Profile: Snapping is not supported by device.\n"},
    {"tuning five degrees", [](MouseDeviceProfile& p) { p.angleTuning = 63 + 5; }, L""},
    {"tuning minus ten", [](MouseDeviceProfile& p) { p.angleTuning = 63 - 10; }, L""},
    {"tuning six degrees", [](MouseDeviceProfile& p) { p.angleTuning = 63 + 6; },
     L"Invalid Profile: Angle tuning 6 is not in supported range.\n"},
    {"tuning below", [](MouseDeviceProfile& p) { p.angleTuning = 63 - 15; },
     L"Invalid Profile: Angle tuning -15 is not in supported range.\n"},
    {"tuning default bit skips", [](MouseDeviceProfile& p) { p.angleTuning = 0x80 | (63 + 6); }, L""},
    {"tuning unsupported",
     [](MouseDeviceProfile& p) {
         // 63 is zero degrees, yet it counts as a set value and fails once support is off.
         p.capabilities.angleTuningSupported = 0;
         p.angleTuning = 63;
     },
     L"Invalid Profile: Angle tuning is not supported by device.\n"},
    {"lift in range", [](MouseDeviceProfile& p) { p.liftDistance = 2; }, L""},
    {"lift out of range", [](MouseDeviceProfile& p) { p.liftDistance = 4; },
     L"Invalid Profile: Lift distance 4 is not in supported range\n."},
    // A marked value is the device's own: a profile holding one is written back.
    {"lift default bit skips", [](MouseDeviceProfile& p) { p.liftDistance = 0x80 | 115; }, L""},
    {"snapping default bit skips", [](MouseDeviceProfile& p) { p.angleSnapping = 0x80 | 69; }, L""},
    {"lift unsupported",
     [](MouseDeviceProfile& p) {
         p.capabilities.liftDistanceSupported = 0;
         p.liftDistance = 2;
     },
     L"Invalid Profile: Lift distance is not supported by device.\n"},
    {"untested fields",
     [](MouseDeviceProfile& p) {
         // verify does not look at these fields: a selected level of 40 passes although the device
         // has five.
         p.pollingPeriod = 0;
         p.clickThreshold = 0x7F;
         p.heartRateSensorMode = 9;
         p.selectedDpi = 40;
         p.keyCommands[9] = 0;
     },
     L""},
    // A zero step admits only the lower bound instead of dividing by zero.
    {"zero step at from",
     [](MouseDeviceProfile& p) {
         p.capabilities.dpiStep = 0;
         p.dpiX[0] = 100;
     },
     L""},
    {"zero step elsewhere",
     [](MouseDeviceProfile& p) {
         // 2 lies inside the range of 1 to 3, so the zero step is the reason for the refusal.
         p.capabilities.liftDistanceStep = 0;
         p.liftDistance = 2;
     },
     L"Invalid Profile: Lift distance 2 is not in supported range\n."},
};

INSTANTIATE_TEST_SUITE_P(Cases, MouseProfileVerify, ::testing::ValuesIn(kVerifyCases),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) {
                             std::string name;
                             // gtest accepts letters, digits and underscores in these names, so
                             // "lift in range" becomes lift_in_range. The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
