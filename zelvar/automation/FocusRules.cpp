/*
 * Turns a JSON rules file into a checked FocusRuleSet, writes one back, and finds the rule that
 * fits a window. Loading runs from load() through fromText(), which checks the envelope, to
 * fromJson(), where readRule() and readActions() check the members and compile the title patterns;
 * saving goes through toText() and toJson() to an atomic write. Errors travel as a false return
 * plus a text in `error` that names the place. match() uses the patterns compiled while reading,
 * so a set has to come through fromJson() for its titles to count.
 */
#include "automation/FocusRules.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"
#include "library/ProfileLibrary.h"
#include "json/JsonText.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

constexpr unsigned int kPrivateDirectory = 0700;
constexpr unsigned int kPrivateFile = 0600;

// Returns false so that a check can set its message and leave in one statement; an earlier text in
// `error` is replaced.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// The cast matters where char is signed: the UTF-8 byte 0xC3 would be negative there and count as
// a control character.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Every member of `object` is one of `known`; else the first stranger.
bool onlyMembers(const rapidjson::Value& object, std::initializer_list<const char*> known,
                 const std::string& where, std::string& error) {
    for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
        // Built with the length, so a key that holds a NUL after "slot" is compared whole and not
        // taken for "slot".
        const std::string_view name(member->name.GetString(), member->name.GetStringLength());
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return name == k; }))
            return fail(error,
                        where + " has an unknown member \"" + JsonText::truncatedUtf8(name, 64) + "\"");
    }
    return true;
}

// An optional string member of at most kMaxMatchBytes of UTF-8 text.
bool readText(const rapidjson::Value& object, const char* name, const std::string& where, std::string& out,
              std::string& error) {
    auto member = object.FindMember(name);
    // A missing member is no error and leaves `out` as it was; callers that need the member test
    // for an empty string afterwards.
    if (member == object.MemberEnd())
        return true;
    if (!member->value.IsString())
        return fail(error, where + ": \"" + name + "\" must be a string");
    const std::string_view text(member->value.GetString(), member->value.GetStringLength());
    if (text.size() > FocusRules::kMaxMatchBytes)
        return fail(error, where + ": \"" + name + "\" has at most 256 bytes");
    // Refusing control characters also refuses NUL, which lets putString() pass these texts on as
    // C strings without losing their tail.
    if (!JsonText::isValidUtf8(text) || hasControl(text))
        return fail(error, where + ": \"" + name + "\" must be UTF-8 text without control characters");
    out = text;
    return true;
}

// Appends to `actions` one by one, so a failure can leave the earlier ones in it; fromJson() reads
// into a local set, which keeps such a partial list from its caller.
bool readActions(const rapidjson::Value& list, const std::string& where,
                 std::vector<FocusRuleAction>& actions, std::string& error) {
    if (!list.IsArray())
        return fail(error, where + ": the actions must be an array");
    if (list.Size() > FocusRules::kMaxActions)
        return fail(error, where + ": at most 16 actions");
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        const rapidjson::Value& json = list[i];
        const std::string at = where + ", action " + std::to_string(i + 1);
        if (!json.IsObject())
            return fail(error, at + " must be an object");
        if (!onlyMembers(json, {"device", "slot", "profile"}, at, error))
            return false;
        FocusRuleAction action;
        if (!readText(json, "device", at, action.device, error) ||
            !readText(json, "profile", at, action.profile, error))
            return false;
        if (action.device.empty())
            return fail(error, at + " needs a string member \"device\"");
        // The name is looked up while reading, so whether a rules text passes depends on
        // DeviceList as well as on the text.
        DeviceBase* device = DeviceList::findByNameEx(action.device);
        if (device == nullptr)
            return fail(error, at + ": no device named \"" + action.device + "\"");
        if (dynamic_cast<MouseDevice*>(device) == nullptr)
            return fail(error,
                        at + ": " + action.device + " has no profile slots that rules switch (mice only)");
        // Searches the actions read so far, at most 15 of them because of the size check above.
        if (std::any_of(actions.begin(), actions.end(),
                        [&](const FocusRuleAction& a) { return a.device == action.device; }))
            return fail(error, at + ": " + action.device + " has an action already");
        auto slot = json.FindMember("slot");
        // The earlier tests guard GetInt(), which needs an int value: a missing member stops
        // first, then 3.0, which RapidJSON stores as a double. 0 and 255 pass, -1 and 256 do not.
        if (slot == json.MemberEnd() || !slot->value.IsInt() || slot->value.GetInt() < 0 ||
            slot->value.GetInt() > FocusRules::kMaxSlot)
            return fail(error, at + " needs a member \"slot\" from 0 to 255");
        action.slot = slot->value.GetInt();
        if (!action.profile.empty()) {
            if (const char* problem = ProfileLibrary::nameProblem(action.profile))
                return fail(error, at + ": " + problem);
        }
        actions.push_back(std::move(action));
    }
    return true;
}

// Reads the name first, because it becomes part of `where` and so of the later messages. On
// failure `rule` may be half filled, and fromJson() drops it.
bool readRule(const rapidjson::Value& json, std::size_t index, FocusRule& rule, std::string& error) {
    std::string where = "rule " + std::to_string(index + 1);
    if (!json.IsObject())
        return fail(error, where + " must be an object");
    if (!onlyMembers(json, {"name", "match", "actions"}, where, error) ||
        !readText(json, "name", where, rule.name, error))
        return false;
    // A missing name is still empty here and gets the message about needing one. Until the name
    // has passed, messages give just the rule's number, counted from 1.
    if (const char* problem = FocusRules::nameProblem(rule.name))
        return fail(error, where + ": " + problem);
    where += " (\"" + rule.name + "\")";
    auto match = json.FindMember("match");
    if (match == json.MemberEnd() || !match->value.IsObject())
        return fail(error, where + " needs an object member \"match\"");
    const rapidjson::Value& m = match->value;
    if (!onlyMembers(m, {"appId", "title", "executable", "xwayland"}, where, error) ||
        !readText(m, "appId", where, rule.match.appId, error) ||
        !readText(m, "title", where, rule.match.title, error) ||
        !readText(m, "executable", where, rule.match.executable, error))
        return false;
    // Absent leaves -1, so an explicit false (0) is a condition of its own.
    auto xwayland = m.FindMember("xwayland");
    if (xwayland != m.MemberEnd()) {
        if (!xwayland->value.IsBool())
            return fail(error, where + ": \"xwayland\" must be true or false");
        rule.match.xwayland = xwayland->value.GetBool() ? 1 : 0;
    }
    // Since the first match wins, a rule without a condition would hide the rules after it and the
    // default actions. "xwayland": false alone is enough to pass.
    if (rule.match.appId.empty() && rule.match.title.empty() && rule.match.executable.empty() &&
        rule.match.xwayland < 0)
        return fail(error, where +
                               " matches every window: give an appId, title, executable or xwayland (or use "
                               "the default actions)");
    // matches() looks at titlePattern and not at match.title, so without this step a title would
    // restrict nothing. Copies of the rule share the one compiled expression.
    if (!rule.match.title.empty()) {
        // std::regex throws on a bad pattern such as "("; the catch turns that into an ordinary
        // error text.
        try {
            rule.titlePattern = std::make_shared<const std::regex>(rule.match.title, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            return fail(error, where + ": \"title\" is not a valid regular expression");
        }
    }
    // An empty array passes: the rule then matches and carries no actions, while leaving the
    // member out is an error.
    auto actions = json.FindMember("actions");
    if (actions == json.MemberEnd())
        return fail(error, where + " needs an array member \"actions\"");
    return readActions(actions->value, where, rule.actions, error);
}

// `name` is stored by reference and has to outlive the document, as the literals passed here do;
// `text` is copied into the allocator's memory.
void putString(rapidjson::Value& object, const char* name, const std::string& text,
               rapidjson::Document::AllocatorType& allocator) {
    object.AddMember(rapidjson::StringRef(name), rapidjson::Value(text.c_str(), allocator), allocator);
}

rapidjson::Value actionsJson(const std::vector<FocusRuleAction>& actions,
                             rapidjson::Document::AllocatorType& allocator) {
    rapidjson::Value list(rapidjson::kArrayType);
    for (const FocusRuleAction& action : actions) {
        rapidjson::Value json(rapidjson::kObjectType);
        putString(json, "device", action.device, allocator);
        json.AddMember("slot", action.slot, allocator);
        if (!action.profile.empty())
            putString(json, "profile", action.profile, allocator);
        list.PushBack(json, allocator);
    }
    return list;
}

// Folds A to Z whatever the locale; other bytes must be identical. The size test comes first
// because std::equal reads as many characters from `b` as `a` has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

} // namespace

const char* FocusRules::nameProblem(std::string_view name) {
    if (name.empty())
        return "a rule needs a name";
    if (name.size() > kMaxNameBytes)
        return "a rule name has at most 64 bytes";
    // The comparison is exact: "Default" is a good name, "default" would be mistaken for the
    // default actions in a list.
    if (name == kDefaultName)
        return "\"default\" names the actions for windows no rule matches";
    if (!JsonText::isValidUtf8(name) || hasControl(name))
        return "a rule name must be UTF-8 text without control characters";
    return nullptr;
}

std::string FocusRules::path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value counts as unset, so the result does not depend on the working
    // directory. /cfg gives /cfg/zvr/rules.json, while cfg falls through to HOME.
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/zvr/rules.json";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/zvr/rules.json";
    return {};
}

// Leaves other top-level members alone, such as the "format" and "version" that fromText() has
// checked before calling it.
bool FocusRules::fromJson(const rapidjson::Value& json, FocusRuleSet& out, std::string& error) {
    if (!json.IsObject())
        return fail(error, "the rules must be a JSON object");
    // Built aside and moved into `out` after the last check, which is what keeps the caller's set
    // intact on failure.
    FocusRuleSet rules;
    auto list = json.FindMember("rules");
    if (list == json.MemberEnd() || !list->value.IsArray())
        return fail(error, "the rules need an array member \"rules\"");
    if (list->value.Size() > kMaxRules)
        return fail(error, "at most 256 rules");
    for (rapidjson::SizeType i = 0; i < list->value.Size(); ++i) {
        FocusRule rule;
        if (!readRule(list->value[i], i, rule, error))
            return false;
        if (std::any_of(rules.rules.begin(), rules.rules.end(),
                        [&](const FocusRule& r) { return r.name == rule.name; }))
            return fail(error, "two rules are named \"" + rule.name + "\"");
        rules.rules.push_back(std::move(rule));
    }
    // Optional: without it a window that no rule matches gets an empty list of actions.
    auto defaults = json.FindMember("default");
    if (defaults != json.MemberEnd() &&
        !readActions(defaults->value, "the default", rules.defaultActions, error))
        return false;
    out = std::move(rules);
    return true;
}

bool FocusRules::fromText(std::string_view text, FocusRuleSet& rules, std::string& error) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError())
        return fail(error, std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) +
                               " at byte " + std::to_string(document.GetErrorOffset()));
    // RapidJSON also parses a bare array or number, and the member lookups below need an object.
    if (!document.IsObject())
        return fail(error, "the rules file must hold one JSON object");
    // Refused rather than skipped, since a later save writes what the set holds and would drop
    // them.
    if (!onlyMembers(document, {"format", "version", "rules", "default"}, "the rules file", error))
        return false;
    auto format = document.FindMember("format");
    if (format == document.MemberEnd() || !format->value.IsString() ||
        std::string_view(format->value.GetString()) != kFormat)
        return fail(error, "not a zvr rules file (\"format\" is not \"zvr-rules\")");
    auto version = document.FindMember("version");
    if (version == document.MemberEnd() || !version->value.IsInt() || version->value.GetInt() != kVersion)
        return fail(error, "a rules file of another version (this zvr reads version 1)");
    return fromJson(document, rules, error);
}

// Adds to `object` without clearing it, so it must be an object that lacks these two members, and
// `allocator` must be the one its document uses.
void FocusRules::toJson(const FocusRuleSet& rules, rapidjson::Value& object,
                        rapidjson::Document::AllocatorType& allocator) {
    rapidjson::Value list(rapidjson::kArrayType);
    for (const FocusRule& rule : rules.rules) {
        rapidjson::Value json(rapidjson::kObjectType);
        putString(json, "name", rule.name, allocator);
        rapidjson::Value match(rapidjson::kObjectType);
        if (!rule.match.appId.empty())
            putString(match, "appId", rule.match.appId, allocator);
        // The source text is written, as std::regex does not give its pattern back; fromJson()
        // compiles it again.
        if (!rule.match.title.empty())
            putString(match, "title", rule.match.title, allocator);
        if (!rule.match.executable.empty())
            putString(match, "executable", rule.match.executable, allocator);
        if (rule.match.xwayland >= 0)
            match.AddMember("xwayland", rule.match.xwayland == 1, allocator);
        json.AddMember("match", match, allocator);
        json.AddMember("actions", actionsJson(rule.actions, allocator), allocator);
        list.PushBack(json, allocator);
    }
    object.AddMember("rules", list, allocator);
    object.AddMember("default", actionsJson(rules.defaultActions, allocator), allocator);
}

// Writes the format and version that fromText() demands; the two functions have to change
// together, or saved files are refused on the next load.
std::string FocusRules::toText(const FocusRuleSet& rules) {
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    document.AddMember("format", rapidjson::StringRef(kFormat), allocator);
    document.AddMember("version", kVersion, allocator);
    toJson(rules, document, allocator);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    document.Accept(writer);
    return std::string(buffer.GetString()) + "\n";
}

bool FocusRules::load(FocusRuleSet& rules, std::string& error) {
    const std::string file = path();
    if (file.empty())
        return fail(error, "no rules file: neither XDG_CONFIG_HOME nor HOME is set");
    // A link would be replaced by the next save, and a FIFO or device is no
    // rules file: both are refused with their reason rather than read.
    switch (Platform::fileKind(file)) {
    case Platform::FileKind_Link:
        return fail(error, file + " is a symbolic link; zvr keeps its rules in a regular file of its own");
    case Platform::FileKind_Other:
        return fail(error, file + " is not a regular file");
    // A missing file goes on to the read below, whose failure path turns it into an empty set.
    case Platform::FileKind_Missing:
    case Platform::FileKind_Regular:
        break;
    }
    std::string text;
    bool tooLarge = false;
    if (!Platform::readTextFile(file, kMaxFileSize, text, tooLarge)) {
        if (tooLarge)
            return fail(error, file + " is larger than 256 KiB");
        int64_t modified = 0;
        // If the modified time cannot be had either, the file counts as missing; otherwise it is
        // there and the failed read is reported.
        if (!Platform::fileModifiedTime(file, modified)) {
            rules = FocusRuleSet{};
            return true;
        }
        return fail(error, "could not read " + file);
    }
    if (!fromText(text, rules, error)) {
        error = file + ": " + error;
        return false;
    }
    return true;
}

bool FocusRules::save(const FocusRuleSet& rules, std::string& error) {
    const std::string file = path();
    if (file.empty())
        return fail(error, "no rules file: neither XDG_CONFIG_HOME nor HOME is set");
    const std::string dir = file.substr(0, file.rfind('/'));
    if (!Platform::createDirectory(dir, kPrivateDirectory))
        return fail(error, "could not create " + dir);
    // A file that cannot be read (a typo in a hand edit, a link) is kept
    // aside rather than lost when the whole list is replaced.
    FocusRuleSet present;
    std::string refused;
    // The order matters: load() runs only if something is there, and the rename only if load()
    // refuses it. On POSIX the rename moves a link itself, not its target, and replaces an earlier
    // .refused file.
    if (Platform::fileKind(file) != Platform::FileKind_Missing && !load(present, refused) &&
        std::rename(file.c_str(), (file + ".refused").c_str()) != 0)
        return fail(error, "could not keep the unreadable " + file + " aside as " + file + ".refused");
    if (!Platform::writeFileAtomically(file, toText(rules), kPrivateFile))
        return fail(error, "could not write " + file);
    return true;
}

bool FocusRules::matches(const FocusRule& rule, const FocusWindow& window) {
    // The conditions are joined by "and", and an unset one is skipped. The plain comparisons run
    // before the costlier regular expression.
    if (!rule.match.appId.empty() && !equalsIgnoringCase(rule.match.appId, window.appId))
        return false;
    if (!rule.match.executable.empty() && rule.match.executable != window.executable)
        return false;
    if (rule.match.xwayland >= 0 && (rule.match.xwayland == 1) != window.xwayland)
        return false;
    if (rule.titlePattern != nullptr) {
        // The cut is by bytes: of a 1500-byte title the expression sees the first 1024, and `$`
        // matches at the cut.
        const std::string_view title = std::string_view(window.title).substr(0, kMaxMatchedTitleBytes);
        // A search can throw too, when it grows too complex or runs out of memory for its stack;
        // the rule then does not match and match() tries the next one.
        try {
            if (!std::regex_search(title.begin(), title.end(), *rule.titlePattern))
                return false;
        } catch (const std::regex_error&) {
            return false;
        }
    }
    return true;
}

int FocusRules::match(const FocusRuleSet& rules, const FocusWindow& window) {
    // Without an appId not even a rule on the title alone applies.
    if (window.appId.empty())
        return -1;
    for (std::size_t i = 0; i < rules.rules.size(); ++i)
        if (matches(rules.rules[i], window))
            return static_cast<int>(i);
    return -1;
}
