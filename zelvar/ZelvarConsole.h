#pragma once

class ZelvarConsole {
public:
    // Creates every command, dispatches the command line to one and destroys them again.
    static void run(int argumentCount, const wchar_t** arguments);
};
