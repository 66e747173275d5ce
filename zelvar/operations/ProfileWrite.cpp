/*
 * Passes profiles to the device classes and gathers the status of each step, so the caller can
 * tell which one failed. After a mouse write the DPI level is fetched separately and merged into
 * the record read back.
 */
#include "operations/ProfileWrite.h"

#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"

#include <algorithm>

namespace ProfileWrite {

namespace {

constexpr uint8_t kDpiIndexMask = 0x7F;

} // namespace

MouseWrite writeMouse(MouseDevice& mouse, uint8_t index, MouseDeviceProfile& profile) {
    MouseWrite result;
    result.verified = profile.verify();
    if (result.verified)
        result.written = mouse.setProfile(index, profile);
    return result;
}

MouseReadBack writeAndReadBack(MouseDevice& mouse, uint8_t index, MouseDeviceProfile& edited,
                               MouseDeviceProfile& held) {
    MouseReadBack result;
    result.selected = mouse.setSelectedProfile(index, edited.selectedDpi);
    unsigned char selectedProfile = 0;
    // Copied before getProfile reads into `held`, so the level from before the edit is still at
    // hand when the device does not answer.
    unsigned char selectedDpi = held.selectedDpi;
    // Unread, the level stays the one the profile held.
    (void)mouse.getSelectedProfile(selectedProfile, selectedDpi);
    result.written = mouse.setProfile(index, edited);
    result.readBack = mouse.getProfile(index, held);
    if (!result.readBack)
        return result;
    // The level the device selected, when it names one; an unset byte stays unset.
    const MouseDeviceCapabilities& capabilities = held.capabilities;
    // The top bit is cut off before the comparison: 0x82 gives level 2, while 255 gives 127, which
    // is no level, and `held` keeps what getProfile read. The smaller of the two limits keeps the
    // index inside both the device's levels and the record's arrays.
    if ((selectedDpi & kDpiIndexMask) <
        std::min<unsigned>(capabilities.dpiMaxLevel, MouseDeviceProfile::kDpiLevels))
        held.selectedDpi = selectedDpi & kDpiIndexMask;
    return result;
}

KeyboardReadBack writeAndReadBack(KeyboardDevice& keyboard, uint8_t index,
                                  const KeyboardDeviceProfile& profile, KeyboardDeviceProfile& held) {
    KeyboardReadBack result;
    result.written = keyboard.setProfile(index, profile);
    result.readBack = keyboard.getProfile(index, held);
    return result;
}

} // namespace ProfileWrite
