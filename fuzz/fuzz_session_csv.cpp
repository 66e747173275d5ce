// A stored session's CSV file, read back for a client's "getSession" and
// summed up into the "session" message.
#include "FakeClient.h"
#include "FuzzBackend.h"

#include "sessions/ZelvarSession.h"
#include "sessions/ZelvarSessionManager.h"
#include "json/SessionMessages.h"

#include <cstdlib>

namespace {

constexpr long kStart = 1700000000;

// One stored session for the CSV to belong to.
void storeSession() {
    ZelvarSession session;
    session.state = ZelvarSession::State_Finished;
    session.data.start = kStart;
    session.data.end = kStart + 600;
    if (!session.save())
        std::abort();
    ZelvarSessionManager::initialize();
    if (ZelvarSessionManager::getCSVFilename(kStart).empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzQuietPlatform();
    fakeclient::connect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool stored = (enterScratchDirectory("session-csv"), storeSession(), true);
    (void)stored;
    if (!Platform::writeFile(ZelvarSessionManager::getCSVFilename(kStart), data,
                             static_cast<unsigned int>(size)))
        std::abort();
    SessionMessages::sendSessionMessage(fakeclient::server(), kStart * 1000);
    fakeclient::drainAndCheck();
    return 0;
}
