#include "console/MacroCommand.h"

#include "KeyboardLayoutManager.h"
#include "Platform.h"
#include "common/ZelvarText.h"
#include "console/KeyboardProfileCommands.h"
#include "devices/KeyboardDevice.h"
#include "devices/MacroText.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "devices/ZvMacroEvent.h"
#include "json/MouseHelper.h"

#include <cwchar>

namespace {

constexpr int kStateCapacity = 64;
constexpr unsigned char kStateReferenced = 1;
constexpr unsigned char kStateUnreferenced = 2;
constexpr int kMaxMacroId = 254;
constexpr std::size_t kPipePartEvents = 15;

} // namespace

void MacroCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls macro", {L"  Prints available macros."});
    printForm(detailed, L"%ls macro <id>", {L"  Prints the macro with the specified id."});
    printForm(
        detailed, L"%ls macro <key>",
        {L"  On the keyboard: prints the macro of that key in the current profile (without <key>, the keys "
         L"that have one)."});
    printForm(detailed, L"%ls macro export <id> [<file>]",
              {L"  Writes the macro with the specified id as text, to the file or to the screen.",
               L"  The text form: down KeyA, 30 ms, up KeyA, ... (see docs/macro-text.md)."});
    printForm(detailed, L"%ls macro import <file>",
              {L"  Stores the macro written as text in the file in a free slot of the device",
               L"  and prints its id (assign it to a key with profile assign <mousekey> macro <id>)."});
}

namespace {

std::string narrow(const wchar_t* text) {
    return ToUTF8(text);
}

// The reasons quote what the file held; bytes past ASCII are shown as "?" so
// that the wide output never depends on the locale.
std::wstring wide(const std::string& text) {
    std::wstring out;
    for (unsigned char c : text)
        out += (c >= 0x20 && c < 0x7F) ? static_cast<wchar_t>(c) : L'?';
    return out;
}

} // namespace

void MacroCommand::exportMacro(MouseDevice* mouse, int argumentCount, const wchar_t** arguments) {
    // Too many words is a misuse, as for import, not a bad id.
    if (argumentCount > 3) {
        printUsage(true);
        fail();
        return;
    }
    int id = 0;
    if (argumentCount < 2 || !textToInt(id, arguments[1]) || id < 0 || id > kMaxMacroId) {
        printFailure(L"Invalid macro id.");
        return;
    }
    MouseDeviceProfile::Macro stored;
    if (const ZvStatus status = mouse->getMacro(static_cast<unsigned char>(id), stored); !status) {
        printFailure(status, L"Failed to get macro %d.", id);
        return;
    }
    MacroText::Macro macro;
    std::string problem;
    if (!MacroText::fromMouse(stored, macro, problem)) {
        printFailure(L"Macro %d cannot be written as text: %ls.", id, wide(problem).c_str());
        return;
    }
    const std::string text = MacroText::print(macro);
    if (argumentCount == 2) {
        printBytes("%s", text.c_str());
        return;
    }
    // Private like the profile library's files, and never half written.
    const std::string path = narrow(arguments[2]);
    printResult(Platform::writeFileAtomically(path, text, 0600), L"Succeeded to export macro.",
                L"Failed to write the macro file.");
}

void MacroCommand::importMacro(MouseDevice* mouse, int argumentCount, const wchar_t** arguments) {
    if (argumentCount != 2) {
        printUsage(true);
        fail();
        return;
    }
    const std::string path = narrow(arguments[1]);
    std::string text;
    bool tooLarge = false;
    if (!Platform::readTextFile(path, MacroText::kMaxTextSize, text, tooLarge)) {
        printFailure(tooLarge ? L"The macro file is larger than 64 KiB." : L"Failed to read the macro file.");
        return;
    }
    MacroText::Macro macro;
    MacroText::Error error;
    if (!MacroText::parse(text, macro, error)) {
        printFailure(L"The macro file cannot be read: %ls.", wide(error.text()).c_str());
        return;
    }
    MouseDeviceProfile::Macro stored;
    std::string problem;
    if (!MacroText::toMouse(macro, stored, problem)) {
        printFailure(L"The mouse cannot hold this macro: %ls.", wide(problem).c_str());
        return;
    }
    if (stored.events.size() > static_cast<std::size_t>(MouseHelper::kMaxMacroEvents)) {
        printFailure(L"The mouse cannot hold this macro: %d events, at most %d.",
                     static_cast<int>(stored.events.size()), MouseHelper::kMaxMacroEvents);
        return;
    }
    // A fast flag on a mouse without fast playback would be stored and then
    // mean nothing: refused like every other thing the mouse cannot hold.
    if (stored.fast) {
        MouseDeviceCapabilities capabilities;
        if (const ZvStatus status = mouse->getCapabilities(capabilities); !status) {
            printFailure(status, L"Failed to get the mouse's capabilities.");
            return;
        }
        if (capabilities.fastPlayback != 1) {
            printFailure(L"The mouse cannot hold this macro: this mouse has no fast playback.");
            return;
        }
    }
    unsigned char id = 255;
    if (const ZvStatus status = mouse->addMacro(stored, id, stored.fast); !status) {
        printFailure(status, L"Failed to store the macro.");
        return;
    }
    printMessage(L"Stored macro %d.", id);
    // On the USB pipe each part of 15 events goes two bytes short: the wait
    // after a part's last event arrives as 0. Said, so the export is no surprise.
    if (mouse->entry().framing != Framing_HidReport)
        for (std::size_t i = kPipePartEvents - 1; i + 1 < stored.events.size(); i += kPipePartEvents)
            if (stored.events[i].delay != 0)
                printMessage(L"The mouse keeps 0 ms as the wait after event %d.", static_cast<int>(i + 1));
}

bool MacroCommand::worksThroughServer(DeviceBase* device, int, const wchar_t**) const {
    return dynamic_cast<KeyboardDevice*>(device) != nullptr;
}

void MacroCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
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
        unsigned char count = kStateCapacity;
        if (const ZvStatus status = mouse->getMacroStates(states, count); !status) {
            printFailure(status, L"Failed to get macro ids.");
            return;
        }
        printMessage(L"The following macro ids are available out of %d possible:", count);
        for (int id = 0; id < count; ++id) {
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

    if (std::wcscmp(arguments[0], L"export") == 0) {
        exportMacro(mouse, argumentCount, arguments);
        return;
    }
    if (std::wcscmp(arguments[0], L"import") == 0) {
        importMacro(mouse, argumentCount, arguments);
        return;
    }

    int id = 0;
    if (!textToInt(id, arguments[0]) || id < 0 || id > kMaxMacroId) {
        printFailure(L"Invalid macro id.");
        return;
    }
    if (argumentCount != 1) {
        fail();
        return;
    }

    MouseDeviceProfile::Macro macro;
    if (const ZvStatus status = mouse->getMacro(static_cast<unsigned char>(id), macro); !status) {
        printFailure(status, L"Failed to get macro %d.", id);
        return;
    }
    for (const ZvMacroEvent& event : macro.events) {
        const char* format = event.type == ZvMacroEvent::Type_KeyDown ? "PRESS   %s %d ms\n"
                             : event.type == ZvMacroEvent::Type_KeyUp ? "RELEASE %s %d ms\n"
                                                                      : "UNKNOWN %s %d ms\n";
        printBytes(format, KeyboardLayoutManager::codeToKey(event.key).c_str(),
                   static_cast<int>(event.delay));
    }
    printMessage(L"");
}
