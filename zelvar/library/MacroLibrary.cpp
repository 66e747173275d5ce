/*
 * Keeps macros as text files in a folder beside the profiles, with the profile library supplying
 * both the name rules and the base directory. Saving, loading and removing first turn the name
 * into a path through one shared check, while listing applies the same name rules to the files it
 * finds. A text must parse as a macro before it is written and again before a load succeeds. No
 * state is held between calls: the directory is worked out anew each time.
 */
#include "library/MacroLibrary.h"

#include "Platform.h"
#include "devices/MacroText.h"
#include "library/LibraryFiles.h"
#include "library/ProfileLibrary.h"

#include <algorithm>

namespace {

constexpr std::string_view kExtension = ".txt";
constexpr std::string_view kFolder = "macros";
using LibraryFiles::fail;

std::string missing(std::string_view name) {
    return "no macro named \"" + std::string(name) + "\" in the library";
}

} // namespace

// Only the first "profile" is swapped, so "a profile name cannot be empty" becomes "a macro name
// cannot be empty". A message without that word passes through unchanged.
std::optional<std::string> MacroLibrary::nameProblem(std::string_view name) {
    // The profile library's rules, in the words of this one.
    const char* problem = ProfileLibrary::nameProblem(name);
    if (problem == nullptr)
        return std::nullopt;
    std::string text = problem;
    if (const auto at = text.find("profile"); at != std::string::npos)
        text.replace(at, 7, "macro");
    return text;
}

std::string MacroLibrary::directory() {
    const std::string profiles = ProfileLibrary::directory();
    if (profiles.empty())
        return {};
    // Beside the profiles: .../zvr/profiles -> .../zvr/macros.
    return profiles.substr(0, profiles.rfind('/') + 1) + std::string(kFolder);
}

// The name is checked before it is joined to the directory, so one holding "/" or ".." never
// becomes part of a path.
bool MacroLibrary::pathOf(std::string_view name, std::string& path, std::string& error) {
    if (const auto problem = nameProblem(name))
        return fail(error, *problem);
    return LibraryFiles::pathIn(directory(), name, kExtension, "macro", path, error);
}

bool MacroLibrary::list(std::vector<Entry>& entries, std::string& error) {
    entries.clear();
    const std::string dir = directory();
    if (dir.empty())
        return fail(error, LibraryFiles::noDirectory("macro"));
    Platform::readDirectory(dir, [&](const std::string& path, unsigned int, bool isDirectory) {
        const std::string_view stem =
            LibraryFiles::stemOf(std::string_view(path).substr(dir.size() + 1), kExtension);
        // Files whose stem breaks the name rules are left out, so a listed name is one that pathOf
        // accepts.
        if (isDirectory || stem.empty() || nameProblem(stem))
            return;
        Entry entry;
        entry.name = std::string(stem);
        Platform::fileModifiedTime(path, entry.modified);
        std::string text;
        bool tooLarge = false;
        MacroText::Macro macro;
        MacroText::Error unused;
        // A file that is too large, unreadable or not a macro keeps events at -1 but is still
        // listed, so its name stays visible and can be given to remove.
        if (Platform::readTextFile(path, MacroText::kMaxTextSize, text, tooLarge) &&
            MacroText::parse(text, macro, unused))
            entry.events = static_cast<int>(macro.events.size());
        entries.push_back(std::move(entry));
    });
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

bool MacroLibrary::save(std::string_view name, std::string_view text, std::string& error) {
    std::string path;
    if (!pathOf(name, path, error))
        return false;
    MacroText::Macro macro;
    MacroText::Error problem;
    // Parsing comes before any write, so a refused text leaves an earlier macro of that name as it
    // was.
    if (!MacroText::parse(text, macro, problem))
        return fail(error, "the macro text does not read: " + problem.text());
    // Kept as zvr prints it, so what is loaded reads the same everywhere.
    return LibraryFiles::writePrivate(directory(), path, MacroText::print(macro), error);
}

bool MacroLibrary::load(std::string_view name, std::string& text, std::string& error) {
    std::string path;
    if (!pathOf(name, path, error))
        return false;
    bool tooLarge = false;
    if (!Platform::readTextFile(path, MacroText::kMaxTextSize, text, tooLarge)) {
        // The modification time only serves to tell a missing file from one that is there but
        // cannot be read; its value is not used.
        int64_t modified = 0;
        return fail(error, tooLarge                                      ? path + " is larger than 64 KiB"
                           : !Platform::fileModifiedTime(path, modified) ? missing(name)
                                                                         : "could not read " + path);
    }
    // The parsed macro is dropped: parsing is only a check, and the caller gets the text as it was
    // read.
    MacroText::Macro macro;
    MacroText::Error problem;
    if (!MacroText::parse(text, macro, problem))
        return fail(error, "the kept macro does not read: " + problem.text());
    return true;
}

bool MacroLibrary::remove(std::string_view name, std::string& error) {
    std::string path;
    if (!pathOf(name, path, error))
        return false;
    if (!Platform::deleteFile(path))
        return fail(error, missing(name));
    return true;
}
