#pragma once

#include "devices/DeviceBase.h"
#include "devices/KeyboardDeviceProfile.h"

#include <optional>
#include <vector>

class KeyboardDevice;

// What the "devices" message and the selection check need of the keyboard,
// read once so that building a message costs no paced exchange.
struct KeyboardSnapshot {
    // The connection is open and the keyboard answered its status.
    bool open = false;
    int currentApp = 0;
    DeviceBase::FirmwareVersion firmware;
    bool hasProfileCount = false;
    // One entry per present profile; empty where the read failed.
    std::vector<std::optional<KeyboardDeviceProfile>> profiles;
    bool hasSelectedProfile = false;
    unsigned char selectedProfile = 0;

    // Status, firmware and selection. A keyboard that is open but does not
    // answer is closed, as the message used to do, so the connection check
    // opens it again once it does. False when it is not open (any more).
    bool readStatus(KeyboardDevice& keyboard);
    // One profile; the list grows to `index` when needed.
    void readProfile(KeyboardDevice& keyboard, int index);
    void storeProfile(int index, const KeyboardDeviceProfile& profile);
    // Everything, profiles included.
    void readAll(KeyboardDevice& keyboard);
};
