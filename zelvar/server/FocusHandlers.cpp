/*
 * Handles requests to read or set the focused window and the automation rules. The setters
 * validate or apply the request's JSON first, then send the same focus or rules message the
 * getters send, so a successful change is answered with the current state.
 */
#include "server/FocusHandlers.h"

#include "automation/FocusAutomation.h"
#include "focus/FocusControl.h"
#include "focus/FocusTracker.h"
#include "server/ZelvarServer.h"

namespace ProtocolV0 {

Outcome onGetFocus(const Request&) {
    FocusAutomation::sendFocusMessage(requestServer());
    return Outcome::Done;
}

Outcome onSetFocus(const Request& request) {
    auto appId = request.json.FindMember("appId");
    auto title = request.json.FindMember("title");
    if (appId == request.json.MemberEnd() || !appId->value.IsString())
        return missingMember(request, "a string member \"appId\"", Outcome::Done);
    // The title is optional: when absent it stays empty, but a non-string one is rejected.
    if (title != request.json.MemberEnd() && !title->value.IsString())
        return missingMember(request, "\"title\" as a string", Outcome::Done);
    FocusWindow window;
    // Taking the length explicitly keeps any NUL characters inside the string.
    window.appId.assign(appId->value.GetString(), appId->value.GetStringLength());
    if (title != request.json.MemberEnd())
        window.title.assign(title->value.GetString(), title->value.GetStringLength());
    // A null result means no problem; the check comes before setExternal, so a refused window
    // never reaches the tracker.
    if (const char* problem = FocusControl::windowProblem(window.appId, window.title)) {
        sendError(ErrorCode::Refused, problem);
        return Outcome::Done;
    }
    FocusTracker::setExternal(window);
    FocusAutomation::sendFocusMessage(requestServer());
    return Outcome::Done;
}

Outcome onGetRules(const Request&) {
    FocusAutomation::sendRulesMessage(requestServer());
    return Outcome::Done;
}

Outcome onSetRules(const Request& request) {
    std::string error;
    switch (FocusAutomation::setRules(request.json, error)) {
    case FocusAutomation::SetRules::Refused:
        sendError(ErrorCode::Refused, "rules refused: " + error);
        break;
    case FocusAutomation::SetRules::NotStored:
        sendError(ErrorCode::StorageFailed, "rules not stored: " + error);
        break;
    case FocusAutomation::SetRules::Done:
        break;
    }
    // Also reached after a refusal or storage failure, so the error is followed by a rules
    // message.
    FocusAutomation::sendRulesMessage(requestServer());
    return Outcome::Done;
}

} // namespace ProtocolV0
