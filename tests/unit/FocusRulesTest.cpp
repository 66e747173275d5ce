/*
 * Tests how focus rules are read from JSON, matched against a window and written back. The helpers
 * put small pieces of JSON into a complete rules file, so a case shows only the part it is about.
 * Reading either fills a rule set or fails with a reason and leaves the set as it was. Matching
 * then returns the index of the first rule that fits, or -1.
 */
#include "automation/FocusRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both arguments are pasted in as raw JSON and not checked, so a case can put a fault into either
// list.
std::string file(const std::string& rules, const std::string& defaults = "[]") {
    return R"({"format": "zvr-rules", "version": 1, "rules": )" + rules + R"(, "default": )" + defaults + "}";
}

// Returns a whole array holding one rule, brackets included, ready to be the first argument of
// file(). The default action is valid, which leaves the match as the only possible fault.
std::string rule(const std::string& match,
                 const std::string& actions = R"([{"device": "tarvik", "slot": 2}])") {
    return R"([{"name": "r", "match": )" + match + R"(, "actions": )" + actions + "}]";
}

// A window counts as native, with no known executable, unless the case says otherwise.
FocusWindow window(const std::string& appId, const std::string& title, const std::string& executable = "",
                   bool xwayland = false) {
    FocusWindow w;
    w.appId = appId;
    w.title = title;
    w.executable = executable;
    w.xwayland = xwayland;
    return w;
}

} // namespace

TEST(FocusRulesTest, RefusesEveryFaultOfAFileWithItsReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    // The limits are tried just past their ends: 257 bytes for a text of at most 256, and slots
    // 256 and -1 for a range of 0 to 255.
    const Case cases[] = {
        {"[", "not JSON"},
        {"[]", "must hold one JSON object"},
        {R"({"format": "zvr-profile", "version": 1, "rules": []})", "not a zvr rules file"},
        {R"({"format": "zvr-rules", "version": 2, "rules": []})", "another version"},
        {R"({"format": "zvr-rules", "version": 1, "rules": [], "extra": 1})", "unknown member \"extra\""},
        {file(R"([{"match": {"appId": "x"}, "actions": []}])"), "a rule needs a name"},
        {file(R"([{"name": "default", "match": {"appId": "x"}, "actions": []}])"), "\"default\" names"},
        {file(rule("{}")), "matches every window"},
        {file(rule(R"({"appId": 5})")), "\"appId\" must be a string"},
        {file(rule(R"({"appId": "x", "colour": "red"})")), "unknown member \"colour\""},
        {file(rule(R"({"title": "(["})")), "not a valid regular expression"},
        {file(rule(R"({"xwayland": "yes"})")), "must be true or false"},
        {file(rule(R"({"appId": ")" + std::string(257, 'a') + R"("})")), "at most 256 bytes"},
        {file(rule(R"({"appId": "x"})", R"([{"device": "nothing", "slot": 1}])")),
         "no device named \"nothing\""},
        {file(rule(R"({"appId": "x"})", R"([{"device": "lumo", "slot": 1}])")), "mice only"},
        {file(rule(R"({"appId": "x"})", R"([{"device": "tarvik", "slot": 256}])")), "from 0 to 255"},
        {file(rule(R"({"appId": "x"})", R"([{"device": "tarvik", "slot": -1}])")), "from 0 to 255"},
        {file(rule(R"({"appId": "x"})", R"([{"device": "tarvik", "slot": 1, "profile": "../up"}])")),
         "cannot hold \"/\""},
        {file(rule(R"({"appId": "x"})",
                   R"([{"device": "tarvik", "slot": 1}, {"device": "tarvik", "slot": 2}])")),
         "has an action already"},
        {file(R"([{"name": "r", "match": {"appId": "a"}, "actions": []},
                  {"name": "r", "match": {"appId": "b"}, "actions": []}])"),
         "two rules are named \"r\""},
        {file("[]", R"([{"device": "tarvik"}])"), "the default, action 1 needs a member \"slot\""},
    };
    for (const Case& c : cases) {
        FocusRuleSet rules;
        // A mark to recognise the old rules by. None of the texts holds exactly one valid default
        // action, so finding one afterwards shows that the set was not touched.
        rules.defaultActions = {{"tarvik", 3, ""}};
        std::string error;
        EXPECT_FALSE(FocusRules::fromText(c.text, rules, error)) << c.text;
        // Looks for a part of the message only, so the text around it, such as which rule is at
        // fault, may change.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\n" << error;
        // A refused file leaves the rules that were there.
        EXPECT_EQ(rules.defaultActions.size(), 1u);
    }
}

TEST(FocusRulesTest, FirstMatchWinsOnEveryPartGiven) {
    FocusRuleSet rules;
    std::string error;
    // The order matters: "deep" is narrower than "steam" and has to come first, or "steam" would
    // take its windows.
    ASSERT_TRUE(FocusRules::fromText(file(R"([
        {"name": "deep", "match": {"appId": "steam", "title": "^Deep", "xwayland": true}, "actions": []},
        {"name": "steam", "match": {"appId": "Steam"}, "actions": [{"device": "tarvik", "slot": 1}]},
        {"name": "foot", "match": {"executable": "foot"}, "actions": []},
        {"name": "native", "match": {"xwayland": false, "title": "edit"}, "actions": []}])",
                                          R"([{"device": "pelago", "slot": 0}])"),
                                     rules, error))
        << error;
    struct Case {
        FocusWindow window;
        int rule;
    };
    // "STEAM" without xwayland fails rule 0 but fits rule 1, as app ids ignore case. "A Deep Rock"
    // misses the anchored title and falls to rule 1 too. "footer" is not "foot", since executables
    // compare whole, while the title pattern "edit" is found inside "editor". The last window has
    // a fitting title but no app id, and matches nothing.
    const Case cases[] = {
        {window("steam", "Deep Rock", "", true), 0},   {window("STEAM", "Deep Rock", "", false), 1},
        {window("steam", "A Deep Rock", "", true), 1}, {window("foot", "x", "foot"), 2},
        {window("foot", "x", "footer"), -1},           {window("gedit", "editor", ""), 3},
        {window("gedit", "editor", "", true), -1},     {window("", "edit"), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusRules::match(rules, c.window), c.rule) << c.window.appId << " " << c.window.title;
}

TEST(FocusRulesTest, TheTextWrittenReadsBackTheSame) {
    FocusRuleSet rules;
    std::string error;
    // In a raw string the escape reaches the JSON reader unchanged; it comes out as the two UTF-8
    // bytes checked below.
    const std::string text =
        file(R"([{"name": "r \u00e9", "match": {"appId": "a", "title": "t.*", "executable": "e",
                                       "xwayland": false},
                                       "actions": [{"device": "tarvik", "slot": 2, "profile": "calm"}]}])",
             R"([{"device": "pelago", "slot": 1}])");
    ASSERT_TRUE(FocusRules::fromText(text, rules, error)) << error;
    FocusRuleSet again;
    ASSERT_TRUE(FocusRules::fromText(FocusRules::toText(rules), again, error)) << error;
    // Equal texts alone would not show a member that the writer leaves out both times, so the
    // fields are also checked one by one.
    EXPECT_EQ(FocusRules::toText(again), FocusRules::toText(rules));
    ASSERT_EQ(again.rules.size(), 1u);
    EXPECT_EQ(again.rules[0].name, "r \xC3\xA9");
    // 0 means the rule asks for a window that is not xwayland. It must not be lost as if no
    // condition had been given.
    EXPECT_EQ(again.rules[0].match.xwayland, 0);
    EXPECT_EQ(again.rules[0].actions[0].profile, "calm");
    EXPECT_EQ(again.defaultActions[0].device, "pelago");
}
