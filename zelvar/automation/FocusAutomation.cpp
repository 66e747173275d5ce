/*
 * Switches mice to the profile slots that the focus rules name for the focused window, and tells
 * the clients about focus, rules and results. start() creates the single instance, loads the
 * rules, registers it as a task and then starts the tracker, whose reports set a flag and wake the
 * server. Each run() rereads the rules file when due, passes new focus to the switcher and carries
 * out the decision it returns through apply(). Actions whose mouse was not attached go to a retry
 * list. The message functions also work while no instance exists.
 */
#include "automation/FocusAutomation.h"

#include "Platform.h"
#include "devices/DeviceList.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "focus/FocusTracker.h"
#include "library/ProfileLibrary.h"
#include "server/ServerMessages.h"
#include "server/ZelvarServer.h"
#include "tasks/ZelvarTaskManager.h"
#include "json/DomPool.h"
#include "json/JsonText.h"
#include "json/ProfileFile.h"

#include <atomic>

namespace {

// Null while the automation is stopped; the static functions test it before they use the instance.
FocusAutomation* g_automation = nullptr;
int g_taskId = -1;
// Set by the tracker's thread after each report, taken by the task.
std::atomic<bool> g_reported{false};

// Makes a string value with its own copy in the document's allocator, which it needs because the
// converted text ends with this function.
rapidjson::Value text(const std::string& value, rapidjson::Document::AllocatorType& allocator) {
    const std::string valid = JsonText::toValidUtf8(value);
    return rapidjson::Value(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()), allocator);
}

void putWindow(rapidjson::Value& object, const FocusWindow& window,
               rapidjson::Document::AllocatorType& allocator) {
    object.AddMember("appId", text(window.appId, allocator), allocator);
    object.AddMember("title", text(window.title, allocator), allocator);
}

// Loads a library profile into the slot unless the slot holds it already.
bool loadLibraryProfile(MouseDevice& mouse, const FocusRuleAction& action, bool& written,
                        std::string& error) {
    std::string fileText;
    rapidjson::Document envelope;
    // Each check comes before the mouse is touched: a profile that is missing or does not fit this
    // model leaves the slot as it was.
    if (!ProfileLibrary::load(action.profile, fileText, error))
        return false;
    if (!ProfileFile::read(fileText, mouse.modelName(), envelope, error)) {
        error = "library profile \"" + action.profile + "\" refused: " + error;
        return false;
    }
    const rapidjson::Value& wanted = ProfileFile::profileOf(envelope);
    DomPool::Sweep sweep;
    const uint8_t slot = static_cast<uint8_t>(action.slot);
    // The slot is read back and compared first, which spares a write when nothing differs. An
    // export that fails counts as different, so the profile is then written.
    rapidjson::Document* held = ProfileFile::exportMouse(mouse, slot, error);
    // rapidjson compares objects without regard to the order of their members. The written flag
    // stays false here.
    if (held != nullptr && *held == wanted)
        return true;
    MouseDeviceProfile profile(MouseDeviceCapabilities{});
    if (!ProfileFile::importMouse(mouse, slot, wanted, profile, error))
        return false;
    written = true;
    return true;
}

} // namespace

// Finds the mouse, brings the library profile into the slot if the action names one, selects the
// slot and reads the selection back. The result has either ok set or an error text that says which
// step failed.
FocusAutomation::ActionResult FocusAutomation::apply(const FocusRuleAction& action) {
    ActionResult result;
    result.action = action;
    // A device of another kind under this name casts to null and is reported like an unknown name.
    auto* mouse = dynamic_cast<MouseDevice*>(DeviceList::findByNameEx(action.device));
    ZelvarDeviceConnection* connection = mouse != nullptr ? mouse->connection() : nullptr;
    if (mouse == nullptr) {
        result.error = "no mouse named \"" + action.device + "\"";
        return result;
    }
    if (connection == nullptr || !connection->isOpen()) {
        result.error = action.device + " is not attached";
        // Set only here, as it is what makes the callers try again. An unknown name or a failed
        // transfer is not retried.
        result.detached = true;
        return result;
    }
    // The slot is filled before it is selected, so a failed load leaves the mouse on the profile
    // it had.
    if (!action.profile.empty() && !loadLibraryProfile(*mouse, action, result.written, result.error))
        return result;
    const uint8_t slot = static_cast<uint8_t>(action.slot);
    // With DPI level 255 ("keep") the answer's level says nothing of the
    // selection: the selected profile read back does.
    const ZvStatus asked = mouse->setSelectedProfile(slot, 255);
    unsigned char selected = 0;
    unsigned char dpi = 0;
    const ZvStatus read = mouse->getSelectedProfile(selected, dpi);
    // The slot read back decides, not the answer to the request: if slot 2 was asked for and 2 is
    // read, the action is ok even if the request reported an error.
    if (!read || selected != slot) {
        result.error = "could not select profile " + std::to_string(action.slot) + " of " + action.device;
        // The transfer's reason, where one failed.
        const ZvStatus& why = !asked ? asked : read;
        // A plain refusal adds nothing to the message, and neither does a pair of successful
        // transfers that ended on another slot.
        if (!why && why.error().kind() != ZvError::Kind_Refused)
            result.error += ": " + why.error().reason();
        return result;
    }
    result.ok = true;
    return result;
}

void FocusAutomation::start(ZelvarServer& server) {
    // A second start without a stop() keeps the running instance.
    if (g_automation != nullptr)
        return;
    g_automation = new FocusAutomation;
    g_automation->m_server = &server;
    // Forced, so the rules are loaded before the first run and no message goes out yet.
    g_automation->reloadRules(true);
    g_taskId = ZelvarTaskManager::add(g_automation, 0);
    // This runs on the tracker's thread, so it touches nothing but the atomic flag and wake(); the
    // instance itself belongs to the server loop. The server is held by reference and must outlive
    // the tracker.
    FocusTracker::start([&server] {
        g_reported.store(true);
        server.wake();
    });
}

void FocusAutomation::stop() {
    if (g_automation == nullptr)
        return;
    // The tracker goes first, so that no new reports come in, and the task is unregistered before
    // the delete, so that the manager keeps no pointer to a deleted task.
    FocusTracker::stop();
    ZelvarTaskManager::remove(g_taskId);
    delete g_automation;
    g_automation = nullptr;
}

void FocusAutomation::reloadRules(bool force) {
    // The file itself is compared: edits within one second share a time stamp.
    const std::string path = FocusRules::path();
    std::string fileText;
    bool tooLarge = false;
    const bool present =
        !path.empty() && Platform::readTextFile(path, FocusRules::kMaxFileSize, fileText, tooLarge);
    if (!present && !tooLarge)
        fileText.clear();
    // Presence is compared as well as text, since a missing file and an empty one both give empty
    // text.
    if (!force && present == m_rulesPresent && fileText == m_rulesText)
        return;
    // Remembered before the rules are parsed, so a broken file is tried and reported once and not
    // at every check until it changes.
    m_rulesPresent = present;
    m_rulesText = fileText;
    FocusRuleSet rules;
    std::string error;
    if (!FocusRules::load(rules, error)) {
        // A broken file keeps the rules that ran; the app and status say why.
        m_rulesError = error;
    } else {
        m_rulesError.clear();
        m_switcher.setRules(std::move(rules));
    }
    // Sent for a broken file too, as the message carries the problem.
    if (!force)
        sendRulesMessage(*m_server);
}

// Gives 50 ms while a switch or a retry is waiting and 1000 ms otherwise.
uint64_t FocusAutomation::periodMillis() const {
    return m_switcher.pending() || !m_retry.empty() ? kPeriodMillis : kRestPeriodMillis;
}

bool FocusAutomation::dueNow() const {
    return g_reported.load();
}

void FocusAutomation::run() {
    // Cleared before the status is read: a report that arrives during this run sets the flag again
    // and gets a run of its own.
    g_reported.store(false);
    const uint64_t now = Platform::getTimeMillis();
    // The first run always checks, as the time starts at 0. After a check at 5000 the next one is
    // due at 6000.
    if (now >= m_nextRulesCheck) {
        m_nextRulesCheck = now + kRulesCheckMillis;
        reloadRules(false);
    }
    const FocusTracker::Status status = FocusTracker::status();
    // A changed serial means the tracker has something new; otherwise neither the switcher nor the
    // clients are told again.
    if (status.serial != m_serial) {
        m_serial = status.serial;
        // The first source found at start is no news: clients ask for it.
        const std::string source = status.source.backend + "\n" + status.source.reason;
        const bool sourceNews = !m_source.empty() && source != m_source;
        // The state of still looking for a source is not remembered, so the first real source
        // after it does not count as a change.
        if (status.source.backend != "none" || status.source.reason != FocusTracker::kLookingReason)
            m_source = source;
        if (status.known)
            m_switcher.onFocus(status.window, now);
        if (status.known || sourceNews)
            sendFocusMessage(*m_server);
    }
    // Focus news has gone out by now, but the switcher is not asked for a decision, so no mouse is
    // touched during an update.
    if (m_server->isFlashing())
        return;
    std::optional<FocusSwitcher::Decision> decision = m_switcher.poll(now);
    if (!decision) {
        retryDetached(now);
        return;
    }
    // A new decision replaces the old one's retries, even when it has no actions; otherwise a
    // mouse plugged in later would be switched for a window that has lost the focus.
    m_retry.clear();
    if (decision->actions.empty())
        return;
    Switch done;
    done.millis = now;
    done.rule = decision->ruleName;
    done.window = decision->window;
    for (const FocusRuleAction& action : decision->actions) {
        done.results.push_back(apply(action));
        if (done.results.back().detached)
            m_retry.push_back(action);
    }
    // With a switch at 10000 the first retry comes at 12000 at the earliest.
    m_retryAt = now + kRetryMillis;
    m_switches.push_back(std::move(done));
    // Drops the oldest entries, so that the history sent to the clients stays at 20.
    while (m_switches.size() > kMaxSwitches)
        m_switches.pop_front();
    sendFocusMessage(*m_server);
}

// Called when no new decision is due. Does nothing until m_retryAt, then applies the waiting
// actions again and keeps those whose mouse is still missing.
void FocusAutomation::retryDetached(uint64_t now) {
    if (m_retry.empty() || now < m_retryAt)
        return;
    m_retryAt = now + kRetryMillis;
    // Only the mice that were missing: the others hold their switch already.
    Switch done;
    done.millis = now;
    // The retried actions come from the last switch that had any, so its rule and window are taken
    // from the end of the history.
    done.rule = m_switches.empty() ? std::string(FocusRules::kDefaultName) : m_switches.back().rule;
    done.window = m_switches.empty() ? FocusWindow{} : m_switches.back().window;
    std::vector<FocusRuleAction> still;
    for (const FocusRuleAction& action : m_retry) {
        // An action that fails for another reason now counts as finished: its error is recorded
        // and it leaves the list.
        ActionResult result = apply(action);
        if (result.detached)
            still.push_back(action);
        else
            done.results.push_back(std::move(result));
    }
    m_retry = std::move(still);
    // While the mice stay unplugged, the attempts add no entry to the history and send no message.
    if (done.results.empty())
        return;
    m_switches.push_back(std::move(done));
    while (m_switches.size() > kMaxSwitches)
        m_switches.pop_front();
    sendFocusMessage(*m_server);
}

// Sends the whole state each time, not a change: the window, the rule that matches it and the
// recent switches.
void FocusAutomation::sendFocusMessage(ZelvarServer& server) {
    const FocusTracker::Status status = FocusTracker::status();
    rapidjson::Document message(rapidjson::kObjectType);
    auto& allocator = message.GetAllocator();
    message.AddMember("type", "focus", allocator);
    message.AddMember("backend", text(status.source.backend, allocator), allocator);
    message.AddMember("reason", text(status.source.reason, allocator), allocator);
    message.AddMember("known", status.known, allocator);
    putWindow(message, status.window, allocator);
    message.AddMember("pid", status.window.pid, allocator);
    message.AddMember("executable", text(status.window.executable, allocator), allocator);
    message.AddMember("xwayland", status.window.xwayland, allocator);
    message.AddMember("reportedBy", text(status.reportedBy, allocator), allocator);
    // A default value is JSON null. It stays so when the automation is stopped, the focus is
    // unknown or the window has no app id.
    rapidjson::Value rule;
    rapidjson::Value switches(rapidjson::kArrayType);
    if (g_automation != nullptr) {
        const FocusRuleSet& rules = g_automation->m_switcher.rules();
        if (status.known && !status.window.appId.empty())
            rule = text(FocusSwitcher::ruleName(rules, FocusRules::match(rules, status.window)), allocator);
        // Oldest first, as the history is filled at the back.
        for (const Switch& entry : g_automation->m_switches) {
            rapidjson::Value json(rapidjson::kObjectType);
            json.AddMember("time", entry.millis, allocator);
            json.AddMember("rule", text(entry.rule, allocator), allocator);
            putWindow(json, entry.window, allocator);
            rapidjson::Value results(rapidjson::kArrayType);
            for (const ActionResult& result : entry.results) {
                rapidjson::Value one(rapidjson::kObjectType);
                one.AddMember("device", text(result.action.device, allocator), allocator);
                one.AddMember("slot", result.action.slot, allocator);
                // The profile and the error are left out when empty, so clients must treat both
                // members as optional.
                if (!result.action.profile.empty())
                    one.AddMember("profile", text(result.action.profile, allocator), allocator);
                one.AddMember("ok", result.ok, allocator);
                one.AddMember("written", result.written, allocator);
                if (!result.error.empty())
                    one.AddMember("error", text(result.error, allocator), allocator);
                results.PushBack(one, allocator);
            }
            json.AddMember("actions", results, allocator);
            switches.PushBack(json, allocator);
        }
    }
    // AddMember moves the value, so rule and switches are null after these lines.
    message.AddMember("rule", rule, allocator);
    message.AddMember("switches", switches, allocator);
    ServerMessages::postMessageDom(server, message);
}

// Shows the rules in force from the running switcher. Without one they are read from the file for
// this message alone.
void FocusAutomation::sendRulesMessage(ZelvarServer& server) {
    rapidjson::Document message(rapidjson::kObjectType);
    auto& allocator = message.GetAllocator();
    message.AddMember("type", "rules", allocator);
    message.AddMember("path", text(FocusRules::path(), allocator), allocator);
    FocusRuleSet loaded;
    std::string error;
    const FocusRuleSet* rules = &loaded;
    if (g_automation != nullptr) {
        rules = &g_automation->m_switcher.rules();
        error = g_automation->m_rulesError;
    } else if (!FocusRules::load(loaded, error)) {
        // A failed load may have filled part of the set; the clients get an empty set together
        // with the problem.
        loaded = FocusRuleSet{};
    }
    FocusRules::toJson(*rules, message, allocator);
    // Stays null when there is no problem, so the member is present either way.
    rapidjson::Value problem;
    if (!error.empty())
        problem = text(error, allocator);
    message.AddMember("problem", problem, allocator);
    ServerMessages::postMessageDom(server, message);
}

FocusAutomation::SetRules FocusAutomation::setRules(const rapidjson::Value& json, std::string& error) {
    FocusRuleSet rules;
    if (!FocusRules::fromJson(json, rules, error))
        return SetRules::Refused;
    // Stored before applied: when saving fails, the running rules and the remembered file text
    // stay as they were.
    if (!FocusRules::save(rules, error))
        return SetRules::NotStored;
    if (g_automation != nullptr) {
        g_automation->m_rulesError.clear();
        g_automation->m_rulesPresent = true;
        // Remembers the new text so that the next check of the file does not take this change for
        // an edit made elsewhere. It has to come before the rules are moved into the switcher.
        g_automation->m_rulesText = FocusRules::toText(rules);
        g_automation->m_switcher.setRules(std::move(rules));
        // The focused window's switch is due after its dwell, not after the rest period.
        ZelvarTaskManager::runSoon(g_taskId);
    }
    return SetRules::Done;
}
