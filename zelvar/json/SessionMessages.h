#pragma once

#include "sessions/ZelvarSessionManager.h"

#include <cstddef>
#include <string>
#include <string_view>

// The session messages of the "zelvar-beta" sub-protocol: the list of stored
// sessions, one session read back from its CSV file, and removing one. Like
// every message they go to every client.
class ZelvarServer;

class SessionMessages {
public:
    // Far above the 10000 rows of a full session; what lies beyond is not read.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    static void sendSessionsMessage(ZelvarServer& server);
    // The timestamps are the clients': milliseconds.
    static void sendSessionMessage(ZelvarServer& server, long timestamp);
    // Removes a stored session; when its files cannot be deleted it stays
    // listed and onSessionNotRemoved says so.
    static ZelvarSessionManager::Removal removeSession(ZelvarServer& server, long timestamp);
    // The hook for telling clients that a session was kept because its files
    // could not be deleted; the session list that follows still holds it.
    static void onSessionNotRemoved(ZelvarServer& server, long timestamp);

    // The "session" message for a session's CSV text: its header, then at
    // most 10000 rows are read.
    static std::string sessionText(std::string_view csv, long timestamp);
    // Reads at most kMaxFileBytes of a regular file reached without a
    // symbolic link below the path's first directory; never blocks.
    static bool readSessionFile(const std::string& path, std::string& contents);
};
