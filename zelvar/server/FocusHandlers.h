#pragma once

#include "server/Request.h"

// The focus and the rules that follow it.
namespace ProtocolV0 {

Outcome onGetFocus(const Request& request);
Outcome onSetFocus(const Request& request);
Outcome onGetRules(const Request& request);
Outcome onSetRules(const Request& request);

} // namespace ProtocolV0
