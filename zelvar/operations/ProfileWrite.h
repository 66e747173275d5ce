#pragma once

#include "common/ZvError.h"
#include "devices/KeyboardDeviceProfile.h"
#include "devices/MouseDeviceProfile.h"

#include <cstdint>

class KeyboardDevice;
class MouseDevice;

// Writing a profile into a device and reading back what it kept. The
// console's editors, the profile file import and the server's "setProfile"
// all write through here; each words the outcome its own way, with the
// reason each step carries.
namespace ProfileWrite {

struct MouseWrite {
    ZvStatus verified; // the record's check; when it failed nothing was sent
    ZvStatus written;
};

// Checks `profile` against its capabilities and writes it into slot `index`.
MouseWrite writeMouse(MouseDevice& mouse, uint8_t index, MouseDeviceProfile& profile);

struct MouseReadBack {
    ZvStatus selected; // the slot, with the DPI level `edited` names
    ZvStatus written;
    ZvStatus readBack; // when good, `held` is what the device holds now
};

// Selects slot `index` with the DPI level `edited` names (255 keeps the
// device's level), writes `edited` (already checked) and reads back into
// `held` what the device holds, with the level the device selected. `held`
// comes in as the profile read before the edit; its level stays when the
// device names none.
MouseReadBack writeAndReadBack(MouseDevice& mouse, uint8_t index, MouseDeviceProfile& edited,
                               MouseDeviceProfile& held);

struct KeyboardReadBack {
    ZvStatus written;
    ZvStatus readBack; // when good, `held` is what the keyboard holds now
};

// Writes `profile` into slot `index`, then reads back into `held` what the
// keyboard holds, whether the write went through or not.
KeyboardReadBack writeAndReadBack(KeyboardDevice& keyboard, uint8_t index,
                                  const KeyboardDeviceProfile& profile, KeyboardDeviceProfile& held);

} // namespace ProfileWrite
