#pragma once

// The session messages of the "zelvar-beta" sub-protocol: the list of stored
// sessions, one session read back from its CSV file, and removing one. Like
// every message they go to every client.
class SessionMessages {
public:
    static void sendSessionsMessage();
    // The timestamps are the clients': milliseconds.
    static void sendSessionMessage(long timestamp);
    static bool removeSession(long timestamp);
};
