#pragma once

#include <string>
#include <string_view>

// What the profile and macro libraries share: private files under a private
// directory, one file a name with the library's extension.
namespace LibraryFiles {

constexpr unsigned int kPrivateDirectory = 0700;
constexpr unsigned int kPrivateFile = 0600;

inline bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// The name a file holds, or empty for a file of another kind.
inline std::string_view stemOf(std::string_view fileName, std::string_view extension) {
    if (fileName.size() <= extension.size() ||
        fileName.substr(fileName.size() - extension.size()) != extension)
        return {};
    return fileName.substr(0, fileName.size() - extension.size());
}

} // namespace LibraryFiles
