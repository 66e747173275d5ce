/*
 * Shows and sets the focused window, and edits the rules that tie windows to device slots. Focus
 * requests travel to the server as JSON through FocusControl::request, and printStatus checks the
 * answer before it prints it. Rule edits load the whole set, change that copy in memory and pass
 * it to store, so an edit refused on the way leaves the file as it was. The live window and the
 * one described to "rules test" both go through printMatch, which keeps the two results
 * comparable. Option parsing is shared as well, and it keeps the order typed because the --device
 * groups depend on it.
 */
#include "console/FocusCommands.h"

#include "automation/FocusRules.h"
#include "common/ZelvarText.h"
#include "focus/FocusControl.h"
#include "focus/FocusTracker.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// A refused argument fails the command with status 1, as in every other
// command; 2 is kept for a command line that cannot be converted at all.
void badCommandLine(const wchar_t* format, const std::string& word) {
    // word is always passed on, so the format carries one %hs. Callers with nothing to insert end
    // their format with it and pass an empty string.
    ZelvarCommand::printMessage(format, word.c_str());
    ZelvarCommand::fail(ZelvarCommand::ExitStatus_Failure);
}

// A command line without a verb, or with one no form has; the usage follows.
void unknownVerb(const std::string& verb) {
    // run turns a missing verb into an empty string; an empty argument typed by the user ends up
    // here too.
    if (verb.empty())
        ZelvarCommand::printFailure(L"Missing argument.");
    else
        badCommandLine(L"Unknown argument: '%hs'.", verb);
}

// --option value pairs; false (after saying why) on a stray word, an
// option without its value, or one not in `known`.
struct Options {
    // A list and not a map, because order and repeats matter: readActions ties a --slot to the
    // --device before it, and lastValue lets the last of several win.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> flags;
};

// Flags stand alone, while the names in withValue take the next word, whatever it looks like:
// "--title --app-id" gives the title "--app-id". A name belongs in one of the two lists, and once,
// or it would be recorded twice.
bool readOptions(int count, const wchar_t** arguments, std::initializer_list<const char*> withValue,
                 std::initializer_list<const char*> flags, Options& options) {
    for (int i = 0; i < count; ++i) {
        const std::string word = textToUtf8(arguments[i]);
        bool known = false;
        for (const char* name : flags) {
            if (word == name) {
                options.flags.push_back(word);
                known = true;
            }
        }
        for (const char* name : withValue) {
            if (word != name)
                continue;
            // The option is the last word, so there is nothing left to take as its value.
            if (i + 1 >= count) {
                badCommandLine(L"%hs needs a value.", word);
                return false;
            }
            // The increment steps over the value, so the outer loop does not read it as an option.
            options.values.emplace_back(word, textToUtf8(arguments[++i]));
            known = true;
        }
        if (!known) {
            badCommandLine(L"Unknown argument: '%hs'.", word);
            return false;
        }
    }
    return true;
}

// Null means the option was not given, which differs from one given an empty value. The pointer
// leads into options and is good only while its values stay unchanged.
const std::string* lastValue(const Options& options, const char* name) {
    const std::string* found = nullptr;
    for (const auto& [key, value] : options.values)
        if (key == name)
            found = &value;
    return found;
}

// Leaves out what is not known, for example: editor "Notes" (XWayland) (pid 412, editor-bin). The
// executable appears only together with a pid above 0.
std::string windowText(const FocusWindow& window) {
    std::string text = window.appId;
    if (!window.title.empty())
        text += " \"" + window.title + "\"";
    if (window.xwayland)
        text += " (XWayland)";
    if (window.pid > 0)
        text += " (pid " + std::to_string(window.pid) +
                (window.executable.empty() ? "" : ", " + window.executable) + ")";
    return text;
}

// Two actions read like: mouse slot 2 with library profile "Work", pad slot 0. An empty list is a
// valid outcome and says that nothing changes.
std::string actionsText(const std::vector<FocusRuleAction>& actions) {
    if (actions.empty())
        return "change nothing";
    std::string text;
    for (const FocusRuleAction& action : actions) {
        if (!text.empty())
            text += ", ";
        text += action.device + " slot " + std::to_string(action.slot);
        if (!action.profile.empty())
            text += " with library profile \"" + action.profile + "\"";
    }
    return text;
}

// Lists only the parts the rule sets. xwayland has three states: 1 and 0 demand yes or no, and a
// negative value means the rule does not ask. An app id "editor" with xwayland 0 gives "app id
// editor, not XWayland".
std::string matchText(const FocusRuleMatch& match) {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (!match.appId.empty())
        add("app id " + match.appId);
    if (!match.title.empty())
        add("title /" + match.title + "/");
    if (!match.executable.empty())
        add("executable " + match.executable);
    if (match.xwayland >= 0)
        add(match.xwayland == 1 ? "XWayland" : "not XWayland");
    return text;
}

// Prints the failure itself, so callers just return on false.
bool loadRules(FocusRuleSet& rules) {
    std::string error;
    if (FocusRules::load(rules, error))
        return true;
    ZelvarCommand::printFailure(L"Failed to read the rules: %hs.", error.c_str());
    return false;
}

void printMatch(const FocusRuleSet& rules, const FocusWindow& window) {
    // The result is an index into rules.rules, or negative when no rule matches; the default
    // actions apply then.
    const int rule = FocusRules::match(rules, window);
    const std::vector<FocusRuleAction>& actions =
        rule >= 0 ? rules.rules[static_cast<std::size_t>(rule)].actions : rules.defaultActions;
    ZelvarCommand::printMessage(L"Matching rule: %hs (%hs)",
                                rule >= 0 ? rules.rules[static_cast<std::size_t>(rule)].name.c_str()
                                          : "default",
                                actionsText(actions).c_str());
}

// `failure` takes the server's reason when it answers with one.
void printStatus(const std::string& answer, const wchar_t* failure) {
    // Tells three kinds of answer apart: an object with an "error" string goes into the caller's
    // failure format, one that does not parse or has no "backend" is reported as unreadable, and
    // the rest is printed as a status.
    rapidjson::Document status;
    status.Parse(answer.c_str());
    // The order matters: RapidJSON's HasMember may be called only on an object, so the parse and
    // the type are tested first.
    if (!status.HasParseError() && status.IsObject() && status.HasMember("error") &&
        status["error"].IsString()) {
        ZelvarCommand::printFailure(failure, status["error"].GetString());
        return;
    }
    if (status.HasParseError() || !status.IsObject() || !status.HasMember("backend")) {
        ZelvarCommand::printFailure(L"The server's answer could not be read.");
        return;
    }
    // Looks the member up with FindMember, so a field that is absent or not a string reads as
    // empty.
    auto text = [&](const char* name) {
        auto member = status.FindMember(name);
        return member != status.MemberEnd() && member->value.IsString()
                   ? std::string(member->value.GetString())
                   : std::string();
    };
    ZelvarCommand::printMessage(L"Focus source: %hs (%hs)", text("backend").c_str(), text("reason").c_str());
    const bool known = status["known"].IsBool() && status["known"].GetBool();
    FocusWindow window;
    window.appId = text("appId");
    window.title = text("title");
    window.executable = text("executable");
    window.pid = status["pid"].IsInt64() ? status["pid"].GetInt64() : 0;
    window.xwayland = status["xwayland"].IsBool() && status["xwayland"].GetBool();
    // An empty app id has two meanings, and known separates them: no report has come in yet, or a
    // report said that nothing has the focus.
    if (!known)
        ZelvarCommand::printMessage(L"Focused: not reported yet");
    else if (window.appId.empty())
        ZelvarCommand::printMessage(L"Focused: nothing (reported by %hs)", text("reportedBy").c_str());
    else
        ZelvarCommand::printMessage(L"Focused: %hs (reported by %hs)", windowText(window).c_str(),
                                    text("reportedBy").c_str());
    // The rules are read from the file by this process, not asked of the server, and only when
    // there is a window to match.
    FocusRuleSet rules;
    if (known && !window.appId.empty() && loadRules(rules))
        printMatch(rules, window);
}

// The writer escapes quotes and backslashes, so a title such as a "b" stays one JSON string.
// Pasting the text into a literal would break the request.
std::string setRequest(const std::string& appId, const std::string& title) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("type");
    writer.String("set");
    writer.Key("appId");
    writer.String(appId.c_str(), static_cast<rapidjson::SizeType>(appId.size()));
    writer.Key("title");
    writer.String(title.c_str(), static_cast<rapidjson::SizeType>(title.size()));
    writer.EndObject();
    return buffer.GetString();
}

} // namespace

void FocusCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls focus status",
              {L"  The focus source the running server uses and why, the focused application",
               L"  and the rule that matches it. Without a running server: the source this",
               L"  session would get.\n"});
    printForm(detailed, L"%ls focus set --app-id <id> [--title <title>]",
              {L"  Tells the running server which application has the focus, for a desktop",
               L"  it cannot follow itself (or a script of your own).\n"});
}

void FocusCommand::run(int argumentCount, const wchar_t** arguments) {
    const std::string verb = argumentCount > 0 ? textToUtf8(arguments[0]) : std::string();
    std::string answer;
    std::string error;
    if (verb == "status" && argumentCount == 1) {
        // When the request fails, this process works out the source for its own session and prints
        // that with the reason. No failure is reported for it.
        if (FocusControl::request("{\"type\":\"status\"}", answer, error)) {
            printStatus(answer, L"Failed to read the focus: %hs.");
            return;
        }
        printMessage(L"No server: %hs.", error.c_str());
        const FocusTracker::Source source = FocusTracker::source();
        printMessage(L"Focus source for this session: %hs (%hs)", source.backend.c_str(),
                     source.reason.c_str());
        return;
    }
    if (verb == "set") {
        Options options;
        // Skips the verb. The empty flag list means that each word here is --app-id, --title or
        // the value of one of them.
        if (!readOptions(argumentCount - 1, arguments + 1, {"--app-id", "--title"}, {}, options))
            return;
        const std::string* appId = lastValue(options, "--app-id");
        const std::string* title = lastValue(options, "--title");
        if (appId == nullptr) {
            badCommandLine(L"focus set needs --app-id <id>.%hs", "");
            return;
        }
        const std::string titleText = title != nullptr ? *title : std::string();
        // A null result means the window is acceptable. Checking here gives the reason without
        // needing a server.
        if (const char* problem = FocusControl::windowProblem(*appId, titleText)) {
            printFailure(L"Failed to set the focus: %hs.", problem);
            return;
        }
        if (!FocusControl::request(setRequest(*appId, titleText), answer, error)) {
            printFailure(L"Failed to set the focus: %hs.", error.c_str());
            return;
        }
        // The answer to a set is read like that of a status, so the user also sees which rule the
        // new window matches.
        printStatus(answer, L"Failed to set the focus: %hs.");
        return;
    }
    unknownVerb(verb);
    printUsage(true);
}

void RulesCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls rules list",
              {L"  The rules, in the order they are tried (the first that matches wins), and",
               L"  the default for windows no rule matches. They live in",
               L"  $XDG_CONFIG_HOME/zvr/rules.json, else ~/.config/zvr/rules.json.\n"});
    printForm(detailed, L"%ls rules add <name> <match>... --device <mouse> --slot <n> [--profile <name>]...",
              {L"  Adds a rule at the end. A window matches when all parts given match:",
               L"  --app-id <id> (any case), --title <regex> (found in the title),",
               L"  --executable <name>, --xwayland yes|no. For each --device the rule selects",
               L"  --slot, after loading --profile from the profile library into that slot",
               L"  when the slot holds another profile.\n"});
    printForm(detailed, L"%ls rules default [--device <mouse> --slot <n> [--profile <name>]]...",
              {L"  What windows no rule matches switch to; with no --device, nothing.\n"});
    printForm(detailed, L"%ls rules remove <name>", {L"  Removes a rule.\n"});
    printForm(detailed, L"%ls rules test --app-id <id> [--title <title>] [--executable <name>] [--xwayland]",
              {L"  Which rule such a window matches, and what it switches.\n"});
}

namespace {

// The --device groups of an add or default: each --device takes the --slot
// and --profile after it.
bool readActions(const Options& options, std::vector<FocusRuleAction>& actions) {
    // Walks the options in the order typed: --device opens an action, --slot and --profile fill
    // the latest one. "--device a --slot 1 --device b --slot 2 --profile Work" gives a slot 1 and
    // b slot 2 with Work. Without any --device the list stays as it came in.
    for (const auto& [key, value] : options.values) {
        if (key == "--device") {
            // -1 marks a slot not given yet. The loop at the end looks for it, because --slot may
            // come after --profile.
            actions.push_back(FocusRuleAction{value, -1, {}});
            continue;
        }
        // The match options of "rules add" come through here too and are passed over; run has
        // dealt with them, and readOptions has refused unknown names.
        if (key != "--slot" && key != "--profile")
            continue;
        if (actions.empty()) {
            badCommandLine(L"%hs belongs after a --device.", key);
            return false;
        }
        if (key == "--profile") {
            actions.back().profile = value;
            continue;
        }
        wchar_t* end = nullptr;
        const std::wstring wide(value.begin(), value.end());
        const long slot = std::wcstol(wide.c_str(), &end, 10);
        // The whole value must be a number: for "3x" the parse stops at x and the slot is refused.
        // An empty value needs its own test, as it would parse to 0 with end on the terminator. A
        // number too big for long comes back as the largest long and fails the range check.
        if (wide.empty() || *end != L'\0' || slot < 0 || slot > FocusRules::kMaxSlot) {
            badCommandLine(L"A slot is a number from 0 to 255, not '%hs'.", value);
            return false;
        }
        actions.back().slot = static_cast<int>(slot);
    }
    for (const FocusRuleAction& action : actions) {
        if (action.slot < 0) {
            badCommandLine(L"--device %hs needs a --slot.", action.device);
            return false;
        }
    }
    return true;
}

// Checks the whole edited set as the file reader would, then stores it.
void store(const FocusRuleSet& rules, const wchar_t* done, const std::string& name) {
    // Turns the set into JSON and reads it back, then saves the set that came out of the reader.
    // If the reader objects, the || keeps save from running and the file stays untouched.
    rapidjson::Document document(rapidjson::kObjectType);
    FocusRules::toJson(rules, document, document.GetAllocator());
    FocusRuleSet checked;
    std::string error;
    if (!FocusRules::fromJson(document, checked, error) || !FocusRules::save(checked, error)) {
        ZelvarCommand::printFailure(L"Failed to store the rules: %hs.", error.c_str());
        return;
    }
    ZelvarCommand::printMessage(done, name.c_str());
}

} // namespace

void RulesCommand::run(int argumentCount, const wchar_t** arguments) {
    const std::string verb = argumentCount > 0 ? textToUtf8(arguments[0]) : std::string();
    FocusRuleSet rules;
    if (verb == "list" && argumentCount == 1) {
        if (!loadRules(rules))
            return;
        if (rules.rules.empty())
            printMessage(L"No rules in %hs.", FocusRules::path().c_str());
        // Numbers the rules from 1 in the order they are tried, so a rule further down applies
        // only if those above it do not match.
        for (std::size_t i = 0; i < rules.rules.size(); ++i)
            printMessage(L"%zu. %hs: %hs -> %hs", i + 1, rules.rules[i].name.c_str(),
                         matchText(rules.rules[i].match).c_str(),
                         actionsText(rules.rules[i].actions).c_str());
        printMessage(L"default: %hs", actionsText(rules.defaultActions).c_str());
        return;
    }
    // Two arguments are needed for the verb and the name, which also keeps the count passed below
    // from going negative. The second word is the name whatever it is: "rules add --device x"
    // takes "--device" as the name and then refuses x.
    if (verb == "add" && argumentCount >= 2) {
        Options options;
        // The options are read before the file, so a mistyped command is reported without loading
        // any rules.
        if (!readOptions(
                argumentCount - 2, arguments + 2,
                {"--app-id", "--title", "--executable", "--xwayland", "--device", "--slot", "--profile"}, {},
                options) ||
            !loadRules(rules))
            return;
        FocusRule rule;
        rule.name = textToUtf8(arguments[1]);
        // A match option given twice keeps its last value. --device, --slot and --profile match no
        // branch here and are left to readActions.
        for (const auto& [key, value] : options.values) {
            if (key == "--app-id")
                rule.match.appId = value;
            else if (key == "--title")
                rule.match.title = value;
            else if (key == "--executable")
                rule.match.executable = value;
            else if (key == "--xwayland" && (value == "yes" || value == "no"))
                rule.match.xwayland = value == "yes" ? 1 : 0;
            else if (key == "--xwayland")
                return badCommandLine(L"--xwayland takes yes or no, not '%hs'.", value);
        }
        if (!readActions(options, rule.actions))
            return;
        // Names have to stay unique because "rules remove" finds its rule by name and erases the
        // first hit. The comparison is exact, case included.
        for (const FocusRule& existing : rules.rules) {
            if (existing.name == rule.name) {
                printFailure(L"Failed to add the rule: a rule named '%hs' exists already.",
                             rule.name.c_str());
                return;
            }
        }
        rules.rules.push_back(std::move(rule));
        // The rule has been moved from, so its name is taken from the stored copy.
        store(rules, L"Succeeded to add rule '%hs'.", rules.rules.back().name);
        return;
    }
    if (verb == "default") {
        Options options;
        // The assignment in the last call empties the loaded default and passes that same list on,
        // so the new actions replace the old ones instead of joining them. It runs only after
        // loadRules, which would otherwise fill the list again. If readActions fails, the emptied
        // list is dropped along with rules and the file keeps its default.
        if (!readOptions(argumentCount - 1, arguments + 1, {"--device", "--slot", "--profile"}, {},
                         options) ||
            !loadRules(rules) || !readActions(options, rules.defaultActions = {}))
            return;
        store(rules, L"Succeeded to set the default%hs.", "");
        return;
    }
    if (verb == "remove" && argumentCount == 2) {
        if (!loadRules(rules))
            return;
        const std::string name = textToUtf8(arguments[1]);
        for (auto it = rules.rules.begin(); it != rules.rules.end(); ++it) {
            if (it->name == name) {
                // Erasing invalidates the iterator, so the loop must not go on; the return below
                // sees to that. The other rules keep their order.
                rules.rules.erase(it);
                store(rules, L"Succeeded to remove rule '%hs'.", name);
                return;
            }
        }
        printFailure(L"Failed to remove the rule: no rule named '%hs'.", name.c_str());
        return;
    }
    if (verb == "test") {
        Options options;
        if (!readOptions(argumentCount - 1, arguments + 1, {"--app-id", "--title", "--executable"},
                         {"--xwayland"}, options))
            return;
        FocusWindow window;
        if (const std::string* appId = lastValue(options, "--app-id"))
            window.appId = *appId;
        if (const std::string* title = lastValue(options, "--title"))
            window.title = *title;
        if (const std::string* executable = lastValue(options, "--executable"))
            window.executable = *executable;
        // --xwayland is the only flag accepted here, so a non-empty list means it was given.
        // Unlike in "rules add" it takes no value, and leaving it out describes a window that is
        // not XWayland.
        window.xwayland = !options.flags.empty();
        // Catches an --app-id that is missing and one that is empty alike.
        if (window.appId.empty()) {
            badCommandLine(L"rules test needs --app-id <id>.%hs", "");
            return;
        }
        // Works from the rules file alone, so no server has to run and no device is switched.
        if (loadRules(rules))
            printMatch(rules, window);
        return;
    }
    // A known verb with the wrong number of words, such as "remove" without a name, also ends
    // here.
    unknownVerb(verb);
    printUsage(true);
}
