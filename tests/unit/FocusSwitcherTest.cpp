/*
 * Tests when a change of focus leads to a switch, with time passed in as plain numbers so that
 * nothing waits. onFocus() records a window and its time; poll() returns a decision once that
 * window has stayed for 300 ms and its actions differ from those last decided. A decision is
 * returned once, and the switcher then remembers it for later comparisons. New rules are applied
 * to the window that has the focus at that moment.
 */
#include "automation/FocusSwitcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "twin" has the same actions as "a" under another name, to show that actions and not names decide
// whether a switch is due. Empty texts and -1 leave that part of the match open.
FocusRuleSet someRules() {
    FocusRuleSet rules;
    rules.rules.push_back({"a", {"app-a", "", "", -1}, {{"tarvik", 2, ""}}, nullptr});
    rules.rules.push_back({"b", {"app-b", "", "", -1}, {{"tarvik", 1, ""}}, nullptr});
    rules.rules.push_back({"twin", {"twin", "", "", -1}, {{"tarvik", 2, ""}}, nullptr});
    rules.defaultActions = {{"tarvik", 0, ""}};
    return rules;
}

FocusWindow window(const std::string& appId, const std::string& title = "") {
    FocusWindow w;
    w.appId = appId;
    w.title = title;
    return w;
}

// Feeds (time, app id) focus changes and polls every 10 ms up to `until`;
// returns the rule names decided, in order.
std::vector<std::string> decisions(FocusSwitcher& switcher,
                                   const std::vector<std::pair<uint64_t, std::string>>& focus,
                                   uint64_t until) {
    std::vector<std::string> out;
    std::size_t next = 0;
    // A focus change is handed over before the poll of the same moment, and the poll at `until` is
    // included. With the focus at 0, a run until 290 decides nothing and one until 300 decides
    // once.
    for (uint64_t now = 0; now <= until; now += 10) {
        while (next < focus.size() && focus[next].first <= now)
            switcher.onFocus(window(focus[next++].second), now);
        if (auto decision = switcher.poll(now))
            out.push_back(decision->ruleName);
    }
    return out;
}

} // namespace

TEST(FocusSwitcherTest, SwitchesOnlyOnceTheFocusHasStayedForTheDwell) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::string>> focus;
        uint64_t until;
        std::vector<std::string> expected;
    };
    // In the alt-tab case no window stays longer than 20 ms until the last, at 180, so the one
    // decision falls at 480. In the case of coming back, "app-b" has the focus for only 50 ms;
    // "app-a" settles again at 750, but its actions are already in force.
    const Case cases[] = {
        {"not before the dwell", {{0, "app-a"}}, 290, {}},
        {"at the dwell", {{0, "app-a"}}, 300, {"a"}},
        {"a window without a rule gets the default", {{0, "other"}}, 400, {"default"}},
        {"alt-tab through windows switches to the last one only",
         {{0, "app-a"},
          {20, "app-b"},
          {40, "other"},
          {60, "app-a"},
          {80, "app-b"},
          {100, "other"},
          {120, "app-a"},
          {140, "app-b"},
          {160, "other"},
          {180, "app-b"}},
         1000,
         {"b"}},
        {"coming back to the window switched to last changes nothing",
         {{0, "app-a"}, {400, "app-b"}, {450, "app-a"}},
         1200,
         {"a"}},
        {"two windows of one rule switch once", {{0, "app-a"}, {400, "App-A"}}, 1200, {"a"}},
        {"a rule doing what the last one did switches nothing", {{0, "app-a"}, {400, "twin"}}, 1200, {"a"}},
        {"nothing focused switches nothing", {{0, ""}}, 1000, {}},
        {"every settled change of rule switches",
         {{0, "app-a"}, {400, "app-b"}, {800, "other"}},
         1200,
         {"a", "b", "default"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new switcher for each case, because the last decision would otherwise carry over and
        // hide a switch.
        FocusSwitcher switcher;
        switcher.setRules(someRules());
        EXPECT_EQ(decisions(switcher, c.focus, c.until), c.expected);
    }
}

TEST(FocusSwitcherTest, OwnAppWindowsAreIgnoredAndNewRulesApplyToTheWindowFocusedNow) {
    FocusSwitcher switcher;
    switcher.setRules(someRules());
    switcher.onFocus(window("app-a"), 0);
    // Makes "a" the rule in force, which the checks below start from.
    ASSERT_TRUE(switcher.poll(300));
    for (const char* title : {"zvr", "zvr - Chromium", "zvr \xE2\x80\x94 Mozilla Firefox"}) {
        switcher.onFocus(window("firefox", title), 400);
        EXPECT_FALSE(switcher.poll(1000)) << title;
    }
    // A window passed on the way to the app did not stay: it switches nothing.
    switcher.onFocus(window("app-b"), 1100);
    // "app-b" had the focus for 100 ms only. If the app's window were just skipped, "app-b" would
    // seem to have stayed until 2000 and would be switched to.
    switcher.onFocus(window("firefox", "zvr - Chromium"), 1200);
    EXPECT_FALSE(switcher.poll(2000));
    switcher.onFocus(window("app-b"), 2100);
    // Its dwell starts anew at 2100, so 2400 is the first moment it can be decided.
    auto back = switcher.poll(2400);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ruleName, "b");
    switcher.onFocus(window("app-a"), 2500);
    ASSERT_TRUE(switcher.poll(2800));
    // The title has to be "zvr" alone or "zvr" followed by a separator; a longer word or "zvr" at
    // the end is another program's window.
    EXPECT_FALSE(FocusSwitcher::isOwnAppWindow(window("foot", "zvrfoo")));
    EXPECT_FALSE(FocusSwitcher::isOwnAppWindow(window("foot", "vim zvr")));

    // The same window, new rules: the same actions change nothing, others
    // apply at once.
    FocusRuleSet renamed = someRules();
    // "app-a" has kept the focus since 2500 and its rule is in force, so a new name with the same
    // actions gives nothing to do.
    renamed.rules[0].name = "renamed";
    switcher.setRules(renamed);
    EXPECT_FALSE(switcher.poll(3000));
    FocusRuleSet swapped = someRules();
    swapped.rules[0].actions = {{"tarvik", 1, "calm"}};
    switcher.setRules(swapped);
    // Polled at the same 3000 as before: the window has already stayed for 500 ms, and new rules
    // do not start its dwell again.
    auto decision = switcher.poll(3000);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->ruleName, "a");
    EXPECT_EQ(decision->actions, swapped.rules[0].actions);
}
