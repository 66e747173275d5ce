#pragma once

#include "Platform.h"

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

// Why a library has no place: `kind` names it ("profile", "macro").
inline std::string noDirectory(std::string_view kind) {
    return "no " + std::string(kind) + " library: neither XDG_DATA_HOME nor HOME is set";
}

// The file of a name already checked, or false with why.
inline bool pathIn(const std::string& directory, std::string_view name, std::string_view extension,
                   std::string_view kind, std::string& path, std::string& error) {
    if (directory.empty())
        return fail(error, noDirectory(kind));
    path = directory + "/" + std::string(name) + std::string(extension);
    return true;
}

// The whole file, private, in the private directory; else the one before stays.
inline bool writePrivate(const std::string& directory, const std::string& path, std::string_view text,
                         std::string& error) {
    if (!Platform::createDirectory(directory, kPrivateDirectory))
        return fail(error, "could not create " + directory);
    if (!Platform::writeFileAtomically(path, text, kPrivateFile))
        return fail(error, "could not write " + path);
    return true;
}

} // namespace LibraryFiles
