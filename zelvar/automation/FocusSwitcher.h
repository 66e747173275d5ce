#pragma once

#include "automation/FocusRules.h"
#include "focus/FocusWindow.h"

#include <cstdint>
#include <optional>
#include <string>

// Decides when the focus calls for a switch: once a window has kept the
// focus for the dwell (alt-tab passes through windows without switching),
// and only when the actions of its rule differ from those applied last.
// Pure logic on a clock the caller gives.
class FocusSwitcher {
public:
    static constexpr uint64_t kDwellMillis = 300;

    struct Decision {
        int rule = -1; // -1: the default actions
        std::string ruleName;
        FocusWindow window;
        std::vector<FocusRuleAction> actions;
    };

    // Replacing the rules applies them to the window focused now.
    void setRules(FocusRuleSet rules);
    const FocusRuleSet& rules() const { return m_rules; }
    void onFocus(const FocusWindow& window, uint64_t now);

    std::optional<Decision> poll(uint64_t now);
    // A window waits for its dwell.
    bool pending() const { return m_pending; }

    // Windows of zvr's own app change nothing: editing the rules there must
    // not switch the mouse under the user.
    static bool isOwnAppWindow(const FocusWindow& window);
    static std::string ruleName(const FocusRuleSet& rules, int rule);

private:
    FocusRuleSet m_rules;
    bool m_pending = false;
    FocusWindow m_window;
    uint64_t m_since = 0;
    // What was applied last, once anything was.
    bool m_applied = false;
    std::vector<FocusRuleAction> m_appliedActions;
};
