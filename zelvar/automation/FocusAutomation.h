#pragma once

#include "automation/FocusSwitcher.h"
#include "tasks/ZelvarTask.h"

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The server's side of the focus: follows the tracker, tells the clients
// ("focus"), and switches the mice by the rules. Runs as a task on the
// server loop, so it pauses while a firmware update runs, as every task does.
class ZelvarServer;

class FocusAutomation : public ZelvarTask {
public:
    static constexpr uint64_t kPeriodMillis = 50;
    // With no switch waiting for its dwell or a mouse to come back, the task
    // only looks at the rules file; a report of the tracker runs it at once.
    static constexpr uint64_t kRestPeriodMillis = 1000;
    // How often the rules file is looked at for edits made elsewhere.
    static constexpr uint64_t kRulesCheckMillis = 1000;
    static constexpr std::size_t kMaxSwitches = 20;
    // A switch that found a mouse unplugged is tried again this often.
    static constexpr uint64_t kRetryMillis = 2000;

    struct ActionResult {
        FocusRuleAction action;
        bool ok = false;
        bool written = false;  // a library profile went into the slot
        bool detached = false; // the mouse was not attached
        std::string error;
    };
    struct Switch {
        uint64_t millis = 0;
        std::string rule;
        FocusWindow window;
        std::vector<ActionResult> results;
    };

    // Starts the tracker and registers the task; stop() undoes both.
    static void start(ZelvarServer& server);
    static void stop();

    uint64_t periodMillis() const override;
    void run() override;
    bool dueNow() const override;

    static void sendFocusMessage(ZelvarServer& server);
    static void sendRulesMessage(ZelvarServer& server);
    enum class SetRules { Done, Refused, NotStored };
    // Checks and stores the rules of a request, then applies them; the
    // reason when refused or not stored (nothing changes then).
    static SetRules setRules(const rapidjson::Value& json, std::string& error);
    // An action carried out on its device; also for the console's tests.
    static ActionResult apply(const FocusRuleAction& action);

private:
    void reloadRules(bool force);
    void retryDetached(uint64_t now);

    ZelvarServer* m_server = nullptr; // the one it tells and checks
    FocusSwitcher m_switcher;
    uint64_t m_serial = 0;
    std::string m_source; // backend and reason last told; empty until the first is found
    uint64_t m_nextRulesCheck = 0;
    bool m_rulesPresent = false;
    std::string m_rulesText;
    std::string m_rulesError;
    std::deque<Switch> m_switches;
    // The actions of the last switch whose mouse was not attached.
    std::vector<FocusRuleAction> m_retry;
    uint64_t m_retryAt = 0;
};
