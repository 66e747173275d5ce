#pragma once

class ZelvarConsole {
public:
    // Creates every command, dispatches the command line to one and destroys
    // them again; returns the process exit status.
    static int run(int argumentCount, const wchar_t** arguments);
};
