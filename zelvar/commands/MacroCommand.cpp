/*
 * Lists a device's macros, prints the events of one, or purges them. A keyboard goes to
 * KeyboardConsole with its arguments unparsed; for a mouse the first argument picks the action,
 * and having none lists the ids.
 */
#include "commands/MacroCommand.h"

#include "KeyboardLayoutManager.h"
#include "commands/KeyboardProfileCommands.h"
#include "common/ZelvarText.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/ZvMacroEvent.h"

#include <cwchar>

namespace {

constexpr int kStateCapacity = 64;
constexpr unsigned char kStateReferenced = 1;
constexpr unsigned char kStateUnreferenced = 2;
// Keeps an accepted id within the unsigned char that getMacro() is given.
constexpr int kMaxMacroId = 254;

} // namespace

void MacroCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls macro", {L"  Prints available macros."});
    printForm(detailed, L"%ls macro <id>", {L"  Prints the macro with the specified id."});
    printForm(
        detailed, L"%ls macro <key>",
        {L"  On the keyboard: prints the macro of that key in the current profile (without <key>, the keys "
         L"that have one)."});
}

void MacroCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    // Keyboards come first because their argument is a key, not an id. A null device fails both
    // casts and ends as not supported.
    if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device)) {
        KeyboardConsole::printMacros(keyboard, argumentCount, arguments);
        return;
    }
    MouseDevice* mouse = dynamic_cast<MouseDevice*>(device);
    if (mouse == nullptr) {
        printFailure(L"Device not supported.");
        return;
    }

    if (argumentCount == 0) {
        unsigned char states[kStateCapacity] = {};
        // Goes in as the capacity of `states`; after the call it bounds the loop and is printed as
        // the number of possible ids.
        unsigned char count = kStateCapacity;
        if (!mouse->getMacroStates(states, count)) {
            printFailure(L"Failed to get macro ids.");
            return;
        }
        printMessage(L"The following macro ids are available out of %d possible:", count);
        for (int id = 0; id < count; ++id) {
            // An id with any other state value is left out of the list.
            if (states[id] == kStateUnreferenced)
                printMessage(L"%d (unreferenced)", id);
            else if (states[id] == kStateReferenced)
                printMessage(L"%d", id);
        }
        return;
    }

    if (std::wcscmp(arguments[0], L"purge") == 0) {
        printResult(mouse->purgeMacros(), L"Succeeded to purge macros.", L"Failed to purge macros.");
        return;
    }

    int id = 0;
    // "0" and "254" pass; "-1" and "255" are refused before the cast below.
    if (!textToInt(id, arguments[0]) || id < 0 || id > kMaxMacroId) {
        printFailure(L"Invalid macro id.");
        return;
    }
    if (argumentCount != 1) {
        fail();
        return;
    }

    MouseDeviceProfile::Macro macro;
    if (!mouse->getMacro(static_cast<unsigned char>(id), macro)) {
        printFailure(L"Failed to get macro %d.", id);
        return;
    }
    for (const ZvMacroEvent& event : macro.events) {
        // Another event type is printed as UNKNOWN, so it stays visible in its place in the
        // sequence.
        const char* format = event.type == ZvMacroEvent::Type_KeyDown ? "PRESS   %s %d ms\n"
                             : event.type == ZvMacroEvent::Type_KeyUp ? "RELEASE %s %d ms\n"
                                                                      : "UNKNOWN %s %d ms\n";
        // c_str() stays valid during the call even if codeToKey() returns a temporary, which lives
        // to the end of the statement.
        printBytes(format, KeyboardLayoutManager::codeToKey(event.key).c_str(),
                   static_cast<int>(event.delay));
    }
    printMessage(L"");
}
