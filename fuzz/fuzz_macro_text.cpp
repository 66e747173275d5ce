// A macro's text, from a file or a client: read, and what reads prints and
// reads back as the same macro.
#include "devices/MacroText.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    MacroText::Macro macro;
    MacroText::Error error;
    if (!MacroText::parse(text, macro, error))
        return 0;
    MacroText::Macro again;
    if (!MacroText::parse(MacroText::print(macro), again, error) || !(again == macro))
        std::abort();
    MouseDeviceProfile::Macro mouse;
    std::string problem;
    if (MacroText::toMouse(macro, mouse, problem)) {
        MacroText::Macro back;
        if (!MacroText::fromMouse(mouse, back, problem) || !(back == macro))
            std::abort();
    }
    return 0;
}
