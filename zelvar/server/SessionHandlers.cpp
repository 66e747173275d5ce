/*
 * Answers session requests by handing them to SessionMessages with the server from
 * requestServer(). The two handlers that name one session first read its timestamp, and go through
 * missingMember() with NotMatched when uint64Member() cannot read it.
 */
#include "server/SessionHandlers.h"

#include "server/ZelvarServer.h"
#include "json/SessionMessages.h"

namespace ProtocolV0 {

Outcome onGetSessions(const Request&) {
    SessionMessages::sendSessionsMessage(requestServer());
    return Outcome::Done;
}

Outcome onGetSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return missingMember(request, "an unsigned integer member \"timestamp\"", Outcome::NotMatched);
    SessionMessages::sendSessionMessage(requestServer(), static_cast<long>(timestamp));
    return Outcome::Done;
}

Outcome onRemoveSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return missingMember(request, "an unsigned integer member \"timestamp\"", Outcome::NotMatched);
    SessionMessages::removeSession(requestServer(), static_cast<long>(timestamp));
    // Comes after the removal, so that the list sent follows the change.
    SessionMessages::sendSessionsMessage(requestServer());
    return Outcome::Done;
}

} // namespace ProtocolV0
