/*
 * Turns one command line into one exit status. The command objects are locals of run that no later
 * line names: constructing them is what makes them available to ZelvarCommand::execute, and they
 * live until run returns, so both calls to execute happen while they exist. A bare call and a lone
 * --version are answered here without dispatch, the help options are rewritten to the help word,
 * and everything else goes to execute unchanged.
 */
#include "console/ZelvarConsole.h"

#include "BuildInfo.h"
#include "console/DeviceCommands.h"
#include "console/DoctorCommand.h"
#include "console/FlashCommand.h"
#include "console/FocusCommands.h"
#include "console/KeyboardProfileCommands.h"
#include "console/LiveCommands.h"
#include "console/MacroCommand.h"
#include "console/PlatformCommands.h"
#include "console/ProfileCommands.h"
#include "console/ProfileFileCommands.h"
#include "console/ZelvarCommand.h"

#include <cwchar>
#include <vector>

int ZelvarConsole::run(int argumentCount, const wchar_t** arguments) {
    // Construction order is registration, help and matching order.
    HelpCommand help;
    DevicesCommand devices;
    DoctorCommand doctor;
    ResetCommand reset;
    PokeCommand poke;
    VersionCommand version;
    ErrorsCommand errors;
    ModeCommand mode;
    DumpCommand dump;
    RegCommand reg;
    TraceCommand trace;
    FlashCommand flash;
    SqualCommand squal;
    ColorCommand color;
    MetricsCommand metrics;
    BioCommand bio;
    ProfileCommand profile;
    ProfilePrintCommand profilePrint;
    ProfileAddCommand profileAdd;
    ProfileDeleteCommand profileDelete;
    ProfileDpiCommand profileDpi;
    ProfileDpiSelectCommand profileDpiSelect;
    ProfileLogoCommand profileLogo;
    ProfileWheelCommand profileWheel;
    ProfileSnappingCommand profileSnapping;
    ProfileAngleTuningCommand profileAngleTuning;
    ProfilePollingRateCommand profilePollingRate;
    ProfileSpankingDelayCommand profileClickDelay;
    ProfileHeartRateCommand profileHeartRate;
    ProfileAssignCommand profileAssign;
    KeyboardEffectCommand keyboardEffect;
    KeyboardColorCommand keyboardColor;
    KeyboardKeyColorCommand keyboardKeyColor;
    KeyboardRemapCommand keyboardRemap;
    KeyboardMacroCommand keyboardMacro;
    ProfileExportCommand profileExport;
    ProfileImportCommand profileImport;
    ProfileSaveCommand profileSave;
    ProfileLoadCommand profileLoad;
    ProfilesCommand profiles;
    MacroCommand macro;
    ServerCommand server;
    ServiceCommand service;
    SessionCommand session;
    FocusCommand focus;
    RulesCommand rules;
    TestCommand test;

    // %hs takes a narrow string inside this wide format, so ZVR_REVISION_TEXT has to be a char
    // string.
    constexpr const wchar_t* kVersionLine = L"Zelvar Hub Service 1.5 (%hs)";
    // Has to come first: the tests below read arguments[1], which is there only from a count of 2
    // up.
    if (argumentCount < 2) {
        ZelvarCommand::print(kVersionLine, ZVR_REVISION_TEXT);
        ZelvarCommand::printMessage(L"\nCopyright (c) 2026 the zvr developers.");
        ZelvarCommand::printMessage(L"\nTry 'zvr help'!");
        return ZelvarCommand::ExitStatus_Success;
    }
    // Only a lone --version is answered here; with one more word the count is 3 and the line goes
    // on to execute.
    if (std::wcscmp(arguments[1], L"--version") == 0 && argumentCount == 2) {
        ZelvarCommand::printMessage(kVersionLine, ZVR_REVISION_TEXT);
        return ZelvarCommand::ExitStatus_Success;
    }
    // The usual spellings of help ask the help command, further words included.
    if (std::wcscmp(arguments[1], L"--help") == 0 || std::wcscmp(arguments[1], L"-h") == 0) {
        // A copy, so that the caller's array keeps its own words: `zvr -h dpi` is run as `zvr help
        // dpi`. It has to outlive the call to execute, which gets a pointer into it.
        std::vector<const wchar_t*> words(arguments, arguments + argumentCount);
        words[1] = L"help";
        return ZelvarCommand::execute(argumentCount, words.data());
    }
    return ZelvarCommand::execute(argumentCount, arguments);
}
