#include "automation/FocusSwitcher.h"

#include <utility>

void FocusSwitcher::setRules(FocusRuleSet rules) {
    m_rules = std::move(rules);
    // The window focused now has settled already; its new actions apply
    // unless they are the ones applied last.
    if (!m_window.appId.empty()) {
        m_pending = true;
        m_since = 0;
    }
}

void FocusSwitcher::onFocus(const FocusWindow& window, uint64_t now) {
    // The app's window changes nothing, and the window before it did not
    // stay for the dwell: its switch is dropped too (focusing it again
    // brings it back).
    if (isOwnAppWindow(window)) {
        m_pending = false;
        return;
    }
    if (window == m_window && m_pending)
        return;
    m_window = window;
    m_pending = !window.appId.empty();
    m_since = now;
}

std::optional<FocusSwitcher::Decision> FocusSwitcher::poll(uint64_t now) {
    if (!m_pending || now - m_since < kDwellMillis)
        return std::nullopt;
    m_pending = false;
    const int rule = FocusRules::match(m_rules, m_window);
    const std::vector<FocusRuleAction>& actions =
        rule >= 0 ? m_rules.rules[static_cast<std::size_t>(rule)].actions : m_rules.defaultActions;
    // Another rule that does the same needs no device command either.
    if (m_applied && actions == m_appliedActions)
        return std::nullopt;
    m_applied = true;
    m_appliedActions = actions;
    Decision decision;
    decision.rule = rule;
    decision.ruleName = ruleName(m_rules, rule);
    decision.window = m_window;
    decision.actions = actions;
    return decision;
}

bool FocusSwitcher::isOwnAppWindow(const FocusWindow& window) {
    // The app's page title is "zvr"; browsers add their own name after a dash.
    const std::string& title = window.title;
    if (title.rfind("zvr", 0) != 0)
        return false;
    const std::string_view rest = std::string_view(title).substr(3);
    return rest.empty() || rest.rfind(" - ", 0) == 0 || rest.rfind(" \xE2\x80\x94 ", 0) == 0 ||
           rest.rfind(" \xE2\x80\x93 ", 0) == 0;
}

std::string FocusSwitcher::ruleName(const FocusRuleSet& rules, int rule) {
    return rule >= 0 && static_cast<std::size_t>(rule) < rules.rules.size()
               ? rules.rules[static_cast<std::size_t>(rule)].name
               : FocusRules::kDefaultName;
}
