#pragma once

#include "server/Request.h"

// The profile slots of a mouse or the keyboard: add, remove, write, select.
namespace ProtocolV0 {

Outcome onAddProfile(const Request& request);
Outcome onRemoveProfile(const Request& request);
Outcome onSetProfile(const Request& request);
Outcome onSelectProfile(const Request& request);

} // namespace ProtocolV0
