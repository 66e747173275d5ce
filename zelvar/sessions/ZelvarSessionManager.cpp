#include "sessions/ZelvarSessionManager.h"

#include "Platform.h"

#include <filesystem>
#include <system_error>
#include <utility>

ZelvarSession ZelvarSessionManager::m_currentSession;
std::vector<ZelvarSession> ZelvarSessionManager::m_previousSessions;
bool ZelvarSessionManager::m_loggingEnabled = false;

void ZelvarSessionManager::initialize() {
    // A second start in one process must not list the same files twice.
    m_previousSessions.clear();

    std::vector<std::string> directories;
    Platform::readDirectory(ZelvarSession::kSessionsDirectory,
                            [&](const std::string& path, unsigned int, bool isDirectory) {
                                if (isDirectory && path.find('.') == std::string::npos)
                                    directories.push_back(path);
                            });
    for (const std::string& directory : directories) {
        Platform::readDirectory(directory, [&](const std::string& path, unsigned int size, bool isDirectory) {
            if (isDirectory)
                return;
            ZelvarSession session;
            if (session.load(path, size))
                m_previousSessions.push_back(std::move(session));
        });
    }
}

void ZelvarSessionManager::shutdown() {
    if (m_currentSession.count >= ZelvarSession::kMinKeptRows)
        m_currentSession.save();
    else if (m_currentSession.csv.is_open())
        m_currentSession.csv.close();
    // With no session running there is nothing to list; appending it would
    // repeat the last one (or add an empty one).
    if (m_currentSession.state != ZelvarSession::State_None)
        m_previousSessions.push_back(m_currentSession);
    m_currentSession.state = ZelvarSession::State_None;
}

void ZelvarSessionManager::setLoggingEnabled(bool enabled) {
    m_loggingEnabled = enabled;
}

void ZelvarSessionManager::onMouseMetrics(const DeviceMetricsTask::Data& data) {
    if (!m_currentSession.update(data, m_loggingEnabled, isStartTaken))
        return;
    m_currentSession.save();
    m_previousSessions.push_back(m_currentSession);
    m_currentSession.state = ZelvarSession::State_None;
}

void ZelvarSessionManager::onBioMetrics(const DeviceBioDataTask::Data& data) {
    m_currentSession.bio = data;
}

ZelvarSessionData ZelvarSessionManager::getCurrentSession() {
    return m_currentSession.data;
}

bool ZelvarSessionManager::hasCurrentSession() {
    return m_currentSession.state != ZelvarSession::State_None;
}

void ZelvarSessionManager::forEachSession(std::function<void(const ZelvarSessionData&)> function) {
    for (const ZelvarSession& session : m_previousSessions) {
        const ZelvarSessionData copy = session.data;
        function(copy);
    }
}

bool ZelvarSessionManager::isKnown(long start) {
    if (hasCurrentSession() && m_currentSession.data.start == start)
        return true;
    for (const ZelvarSession& session : m_previousSessions) {
        if (session.data.start == start)
            return true;
    }
    return false;
}

std::string ZelvarSessionManager::getCSVFilename(long start) {
    if (!isKnown(start))
        return std::string();
    return ZelvarSession::getFilePath(start) + ".csv";
}

bool ZelvarSessionManager::isStartTaken(int64_t start) {
    for (const ZelvarSession& session : m_previousSessions) {
        if (session.data.start == start)
            return true;
    }
    // Files of a session this process did not list (another process's, or
    // one it could not load) are not to be appended to either.
    std::error_code error;
    const std::string path = ZelvarSession::getFilePath(static_cast<long>(start));
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found ||
           std::filesystem::symlink_status(path + ".csv", error).type() !=
               std::filesystem::file_type::not_found;
}

namespace {

// A file that is already gone counts as deleted.
bool deleteIfPresent(const std::string& path) {
    std::error_code error;
    return Platform::deleteFile(path) ||
           std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
}

} // namespace

ZelvarSessionManager::Removal ZelvarSessionManager::removeSession(long start) {
    // Only a running session is protected: once stored, the last one is an
    // ordinary stored session even though its summary is still current.
    if (hasCurrentSession() && m_currentSession.data.start == start)
        return Removal::Recording;
    for (auto it = m_previousSessions.begin(); it != m_previousSessions.end(); ++it) {
        if (it->data.start != start)
            continue;
        // The rows first: a summary left without them still lists the
        // session, as it will after a restart, while rows left without a
        // summary would be lost to every list.
        const std::string path = ZelvarSession::getFilePath(start);
        if (!deleteIfPresent(path + ".csv") || !deleteIfPresent(path + ZelvarSession::kMiceExtension) ||
            !deleteIfPresent(path))
            return Removal::NotDeleted;
        m_previousSessions.erase(it);
        return Removal::Removed;
    }
    return Removal::NotStored;
}
