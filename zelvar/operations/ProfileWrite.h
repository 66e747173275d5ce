#pragma once

#include "devices/KeyboardDeviceProfile.h"
#include "devices/MouseDeviceProfile.h"

#include <cstdint>
#include <string>

class KeyboardDevice;
class MouseDevice;

// Writing a profile into a device and reading back what it kept. The
// console's editors, the profile file import and the server's "setProfile"
// all write through here; each words the outcome its own way.
namespace ProfileWrite {

enum class MouseResult {
    Written,
    Refused,    // the record failed its check; nothing was sent
    NotWritten, // the device did not take it
};

// Checks `profile` against its capabilities and writes it into slot `index`.
// When refused, `reasons` holds the check's lines.
MouseResult writeMouse(MouseDevice& mouse, uint8_t index, MouseDeviceProfile& profile, std::wstring& reasons);

struct MouseReadBack {
    bool selected = false; // the profile and the DPI level `edited` names were selected
    bool written = false;
    bool readBack = false; // `held` is what the device holds now
};

// Selects slot `index` with the DPI level `edited` names (255 keeps the
// device's level), writes `edited` (already checked) and reads back into
// `held` what the device holds, with the level the device selected. `held`
// comes in as the profile read before the edit; its level stays when the
// device names none.
MouseReadBack writeAndReadBack(MouseDevice& mouse, uint8_t index, MouseDeviceProfile& edited,
                               MouseDeviceProfile& held);

struct KeyboardReadBack {
    bool written = false;
    bool readBack = false; // `held` is what the keyboard holds now
};

// Writes `profile` into slot `index`, then reads back into `held` what the
// keyboard holds, whether the write went through or not.
KeyboardReadBack writeAndReadBack(KeyboardDevice& keyboard, uint8_t index,
                                  const KeyboardDeviceProfile& profile, KeyboardDeviceProfile& held);

} // namespace ProfileWrite
