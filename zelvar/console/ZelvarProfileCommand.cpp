// The profile commands' shared part: the mouse words of the console, the
// printed profile and the write that every editor ends with.
#include "console/ZelvarCommand.h"

#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/MouseProfileFields.h"
#include "operations/ProfileWrite.h"

using namespace MouseProfileFields;

namespace {

// Both an index past the table and an entry without a console word give "unknown", so a byte read
// from a device can be passed in unchecked.
template <std::size_t N> const wchar_t* consoleWord(const Word (&table)[N], std::size_t index) {
    return index < N && table[index].console != nullptr ? table[index].console : L"unknown";
}

// A set mark bit means the value is the default and gives no star; a clear one means it was chosen
// and gives "*".
const wchar_t* markOf(uint32_t value, uint32_t markBit) {
    return ZelvarProfileCommand::defaultText((value & markBit) != 0);
}

} // namespace

const wchar_t* ZelvarCommand::heartRateSensorModeToText(int mode) {
    // Tested before the cast, which would turn a negative mode into a huge index and report
    // "unknown" instead of "error".
    if (mode < 0)
        return L"error";
    return static_cast<std::size_t>(mode) < std::size(kHeartRateModeWords) ? kHeartRateModeWords[mode]
                                                                           : L"unknown";
}

const wchar_t* ZelvarProfileCommand::actionTypeToText(uint8_t type) {
    return consoleWord(kButtonWords, type);
}

const wchar_t* ZelvarProfileCommand::actionValueToText(uint8_t value) {
    return consoleWord(kActionWords, value);
}

// Searches the table that actionTypeToText prints from, so one table serves reading and printing.
uint8_t ZelvarProfileCommand::actionTypeFromText(const wchar_t* text) {
    return indexOfConsoleWord(kButtonWords, text);
}

uint8_t ZelvarProfileCommand::actionValueFromText(const wchar_t* text) {
    return indexOfConsoleWord(kActionWords, text);
}

const wchar_t* ZelvarProfileCommand::ledTypeToText(uint8_t type) {
    switch (type) {
    case 1:
        return L"Logo";
    case 2:
        return L"Wheel";
    default:
        return L"Unknown";
    }
}

const wchar_t* ZelvarProfileCommand::ledEffectToText(uint8_t effect) {
    // The effect may have no entry, or an entry without a printed form; either way the text is
    // "Unknown".
    const LedEffectWord* word = ledEffect(effect);
    return word != nullptr && word->printed != nullptr ? word->printed : L"Unknown";
}

const wchar_t* ZelvarProfileCommand::defaultText(bool isDefault) {
    return isDefault ? L"" : L"*";
}

// Prints the failure itself, so a caller only has to return when the answer is false.
bool ZelvarProfileCommand::requireMouse(MouseDevice* mouse) {
    if (mouse == nullptr) {
        printFailure(L"Device not supported.");
        return false;
    }
    return true;
}

// The shared frame of the editors: the null check has to precede getCapabilities, and edit then
// works on a fresh record rather than on a profile read from the mouse here.
void ZelvarProfileEditCommand::run(MouseDevice* mouse, uint8_t profileIndex, int argumentCount,
                                   const wchar_t** arguments) {
    if (!requireMouse(mouse))
        return;
    MouseDeviceProfile record(mouse->getCapabilities());
    edit(mouse, profileIndex, record, argumentCount, arguments);
}

// Dereferences the mouse without a check, so callers go through requireMouse first. The record is
// printed only once both results are good; a failed verification is reported ahead of a failed
// write, and either one returns false.
bool ZelvarProfileCommand::verifyAndSetProfile(MouseDevice* mouse, uint8_t profileIndex,
                                               MouseDeviceProfile& profile) {
    const ProfileWrite::MouseWrite done = ProfileWrite::writeMouse(*mouse, profileIndex, profile);
    if (!done.verified) {
        printFailure(done.verified, L"Failed to verify profile change.");
        return false;
    }
    if (!done.written) {
        printFailure(done.written, L"Failed to update profile %d.", profileIndex);
        return false;
    }
    printProfile(profile);
    return true;
}

// Unset buttons, LEDs and settings are left out of the listing, so a record that sets a single
// field prints little else. The DPI levels and the selected DPI are printed even when unset.
void ZelvarProfileCommand::printProfile(const MouseDeviceProfile& profile) {
    using P = MouseDeviceProfile;
    const MouseDeviceCapabilities& caps = profile.capabilities;

    printMessage(L"Action assignment:");
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t action = profile.actions[slot];
        if (action == P::kUnsetByte)
            continue;
        const uint8_t buttonId = caps.buttonIds[slot];
        const wchar_t* key = actionTypeToText(buttonId);
        // The macro flag is tested first because the low bits then hold a macro number, which the
        // tests below would read as an action code. The star is fixed here and for keys: these
        // lines carry it without looking at the mark.
        if (action & P::kActionMacroFlag) {
            printMessage(L"  %ls: [macro %x]*", key, action & P::kActionCodeMask);
        } else if ((action & P::kActionCodeMask) == MouseAction_KeyboardKey) {
            // The slot's button id comes from the device; one without a
            // button has no key command to show.
            const uint16_t command = buttonId < P::kButtonIds ? profile.keyCommands[buttonId] : P::kUnsetWord;
            // The low byte is printed first, then the high one, both in hex: a command of 0x1A02
            // shows as 2:1a.
            printMessage(L"  %ls: [%ls %x:%x]*", key, actionValueToText(MouseAction_KeyboardKey),
                         command & 0xFF, command >> 8);
        } else if (action == P::kActionDefault) {
            printMessage(L"  %ls: [default]", key); // as `assign <key> default` writes it
        } else {
            printMessage(L"  %ls: [%ls]%ls", key, actionValueToText(action & P::kActionCodeMask),
                         markOf(action, kSettingMark));
        }
    }

    printMessage(L"\nDPI Levels:");
    for (std::size_t level = 0; level < P::kDpiLevels; ++level) {
        // X decides whether the level has a value at all. The whole-word comparisons come before
        // any masking, so the special words are never printed as numbers. For an unmarked X of
        // 800, a Y that follows gives "800*" and a Y of 400 gives "800 400*"; the star reflects
        // the mark of X alone.
        const uint16_t x = profile.dpiX[level];
        const uint16_t y = profile.dpiY[level];
        const int number = static_cast<int>(level) + 1;
        // The mark alone is the device's own level (`dpi default`), or one
        // not in use; on Y, a Y that follows X.
        if (x == P::kUnsetWord)
            printMessage(L"  %d. disabled%ls", number, L"");
        else if (x == kDpiMark)
            printMessage(L"  %d. default", number);
        else if (y == P::kUnsetWord || y == kDpiMark)
            printMessage(L"  %d. %d%ls", number, x & kDpiValueMask, markOf(x, kDpiMark));
        else
            printMessage(L"  %d. %d %d%ls", number, x & kDpiValueMask, y & kDpiValueMask,
                         markOf(x, kDpiMark));
    }

    for (std::size_t led = 0; led < P::kLedSlots; ++led) {
        const uint32_t color = profile.ledColors[led];
        if (color == P::kUnsetColor)
            continue;
        // The mark with no colour or effect bits beside it would otherwise print as colour 000000
        // with an effect.
        if (color == kColorMark) {
            printMessage(L"\n%ls: default", ledTypeToText(caps.ledPresent[led]));
            continue;
        }
        // One word holds colour, effect and mark, each taken out separately. The colour is padded
        // to six hex digits, so 0xFF shows as 0000FF.
        printMessage(L"\n%ls: %06X %ls%ls", ledTypeToText(caps.ledPresent[led]), color & kColorMask,
                     ledEffectToText(static_cast<uint8_t>(ledEffectOf(color))), markOf(color, kColorMark));
    }

    // Each row names a record member through a member pointer, so a new setting of an existing
    // kind needs only a row in kSettings. A new Show kind also needs a case below, as the switch
    // has no default and would print nothing.
    for (const SettingField& field : kSettings) {
        const uint8_t byte = profile.*field.member;
        if (byte == P::kUnsetByte)
            continue;
        // The mark alone is what the editors write for "default"; it shows as
        // such where its value would read as something else (disabled, -63).
        if (byte == kSettingMark && !(field.show == Show::Number && field.bias == 0)) {
            printMessage(L"\n%ls: default", field.label);
            continue;
        }
        const int value = settingValue(field, byte);
        const wchar_t* mark = markOf(byte, kSettingMark);
        switch (field.show) {
        case Show::Number:
            printMessage(L"\n%ls: %d%ls", field.label, value, mark);
            break;
        case Show::PollingRate:
            // The stored value is an interval in milliseconds and the printed one a rate: 2 gives
            // 500 and 8 gives 125. Zero has to be caught before the division.
            if (value != 0)
                printMessage(L"\n%ls: %d%ls", field.label, kMillisPerSecond / value, mark);
            else
                printMessage(L"\n%ls: disabled%ls", field.label, mark);
            break;
        case Show::HeartRateMode:
            printMessage(L"\n%ls: %ls%ls", field.label, heartRateSensorModeToText(value), mark);
            break;
        }
    }

    // The level's index without the mark; 255 when unset. The stored level
    // counts from 0; the list above and select count from 1.
    const int selected =
        profile.selectedDpi == P::kUnsetByte ? profile.selectedDpi : profile.selectedDpi & kSettingValueMask;
    // Prints the index as stored, then the matching list number: index 0 gives "Selected DPI: 0"
    // and "level 1". An index beyond the levels, such as the unset 255, gets no second line.
    printMessage(L"\nSelected DPI: %d", selected);
    if (selected < static_cast<int>(P::kDpiLevels))
        printMessage(L"  (level %d of the DPI levels above)", selected + 1);
}
