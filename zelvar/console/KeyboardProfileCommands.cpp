/*
 * Turns the keyboard's profile commands into reads and edits of one stored profile, and prints
 * profiles and macros as text. An editing command enters through runOnDevice, which settles the
 * profile index, reads that profile into memory, lets the subclass's edit change the copy, writes
 * it and prints what is read back. When edit returns false it has already told the user why, and
 * nothing is written. Typed names are checked by the small helpers at the top before they reach
 * the profile. A macro lives in two lists, the remapped keys and the macro data, so edits that
 * touch a macro have to keep both in step.
 */
#include "console/KeyboardProfileCommands.h"

#include "KeyboardLayoutManager.h"
#include "common/ZelvarText.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardDeviceProfile.h"
#include "devices/KeyboardTables.h"
#include "operations/ProfileWrite.h"
#include "json/KeyboardHelper.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Action = KeyboardDeviceMacroData::Action;
using Profile = KeyboardDeviceProfile;

// Stands for "no index given": resolveIndex replaces it with the selected profile, and
// listOrSelect takes it as a request to list without switching.
constexpr uint8_t kCurrentProfile = 255;
// The action text of a remapped key that plays a macro. The keystrokes themselves are in the macro
// data, found there by the key's name.
constexpr std::string_view kMacroAction = "Macro";
// Matrix names that begin like this do not count as lights, so the color list, the help and
// keycolor pass over them.
constexpr std::string_view kNoLedPrefix = "ZelvarData";
// Each key of a typed macro is held for one step and released for one; the
// longer last pause keeps it from reading back as fast playback.
constexpr int kMacroStepDelay = KeyboardDeviceMacroData::kDelayStep;
constexpr int kMacroLastDelay = 2 * KeyboardDeviceMacroData::kDelayStep;
// Kept as an int so that the loops compare signed with signed; it bounds both the key matrix and
// the LED matrix.
constexpr int kPositions = static_cast<int>(Profile::kPositions);

// A null argument becomes an empty string, which isKeyName, isLedName and isActionName all refuse.
std::string narrow(const wchar_t* text) {
    return text != nullptr ? ToUTF8(text) : std::string();
}

bool isWord(const wchar_t* text, const wchar_t* word) {
    return text != nullptr && std::wcscmp(text, word) == 0;
}

// Checks a name by a round trip: name to matrix index and back to name. Whatever index an unknown
// name yields, the name read back has to be the same text, so the index needs no check of its own.
bool isKeyName(const std::string& name) {
    return !name.empty() && Profile::getKeyMatrixKeyName(Profile::getKeyMatrixKeyIndex(name)) == name;
}

bool isLedName(const std::string& name) {
    if (name.empty() || name.compare(0, kNoLedPrefix.size(), kNoLedPrefix) == 0)
        return false;
    // There is no lookup from LED name to position in use here, so the matrix is searched from the
    // start. The comparison is exact, including upper and lower case.
    for (int position = 0; position < kPositions; ++position) {
        if (Profile::getLedMatrixKeyName(position) == name)
            return true;
    }
    return false;
}

// An action a key can be given here: a keyboard action or a standard key,
// not the macro marker (the macro command sets that).
bool isActionName(const std::string& name) {
    // Code 0 means that no key code belongs to the name. The empty name and the macro marker are
    // refused before the lookup.
    return !name.empty() && name != kMacroAction && Profile::getKeyCodeFromAction(name) != 0;
}

// Also in the form print shows the colors: with a number sign (#00FF80).
bool readColor(const wchar_t* text, std::string& color) {
    // Brings a typed color into the one form the profile is given: "#00FF80" loses its sign, is
    // read as 0x00FF80 and is written back as "#00FF80". On failure the caller's color is left as
    // it was.
    unsigned int value = 0;
    // One sign is skipped, not two: "##00FF80" goes to textToColor with both signs still on it.
    if (text != nullptr && text[0] == L'#' && text[1] != L'#')
        ++text;
    if (text == nullptr || !textToColor(value, text))
        return false;
    // Exactly the number sign, six digits and the terminating null. The mask below keeps the value
    // to six digits, so the text cannot outgrow the buffer.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06X", value & 0xFFFFFFu);
    color = buffer;
    return true;
}

// Replaces the "current" marker in the caller's variable, so later messages name the real index.
// An index the user typed passes through unchecked; readProfile compares it with the count.
bool resolveIndex(KeyboardDevice* keyboard, uint8_t& profileIndex) {
    if (profileIndex != kCurrentProfile)
        return true;
    unsigned char selected = 0;
    unsigned char dpi = 0;
    if (const ZvStatus status = keyboard->getSelectedProfile(selected, dpi); !status) {
        ZelvarCommand::printFailure(status, L"Failed to get selected profile.");
        return false;
    }
    profileIndex = selected;
    return true;
}

// A free slot reads like any other, so the count decides first.
bool readProfile(KeyboardDevice* keyboard, uint8_t profileIndex, Profile& profile) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    const ZvStatus counted = keyboard->getProfileCount(count, maximum);
    // Starts as the status of the count, so that a failed count and a failed profile read end in
    // the same message below. The profile is requested only when the count is known and the index
    // lies under it.
    ZvStatus read = counted;
    if (counted && profileIndex < count) {
        read = keyboard->getProfile(profileIndex, profile);
        if (read)
            return true;
    }
    ZelvarCommand::printFailure(read, L"Failed to get profile %d.", profileIndex);
    // The range is explained only when the count could be read. With 3 profiles, index 3 is
    // refused and the user is told "index 0 to 2".
    if (counted && profileIndex >= count)
        ZelvarCommand::printMessage(L"There are %d profiles: index 0 to %d.", count, count - 1);
    return false;
}

// Returns the first macro for the key, or null. The pointer leads into the caller's vector, so
// that vector has to stay alive and unchanged while the pointer is used.
const KeyboardDeviceMacroData* macroOf(const std::vector<KeyboardDeviceMacroData>& macros,
                                       const std::string& key) {
    for (const KeyboardDeviceMacroData& macro : macros) {
        if (macro.getKeyByName() == key)
            return &macro;
    }
    return nullptr;
}

// The key's remapping and macro leave the lists (a macro key has both).
void dropMapping(std::vector<Profile::MappedKey>& list, const std::string& key) {
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](const auto& mapped) { return mapped.key == key; }),
        list.end());
}

// Tells by the change in size whether the key had a macro; the remap command uses that to mark the
// macros as changed only when one was really removed.
bool dropMacro(std::vector<KeyboardDeviceMacroData>& macros, const std::string& key) {
    const auto before = macros.size();
    macros.erase(
        std::remove_if(macros.begin(), macros.end(),
                       [&](const KeyboardDeviceMacroData& macro) { return macro.getKeyByName() == key; }),
        macros.end());
    return macros.size() != before;
}

// Writes the heading and the words on one line, a space before each word and a period at the end.
void printWords(const wchar_t* heading, const std::vector<std::string>& words) {
    ZelvarCommand::print(L"%ls", heading);
    for (const std::string& word : words)
        ZelvarCommand::print(L" %hs", word.c_str());
    ZelvarCommand::printMessage(L".");
}

// The words completion offers for <key> and <action> (the help lists them):
// each matrix name that passes `valid`, once, after `names`.
template <typename Name, typename Valid>
std::vector<std::string> matrixNames(Name name, Valid valid, std::vector<std::string> names) {
    for (int position = 0; position < kPositions; ++position) {
        const std::string word = name(position);
        // A linear search instead of a sorted set keeps the words in matrix order, with the given
        // ones (such as "all") in front.
        if (valid(word) && std::find(names.begin(), names.end(), word) == names.end())
            names.push_back(word);
    }
    return names;
}

std::vector<std::string> keyNames() {
    return matrixNames([](int p) { return Profile::getKeyMatrixKeyName(p); }, isKeyName, {});
}

std::vector<std::string> lightNames() {
    return matrixNames([](int p) { return Profile::getLedMatrixKeyName(p); }, isLedName, {"all"});
}

// Gathers the actions from two sources: first the rows of the scancode table, then the standard
// key names by code. The second pass skips names that are already in the list.
std::vector<std::string> actionNames() {
    std::vector<std::string> names;
    for (const KeyboardTables::KeyCodeAction& row : KeyboardTables::QuimbyScancodes) {
        if (isActionName(row.action))
            names.push_back(row.action);
    }
    // Starts at 1 because isActionName takes code 0 as "no such action". Codes without a usable
    // name drop out through the same check.
    for (int code = 1; code < 256; ++code) {
        const std::string name = KeyboardLayoutManager::codeToKey(code);
        if (isActionName(name) && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

// The order matters beyond display: an effect's position in effectOptions is the number stored in
// the profile.
std::vector<std::string> effectNames() {
    return std::vector<std::string>(KeyboardHelper::effectOptions.begin(),
                                    KeyboardHelper::effectOptions.end());
}

} // namespace

namespace KeyboardConsole {

// With an index it switches first and then falls through to the list, so the [selected] mark comes
// from a fresh read after the switch and not from the number typed.
void listOrSelect(KeyboardDevice* keyboard, uint8_t profileIndex) {
    if (profileIndex != kCurrentProfile) {
        if (const ZvStatus status = keyboard->setSelectedProfile(profileIndex, 0); !status) {
            ZelvarCommand::printFailure(status, L"Failed to switch profile.");
            return;
        }
        ZelvarCommand::printMessage(L"Succeeded to switch profile.");
    }
    unsigned char count = 0;
    unsigned char maximum = 0;
    unsigned char selected = 0;
    unsigned char dpi = 0;
    // The selection is read only if the count was, and one status carries whichever call failed to
    // the single message below.
    ZvStatus read = keyboard->getProfileCount(count, maximum);
    if (read)
        read = keyboard->getSelectedProfile(selected, dpi);
    if (!read) {
        ZelvarCommand::printFailure(read, L"Failed to get selected profile.");
        return;
    }
    ZelvarCommand::printMessage(L"There are %d profiles out of %d possible.", count, maximum);
    for (int i = 0; i < count; ++i)
        ZelvarCommand::printMessage(i == selected ? L"- profile %d [selected]" : L"- profile %d", i);
}

// The index is settled before the read because readProfile compares it with the count, where the
// "current" marker would mean nothing.
void print(KeyboardDevice* keyboard, uint8_t profileIndex) {
    Profile profile;
    if (!resolveIndex(keyboard, profileIndex) || !readProfile(keyboard, profileIndex, profile))
        return;
    printProfile(profile);
}

// Works from the profile object alone and does not talk to the keyboard, so the caller decides
// whether a fresh read or a read-back is shown.
void printProfile(const Profile& profile) {
    const int effect = profile.getEffect();
    // The effect number serves as an index into effectOptions, so it is checked at both ends
    // first. A number without a name is printed as it is.
    const bool named = effect >= 0 && static_cast<std::size_t>(effect) < KeyboardHelper::effectOptions.size();
    ZelvarCommand::printMessage(L"Lighting:");
    if (named)
        ZelvarCommand::printMessage(L"  Effect: %hs", KeyboardHelper::effectOptions[effect]);
    else
        ZelvarCommand::printMessage(L"  Effect: %d", effect);
    ZelvarCommand::printMessage(L"  Intensity: %d of %d", profile.getIntensity(),
                                KeyboardHelper::kIntensityMax);
    ZelvarCommand::printMessage(L"  Effect color: %hs", profile.getEffectColor().c_str());
    const Profile::CustomEffectData custom = profile.getCustomEffectData();
    // Sub-mode 1 is the gradient and any other value is shown as solid; KeyboardColorCommand
    // writes 1 and 0 to match.
    if (custom.subMode == 1)
        ZelvarCommand::printMessage(L"  Custom effect: gradient at %d degrees from %hs to %hs",
                                    custom.gradientAngle, custom.gradientStartColor.c_str(),
                                    custom.gradientEndColor.c_str());
    else
        ZelvarCommand::printMessage(L"  Custom effect: solid (the key colors)");
    ZelvarCommand::printMessage(L"\nN-key rollover: %ls", profile.getNkey() ? L"on" : L"off");
    ZelvarCommand::printMessage(L"Game mode: %ls", profile.getGameMode() ? L"on" : L"off");

    ZelvarCommand::printMessage(L"\nRemapped keys:");
    // Both lists are needed: this one says which keys are changed, and the macro data says what a
    // key marked "Macro" plays.
    const std::vector<Profile::MappedKey> remapped = profile.getRemappedKeys();
    const std::vector<KeyboardDeviceMacroData> macros = profile.getMacroData();
    if (remapped.empty())
        ZelvarCommand::printMessage(L"  none");
    for (const Profile::MappedKey& mapped : remapped) {
        // An entry marked "Macro" without macro data under its key falls back to the plain line
        // and is printed as "Macro", like any other action.
        const KeyboardDeviceMacroData* macro =
            mapped.action == kMacroAction ? macroOf(macros, mapped.key) : nullptr;
        if (macro == nullptr) {
            ZelvarCommand::printMessage(L"  %hs: %hs", mapped.key.c_str(), mapped.action.c_str());
            continue;
        }
        // Presses and releases are counted separately, so a macro typed as two keys shows 4
        // actions.
        std::vector<Action> actions;
        macro->getActions(actions);
        ZelvarCommand::printMessage(L"  %hs: Macro (%d actions, repeated %u times%ls)", mapped.key.c_str(),
                                    static_cast<int>(actions.size()), macro->getRepeatCount(),
                                    macro->getFastPlayback() ? L", fast" : L"");
    }

    // One line per colour, in the order the LEDs come: a keyboard lit in one
    // colour reads as one line.
    ZelvarCommand::printMessage(L"\nKey colors:");
    // The colors are indexed by LED position, the same index getLedMatrixKeyName takes. The loop
    // stops at the shorter of the two, so a short color list is not read past its end.
    std::vector<std::string> colors;
    profile.getLedColors(colors);
    // Pairs of color and joined names, in a vector and not a map, so that lines come in the order
    // their colors first appear. LEDs colored red, blue, red give a red line with two names and
    // then a blue line with one.
    std::vector<std::pair<std::string, std::string>> groups;
    std::vector<std::string> shown;
    for (int position = 0; position < kPositions && position < static_cast<int>(colors.size()); ++position) {
        const std::string name = Profile::getLedMatrixKeyName(position);
        // A name at two positions (Backslash) is one key to the user.
        if (!isLedName(name) || std::find(shown.begin(), shown.end(), name) != shown.end())
            continue;
        // For a name at several positions, the first position decides the color that is shown.
        shown.push_back(name);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == colors[position]; });
        if (group == groups.end())
            groups.emplace_back(colors[position], name);
        else
            group->second += " " + name;
    }
    for (const auto& [color, names] : groups)
        ZelvarCommand::printMessage(L"  %hs: %hs", color.c_str(), names.c_str());
}

// Works on the selected profile, since no index can be given. Without an argument it lists the
// keys that have macros; with one key it prints that macro's events in playing order.
void printMacros(KeyboardDevice* keyboard, int argumentCount, const wchar_t** arguments) {
    uint8_t profileIndex = kCurrentProfile;
    Profile profile;
    if (!resolveIndex(keyboard, profileIndex) || !readProfile(keyboard, profileIndex, profile))
        return;
    // Held in a local for the whole function because the pointer from macroOf below leads into it.
    const std::vector<KeyboardDeviceMacroData> macros = profile.getMacroData();
    if (argumentCount == 0) {
        if (macros.empty()) {
            ZelvarCommand::printMessage(L"No key of profile %d plays a macro.", profileIndex);
            return;
        }
        ZelvarCommand::printMessage(L"The following keys of profile %d play a macro:", profileIndex);
        for (const KeyboardDeviceMacroData& macro : macros)
            ZelvarCommand::printMessage(L"- %hs", macro.getKeyByName().c_str());
        return;
    }
    const std::string key = narrow(arguments[0]);
    // Extra arguments end here too, with the first one named in the message.
    if (argumentCount > 1 || !isKeyName(key)) {
        ZelvarCommand::printFailure(L"Invalid key: '%ls'.", arguments[0]);
        return;
    }
    const KeyboardDeviceMacroData* macro = macroOf(macros, key);
    if (macro == nullptr) {
        ZelvarCommand::printFailure(L"No macro on key %hs in profile %d.", key.c_str(), profileIndex);
        return;
    }
    std::vector<Action> actions;
    macro->getActions(actions);
    // The delay belongs to the event on its line. A macro typed as KeyH KeyI prints as press,
    // release, press, release, with a last delay twice as long as the others.
    for (const Action& action : actions)
        ZelvarCommand::printBytes(action.down ? "PRESS   %s %d ms\n" : "RELEASE %s %d ms\n",
                                  action.key.c_str(), action.delay);
    ZelvarCommand::printMessage(L"");
}

} // namespace KeyboardConsole

// Only satisfies the mouse form of the base class; the real work is in runOnDevice, which takes
// any device and picks out the keyboard.
void KeyboardProfileEditCommand::run(MouseDevice*, uint8_t, int, const wchar_t**) {
    printFailure(L"Device not supported.");
}

void KeyboardProfileEditCommand::runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                                             const wchar_t** arguments) {
    // The cast is the check for the device type: anything that is not a KeyboardDevice gives null
    // and is refused before any transfer.
    auto* keyboard = dynamic_cast<KeyboardDevice*>(device);
    if (keyboard == nullptr) {
        printFailure(L"Device not supported.");
        printMessage(L"'profile %ls' is a command of the keyboard (lumo).", m_profileCommandName);
        return;
    }
    Profile profile;
    if (!resolveIndex(keyboard, profileIndex) || !readProfile(keyboard, profileIndex, profile))
        return;
    // No message here, since edit has already given its reason. Leaving before the write means a
    // refused command changes nothing on the keyboard.
    if (!edit(profile, argumentCount, arguments))
        return;
    // What the keyboard holds now, not what was sent.
    Profile stored;
    // The write and the read-back have separate statuses, because a failed read-back does not mean
    // that the write failed.
    const ProfileWrite::KeyboardReadBack done =
        ProfileWrite::writeAndReadBack(*keyboard, profileIndex, profile, stored);
    if (!done.written) {
        printFailure(done.written, L"Failed to update profile %d.", profileIndex);
        return;
    }
    // The new profile was written by now; what is missing is a copy to show, so the message speaks
    // of getting the profile and not of updating it.
    if (!done.readBack) {
        printFailure(done.readBack, L"Failed to get profile %d.", profileIndex);
        return;
    }
    KeyboardConsole::printProfile(stored);
}

// For arguments that do not fit the command's form: says what is wrong and adds the full help.
// Callers still have to return false themselves.
void KeyboardProfileEditCommand::invalid(const wchar_t* what) {
    printFailure(L"%ls", what);
    printUsage(true);
}

void KeyboardEffectCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls effect <effect> [<intensity>]",
              {L"  Sets the keyboard's lighting effect and, if given, its intensity from 0 to 3.",
               L"  If no index is specified, sets the value for the current profile."});
    // The value lists are long, so they appear only in the detailed help.
    if (detailed)
        printWords(L"\nAvailable <effect> values:", effectNames());
}

bool KeyboardEffectCommand::edit(Profile& profile, int argumentCount, const wchar_t** arguments) {
    if (argumentCount < 1 || argumentCount > 2) {
        invalid(L"Invalid argument.");
        return false;
    }
    const std::string name = narrow(arguments[0]);
    const auto& names = KeyboardHelper::effectOptions;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        invalid(L"Invalid <effect>.");
        return false;
    }
    // Begins with the profile's own intensity, so "effect <name>" alone writes back the same value
    // and changes just the effect.
    int intensity = profile.getIntensity();
    if (argumentCount == 2 &&
        (!textToInt(intensity, arguments[1]) || intensity < 0 || intensity > KeyboardHelper::kIntensityMax)) {
        invalid(L"Invalid <intensity>.");
        return false;
    }
    // The effect is stored as its position in effectOptions, which printProfile uses to find the
    // name again. Both setters come after the last check, so a bad intensity leaves the effect
    // alone too.
    profile.setEffect(static_cast<int>(found - names.begin()));
    profile.setIntensity(intensity);
    return true;
}

void KeyboardColorCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls color <color>",
              {L"  Sets the color of the keyboard's lighting effect.",
               L"  If no index is specified, sets the "
               L"value for the current profile.\n"});
    printForm(detailed, L"%ls color gradient <degrees> <color> <color>",
              {L"  Makes the custom effect a gradient at that angle (-90 to 90) between the two colors.\n"});
    printForm(detailed, L"%ls color solid",
              {L"  Makes the custom effect show each key in its own color (see keycolor).\n"});
    if (detailed) {
        print(L"The <color> value can either be a hex color in RRGGBB format or one of the following named "
              L"colors:");
        for (int i = 0; i < namedColorCount(); ++i)
            print(L" %ls", getNamedColor(i));
        printMessage(L".");
    }
}

namespace {

// The custom effect lives in the colour bytes of the LED block, which goes to
// the keyboard only once a key colour was set: setting one key to the colour
// it has marks the block without changing a light.
void setCustomEffect(Profile& profile, const Profile::CustomEffectData& custom) {
    profile.setCustomEffectData(custom);
    std::vector<std::string> colors;
    profile.getLedColors(colors);
    // One light is enough to mark the block, so the loop ends at the first position with a usable
    // LED name. It gets the color just read for that position, which leaves its look unchanged.
    for (int position = 0; position < kPositions && position < static_cast<int>(colors.size()); ++position) {
        const std::string name = Profile::getLedMatrixKeyName(position);
        if (isLedName(name)) {
            profile.setLedColor(name, colors[position]);
            return;
        }
    }
}

} // namespace

bool KeyboardColorCommand::edit(Profile& profile, int argumentCount, const wchar_t** arguments) {
    // Starts from the stored custom effect, so "solid" changes the sub-mode alone and the
    // gradient's angle and colors stay in the profile.
    Profile::CustomEffectData custom = profile.getCustomEffectData();
    if (argumentCount == 1 && isWord(arguments[0], L"solid")) {
        custom.subMode = 0;
        setCustomEffect(profile, custom);
        return true;
    }
    if (argumentCount == 4 && isWord(arguments[0], L"gradient")) {
        // The checks run from left to right and fill the local copy as they go. If the second
        // color is bad, the first is already in the copy, but the profile has not been touched.
        int angle = 0;
        if (!textToInt(angle, arguments[1]) || angle < -Profile::kMaxGradientAngle ||
            angle > Profile::kMaxGradientAngle || !readColor(arguments[2], custom.gradientStartColor) ||
            !readColor(arguments[3], custom.gradientEndColor)) {
            invalid(L"Invalid argument.");
            return false;
        }
        custom.subMode = 1;
        // The narrowing loses nothing, because the angle was checked against the gradient limits
        // above.
        custom.gradientAngle = static_cast<int16_t>(angle);
        setCustomEffect(profile, custom);
        return true;
    }
    std::string color;
    // Whatever is neither "solid" nor a complete gradient has to be a single color. A gradient
    // with one color missing has three arguments and is refused here.
    if (argumentCount != 1 || !readColor(arguments[0], color)) {
        invalid(L"Invalid argument.");
        return false;
    }
    profile.setEffectColor(color);
    return true;
}

void KeyboardKeyColorCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls keycolor <key> <color>",
              {L"  Sets the color of one key's light (all: every key), shown by the custom effect.",
               L"  If no index is specified, sets the value for the current profile."});
    if (detailed)
        printWords(L"\nAvailable <key> values:", lightNames());
}

bool KeyboardKeyColorCommand::edit(Profile& profile, int argumentCount, const wchar_t** arguments) {
    std::string color;
    // The color is read before the key is looked at, so a command with both wrong reports an
    // invalid argument and not an invalid key.
    if (argumentCount != 2 || !readColor(arguments[1], color)) {
        invalid(L"Invalid argument.");
        return false;
    }
    const std::string key = narrow(arguments[0]);
    // "all" is handled before the name check because it is not an LED name. Positions without a
    // light are skipped, and a name at two positions simply gets the same color twice.
    if (key == "all") {
        for (int position = 0; position < kPositions; ++position) {
            const std::string name = Profile::getLedMatrixKeyName(position);
            if (isLedName(name))
                profile.setLedColor(name, color);
        }
        return true;
    }
    if (!isLedName(key)) {
        invalid(L"Invalid <key>: the keyboard has no light by that name.");
        return false;
    }
    profile.setLedColor(key, color);
    return true;
}

void KeyboardRemapCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls remap <key> <action>",
              {L"  Gives a key another key's code or one of the keyboard's actions, by its standard name",
               L"  (KeyA, Enter, ControlLeft, MediaPlayPause, ...).\n"});
    printForm(detailed, L"%ls remap <key> default",
              {L"  Gives the key back its own code (and drops its macro)."});
    if (detailed) {
        printWords(L"\nAvailable <key> values:", keyNames());
        printWords(L"\nAvailable <action> values:", actionNames());
    }
}

bool KeyboardRemapCommand::edit(Profile& profile, int argumentCount, const wchar_t** arguments) {
    if (argumentCount != 2) {
        invalid(L"Invalid argument.");
        return false;
    }
    const std::string key = narrow(arguments[0]);
    const std::string action = narrow(arguments[1]);
    if (!isKeyName(key)) {
        invalid(L"Invalid <key>.");
        return false;
    }
    // "default" is tested ahead of the action names, so it needs no key code of its own.
    const bool reset = action == "default";
    if (!reset && !isActionName(action)) {
        invalid(L"Invalid <action>.");
        return false;
    }
    // Keys left out of the list go back to their own codes.
    std::vector<Profile::MappedKey> list = profile.getRemappedKeys();
    // The old entry goes first, so a key has at most one. For "default" this removal is the whole
    // change.
    dropMapping(list, key);
    if (!reset)
        list.push_back({key, action});
    profile.setRemappedKeys(list);
    std::vector<KeyboardDeviceMacroData> macros = profile.getMacroData();
    // A key that played a macro loses it when it is remapped or reset; otherwise its macro data
    // would stay behind without a "Macro" entry leading to it.
    if (dropMacro(macros, key)) {
        profile.setMacroData(macros);
        Profile::setMacroChanged();
    }
    return true;
}

void KeyboardMacroCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls macro <key> <keys>...",
              {L"  Makes the key type the given keys one after the other (at most 40), by their standard",
               L"  names, e.g. macro F1 KeyH KeyI.\n"});
    printForm(detailed, L"%ls macro <key> clear",
              {L"  Removes the key's macro and gives it back its own code."});
    if (detailed)
        printWords(L"\nAvailable <key> values:", keyNames());
}

bool KeyboardMacroCommand::edit(Profile& profile, int argumentCount, const wchar_t** arguments) {
    if (argumentCount < 2) {
        invalid(L"Invalid argument.");
        return false;
    }
    const std::string key = narrow(arguments[0]);
    if (!isKeyName(key)) {
        invalid(L"Invalid <key>.");
        return false;
    }
    // Both lists are edited as local copies and set together at the end, so a bad key name halfway
    // through leaves the profile as it was. The key's old macro and mapping come out first, which
    // makes a new macro replace the old one.
    std::vector<KeyboardDeviceMacroData> macros = profile.getMacroData();
    dropMacro(macros, key);
    std::vector<Profile::MappedKey> list = profile.getRemappedKeys();
    dropMapping(list, key);

    // "clear" counts as the command only when it stands alone after the key; in a longer list it
    // is looked up as a key name like the rest.
    const bool clear = argumentCount == 2 && isWord(arguments[1], L"clear");
    if (!clear) {
        // A press and a release for each key typed.
        const int typed = argumentCount - 1;
        // The limit counts events, and each typed key needs two, so 3 keys take 6. The message
        // halves the limit to give it in keys.
        if (typed * 2 > KeyboardHelper::kMaxMacroEvents) {
            printFailure(L"Too many keys: a macro holds %d of them.", KeyboardHelper::kMaxMacroEvents / 2);
            return false;
        }
        std::vector<Action> actions;
        for (int i = 1; i < argumentCount; ++i) {
            const std::string name = narrow(arguments[i]);
            // Typed keys are checked by key code and not by isKeyName, so a macro may type a
            // standard key that is not in the keyboard's own matrix.
            if (KeyboardLayoutManager::keyToCode(name) == 0) {
                printFailure(L"Invalid key name: '%ls'.", arguments[i]);
                return false;
            }
            actions.push_back({true, kMacroStepDelay, name});
            actions.push_back({false, kMacroStepDelay, name});
        }
        // There is always a last entry: at least two arguments were required, so at least one key
        // was typed and added two events.
        actions.back().delay = kMacroLastDelay;
        KeyboardDeviceMacroData macro;
        macro.setKeyByName(key);
        macro.setActions(actions);
        macros.push_back(macro);
        // The macro data alone is not enough; this entry marks the key as one that plays a macro,
        // and printProfile relies on it too.
        list.push_back({key, std::string(kMacroAction)});
    }
    profile.setRemappedKeys(list);
    profile.setMacroData(macros);
    // A static call, so the mark is not tied to this profile object. It is set for "clear" as
    // well, because removing a macro also changes the macro data.
    Profile::setMacroChanged();
    return true;
}
