#pragma once

#include "focus/FocusWindow.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// What a rule does to one device: select an onboard slot, or load a library
// profile into that slot first (written only when the slot holds another).
struct FocusRuleAction {
    std::string device;
    int slot = 0;
    std::string profile; // a library profile name; empty: select only
    bool operator==(const FocusRuleAction&) const = default;
};

struct FocusRuleMatch {
    std::string appId;      // compared whole, ignoring case; empty: any
    std::string title;      // a regular expression searched in the title; empty: any
    std::string executable; // compared whole; empty: any
    int xwayland = -1;      // -1 any, 0 only native windows, 1 only XWayland ones
};

struct FocusRule {
    std::string name;
    FocusRuleMatch match;
    std::vector<FocusRuleAction> actions;
    // Compiled from match.title when the rule is read.
    std::shared_ptr<const std::regex> titlePattern;
};

// An ordered list, first match wins, and the actions for a window that no
// rule matches.
struct FocusRuleSet {
    std::vector<FocusRule> rules;
    std::vector<FocusRuleAction> defaultActions;
};

// The rules file: $XDG_CONFIG_HOME/zvr/rules.json (else ~/.config/zvr), mode
// 0600, replaced atomically, read only up to its bound and checked whole.
namespace FocusRules {
constexpr const char* kFormat = "zvr-rules";
constexpr int kVersion = 1;
constexpr std::size_t kMaxFileSize = 256 * 1024;
constexpr std::size_t kMaxRules = 256;
constexpr std::size_t kMaxActions = 16;
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxMatchBytes = 256;
// Titles are matched on their first bytes only: the regular expression
// engine's effort grows with its input.
constexpr std::size_t kMaxMatchedTitleBytes = 1024;
constexpr int kMaxSlot = 255;
// The name a rule list shows for the default actions.
constexpr const char* kDefaultName = "default";

// Empty when there is neither XDG_CONFIG_HOME nor HOME.
std::string path();
// A missing file is an empty rule set.
bool load(FocusRuleSet& rules, std::string& error);
bool save(const FocusRuleSet& rules, std::string& error);

// Checks every member; on failure `rules` is left as it was.
bool fromJson(const rapidjson::Value& json, FocusRuleSet& rules, std::string& error);
bool fromText(std::string_view text, FocusRuleSet& rules, std::string& error);
// The "rules" and "default" members, into an object.
void toJson(const FocusRuleSet& rules, rapidjson::Value& object,
            rapidjson::Document::AllocatorType& allocator);
// The whole file, indented.
std::string toText(const FocusRuleSet& rules);

// The first rule that matches, or -1.
int match(const FocusRuleSet& rules, const FocusWindow& window);
bool matches(const FocusRule& rule, const FocusWindow& window);
// Null for a good rule name, else why it is refused.
const char* nameProblem(std::string_view name);
} // namespace FocusRules
