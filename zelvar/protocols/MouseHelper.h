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

    struct EffectOption {
        const char* name;
        uint8_t id;
        bool usesColor;
    };

    struct LedId {
        const char* name;
        uint8_t index;
    };

    static constexpr std::size_t kActionOptionCount = 16;
    static constexpr std::size_t kMediaOptionCount = 11;
    static constexpr std::size_t kKeyboardOptionCount = 9;
    static constexpr std::size_t kButtonIdCount = MouseDeviceProfile::kButtonIds;
    static constexpr int kMaxProfileCount = 6;
    static constexpr int kMaxMacroEvents = 40;

    // Option numbers of buttonValues: the action codes, then the media keys
    // (when offered), then the shortcuts (when offered).
    static constexpr std::array<const char*, kActionOptionCount> buttonOptions = {
        "disabled",   "leftclick", "rightclick", "middleclick", "backclick",   "forwardclick",
        "scrolldown", "scrollup",  "profileup",  "profiledown", "profileroll", "dpiup",
        "dpidown",    "dpiroll",   "keycommand", "macrocommand"};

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

    static constexpr EffectOption solid = {"solid", 0, true};
    static constexpr EffectOption pulse = {"pulse", 2, true};
    static constexpr EffectOption rainbow = {"rainbow", 3, false};
    static constexpr EffectOption dpi = {"dpi", 4, false};
    static constexpr EffectOption off = {"off", 1, false};
    static constexpr std::array<EffectOption, 5> effectOptions = {solid, pulse, rainbow, dpi, off};

    static constexpr LedId wheel = {"wheel", 1};
    static constexpr LedId logo = {"logo", 0};
    static constexpr std::array<LedId, 2> ledIds = {wheel, logo};

    static constexpr std::array<const char*, kButtonIdCount> buttonIdNames = {
        "leftbutton", "rightbutton", "middlebutton", "backbutton", "forwardbutton",
        "buttonsix",  "buttonseven", "buttoneight",  "wheeldown",  "wheelup"};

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
    // in `json` are uploaded to `mouse` on the way.
    static void applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                const rapidjson::Value& json, MouseDevice* mouse);

    // The ledIds name of an LED index; nullptr for none.
    static const char* ledName(std::size_t index);
};
