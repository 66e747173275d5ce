#pragma once

#include "devices/KeyboardDevice.h"
#include "devices/KeyboardDeviceMacroData.h"
#include "devices/KeyboardDeviceProfile.h"
#include "devices/KeyboardSnapshot.h"

#include <rapidjson/document.h>

#include <array>
#include <cstddef>
#include <string>

// Converts the keyboard, its capabilities and its profiles to the JSON of the
// configuration interface, and reads profile objects sent by a client back
// into a profile. Keys and LEDs go by their matrix names. Generated objects
// live in DomPool documents.
class KeyboardHelper {
public:
    static constexpr std::array<const char*, 5> effectOptions = {"custom", "breath", "footsteps", "explosion",
                                                                 "rainbow"};
    static constexpr std::array<const char*, 2> m_customEffectOptions = {"solid", "gradient"};
    static constexpr std::array<const char*, 6> mediaFunctions = {"MediaPlayPause",  "MediaTrackPrevious",
                                                                  "MediaTrackNext",  "AudioVolumeMute",
                                                                  "AudioVolumeDown", "AudioVolumeUp"};

    static constexpr int kIntensityMax = 3;
    static constexpr int kMaxProfileCount = KeyboardDeviceProfile::kProfileSlots;
    static constexpr int kMaxMacroEvents = static_cast<int>(KeyboardDeviceMacroData::kActionSlots);
    // The longest pause a macro action holds: 15 bits of 20 ms steps.
    static constexpr int64_t kMaxMacroDelay =
        (int64_t{KeyboardDeviceMacroData::kHighDelayMask} + 1) * KeyboardDeviceMacroData::kHighDelayUnit -
        KeyboardDeviceMacroData::kDelayStep;

    // Adds "capabilities", "profiles" and "selectedProfileIndex" to the
    // device object in `document`.
    static void generateKeyboardInfo(KeyboardDevice* keyboard, rapidjson::Document* document);
    static void generateKeyboardInfo(const KeyboardSnapshot& snapshot, rapidjson::Document* document);
    static rapidjson::Document* generateCapabilities();
    static rapidjson::Document* generateProfile(const KeyboardDeviceProfile& profile);
    // nullptr when no macro of `profile` is bound to that key.
    static rapidjson::Document* buildMacroDom(const KeyboardDeviceProfile& profile,
                                              const std::string& keyName);
    static void applyProfileDom(KeyboardDeviceProfile& profile, const rapidjson::Value& json);
    // A profile file's "stored" words of the keyboard: the colour of each LED
    // of a name several LEDs share, at "/ledColors/<name>/<k>", where they
    // differ (the profile shows one colour a name). Empty where none differ.
    static rapidjson::Document* generateStoredWords(const KeyboardDeviceProfile& profile);
    static void applyStoredWords(KeyboardDeviceProfile& profile, const rapidjson::Value* stored);
    static KeyboardDeviceMacroData parseMacroData(const std::string& keyName, const rapidjson::Value& json);
    // What `stored` keeps otherwise than `asked` (a profile object) gave it:
    // the keyboard holds macro pauses in 20 ms steps (and a slow macro's last
    // pause at two steps at least). An array of
    // {"member", "asked", "kept"}, empty when all was kept as given.
    static rapidjson::Document* generateAdjustments(const rapidjson::Value& asked,
                                                    const KeyboardDeviceProfile& stored);
};
