/*
 * Stores profiles as JSON files in a per-user data directory, one for each name, and lists, loads
 * and removes them by name. Each operation on a single profile passes its name through the check
 * and path building before touching the disk. Listing opens every acceptable file to find the
 * device it is for, and keeps those that do not read. The name rules and the directory also serve
 * the macro library, so a change to either reaches macros too.
 */
#include "library/ProfileLibrary.h"

#include "Platform.h"
#include "library/LibraryFiles.h"
#include "json/JsonText.h"
#include "json/ProfileFile.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::string_view kExtension = ".json";
using LibraryFiles::fail;

} // namespace

// Returns null for a good name, else a string literal the caller need not free. The macro library
// rewrites the word "profile" in these messages, so a new one should contain it. The empty check
// has to stay ahead of front(), which needs at least one character.
const char* ProfileLibrary::nameProblem(std::string_view name) {
    if (name.empty())
        return "a profile name cannot be empty";
    // The limit counts bytes, not characters: a letter such as "é" takes two in UTF-8, so 32 of
    // them fill it.
    if (name.size() > kMaxNameBytes)
        return "a profile name has at most 64 bytes";
    if (name.find('/') != std::string_view::npos)
        return "a profile name cannot hold \"/\"";
    if (name.find("..") != std::string_view::npos)
        return "a profile name cannot hold \"..\"";
    // Hidden names are where the library writes its temporary files.
    if (name.front() == '.')
        return "a profile name cannot start with \".\"";
    // Without the cast, a platform with signed char would see UTF-8 bytes such as 0xC3 as
    // negative, below 0x20, and refuse accented names.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return "a profile name cannot hold control characters";
    if (!JsonText::isValidUtf8(name))
        return "a profile name must be UTF-8 text";
    return nullptr;
}

std::string ProfileLibrary::directory() {
    // Relative values are to be ignored, as the base directory rules say.
    const char* data = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value falls through to HOME; when that does not start with "/"
    // either, the result is empty and callers report that there is no library.
    if (data != nullptr && data[0] == '/')
        return std::string(data) + "/zvr/profiles";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/zvr/profiles";
    return {};
}

bool ProfileLibrary::pathOf(std::string_view name, std::string& path, std::string& error) {
    if (const char* problem = nameProblem(name))
        return fail(error, problem);
    return LibraryFiles::pathIn(directory(), name, kExtension, "profile", path, error);
}

bool ProfileLibrary::list(std::vector<Entry>& entries, std::string& error) {
    entries.clear();
    const std::string dir = directory();
    if (dir.empty())
        return fail(error, LibraryFiles::noDirectory("profile"));
    Platform::readDirectory(dir, [&](const std::string& path, unsigned int, bool isDirectory) {
        const std::string_view stem =
            LibraryFiles::stemOf(std::string_view(path).substr(dir.size() + 1), kExtension);
        if (isDirectory || stem.empty() || nameProblem(stem) != nullptr)
            return;
        Entry entry;
        entry.name = std::string(stem);
        Platform::fileModifiedTime(path, entry.modified);
        std::string text;
        rapidjson::Document document;
        std::string unused;
        // The device is taken only once ProfileFile::read has accepted the text, since GetString
        // needs a string member there. Otherwise the entry is still listed, with device left as it
        // was.
        if (ProfileFile::readFile(path, text, unused) && ProfileFile::read(text, nullptr, document, unused))
            entry.device = document["device"].GetString();
        entries.push_back(std::move(entry));
    });
    // Names sort by byte value, so "Zoom" comes before "aim".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

bool ProfileLibrary::save(std::string_view name, std::string_view text, std::string& error) {
    std::string path;
    if (!pathOf(name, path, error))
        return false;
    // The text is written just as given; unlike a macro, it is not parsed here.
    return LibraryFiles::writePrivate(directory(), path, text, error);
}

bool ProfileLibrary::load(std::string_view name, std::string& text, std::string& error) {
    std::string path;
    if (!pathOf(name, path, error))
        return false;
    if (ProfileFile::readFile(path, text, error))
        return true;
    // The error from readFile stands if the file exists; only when its modification time cannot be
    // had is it replaced by the plainer message that no such profile is kept.
    int64_t modified = 0;
    if (!Platform::fileModifiedTime(path, modified))
        error = "no profile named \"" + std::string(name) + "\" in the library";
    return false;
}

bool ProfileLibrary::remove(std::string_view name, std::string& error) {
    std::string path;
    if (!pathOf(name, path, error))
        return false;
    if (!Platform::deleteFile(path))
        return fail(error, "no profile named \"" + std::string(name) + "\" in the library");
    return true;
}
