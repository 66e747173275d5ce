/*
 * Carries out the profile commands: listing and selecting, printing, adding, deleting and editing.
 * An edit method receives a profile record, changes its part of it in memory and hands it to
 * verifyAndSetProfile, which is the step that writes to the mouse; an invalid argument returns
 * before that, so the mouse keeps what it had. Index 255 means that the command line gave no
 * index, and it is passed on to the device calls as it is. Listing and printing turn to
 * KeyboardConsole when the device is a keyboard. Numbers the user types are checked in the user's
 * units first and turned into stored values afterwards.
 */
#include "console/ProfileCommands.h"

#include "KeyboardLayoutManager.h"
#include "common/ZelvarText.h"
#include "console/KeyboardProfileCommands.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/MouseProfileFields.h"
#include "devices/ZvMacroEvent.h"

#include <algorithm>
#include <cwchar>

namespace {

using P = MouseDeviceProfile;
using namespace MouseProfileFields;

// Slower rates need a period beyond the field.
constexpr int kMaxPollingRate = kMillisPerSecond;
// Division rounded up, to get the lowest whole rate whose period still fits the field. With a mask
// of 127 it is (1000 + 126) / 127 = 8, the lower limit the usage text gives.
constexpr int kMinPollingRate = (kMillisPerSecond + kSettingValueMask - 1) / kSettingValueMask;
// The pair pins the limit from both sides: the period at the lowest rate fits the field, and the
// one a single hertz slower does not. For 8 Hz these are 1000 / 8 = 125 and 1000 / 7 = 142. A
// change to the field's width that moves the limit stops the build here.
static_assert(kMillisPerSecond / kMinPollingRate <= widthTo(kPollingPeriod));
static_assert(kMillisPerSecond / (kMinPollingRate - 1) > widthTo(kPollingPeriod));
constexpr int kMaxKeyByte = 254;
constexpr int kMaxIndex = 254;
constexpr uint8_t kAnyMacroSlot = 255;
// An action byte names a macro in its low five bits.
constexpr int kMacroNumbers = P::kActionCodeMask + 1;
constexpr uint8_t kMacroStateReferenced = 1;
constexpr uint8_t kMacroStateStored = 2;
constexpr int kMacroStateCapacity = 64;

// One help line of a word table: the heading, every word it has, a full stop.
template <typename Table, typename Entry>
void printWordList(const wchar_t* heading, const Table& table, const wchar_t* const Entry::*word) {
    ZelvarCommand::print(L"%ls", heading);
    // The member pointer picks which of an entry's words is listed. A null word means the entry
    // has no name for this use, and it is left out.
    for (const Entry& entry : table) {
        if (entry.*word != nullptr)
            ZelvarCommand::print(L" %ls", entry.*word);
    }
    ZelvarCommand::printMessage(L".");
}

// An exact, case-sensitive match. Null matches no word, so the result of argumentAt can be passed
// in without a check of its own.
bool isWord(const wchar_t* text, const wchar_t* word) {
    return text != nullptr && std::wcscmp(text, word) == 0;
}

// Gives null for an argument that was not typed, which lets the editors treat "missing" and "not a
// known word" in the same chain of tests.
const wchar_t* argumentAt(int argumentCount, const wchar_t** arguments, int position) {
    return position < argumentCount && arguments != nullptr ? arguments[position] : nullptr;
}

void invalidArgument(ZelvarCommand& command) {
    ZelvarCommand::printFailure(L"Invalid argument.");
    command.printUsage(true);
}

// Both ends belong to the range. The value may already be overwritten when the range check fails,
// so use it only when the result is true.
bool numberInRange(const wchar_t* text, int from, int to, int& value) {
    return textToInt(value, text) && value >= from && value <= to;
}

// The whole text must be hexadecimal: a stray word must not become key code 0.
bool hexInRange(const wchar_t* text, long from, long to, long& value) {
    if (text == nullptr)
        return false;
    // The end pointer catches two cases: no digits at all leaves it at the start, and a stray
    // character leaves it before the terminator, as in "1g". A number too large for long comes
    // back as the largest long and fails the range check; "-1" fails it at the lower end.
    wchar_t* end = nullptr;
    value = std::wcstol(text, &end, 16);
    return end != text && *end == L'\0' && value >= from && value <= to;
}

// A key name of the JSON mapping ("KeyA", "Enter", "F13") or a hexadecimal
// HID usage. Names come first: "F1" to "F9" would otherwise read as the
// usages 0xF1 to 0xF9, which name no key.
bool keyCodeInRange(const wchar_t* text, long to, long& code) {
    if (text == nullptr)
        return false;
    // Zero means the text is no key name, and it is then tried as hexadecimal: "KeyA" is found as
    // a name, while "a" goes on and becomes 0x0A. The upper limit applies to the hexadecimal form
    // only.
    if (const uint8_t named = KeyboardLayoutManager::keyToCode(ToUTF8(text)); named != 0) {
        code = named;
        return true;
    }
    return hexInRange(text, 0, to, code);
}

// Compares against the ids the device itself reports, since a word can name a button that this
// model does not have.
bool deviceHasButton(const MouseDeviceCapabilities& capabilities, uint8_t buttonId) {
    return std::find(std::begin(capabilities.buttonIds), std::end(capabilities.buttonIds), buttonId) !=
           std::end(capabilities.buttonIds);
}

// The member pointer lets one function serve different one-byte settings. The record must be
// complete apart from this field, because the whole of it is handed on for writing.
void writeSetting(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record, uint8_t P::*field,
                  uint8_t value) {
    record.*field = value;
    ZelvarProfileCommand::verifyAndSetProfile(mouse, profileIndex, record);
}

// The editors whose argument is "default" or a number the field can hold.
void editSetting(ZelvarCommand& command, MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                 const wchar_t* argument, const SettingField& field) {
    int value = 0;
    if (isWord(argument, L"default")) {
        // The mark takes the place of a number and gets no bias.
        value = kSettingMark;
    } else if (numberInRange(argument, widthFrom(field), widthTo(field), value)) {
        // The range was checked on the number as typed; the bias then shifts it to the stored
        // form. With a bias of 30, for example, -5 would be stored as 25. Adding it before the
        // check would compare the wrong number.
        value += field.bias;
    } else {
        invalidArgument(command);
        return;
    }
    // The conversion to a byte relies on the field's range and bias together staying within 0 to
    // 255.
    writeSetting(mouse, profileIndex, record, field.member, static_cast<uint8_t>(value));
}

} // namespace

// ---------------------------------------------------------------------------
// Selection and listing

void ProfileCommand::printUsage(bool detailed) {
    if (!detailed) {
        printMessage(L"zvr <device> profile");
        printMessage(L"zvr <device> profile <index>");
        return;
    }
    printMessage(L"zvr <device> profile");
    printMessage(L"  Check which profile is selected.\n");
    printMessage(L"zvr <device> profile <index>");
    printMessage(L"  Switch the profile with the specified index.\n");
    printMessage(L"zvr profile [<index>] <command> [...]");
    printMessage(L"  Execute a command for the specified profile.\n");
    printMessage(L"zvr help profile <command>");
    printMessage(L"  Print detailed help for the specified profile command.\n");
    print(L"Available <command> values:");
    // The framework keeps the word protected; a member pointer formed here
    // reads it from the other commands.
    constexpr const wchar_t* ZelvarProfileCommand::*word = &ProfileCommand::m_profileCommandName;
    for (const ZelvarProfileCommand* command : m_profileCommands) {
        // A command with an empty word is reached by "profile" alone, so it has no word to list.
        if ((command->*word)[0] != L'\0')
            print(L" %ls", command->*word);
    }
    printMessage(L".");
    // Completion reads these two lists as well.
    for (const auto& [kind, heading] :
         {std::pair{Devices::Mice, L"Mice only:"}, std::pair{Devices::Keyboard, L"Keyboard (lumo) only:"}}) {
        print(L"%ls", heading);
        // A command whose devices() equals neither kind appears in the general list above but in
        // neither of these two.
        for (const ZelvarProfileCommand* command : m_profileCommands) {
            if (command->devices() == kind)
                print(L" %ls", command->*word);
        }
        printMessage(L".");
    }
}

void ProfileCommand::run(MouseDevice* mouse, uint8_t profileIndex, int, const wchar_t**) {
    if (!requireMouse(mouse))
        return;
    // Without an index there is nothing to switch, and only the list is printed.
    if (profileIndex != 255) {
        // The second argument is the DPI level, counted from 0, so a switch of profile also asks
        // for the first level.
        if (const ZvStatus status = mouse->setSelectedProfile(profileIndex, 0); !status) {
            printFailure(status, L"Failed to switch profile.");
            return;
        }
        printMessage(L"Succeeded to switch profile.");
    }
    // Read from the mouse after the switch, so the list shows what the device now reports and not
    // what was asked for.
    printProfileList(mouse);
}

void ProfileCommand::runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                                 const wchar_t** arguments) {
    // The cast decides the path: a keyboard is handled here with just the index, and anything else
    // takes the base class's way, which leads to run for a mouse.
    if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device))
        KeyboardConsole::listOrSelect(keyboard, profileIndex);
    else
        ZelvarProfileCommand::runOnDevice(device, profileIndex, argumentCount, arguments);
}

void ProfileCommand::printProfileList(MouseDevice* mouse) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    unsigned char selected = 0;
    unsigned char dpiIndex = 0;
    // The second query is made only if the first succeeded, so the status still holds the first
    // failure. Nothing is listed from a half-finished read.
    ZvStatus read = mouse->getProfileCount(count, maximum);
    if (read)
        read = mouse->getSelectedProfile(selected, dpiIndex);
    if (!read) {
        printFailure(read, L"Failed to get selected profile.");
        return;
    }
    printProfileList(count, maximum, selected, dpiIndex);
}

void ProfileCommand::printProfileList(int count, int maximum, int selected, int dpiIndex) {
    printMessage(L"There are %d profiles out of %d possible. Each profile is %d bytes.", count, maximum,
                 static_cast<int>(P::kBlockSize));
    // Stays false when the device reports a selected index outside the list. With a count of 3 and
    // a selected index of 5, three plain lines are printed and then the firmware error.
    bool listed = false;
    for (int i = 0; i < count; ++i) {
        if (i == selected) {
            printMessage(L"- profile %d [selected] (dpi: %d)", i, dpiIndex);
            listed = true;
        } else {
            printMessage(L"- profile %d", i);
        }
    }
    if (!listed)
        printFailure(L"Firmware Error: Profile selected was %d.", selected);
}

void ProfilePrintCommand::printUsage(bool detailed) {
    printForm(
        detailed, L"%ls print",
        {L"  Prints the specified profile.", L"  If no index is specified, prints the current profile."});
}

void ProfilePrintCommand::runOnDevice(DeviceBase* device, uint8_t profileIndex, int argumentCount,
                                      const wchar_t** arguments) {
    if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device))
        KeyboardConsole::print(keyboard, profileIndex);
    else
        ZelvarProfileCommand::runOnDevice(device, profileIndex, argumentCount, arguments);
}

void ProfilePrintCommand::run(MouseDevice* mouse, uint8_t profileIndex, int, const wchar_t**) {
    if (!requireMouse(mouse))
        return;
    MouseDeviceProfile record(mouse->getCapabilities());
    if (const ZvStatus read = mouse->getProfile(profileIndex, record); !read) {
        printReason(read);
        // The index as the command line gave it, not one past it.
        if (profileIndex == 255)
            printFailure(L"Failed to get the current profile.");
        else
            printFailure(L"Failed to get profile %d.", profileIndex);
        // The count is fetched only to explain the failure, and a second failure here goes
        // unmentioned. 255 is left out because it stands for no index and would pass as one beyond
        // the end. Index 4 on a mouse with 3 profiles gives "index 0 to 2".
        unsigned char count = 0;
        unsigned char maximum = 0;
        if (profileIndex != 255 && mouse->getProfileCount(count, maximum) && profileIndex >= count)
            printMessage(count == 1 ? L"There is %d profile: index 0."
                                    : L"There are %d profiles: index 0 to %d.",
                         count, count - 1);
        return;
    }
    // The record is printed before it is verified, so the user sees the settings even when some of
    // them draw messages.
    printProfile(record);
    // Only for its messages: they name settings the device cannot take.
    printReason(record.verify());
}

void ProfileAddCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls add",
              {L"  Adds a new empty profile at the specified index.",
               L"  If no index is specified, adds at the end of the list of profiles."});
}

void ProfileAddCommand::run(MouseDevice* mouse, uint8_t profileIndex, int, const wchar_t**) {
    if (!requireMouse(mouse))
        return;
    // Without an index, 255 goes to the device call as it is; the usage text describes that as
    // adding at the end.
    if (const ZvStatus status = mouse->addProfile(profileIndex); !status) {
        printFailure(status, L"Failed to add profile.");
        return;
    }
    printMessage(L"Succeeded to add profile.");
    // Lists from a fresh read, so the new count and indexes are the device's own.
    ProfileCommand::printProfileList(mouse);
}

void ProfileDeleteCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls delete",
              {L"  Deletes a profile at the specified index.",
               L"  If no index is specified, deletes from the end of the list of profile."});
}

void ProfileDeleteCommand::run(MouseDevice* mouse, uint8_t profileIndex, int, const wchar_t**) {
    if (!requireMouse(mouse))
        return;
    // As with adding, 255 goes through for a missing index, here meaning the last profile.
    if (const ZvStatus status = mouse->deleteProfile(profileIndex); !status) {
        printFailure(status, L"Failed to delete profile.");
        return;
    }
    printMessage(L"Succeeded to delete profile.");
    ProfileCommand::printProfileList(mouse);
}

// ---------------------------------------------------------------------------
// DPI

void ProfileDpiCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls dpi default",
              {L"  Resets the dpi levels for the specified profile to its default value.",
               L"  If no index is specified, resets the value for the current profile.\n"});
    printForm(detailed, L"%ls dpi <level1> [<level2> [<level3> [<level4> [<level5>]]]]",
              {L"  Sets the dpi levels for the specified profile, e.g. dpi 1800 2500.",
               L"  You can use colon to seperate x and y dpi for each level, e.g. dpi 1000:1200 1800:1900.",
               L"  If no index is specified, sets the value for the current profile."});
}

// Rebuilds the whole set of levels: those given are written in order and the rest are marked, so a
// shorter list leaves no old level behind. "dpi 1800 2500" fills levels 0 and 1 and marks 2 to 4.
void ProfileDpiCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                             int argumentCount, const wchar_t** arguments) {
    // A bare "dpi" once reset all five levels: only "default" does that.
    const bool reset = argumentCount == 1 && isWord(arguments[0], L"default");
    // Zero arguments and too many are refused here. "default" counts as a reset only when it
    // stands alone; beside other words it is parsed as a level.
    if (argumentCount == 0 || (!reset && argumentCount > static_cast<int>(P::kDpiLevels))) {
        invalidArgument(*this);
        return;
    }
    // A reset gives no levels, so the first loop is skipped and the second one marks them all.
    const int given = reset ? 0 : argumentCount;
    for (int level = 0; level < given; ++level) {
        // The start value -1 lies outside the allowed range, so a part the parser did not fill
        // cannot pass for a real 0.
        int values[2] = {-1, -1};
        const int parts = textToIntArray(arguments[level], values, 2);
        // Zero is allowed, and the upper limit is what the value bits of the field can hold.
        auto fits = [](int value) { return value >= 0 && value <= kDpiValueMask; };
        if (parts == 1 && fits(values[0])) {
            record.dpiX[level] = static_cast<uint16_t>(values[0]);
            record.dpiY[level] = kDpiMark; // Y follows X
        } else if (parts == 2 && fits(values[0]) && fits(values[1])) {
            record.dpiX[level] = static_cast<uint16_t>(values[0]);
            record.dpiY[level] = static_cast<uint16_t>(values[1]);
        } else {
            // Earlier levels are already changed in the record at this point. Returning without
            // the write is what keeps a half-parsed list off the mouse.
            invalidArgument(*this);
            return;
        }
    }
    for (std::size_t level = static_cast<std::size_t>(given); level < P::kDpiLevels; ++level) {
        record.dpiX[level] = kDpiMark; // not in use
        record.dpiY[level] = kDpiMark;
    }
    verifyAndSetProfile(mouse, profileIndex, record);
}

void ProfileDpiSelectCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls select <index>",
              {L"  Selects the DPI level with the specified number, 1 to 5 as print numbers the levels.",
               L"  dpiselect <index> is the same command."});
}

// Accepts two spellings: the base class matches the command's own word, and the second test takes
// "select" after "profile". A missing subcommand word is harmless, as isWord takes null for no
// match.
bool ProfileDpiSelectCommand::matches(const wchar_t* name, const wchar_t** arguments,
                                      int argumentCount) const {
    return ZelvarProfileEditCommand::matches(name, arguments, argumentCount) ||
           (isWord(name, L"profile") && isWord(subcommandWord(arguments, argumentCount), L"select"));
}

// The argument names the level as print numbers it, from 1.
void ProfileDpiSelectCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                   int argumentCount, const wchar_t** arguments) {
    // The smaller of what the device offers and what the record's arrays hold, so the level below
    // is a valid index into them. If the device reports 0 levels, the range from 1 to 0 is empty
    // and any number is refused.
    const int levels = std::min<int>(record.capabilities.dpiMaxLevel, P::kDpiLevels);
    int number = 0;
    if (argumentCount != 1 || !numberInRange(arguments[0], 1, levels, number)) {
        invalidArgument(*this);
        return;
    }
    // From the printed number to the index: "select 3" means dpiX[2]. The record and the device
    // call both count from 0.
    const int level = number - 1;
    // The level is judged by what the mouse holds now, read into a record of its own. The record
    // passed in stays apart and is the one written at the end.
    MouseDeviceProfile current(record.capabilities);
    if (const ZvStatus status = mouse->getProfile(profileIndex, current); !status) {
        printFailure(status, L"Failed to get profile %d.", profileIndex);
        return;
    }
    // The mark alone is a level not in use beside levels of the user's, and
    // the device's own level where every level has it (after `dpi default`).
    const auto own = [&](std::size_t i) { return dpiLevelNotInUse(current.dpiX[i]); };
    // Looks at the levels the device offers, not at the whole array. With five levels, two set and
    // three marked, this turns false, and "select 2" is accepted while "select 4" is refused. With
    // all five marked it stays true and "select 4" is accepted.
    bool allOwn = true;
    for (int i = 0; i < levels; ++i)
        allOwn = allOwn && own(static_cast<std::size_t>(i));
    const uint16_t x = current.dpiX[level];
    // An unset word is refused whatever the other levels hold; a marked level is refused only
    // beside levels that are in use.
    if (x == P::kUnsetWord || (dpiLevelNotInUse(x) && !allOwn)) {
        invalidArgument(*this);
        return;
    }
    record.selectedDpi = static_cast<uint8_t>(level);
    // With no index the device answers with the index it resolved, which the
    // check of the reply takes for a refusal; the write below is what counts.
    (void)mouse->setSelectedProfile(profileIndex, static_cast<uint8_t>(level));
    verifyAndSetProfile(mouse, profileIndex, record);
}

// ---------------------------------------------------------------------------
// LEDs

void ProfileLedColorCommand::printUsage(bool detailed) {
    // The name, like the index used in edit, belongs to the command object, so the same code
    // serves whichever LED the object was made for. The lines are built by hand because the name
    // has to be inserted into the text.
    printMessage(L"%ls %ls default", prefix(), m_ledName);
    if (detailed) {
        printMessage(L"  Resets the %ls color for the specified profile to its default value.", m_ledName);
        printMessage(L"  If no index is specified, resets the value for the current profile.\n");
    }
    printMessage(L"%ls %ls <color> [<effect>]", prefix(), m_ledName);
    if (detailed) {
        printMessage(L"  Sets the %ls color for the specified profile.", m_ledName);
        printMessage(L"  If no index is specified, sets the value for the current profile.\n");
        print(L"The <color> value can either be a hex color in RRGGBB format or one of the following named "
              L"colors:");
        for (int i = 0; i < namedColorCount(); ++i)
            print(L" %ls", getNamedColor(i));
        printMessage(L".");
        // Lists the effects that have an editor word; edit skips the others in the same way, so
        // help and parser stay in step.
        printWordList(L"\nAvailable <effect> values (solid when none is given):", kLedEffects,
                      &LedEffectWord::editor);
    }
}

void ProfileLedColorCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                  int argumentCount, const wchar_t** arguments) {
    const wchar_t* first = argumentAt(argumentCount, arguments, 0);
    // Starts as the mark, so "default" has nothing left to do but skip the parsing.
    uint32_t word = kColorMark;
    if (!isWord(first, L"default")) {
        unsigned int color = 0;
        if (!textToColor(color, first)) {
            invalidArgument(*this);
            return;
        }
        const wchar_t* effectWord = argumentAt(argumentCount, arguments, 1);
        uint32_t effect = LedEffect_Solid;
        // Without an effect word the color alone is complete and solid stands. With one, this
        // becomes true only through a match in the table: "ff0000" is accepted as solid, and
        // "ff0000 xyz" is refused.
        bool known = effectWord == nullptr;
        for (const LedEffectWord& candidate : kLedEffects) {
            if (candidate.editor != nullptr && isWord(effectWord, candidate.editor)) {
                effect = candidate.id;
                known = true;
            }
        }
        // A mistyped effect must not pass for solid.
        if (!known || argumentCount > 2) {
            invalidArgument(*this);
            return;
        }
        // Color and effect share one word of the record, so both are replaced together. Giving
        // only a color therefore also sets the effect back to solid.
        word = ledWord(effect, color);
    }
    record.ledColors[m_ledIndex] = word;
    verifyAndSetProfile(mouse, profileIndex, record);
}

// ---------------------------------------------------------------------------
// Sensor settings

void ProfileSnappingCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls snapping default",
              {L"  Resets the snapping for the specified profile to its default value.",
               L"  If no index is specified, resets the value for the current profile.\n"});
    printForm(detailed, L"%ls snapping <value>",
              {L"  Sets the snapping for the specified profile.",
               L"  If no index is specified, sets the value for the current profile."});
}

void ProfileSnappingCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                  int argumentCount, const wchar_t** arguments) {
    // The range and the bias come from the field description, not from this command; a limit is
    // changed there and the usage text follows by hand.
    editSetting(*this, mouse, profileIndex, record, argumentAt(argumentCount, arguments, 0), kAngleSnapping);
}

void ProfileAngleTuningCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls angletuning default",
              {L"  Resets the angle tuning for the specified profile to its default value.",
               L"  If no index is specified, resets the value for the current profile.\n"});
    printForm(
        detailed, L"%ls angletuning <degrees>",
        {L"  Sets the angle tuning for the specified profile to the specified integer angle in degrees.",
         L"  If no index is specified, sets the value for the current profile."});
}

void ProfileAngleTuningCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                     int argumentCount, const wchar_t** arguments) {
    // The number is in degrees as typed; editSetting adds the field's bias after checking it.
    editSetting(*this, mouse, profileIndex, record, argumentAt(argumentCount, arguments, 0), kAngleTuning);
}

void ProfilePollingRateCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls pollingrate default",
              {L"  Resets the polling rate for the specified profile to its default value.",
               L"  If no index is specified, resets the value for the current profile.\n"});
    printForm(detailed, L"%ls pollingrate disabled",
              {L"  Sets polling rate for the specified profile to poll as often as possible.",
               L"  If no index is specified, sets the value for the current profile.\n"});
    printForm(
        detailed, L"%ls pollingrate <hz>",
        {L"  Sets the polling rate for the specified profile in polls per second between 1000 and 8 Hz.",
         L"  If no index is specified, sets the value for the current profile."});
}

// Turns a rate into a period for the record, writes it, and then compares what the device kept
// with what was asked.
void ProfilePollingRateCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                     int argumentCount, const wchar_t** arguments) {
    const wchar_t* first = argumentAt(argumentCount, arguments, 0);
    // Both start at 0 for a reason: a period of 0 is what "disabled" stores, and a rate of 0 later
    // tells that no number was given.
    int period = 0;
    int hertz = 0;
    if (isWord(first, L"default")) {
        period = kSettingMark;
    } else if (!isWord(first, L"disabled")) {
        if (!numberInRange(first, kMinPollingRate, kMaxPollingRate, hertz)) {
            invalidArgument(*this);
            return;
        }
        // Whole milliseconds, rounded down: 1000 Hz gives 1, 500 gives 2, 300 gives 3 and 8 gives
        // 125. The lower limit checked above keeps the divisor from being 0 and the period within
        // the field.
        period = kMillisPerSecond / hertz;
    }
    record.pollingPeriod = static_cast<uint8_t>(period);
    // "default" and "disabled" leave the rate at 0 and end here, as there is no requested rate to
    // compare. A failed write ends here too, so the message below is not printed for it.
    if (!verifyAndSetProfile(mouse, profileIndex, record) || hertz == 0)
        return;
    // The sensor keeps only some periods and the device stores the nearest
    // one it can: a user who asked for another rate should know.
    const uint8_t kept = record.pollingPeriod;
    // An unset byte carries no period to compare. Otherwise only the value bits count, so other
    // bits in the byte do not make an equal period look different.
    if (kept == P::kUnsetByte || (kept & kSettingValueMask) == period)
        return;
    // Zero must be handled first, because the other message divides by the period. If 500 Hz was
    // asked for and the device kept a period of 4, that message reports 1000 / 4 = 250 Hz.
    if ((kept & kSettingValueMask) == 0)
        printMessage(L"The mouse does not poll at %d Hz; it kept: as often as possible.", hertz);
    else
        printMessage(L"The mouse does not poll at %d Hz; it kept %d Hz.", hertz,
                     kMillisPerSecond / (kept & kSettingValueMask));
}

void ProfileSpankingDelayCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls clickdelay default",
              {L"  Resets the click delay for the specified profile to its default value.",
               L"  If no index is specified, resets the value for the current profile.\n"});
    printForm(detailed, L"%ls clickdelay <ms>",
              {L"  Sets the click delay for the specified profile in millisecond between 0 and 15.",
               L"  If no index is specified, sets the value for the current profile."});
}

void ProfileSpankingDelayCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                       int argumentCount, const wchar_t** arguments) {
    // The limits enforced come from kClickThreshold; the 0 to 15 in the usage text is written out
    // separately and must be kept in step with it.
    editSetting(*this, mouse, profileIndex, record, argumentAt(argumentCount, arguments, 0), kClickThreshold);
}

void ProfileHeartRateCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls heartrate default",
              {L"  Resets the heart sensor mode for the specified profile to its default value.",
               L"  If no index is specified, resets the value for the current profile.\n"});
    printForm(
        detailed, L"%ls heartrate (off|on|auto)",
        {L"  Sets the heart sensor mode for the specified profile to always be switch\n  off, always be "
         L"switched on or automatically switch on and off.",
         L"  If no index is specified, sets the value for the current profile."});
}

void ProfileHeartRateCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                   int argumentCount, const wchar_t** arguments) {
    const wchar_t* first = argumentAt(argumentCount, arguments, 0);
    uint8_t mode = 0;
    // The modes are words and not a range, so this maps them itself and goes straight to
    // writeSetting. A missing argument is null, matches none of them and ends in the usage text.
    if (isWord(first, L"off"))
        mode = HeartRateSensorMode_Off;
    else if (isWord(first, L"auto"))
        mode = HeartRateSensorMode_Auto;
    else if (isWord(first, L"on"))
        mode = HeartRateSensorMode_On;
    else if (isWord(first, L"default"))
        mode = kSettingMark;
    else {
        invalidArgument(*this);
        return;
    }
    writeSetting(mouse, profileIndex, record, &P::heartRateSensorMode, mode);
}

// ---------------------------------------------------------------------------
// Key assignment

void ProfileAssignCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls assign <mousekey> <action>", {L"  Assigns an action to mouse key.\n"});
    printForm(detailed, L"%ls assign <mousekey> keyboard [<modifiers>] <scancode>",
              {L"  Assigns a keyboard key to mouse key.",
               L"  <scancode> is a key name such as KeyA, Digit1, Enter or F13, or a hexadecimal HID",
               L"  usage code: \"a\" is the code 0x0A (the G key), \"KeyA\" the letter A.",
               L"  <modifiers> is a hexadecimal byte: 1 Control, 2 Shift, 4 Alt, 8 Meta (10, 20, 40, 80",
               L"  for the right-hand ones).\n"});
    printForm(detailed, L"%ls assign <mousekey> macro <id>",
              {L"  Assigns the macro stored in the device with the specified id to mouse key.\n"});
    printForm(detailed, L"%ls assign <mousekey> default", {L"  Resets mouse key to it's default action.\n"});
    // The short form stops here; the word tables belong to the detailed help only.
    if (!detailed)
        return;
    printWordList(L"Available <key> values:", kButtonWords, &Word::console);
    printWordList(L"\nAvailable <action> values:", kActionWords, &Word::console);
}

// Sorts the request into four kinds: default, macro, plain action and keyboard key. The button is
// checked first for all of them, so the helpers can rely on a key that exists on this device.
void ProfileAssignCommand::edit(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                int argumentCount, const wchar_t** arguments) {
    if (argumentCount < 2) {
        invalidArgument(*this);
        return;
    }
    // 255 is the answer for a word that names no button, and is tested before the id is used.
    const uint8_t key = actionTypeFromText(arguments[0]);
    // A key the device lacks would leave the record untouched and the write
    // would look like a success.
    if (key == 255 || !deviceHasButton(record.capabilities, key)) {
        printFailure(L"Invalid <key>.");
        printUsage(true);
        return;
    }
    const wchar_t* second = arguments[1];
    // This word and "macro" are handled before the action table is asked, since they need other
    // calls than setAction.
    if (isWord(second, L"default")) {
        record.setActionDefault(key);
        verifyAndSetProfile(mouse, profileIndex, record);
        return;
    }
    if (isWord(second, L"macro")) {
        assignMacro(mouse, profileIndex, record, key, argumentCount, arguments);
        return;
    }
    const uint8_t action = actionValueFromText(second);
    // 255 again means an unknown word. A keyboard action with no key after it is refused here,
    // which is what guarantees assignKeyboardKey at least three arguments.
    if (action == 255 || (action == P::kActionKeyboardKey && argumentCount == 2)) {
        printFailure(L"Invalid <action>.");
        printUsage(true);
        return;
    }
    // A plain action is complete with its code; the keyboard action still needs the key and
    // modifiers from the remaining words.
    if (action != P::kActionKeyboardKey) {
        record.setAction(key, action);
        verifyAndSetProfile(mouse, profileIndex, record);
        return;
    }
    assignKeyboardKey(mouse, profileIndex, record, key, argumentCount, arguments);
}

void ProfileAssignCommand::assignMacro(MouseDevice* mouse, uint8_t profileIndex, MouseDeviceProfile& record,
                                       uint8_t key, int argumentCount, const wchar_t** arguments) {
    const wchar_t* third = argumentAt(argumentCount, arguments, 2);
    if (isWord(third, L"write")) {
        MouseDeviceProfile::Macro macro;
        macro.events.assign(4, ZvMacroEvent{ZvMacroEvent::Type_KeyDown, 1, 10});
        unsigned char id = kAnyMacroSlot;
        // The record is written only once the device holds the test macro.
        if (const ZvStatus status = mouse->addMacro(macro, id, macro.fast); !status) {
            printFailure(status, L"Failed to add macro.");
            return;
        }
        verifyAndSetProfile(mouse, profileIndex, record);
        return;
    }
    // The count is set to the buffer's capacity for the call, and afterwards bounds the ids that
    // may be looked up.
    unsigned char states[kMacroStateCapacity] = {};
    unsigned char count = kMacroStateCapacity;
    if (const ZvStatus status = mouse->getMacroStates(states, count); !status) {
        printFailure(status, L"Failed to get macro ids from device.");
        // With a count of 0 the check below refuses any id, so a failed query cannot lead to an
        // assignment from an empty table.
        count = 0;
    }
    int id = 0;
    // Ids past the five bits of an action byte would name another macro.
    if (!numberInRange(third, 0, std::min(kMaxIndex, kMacroNumbers - 1), id)) {
        printFailure(L"Invalid macro id.");
        return;
    }
    // A slot holds a macro when the device reports it referenced or stored.
    if (id >= count || (states[id] != kMacroStateReferenced && states[id] != kMacroStateStored)) {
        printFailure(L"No macro found on device with id %d.", id);
        return;
    }
    // A macro half read would be written back as the slot's macro.
    MouseDeviceProfile::Macro macro;
    if (const ZvStatus status = mouse->getMacro(static_cast<uint8_t>(id), macro); !status) {
        printFailure(status, L"Failed to get macro %d.", id);
        return;
    }
    // The macro's content goes into the record together with the key's action, so both reach the
    // device through the single write that follows.
    record.setMacroAction(key, static_cast<uint8_t>(id), macro);
    verifyAndSetProfile(mouse, profileIndex, record);
}

// Called with three or more arguments: the button, the word "keyboard", and then the key with or
// without modifiers before it.
void ProfileAssignCommand::assignKeyboardKey(MouseDevice* mouse, uint8_t profileIndex,
                                             MouseDeviceProfile& record, uint8_t key, int argumentCount,
                                             const wchar_t** arguments) {
    // A fifth word has no meaning in this form and is refused before anything is read.
    if (argumentCount > 4) {
        printFailure(L"Too many arguments.");
        return;
    }
    // The key code is the last word in both forms. "keyboard KeyA" has three arguments and gets
    // modifiers 0; in "keyboard 2 KeyA" the third is the modifier byte, here Shift, and the key
    // moves to the fourth place.
    const wchar_t* codeText = argumentCount == 3 ? arguments[2] : arguments[3];
    const wchar_t* modifierText = argumentCount == 3 ? L"0" : arguments[2];
    long code = 0;
    long modifiers = 0;
    if (!keyCodeInRange(codeText, kMaxKeyByte, code)) {
        printFailure(L"Invalid key code.");
        return;
    }
    // Modifiers are read as hexadecimal only, so "10" is 0x10, the right-hand Control, and not
    // ten.
    if (!hexInRange(modifierText, 0, kMaxKeyByte, modifiers)) {
        printFailure(L"Invalid key modifiers.");
        return;
    }
    // Both numbers were limited to a byte's range above, so the conversions lose nothing.
    record.setKeyboardAction(key, static_cast<uint8_t>(code), static_cast<uint8_t>(modifiers));
    verifyAndSetProfile(mouse, profileIndex, record);
}

// Assigning a macro has to look up the mouse's macro slots, which plain assignments do not need,
// so this one form is kept from the server. The whole list is searched, so the result does not
// depend on where the word stands.
bool ProfileAssignCommand::worksThroughServer(DeviceBase*, int argumentCount,
                                              const wchar_t** arguments) const {
    for (int i = 0; i < argumentCount; ++i) {
        if (isWord(arguments[i], L"macro"))
            return false;
    }
    return true;
}
