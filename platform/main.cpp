#include "console/ZelvarCommand.h"
#include "console/ZelvarConsole.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    // Arguments and narrow texts are UTF-8 whatever the user's locale, so the
    // console behaves the same everywhere.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    std::vector<wchar_t*> converted;
    bool ok = true;
    for (int i = 0; i < argc; ++i) {
        size_t length = std::strlen(argv[i]);
        wchar_t* wide = new wchar_t[length + 1];
        wide[length] = L'\0';
        converted.push_back(wide);
        if (std::mbstowcs(wide, argv[i], length + 1) == static_cast<size_t>(-1)) {
            ok = false;
            break;
        }
    }
    int status = ZelvarCommand::ExitStatus_BadCommandLine;
    if (ok)
        status = ZelvarConsole::run(argc, const_cast<const wchar_t**>(converted.data()));
    else
        ZelvarCommand::printMessage(L"Error parsing arguments\n");
    for (wchar_t* wide : converted)
        delete[] wide;
    return status;
}
