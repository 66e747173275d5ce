#pragma once

#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceMetricsTask.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Summary of one session; its 56-byte little-endian image is the summary file.
struct ZelvarSessionData {
    static constexpr std::size_t kOffsetMagic = 0;
    static constexpr std::size_t kOffsetReserved = 4;
    static constexpr std::size_t kOffsetStart = 8;
    static constexpr std::size_t kOffsetStartTotalTime = 16;
    static constexpr std::size_t kOffsetStartTotalDistance = 20;
    static constexpr std::size_t kOffsetStartTotalScrolls = 24;
    static constexpr std::size_t kOffsetStartTotalClicks = 28;
    static constexpr std::size_t kOffsetEnd = 32;
    static constexpr std::size_t kOffsetEndTotalTime = 40;
    static constexpr std::size_t kOffsetEndTotalDistance = 44;
    static constexpr std::size_t kOffsetEndTotalScrolls = 48;
    static constexpr std::size_t kOffsetEndTotalClicks = 52;
    static constexpr std::size_t kFileSize = 56;
    static constexpr std::array<uint8_t, 4> kMagic = {'Z', 'V', 'R', 0x01};

    using Bytes = std::array<uint8_t, kFileSize>;

    std::array<uint8_t, 4> magic = kMagic;
    int64_t start = 0; // seconds since the Unix epoch
    float startTotalTime = 0;
    float startTotalDistance = 0;
    uint32_t startTotalScrolls = 0;
    uint32_t startTotalClicks = 0;
    int64_t end = 0; // latest update, seconds since the Unix epoch
    float endTotalTime = 0;
    float endTotalDistance = 0;
    uint32_t endTotalScrolls = 0;
    uint32_t endTotalClicks = 0;
    // Command names of the mice used, in the order they were first used. Not
    // part of the image: kept in the session's mice file, which sessions
    // recorded before it lack.
    std::vector<std::string> mice;

    Bytes toBytes() const;
    // Fails on a wrong magic; the reserved word is ignored.
    bool fromBytes(const Bytes& bytes);
};

// The columns of a session CSV row, in file order. The writer fills its rows
// by these and the session message reads them back by the same names.
enum class SessionColumn : std::size_t {
    Time,
    TotalTime,
    Distance,
    TotalDistance,
    Speed,
    AvgSpeed,
    MaxSpeed,
    Clicks,
    TotalClicks,
    ClickRate,
    AvgClickRate,
    MaxClickRate,
    Scrolls,
    TotalScrolls,
    ScrollRate,
    AvgScrollRate,
    MaxScrollRate,
    HeartRateState,
    HeartRate,
    AvgHeartRate,
    MaxHeartRate,
    Application,
    Mice, // the mice in use in the row's interval, separated by spaces; absent from older files
    Count
};

constexpr std::size_t columnIndex(SessionColumn column) {
    return static_cast<std::size_t>(column);
}

// Every column before the application is a number, each followed by ",".
constexpr std::size_t kSessionValueColumns = columnIndex(SessionColumn::Application);

// One recorded stretch of mouse use: a CSV file with a row per second of
// activity, and the summary file.
class ZelvarSession {
public:
    enum State { State_None = 0, State_Recording = 1, State_Finished = 2 };

    // The end time and device totals as of the last row.
    struct Totals {
        int64_t time = 0;
        float totalTime = 0;
        float totalDistance = 0;
        uint32_t totalScrolls = 0;
        uint32_t totalClicks = 0;
    };

    static constexpr uint32_t kMaxRows = 10000;
    static constexpr uint32_t kMinKeptRows = 600;
    static constexpr uint64_t kRowIntervalMillis = 1000;
    static constexpr uint64_t kCloseIdleMillis = 10000;
    static constexpr uint64_t kEndIdleMillis = 600000;
    static constexpr int kDirectoryShift = 20; // one directory per 2^20 s
    static constexpr const char* kSessionsDirectory = "sessions";
    static constexpr const char* kCsvHeader =
        "Time,TotalTime,Distance,TotalDistance,Speed,AvgSpeed,MaxSpeed,Clicks,TotalClicks,ClickRate,"
        "AvgClickRate,MaxClickRate,Scrolls,TotalScrolls,ScrollRate,AvgScrollRate,MaxScrollRate,"
        "HeartRateState,HeartRate,AvgHeartRate,MaxHeartRate,Application,Mice";
    static constexpr const char* kResetRow = ",,,,,,,,,,,,,,,,,,,,,";
    static constexpr const char* kMiceExtension = ".mice";
    // Bounds of what a mice file is read to hold.
    static constexpr std::size_t kMaxMice = 16;
    static constexpr std::size_t kMaxMouseName = 32;
    // A valid command name of a mouse, as a mice file or a row holds it.
    static bool isMouseName(std::string_view name);

    ZelvarSession() = default;
    // Copies leave the CSV file with the original: a copy's stream is closed.
    ZelvarSession(const ZelvarSession& other);
    ZelvarSession& operator=(const ZelvarSession& other);

    // Whether a start time (seconds) already names another session.
    using StartTaken = std::function<bool(int64_t)>;
    // Feeds one metrics record; true when the session is complete and is to be kept.
    // A session starting here takes the first second from now that `taken`
    // does not name: two sessions starting in one second (a restart, a wall
    // clock set back) would otherwise share their files.
    bool update(const DeviceMetricsTask::Data& data, bool loggingEnabled, const StartTaken& taken = {});
    // Writes a data row unless nothing changed since the last one.
    bool logData(const DeviceMetricsTask::Data& data, unsigned long intervalMillis);
    void logUnexpectedReset();
    void logDelete();
    bool save();
    bool load(const std::string& path, unsigned size);

    static std::string getFilePath(long t);
    static std::string getDirPath(long t);
    void createDirPath() const;

    // Tests replace the focused-application source (null restores the platform's).
    static void setApplicationNameSource(const std::wstring& (*source)());

    int state = State_None;
    ZelvarSessionData data;
    std::ofstream csv;
    uint64_t lastLogMillis = 0;
    Totals logged;
    DeviceBioDataTask::Data bio;
    DeviceBioDataTask::Data bioLogged;
    std::string lastApplication;
    uint32_t count = 0;
    std::vector<std::string> rowMice; // in use since the last row

private:
    void restartTotals(uint64_t now);
    void setLoggedToEnd();
    // Replaces the summary file without ever leaving a torn one behind;
    // unless forced, a write of the bytes last written is skipped.
    bool writeSummary(bool force);
    void writeApplication();
    void writeMice();
    // Notes the mice of a record; true when one was new to the session.
    bool addMice(const std::vector<std::string>& active);
    bool m_miceChanged = false;

    ZelvarSessionData::Bytes m_lastWritten{};
    bool m_hasLastWritten = false;
};
