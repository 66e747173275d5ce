#pragma once

#include "server/Request.h"

// The recorded sessions.
namespace ProtocolV0 {

Outcome onGetSessions(const Request& request);
Outcome onGetSession(const Request& request);
Outcome onRemoveSession(const Request& request);

} // namespace ProtocolV0
