#pragma once

#include "server/Request.h"

#include <functional>
#include <string>

// A firmware update asked for by a client: started on the server's worker,
// its progress and result relayed to every client.
class ZelvarServer;

class FirmwareRelay {
public:
    explicit FirmwareRelay(ZelvarServer& server) : m_server(server) {}

    // Starts an update unless one runs; `finished` is called once the result
    // has been posted, or at once when no update started.
    bool flashDevice(const std::string& deviceName, const std::string& path,
                     std::function<void()> finished = {});
    // The loop's "devices" message once an update is over.
    void onFlashFinished();

private:
    ZelvarServer& m_server;
    int m_previousProgressPercent = 0;
    // The id of the request that started the update in progress.
    std::string m_flashRequestId;
};

namespace ProtocolV0 {

Outcome onFirmwareUpload(const Request& request);

} // namespace ProtocolV0
