#pragma once

#include "server/Request.h"

// The server itself and the devices as a whole: what runs, the list, modes,
// the live stream, the end.
namespace ProtocolV0 {

Outcome onGetServerInfo(const Request& request);
Outcome onSetMode(const Request& request);
Outcome onGetDevices(const Request& request);
Outcome onReset(const Request& request);
Outcome onStartMetrics(const Request& request);
Outcome onStopMetrics(const Request& request);
Outcome onLiveTaken(const Request& request);
Outcome onHello(const Request& request);
Outcome onShutdown(const Request& request);

} // namespace ProtocolV0
