#pragma once

#include "devices/MouseDevice.h"
#include "devices/MouseDeviceCapabilities.h"
#include "devices/MouseDeviceProfile.h"

#include <rapidjson/document.h>

#include <array>
#include <cstddef>
#include <cstdint>

// Converts mice, their capabilities and their profiles to the JSON of the
// configuration interface, and reads profile objects sent by a client back
// into a profile record. Generated objects live in DomPool documents.
class MouseHelper {
public:
    struct KeyboardOption {
        const char* name;
        uint8_t mask; // 1 Control, 2 Shift, 4 Alt, 8 Meta
        const char* key;
    };

    static constexpr std::size_t kMediaOptionCount = 11;
    static constexpr std::size_t kKeyboardOptionCount = 9;
    static constexpr std::size_t kButtonIdCount = MouseDeviceProfile::kButtonIds;
    static constexpr int kMaxProfileCount = 6;
    static constexpr int kMaxMacroEvents = 40;

    // Option numbers of buttonValues: the action codes (their words are in
    // MouseProfileFields), then the media keys (when offered), then the
    // shortcuts (when offered).
    static constexpr std::array<const char*, kMediaOptionCount> mediaOptions = {
        "MediaPlayPause",   "MediaPlay",       "MediaPause",     "MediaStop",
        "MediaFastForward", "MediaRewind",     "MediaTrackNext", "MediaTrackPrevious",
        "MediaVolumeUp",    "MediaVolumeDown", "MediaVolumeMute"};

    static constexpr std::array<KeyboardOption, kKeyboardOptionCount> keyboardOptions = {{
        {"screenSwitchLeft", 1, "ArrowLeft"},
        {"screenSwitchRight", 1, "ArrowRight"},
        {"closeWindow", 8, "KeyW"},
        {"cut", 8, "KeyX"},
        {"copy", 8, "KeyC"},
        {"paste", 8, "KeyV"},
        {"undo", 8, "KeyZ"},
        {"redo", 10, "KeyZ"},
        {"save", 8, "KeyS"},
    }};

    // Adds "capabilities", "profiles", "selectedProfileIndex" and
    // "selectedDpiIndex" to the device object in `document`, each only when
    // the device reads behind it succeed.
    static void generateMouseInfo(MouseDevice* mouse, rapidjson::Document* document);
    // `mouse` gives the profile count; without it there is no "maxProfileCount".
    static rapidjson::Document* generateCapabilities(const MouseDeviceCapabilities& capabilities,
                                                     MouseDevice* mouse);
    static rapidjson::Document* generateProfile(const MouseDeviceProfile& profile);
    // Reads the profile object `json` into `target`, which starts unset;
    // `current` is the same profile as the device now holds it. Macros named
    // in `json` are uploaded to `mouse` on the way. False when a value does
    // not fit its field or what the device offers: the profile is then not
    // to be written, as one that fails verify().
    [[nodiscard]] static bool applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                              const rapidjson::Value& json, MouseDevice* mouse);

    // The JSON name of an LED index; nullptr for none.
    static const char* ledName(std::size_t index);
};
