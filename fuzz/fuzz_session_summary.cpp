// A session summary file found under "sessions": read by the session list at
// start-up and sent to clients in the "sessions" message.
#include "FakeClient.h"
#include "FuzzBackend.h"

#include "common/ByteOrder.h"
#include "sessions/ZelvarSession.h"
#include "sessions/ZelvarSessionManager.h"
#include "json/SessionMessages.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzQuietPlatform();
    fakeclient::connect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enterScratchDirectory("session-summary");
    std::error_code error;
    // Stored where its own start time puts it, or the list would skip it
    // before reading a byte; a file too short for a start time goes to 0.
    long start = 0;
    if (size >= ZelvarSessionData::kOffsetStart + 8) {
        const uint8_t* p = data + ZelvarSessionData::kOffsetStart;
        start = static_cast<long>(static_cast<uint64_t>(readLe32(p)) | static_cast<uint64_t>(readLe32(p + 4))
                                                                           << 32);
    }
    const std::string path = ZelvarSession::getFilePath(start);
    const std::string directory = ZelvarSession::getDirPath(start);
    fs::create_directories(directory, error);
    // Only what this input created goes again, so that "sessions" itself
    // stays; the next input must still find no other session.
    struct Cleanup {
        const std::string& directory;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(directory, ignored);
        }
    } cleanup{directory};
    if (!Platform::writeFile(path, data, static_cast<unsigned int>(size)))
        return 0;

    ZelvarSessionManager::initialize();
    ZelvarSessionManager::forEachSession([start](const ZelvarSessionData& session) {
        if (session.start != start)
            std::abort();
    });
    SessionMessages::sendSessionsMessage(fakeclient::server());
    // Milliseconds as a client sends them, wrapping as its 64-bit number would.
    const long millis = static_cast<long>(static_cast<unsigned long>(start) * 1000u);
    SessionMessages::sendSessionMessage(fakeclient::server(), millis);
    fakeclient::drainAndCheck();
    SessionMessages::removeSession(fakeclient::server(), millis);
    return 0;
}
