#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Macros kept on the computer under names, in their text form
// (docs/macro-text.md): $XDG_DATA_HOME/zvr/macros (else
// ~/.local/share/zvr/macros), one file a name, beside the profile library
// and under its rules: names are plain file names, files private and
// written whole, reads bounded, and what is kept is a macro that reads.
class MacroLibrary {
public:
    struct Entry {
        std::string name;
        int64_t modified = 0; // seconds since the epoch
        int events = -1;      // -1 for a file that does not read as a macro
    };

    // Empty for a good name, else why it is refused.
    static std::optional<std::string> nameProblem(std::string_view name);
    static std::string directory();

    static bool list(std::vector<Entry>& entries, std::string& error);
    // Refuses a text that does not read as a macro.
    static bool save(std::string_view name, std::string_view text, std::string& error);
    static bool load(std::string_view name, std::string& text, std::string& error);
    static bool remove(std::string_view name, std::string& error);

private:
    static bool pathOf(std::string_view name, std::string& path, std::string& error);
};
