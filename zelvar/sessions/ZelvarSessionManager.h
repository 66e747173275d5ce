#pragma once

#include "sessions/ZelvarSession.h"

#include <functional>
#include <string>
#include <vector>

// Owns the session being recorded and the sessions stored under "sessions".
// Used from the one thread that runs the tasks and the request handlers.
class ZelvarSessionManager {
public:
    // Replaces the stored list with the sessions found on disk.
    static void initialize();
    // Keeps the current session when it is long enough and ends it.
    static void shutdown();
    static void setLoggingEnabled(bool enabled);

    static void onMouseMetrics(const DeviceMetricsTask::Data& data);
    static void onBioMetrics(const DeviceBioDataTask::Data& data);

    // Also after the session ended: then the values of the last one.
    static ZelvarSessionData getCurrentSession();
    static bool hasCurrentSession();
    static void forEachSession(std::function<void(const ZelvarSessionData&)> function);
    // The CSV file of a stored session or of the current one; empty for any
    // other start time, so a client's id never names a file we did not find.
    static std::string getCSVFilename(long start);
    enum class Removal {
        Removed,
        Recording,  // the running session: it can go once it has ended
        NotStored,  // no stored session starts then
        NotDeleted, // its files could not be deleted: it stays listed
    };
    static Removal removeSession(long start);

private:
    static bool isKnown(long start);
    static bool isStartTaken(int64_t start);

    static ZelvarSession m_currentSession;
    static std::vector<ZelvarSession> m_previousSessions;
    static bool m_loggingEnabled;
};
