#include "devices/KeyboardSnapshot.h"

#include "devices/KeyboardDevice.h"

bool KeyboardSnapshot::readStatus(KeyboardDevice& keyboard) {
    ZelvarDeviceConnection* connection = keyboard.connection();
    // The profiles read before stay until read again: a status refresh after
    // one write must not drop the others.
    std::vector<std::optional<KeyboardDeviceProfile>> known = std::move(profiles);
    *this = KeyboardSnapshot{};
    if (connection == nullptr || !connection->isOpen())
        return false;
    if (!keyboard.readCurrentApp(currentApp) || !keyboard.getFirmwareVersion(firmware)) {
        connection->close();
        return false;
    }
    open = true;
    if (currentApp != Application_Normal)
        return true;
    unsigned char count = 0;
    unsigned char maximum = 0;
    // Either may be missing from a snapshot: the has- flags tell its readers.
    hasProfileCount = static_cast<bool>(keyboard.getProfileCount(count, maximum));
    unsigned char dpi = 0;
    hasSelectedProfile = static_cast<bool>(keyboard.getSelectedProfile(selectedProfile, dpi));
    profiles = std::move(known);
    profiles.resize(hasProfileCount ? count : 0);
    return true;
}

void KeyboardSnapshot::readProfile(KeyboardDevice& keyboard, int index) {
    if (index < 0 || index >= KeyboardDevice::kMaxProfiles)
        return;
    KeyboardDeviceProfile profile;
    if (keyboard.getProfile(index, profile))
        storeProfile(index, profile);
    else if (static_cast<std::size_t>(index) < profiles.size())
        profiles[static_cast<std::size_t>(index)].reset();
}

void KeyboardSnapshot::storeProfile(int index, const KeyboardDeviceProfile& profile) {
    if (index < 0 || index >= KeyboardDevice::kMaxProfiles)
        return;
    if (profiles.size() <= static_cast<std::size_t>(index))
        profiles.resize(static_cast<std::size_t>(index) + 1);
    profiles[static_cast<std::size_t>(index)] = profile;
}

void KeyboardSnapshot::readAll(KeyboardDevice& keyboard) {
    if (!readStatus(keyboard) || currentApp != Application_Normal)
        return;
    for (std::size_t i = 0; i < profiles.size(); ++i)
        readProfile(keyboard, static_cast<int>(i));
}
