/*
 * Puts one object of each command type on the stack and hands the arguments to
 * ZelvarCommand::execute, which is static and finds the commands through their registration. The
 * objects must therefore outlive that call, and a new command needs a declaration here to be
 * reachable.
 */
#include "ZelvarConsole.h"

#include "BuildInfo.h"
#include "ZelvarCommand.h"
#include "commands/DeviceCommands.h"
#include "commands/FlashCommand.h"
#include "commands/LiveCommands.h"
#include "commands/MacroCommand.h"
#include "commands/PlatformCommands.h"
#include "commands/ProfileCommands.h"

void ZelvarConsole::run(int argumentCount, const wchar_t** arguments) {
    // Construction order is registration, help and matching order.
    HelpCommand help;
    // The place in this list matters: a command moved up or down also moves in the help and in the
    // matching.
    DevicesCommand devices;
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
    MacroCommand macro;
    ServerCommand server;
    ServiceCommand service;
    SessionCommand session;
    TestCommand test;

    // The first argument is the program's own name, so a count of 1 means no command was given.
    if (argumentCount < 2) {
        // %hs takes a narrow string inside the wide format.
        ZelvarCommand::printMessage(L"Zelvar Hub Service 1.5 (%hs)\nCopyright (c) 2026 the zvr developers.",
                                    ZVR_REVISION_TEXT);
        ZelvarCommand::printMessage(L"\nTry 'zvr help'!");
        return;
    }
    ZelvarCommand::execute(argumentCount, arguments);
}
