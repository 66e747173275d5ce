#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Profile files kept on the computer under names of their owner's choosing:
// $XDG_DATA_HOME/zvr/profiles (else ~/.local/share/zvr/profiles), one file a
// name. A name is a plain file name and never more: it cannot reach outside
// the directory.
class ProfileLibrary {
public:
    static constexpr std::size_t kMaxNameBytes = 64;

    struct Entry {
        std::string name;
        std::string device;   // empty for a file that is not a readable profile file
        int64_t modified = 0; // seconds since the epoch
    };

    // Null for a good name, else why it is refused.
    static const char* nameProblem(std::string_view name);
    // Empty when there is neither XDG_DATA_HOME nor HOME.
    static std::string directory();

    // By name.
    static bool list(std::vector<Entry>& entries, std::string& error);
    // Writes the whole file or leaves the one before in place.
    static bool save(std::string_view name, std::string_view text, std::string& error);
    static bool load(std::string_view name, std::string& text, std::string& error);
    static bool remove(std::string_view name, std::string& error);

private:
    static bool pathOf(std::string_view name, std::string& path, std::string& error);
};
