#pragma once

#include "console/ZelvarCommand.h"

#include <string>

namespace SystemCheck {
struct Paths;
}

// zvr doctor: checks, in order, what zvr needs on this machine and prints a
// line for each with what to do: the udev rule and the device nodes' access,
// each attached device (or who holds it), the server, the focus source, the
// profile library and sessions directories, the emulator variable. Exits 1
// when any check found a problem.
class DoctorCommand : public ZelvarCommand {
public:
    DoctorCommand() : ZelvarCommand(L"doctor") {}
    void printUsage(bool detailed) override;
    void run(int argumentCount, const wchar_t** arguments) override;

    // The checks against the given roots; true when all is well.
    static bool check(const SystemCheck::Paths& paths);
};
