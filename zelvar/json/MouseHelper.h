#pragma once

#include "devices/MouseDevice.h"
#include "devices/MouseDeviceCapabilities.h"
#include "devices/MouseDeviceProfile.h"

#include <rapidjson/document.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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
    // The words of the members whose value says less than the device holds
    // (a default mark, an effect without a name, bits a member does not
    // show), by the member's JSON Pointer: what a profile file keeps beside
    // the profile object so that reading it back stores the same bytes.
    static rapidjson::Document* generateStoredWords(const MouseDeviceProfile& profile);

    // What the device stored differently from what it was asked to (a
    // polling period rounded, a DPI brought into its range): an array of
    // {"member", "asked", "kept"}, empty when it kept everything as asked.
    static rapidjson::Document* generateAdjustments(const MouseDeviceProfile& asked,
                                                    const MouseDeviceProfile& stored);

    struct Context {
        std::string deviceName = "the mouse";     // in refusals: "the Tarvik"
        const rapidjson::Value* stored = nullptr; // a file's stored words
        // A profile file of this model: a setting the mouse lacks was written
        // out of such a mouse's bytes and is skipped, not refused.
        bool fromFile = false;
    };
    // Reads the profile object `json` into `target`, which starts unset;
    // `current` is the same profile as the device now holds it. A member
    // given as `current` shows it leaves the field unset, so the device keeps
    // it as it is. Macros named in `json` are uploaded to `mouse` on the way
    // (none without one: check first with a null `mouse`). False, with the
    // reason naming the member and what would fit, when a value does not fit.
    [[nodiscard]] static bool applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                              const rapidjson::Value& json, MouseDevice* mouse,
                                              const Context& context, std::string& problem);
    [[nodiscard]] static bool applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                              const rapidjson::Value& json, MouseDevice* mouse);

    // The JSON name of an LED index; nullptr for none.
    static const char* ledName(std::size_t index);
};
