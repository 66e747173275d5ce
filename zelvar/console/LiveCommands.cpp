/*
 * Shows or records live mouse readings until Ctrl-C, and saves or resets a mouse's metrics. The
 * metrics, bio, session and default test commands add a task with a callback to the shared
 * ZelvarTaskManager and run the manager in a loop; the other tests poll the mouse in loops of
 * their own. Both kinds go on while m_running is true. The tasks are local objects whose callbacks
 * mostly refer to other locals, so each one is removed from the manager before its function
 * returns. The session manager has to be started before a callback feeds it and shut down after
 * the tasks are removed.
 */
#include "console/LiveCommands.h"

#include "Platform.h"
#include "common/ZelvarText.h"
#include "devices/DeviceTable.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceCapabilities.h"
#include "ppg/PpgLibrary.h"
#include "sessions/ZelvarSessionManager.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceMetricsTask.h"
#include "tasks/ZelvarTaskManager.h"
#include "transport/ZelvarDeviceConnection.h"

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <locale>
#include <string>

namespace {

// Ten characters for the row name and thirteen for each column. The formats in the tables below
// are cut to these widths, so a change here means a change there.
constexpr const char* kBorder = "----------|-------------|-------------|-------------|-------------|\n";
constexpr const char* kDateFormat = "%Y-%m-%d %H:%M:%S";
// One millimetre per millisecond is one metre per second, which is 3.6 km/h.
constexpr float kKmhPerMmPerMs = 3.6f;
constexpr float kPerMsToPerSecond = 1000.0f;
// The "latest" rows show the highest rate of this last stretch only, while the "recent" rows take
// the whole filter. Clicks and scrolls use a longer stretch than movement.
constexpr float kLatestSpeedSpanMillis = 1000;
constexpr float kLatestRateSpanMillis = 2000;
constexpr unsigned long kTableIntervalMillis = 500;
constexpr unsigned long kBioIntervalMillis = 100;
constexpr unsigned long kRecordIntervalMillis = 1000;
constexpr unsigned long kMillisPerSecond = 1000;
constexpr unsigned long kDefaultMomentMillis = 20;
constexpr unsigned long kLightingPauseMillis = 200;
// A failed device read is tried again after one bio-task period, not in a
// tight loop that would only hammer the device.
constexpr unsigned long kRetryPauseMillis = 20;
// How often a live command looks whether its device is still there.
constexpr unsigned long kPresenceCheckMillis = 250;
constexpr int kBioBarWidth = 29;
constexpr int kTestBarWidth = 39;
// Wide enough for the longest bar: 255 / 4 gives 63 characters, and the two separators make 65.
constexpr int kLightingBarWidth = 70;
constexpr int kLightingScale = 4;
// The two lighting parameters are passed on as unsigned char, so nothing larger can be
// represented.
constexpr int kMaxLightingParameter = 255;
constexpr int kPercent = 100;
// One heart-rate block; the recording header names its bytes hrd0 to hrd12, so the two have to
// agree.
constexpr std::size_t kHeartRateBlockSize = 13;

// Prints the refusal itself, so a caller that gets null only has to return.
MouseDevice* asMouse(DeviceBase* device) {
    MouseDevice* mouse = dynamic_cast<MouseDevice*>(device);
    if (mouse == nullptr)
        ZelvarCommand::printFailure(L"Device not supported.");
    return mouse;
}

// The result is also handed to localTimeText as a time_t, so the platform's clock has to count
// from the same start as time_t.
int64_t nowSeconds() {
    return static_cast<int64_t>(Platform::getTimeMillis() / kMillisPerSecond);
}

// std::localtime returns a shared buffer, which is used up at once here. A time it cannot convert
// gives an empty text. The formatted result has to fit the 64 bytes, including the null.
std::string localTimeText(int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const std::tm* local = std::localtime(&t);
    char buffer[64] = "";
    if (local != nullptr)
        std::strftime(buffer, sizeof buffer, format, local);
    return buffer;
}

void appendf(std::string& out, const char* format, ...) {
    char buffer[128];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, not what was stored. A text of
    // 200 characters is therefore cut to the 127 in the buffer, and a negative result adds
    // nothing.
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length > 0)
        out.append(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

// The user's locale for the recording files. std::locale("") would throw on
// a locale the system does not have, so ask the C library first.
std::locale userLocale() {
    // The name is copied because the next setlocale call may overwrite the string behind the
    // pointer. The C locale is then changed only for the test and put back, so console output
    // keeps its format.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string saved = current != nullptr ? current : "C";
    const bool available = std::setlocale(LC_ALL, "") != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return available ? std::locale("") : std::locale::classic();
}

// Runs the registered tasks until the command is cancelled.
void runTasks(const std::atomic<bool>& running) {
    while (running) {
        // Runs the tasks that are due and returns how long to wait for the next one.
        const uint64_t wait = ZelvarTaskManager::run(0);
        // Checked again before the sleep, so a Ctrl-C that arrives while the tasks run does not
        // have to wait out another interval.
        if (!running)
            break;
        Platform::sleep(static_cast<unsigned long>(wait));
    }
}

// Runs the tasks until Ctrl-C while the device is attached. When it goes
// away that is said once, not once per poll, and the tasks wait; when it
// comes back they go on.
void runTasksWhileAttached(DeviceBase* device, const std::atomic<bool>& running) {
    // The loop does two things at their own pace: it runs the tasks when they are due and looks at
    // the connection every 250 ms. The same connection object is closed and reopened, so the tasks
    // stay registered throughout.
    ZelvarDeviceConnection* connection = device->connection();
    bool attached = true;
    uint64_t nextCheck = Platform::getTimeMillis() + kPresenceCheckMillis;
    while (running) {
        uint64_t now = Platform::getTimeMillis();
        if (now >= nextCheck) {
            nextCheck = now + kPresenceCheckMillis;
            // Plugged back within one check (or re-enumerated), the device
            // is on the bus while the handle is gone: a failed transfer then
            // asks whether the device still answers.
            const ZvError::Kind failure = connection->lastError().kind();
            // The device is asked for its state only after a transfer failed with one of these two
            // errors. In normal running the check costs no extra traffic.
            const bool handleGone = attached &&
                                    (failure == ZvError::Kind_NoDevice || failure == ZvError::Kind_Io) &&
                                    device->evaluateState() == DeviceBase::DeviceState_NotResponding;
            // Closing drops the dead handle, so that open can get a new one when the device
            // returns. The attached flag changes with it, which keeps the message from repeating.
            if (attached && (handleGone || !connection->present())) {
                connection->close();
                attached = false;
                ZelvarCommand::printMessage(L"%hs was unplugged; waiting for it to come back.",
                                            device->modelName());
            } else if (!attached && connection->exists() && connection->open()) {
                attached = true;
                ZelvarCommand::printMessage(L"%hs is back.", device->modelName());
            }
        }
        // While the device is away no task runs, and the loop wakes just for the next presence
        // check.
        uint64_t wait = kPresenceCheckMillis;
        if (attached)
            wait = ZelvarTaskManager::run(0);
        if (!running)
            break;
        // The time is read anew because the tasks may have taken a while. The sleep ends at
        // whichever comes first: with 500 ms to the next task and 120 ms to the next check, it
        // lasts 120 ms. A check that is already due gives 0, since the unsigned difference would
        // wrap.
        now = Platform::getTimeMillis();
        wait = std::min<uint64_t>(wait, nextCheck > now ? nextCheck - now : 0);
        Platform::sleep(static_cast<unsigned long>(wait));
    }
}

// Ctrl-C ends a live command: a success when it showed readings, a failure
// when none ever came.
void endLive(DeviceBase* device, bool shown) {
    // The flag is set by the command's callback on the first reading it shows, so one reading is
    // enough to end without a failure.
    if (!shown)
        ZelvarCommand::printFailure(L"No readings came from the %hs.", device->modelName());
}

// A skin-response bar of `width` characters, then "| ".
std::string gsrBar(const DeviceBioDataTask::Data& data, int width) {
    // Draws the level as dashes with a marker at the end. With a width of 29 and a gsr of 0.5 the
    // bar is 14: 13 dashes, the marker and 15 spaces. Levels above 1.0 are capped, so the padding
    // count below cannot go under zero.
    int bar = 0;
    if (data.gsr >= 0) // also false for NaN
        bar = static_cast<int>(std::min(data.gsr, 1.0) * width);
    std::string out;
    // Below 2, or without a skin-response reading, the marker stands alone at the left edge.
    if (data.hasGsr && bar >= 2) {
        out.append(static_cast<std::size_t>(bar - 1), '-');
        out += '|';
    } else {
        out += '|';
    }
    out.append(static_cast<std::size_t>(width) - out.size(), ' ');
    out += "| ";
    return out;
}

// The heart-rate part shared by bio and test; test shows the sensor-off
// state as an error like any other state above 5.
void appendHeartRate(std::string& out, const DeviceBioDataTask::Data& data, bool offAsText) {
    // Each text is 17 characters long, the same as the formatted rate and grade, so whatever
    // follows stays in its column when the state changes.
    switch (data.sensorState) {
    case SensorState_NoData:
        out += "HR     -         ";
        return;
    case SensorState_NoGrade:
        out += "HR    <-         ";
        return;
    case SensorState_LowRate:
    case SensorState_Valid:
        appendf(out, "HR %5.0f %5.0f SG", data.heartRate, data.signalGrade);
        return;
    case 4:
        out += "HR   DATA LOSS!  ";
        return;
    case 5:
        out += "HR    ->         ";
        return;
    case SensorState_Off:
        if (offAsText) {
            out += "HR    OFF        ";
            return;
        }
        break;
    default:
        break;
    }
    // Unknown states are shown in hexadecimal; with one digit the text keeps the common width.
    appendf(out, "HR  !ERROR %x!    ", static_cast<unsigned int>(data.sensorState));
}

// Names the results of PxiAlg_Process. Only 0 comes with a heart rate that runRecord reads; 1 and
// anything outside the list take the default text.
const char* processStatusText(int status) {
    switch (status) {
    case 0:
        return "HR READY";
    case 2:
        return "HR DATA-LOSS";
    case 3:
        return "HR NO-TOUCH";
    case 4:
        return "HR ERROR";
    case 5:
        return "HR POOR-SIGNAL";
    case 6:
        return "HR FIFO-ERROR";
    case 7:
        return "HR TIMING-ERROR";
    default:
        return "HR UNKOWN";
    }
}

// isHID tells which of the two metrics members to read from; saveCount makes the same choice.
uint8_t autosaveProgress(const DeviceMetricsTask::Data& data) {
    return data.isHID ? data.metricsHID.autosaveProgress : data.metrics.autosaveProgress;
}

uint32_t saveCount(const DeviceMetricsTask::Data& data) {
    return data.isHID ? data.metricsHID.saveCount : data.metrics.saveCount;
}

// The time and distance texts share static buffers: copy each before the next call.
std::string timeText(float millis) {
    // Returning a std::string makes the copy. Several of these can then stand in one print call,
    // as each temporary lives until the call is done.
    return textFromTime(millis);
}

std::string distanceText(float millimetres) {
    return textFromDistance(millimetres);
}

// Shared by clicks and scrolls, so both tables have the same rows. The filter's rates are per
// millisecond: 0.004 is printed as 4.0 #/s. Streak, session and total show only time and count,
// and their rate columns stay blank.
void printRateRows(const RecentFilter<float, float>& filter, uint32_t streak, uint32_t session,
                   uint32_t total, float streakMillis, float sessionMillis, float totalMillis) {
    const auto latest = filter.latest();
    ZelvarCommand::printBytes("   latest |  %s | %7.0f #   | %6.1f #/s  | %6.1f #/s  |\n",
                              timeText(latest.duration).c_str(), latest.value,
                              latest.rate * kPerMsToPerSecond,
                              filter.maxRate(kLatestRateSpanMillis) * kPerMsToPerSecond);
    ZelvarCommand::printBytes("   recent |  %s | %7.0f #   | %6.1f #/s  | %6.1f #/s  |\n",
                              timeText(filter.content()).c_str(), filter.sum(),
                              filter.averageRate() * kPerMsToPerSecond, filter.maxRate() * kPerMsToPerSecond);
    ZelvarCommand::printBytes("   streak |  %s | %7u #   |             |             |\n",
                              timeText(streakMillis).c_str(), streak);
    ZelvarCommand::printBytes("  session |  %s | %7u #   |             |             |\n",
                              timeText(sessionMillis).c_str(), session);
    ZelvarCommand::printBytes("    total |  %s | %7u #   |             |             |\n",
                              timeText(totalMillis).c_str(), total);
}

void printMetricsTable(const DeviceMetricsTask::Data& data, const ZelvarSessionData& session,
                       const std::string& runningSince) {
    // The session keeps the mouse's totals at its start and at its latest reading, so the
    // session's share is the difference between the two.
    const float sessionTime = session.endTotalTime - session.startTotalTime;
    const float streakTime = static_cast<float>(data.streakTime());
    const float totalTime = data.totalTime();

    ZelvarCommand::printBytes("%s", kBorder);
    ZelvarCommand::printBytes(" MOVEMENT |    TIME     |   DISTANCE  |    SPEED    |  MAX SPEED  |\n");
    ZelvarCommand::printBytes("%s", kBorder);
    const auto latest = data.speed.latest();
    ZelvarCommand::printBytes("   latest |  %s |  %s | %6.1f km/h | %6.1f km/h |\n",
                              timeText(latest.duration).c_str(), distanceText(latest.value).c_str(),
                              latest.rate * kKmhPerMmPerMs,
                              data.speed.maxRate(kLatestSpeedSpanMillis) * kKmhPerMmPerMs);
    ZelvarCommand::printBytes("   recent |  %s |  %s | %6.1f km/h | %6.1f km/h |\n",
                              timeText(data.speed.content()).c_str(), distanceText(data.speed.sum()).c_str(),
                              data.speed.averageRate() * kKmhPerMmPerMs,
                              data.speed.maxRate() * kKmhPerMmPerMs);
    ZelvarCommand::printBytes("   streak |  %s |  %s |             |             |\n",
                              timeText(streakTime).c_str(), distanceText(data.streakDistance()).c_str());
    ZelvarCommand::printBytes("  session |  %s |  %s |             |             |\n",
                              timeText(sessionTime).c_str(),
                              distanceText(session.endTotalDistance - session.startTotalDistance).c_str());
    ZelvarCommand::printBytes("    total |  %s |  %s |             |             |\n",
                              timeText(totalTime).c_str(), distanceText(data.totalDistance()).c_str());

    ZelvarCommand::printBytes("%s", kBorder);
    ZelvarCommand::printBytes(" CLICK    |    TIME     |    COUNT    |    RATE     |   MAX RATE  |\n");
    ZelvarCommand::printBytes("%s", kBorder);
    printRateRows(data.clicks, data.streakClicks(), session.endTotalClicks - session.startTotalClicks,
                  data.totalClicks(), streakTime, sessionTime, totalTime);

    ZelvarCommand::printBytes("%s", kBorder);
    ZelvarCommand::printBytes(" SCROLL   |    TIME     |    COUNT    |    RATE     |   MAX RATE  |\n");
    ZelvarCommand::printBytes("%s", kBorder);
    printRateRows(data.scrolls, data.streakScrolls(), session.endTotalScrolls - session.startTotalScrolls,
                  data.totalScrolls(), streakTime, sessionTime, totalTime);

    ZelvarCommand::printBytes("%s", kBorder);
    // The progress is a fraction of 256: a value of 128 is shown as 50%.
    ZelvarCommand::printBytes("                         Total autosave: %3.0f%%%7u writes       |\n",
                              autosaveProgress(data) / 256.0f * 100.0f, saveCount(data));
    ZelvarCommand::printBytes(" Zelvar Mouse Metrics    Session since: %s       |\n",
                              localTimeText(session.start, kDateFormat).c_str());
    ZelvarCommand::printBytes("                         Running since: %s       |\n", runningSince.c_str());
    ZelvarCommand::printBytes("%s", kBorder);
    // Pushes the finished table out at once, even where stdout is buffered.
    std::fflush(stdout);
}

// The older mice keep no usage metrics; the live commands that show them say so.
bool refusesUsageMetrics(MouseDevice* mouse) {
    // True means that the refusal has been printed and the caller should stop.
    if (dynamic_cast<LegacyDevice*>(mouse) == nullptr)
        return false;
    ZelvarCommand::printFailure(L"%ls does not report usage metrics.", mouse->commandName());
    return true;
}

} // namespace

void MetricsCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls metrics", {L"  Read all mouse metrics from the device, until Ctrl-C.\n"});
    printForm(detailed, L"%ls metrics save", {L"  Save any unsaved total mouse metrics to the device."});
    printForm(detailed, L"%ls metrics reset", {L"  Reset all saved total mouse metrics from the device."});
}

void MetricsCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    if (argumentCount == 0) {
        // Only the live table is refused here for older mice. Save and reset go to the device, and
        // its status decides which message appears.
        if (refusesUsageMetrics(mouse))
            return;
        runDefault(mouse);
        return;
    }
    if (argumentCount == 1 && std::wcscmp(arguments[0], L"save") == 0) {
        printResult(mouse->saveMouseMetrics(), L"Succeeded to save mouse metrics.",
                    L"Failed to save mouse metrics.");
    } else if (argumentCount == 1 && std::wcscmp(arguments[0], L"reset") == 0) {
        printResult(mouse->resetMouseMetrics(), L"Succeeded to reset mouse metrics.",
                    L"Failed to reset mouse metrics.");
    } else {
        fail();
    }
}

void MetricsCommand::runDefault(MouseDevice* mouse) {
    // Taken once before the loop, so "Running since" stays the same in every table.
    const std::string runningSince = localTimeText(nowSeconds(), kDateFormat);
    // Set before cancelling is enabled; the other way round, an early Ctrl-C could be overwritten
    // and the loop would run on.
    m_running = true;
    enableCancel();
    ZelvarSessionManager::initialize();

    // The table is the named mouse's alone; the others have their own.
    bool shown = false;
    DeviceMetricsTask task(
        [&](const DeviceMetricsTask::Data& data) {
            // Data without a device name is passed over first, as wcscmp cannot take a null
            // pointer.
            if (data.deviceName == nullptr || std::wcscmp(data.deviceName, mouse->commandName()) != 0)
                return;
            // The session takes in the reading before the table is printed, so its session rows
            // already include it.
            ZelvarSessionManager::onMouseMetrics(data);
            printMetricsTable(data, ZelvarSessionManager::getCurrentSession(), runningSince);
            shown = true;
        },
        kTableIntervalMillis);
    const int id = ZelvarTaskManager::add(&task, 0);
    runTasksWhileAttached(mouse, m_running);
    // The manager holds a pointer to the local task, and the callback refers to locals of this
    // function, so the removal has to come before they go out of scope. The session manager closes
    // only after that, when no callback can feed it any more.
    ZelvarTaskManager::remove(id);
    ZelvarSessionManager::shutdown();
    endLive(mouse, shown);
}

void BioCommand::printUsage(bool detailed) {
    printForm(detailed, L"%ls bio", {L"  Read the bio data from the device, until Ctrl-C."});
}

void BioCommand::run(DeviceBase* device, int, const wchar_t**) {
    // The bio task reads the one mouse with the sensors, whatever is named.
    const ZvDeviceEntry* entry = DeviceTable::find(device->model());
    // A model that is missing from the table is refused in the same way as one without the
    // sensors.
    if (entry == nullptr || !entry->has(Capability_BioSensors)) {
        printFailure(L"%ls has no heart-rate sensor.", device->commandName());
        return;
    }
    bool shown = false;
    DeviceBioDataTask task(
        [&shown](const DeviceBioDataTask::Data& data) {
            shown = true;
            std::string line = gsrBar(data, kBioBarWidth);
            appendHeartRate(line, data, true);
            // The average and the maximum are left off the line while the sensor is off.
            if (data.sensorState != SensorState_Off)
                appendf(line, "| AVG %5.0f | MAX %5.0f", data.heartRateAvg, data.heartRateMax);
            line += '\n';
            printBytes("%s", line.c_str());
            std::fflush(stdout);
        },
        {}, kBioIntervalMillis);
    const int id = ZelvarTaskManager::add(&task, 0);
    m_running = true;
    enableCancel();
    runTasksWhileAttached(device, m_running);
    ZelvarTaskManager::remove(id);
    endLive(device, shown);
}

void SessionCommand::run(DeviceBase*, int argumentCount, const wchar_t** arguments) {
    // Brackets the whole recording: record removes its tasks before it returns, so the shutdown
    // below comes after the last callback.
    ZelvarSessionManager::initialize();
    if (argumentCount >= 1 && std::wcscmp(arguments[0], L"record") == 0)
        record(argumentCount, arguments);
    ZelvarSessionManager::shutdown();
}

void SessionCommand::record(int argumentCount, const wchar_t** arguments) {
    const std::string name = localTimeText(nowSeconds(), "session-%Y%m%d-%H%M%S.csv");
    // Stays at one second unless the second argument is a whole number above zero; "record 5"
    // gives 5000 ms.
    unsigned long intervalMillis = kRecordIntervalMillis;
    int seconds = 0;
    // A negative interval would wrap to centuries.
    if (argumentCount >= 2 && textToInt(seconds, arguments[1]) && seconds > 0)
        intervalMillis = static_cast<unsigned long>(seconds) * kMillisPerSecond;

    std::ofstream file(name, std::ios::out | std::ios::trunc);
    // Numbers are written the way the user's system writes them. The semicolons keep the columns
    // apart even where the decimal sign is a comma.
    file.imbue(userLocale());
    // Fifteen columns filled by two callbacks: the metrics callback writes the first thirteen, and
    // completeRow adds the two for the heart rate. A new column has to be added here and in the
    // matching callback.
    file << "Time;TotalDistance;Distance;Speed;MaxSpeed;TotalClicks;Clicks;ClickRate;MaxClickRate;"
            "TotalScrolls;Scrolls;ScrollRate;MaxScrollRate;HeartRate;MaxHeartRate\n";

    // Shared by the two callbacks. A row is opened by a metrics reading and closed by the next bio
    // reading, or without one by the next metrics reading or the end of the recording.
    struct RowState {
        bool first = true;
        // True while a line in the file still lacks its heart-rate columns and its line break.
        bool rowOpen = false;
        // The totals at the first reading; the Total columns count from here, so a recording
        // starts at zero whatever the mice had before.
        float baseDistance = 0;
        uint32_t baseClicks = 0;
        uint32_t baseScrolls = 0;
        // The totals at the reading before, from which the change within one row is taken.
        float previousDistance = 0;
        uint32_t previousClicks = 0;
        uint32_t previousScrolls = 0;
        // Kept from the last bio reading that closed a row, and used again for rows that get none.
        // Zero until the first one arrives.
        float lastHeartRate = 0;
        float lastHeartRateMax = 0;
    } row;
    auto completeRow = [&] {
        file << row.lastHeartRate << ";" << row.lastHeartRateMax << "\n";
        row.rowOpen = false;
    };

    // The file records all mice together, as a session does.
    DeviceMetricsTask metricsTask({}, intervalMillis);
    metricsTask.setSumCallback([&](const DeviceMetricsTask::Data& data) {
        // The session is fed even when no file is open; only the row is skipped.
        ZelvarSessionManager::onMouseMetrics(data);
        if (!file.is_open())
            return;
        const float distance = data.totalDistance();
        const uint32_t clicks = data.totalClicks();
        const uint32_t scrolls = data.totalScrolls();
        // The first reading sets the starting point and writes no row. With totals of 100, 130 and
        // 150, the rows show 30 in all and 30 new, then 50 in all and 20 new.
        if (row.first) {
            row.baseDistance = distance;
            row.baseClicks = clicks;
            row.baseScrolls = scrolls;
        } else {
            // No bio reading came since the last row, so that row is finished with the last known
            // heart rate before a new line begins.
            if (row.rowOpen)
                completeRow();
            file << localTimeText(nowSeconds(), kDateFormat) << ";" << distance - row.baseDistance << ";"
                 << distance - row.previousDistance << ";" << data.averageSpeed() << ";"
                 << data.speed.maxRate() << ";" << clicks - row.baseClicks << ";"
                 << clicks - row.previousClicks << ";" << data.averageClickRate() * kPerMsToPerSecond << ";"
                 << data.clicks.maxRate() * kPerMsToPerSecond << ";" << scrolls - row.baseScrolls << ";"
                 << scrolls - row.previousScrolls << ";" << data.averageScrollRate() * kPerMsToPerSecond
                 << ";" << data.scrolls.maxRate() * kPerMsToPerSecond << ";";
            row.rowOpen = true;
        }
        // Updated on the first reading too, so the first row written has a previous value to
        // compare with.
        row.previousDistance = distance;
        row.previousClicks = clicks;
        row.previousScrolls = scrolls;
        row.first = false;
    });
    DeviceBioDataTask bioTask(
        [&](const DeviceBioDataTask::Data& data) {
            ZelvarSessionManager::onBioMetrics(data);
            // A bio reading with no open row still counts for the session, but it is not written
            // and does not change the stored heart rate.
            if (!file.is_open() || !row.rowOpen)
                return;
            row.lastHeartRate = data.heartRateAvg;
            row.lastHeartRateMax = data.heartRateMax;
            completeRow();
        },
        {}, intervalMillis);

    m_running = true;
    enableCancel();
    // The metrics task is added ahead of the bio task because a bio reading can only finish a row
    // that a metrics reading has opened.
    const int metricsId = ZelvarTaskManager::add(&metricsTask, 0);
    const int bioId = ZelvarTaskManager::add(&bioTask, 0);
    printMessage(L"Recording: \"%hs\"", name.c_str());
    // Uses the plain loop without a presence check, since the recording covers all mice and not
    // one named device.
    runTasks(m_running);

    // The last row may still be waiting for its heart rate; finishing it here keeps the file from
    // ending in half a line.
    if (file.is_open() && row.rowOpen)
        completeRow();
    file.close();
    printMessage(L"Recording done.");
    // Both tasks are taken out before the file, the row and the tasks themselves go out of scope,
    // since the callbacks refer to them.
    ZelvarTaskManager::remove(bioId);
    ZelvarTaskManager::remove(metricsId);
}

void TestCommand::run(DeviceBase* device, int argumentCount, const wchar_t** arguments) {
    // Set once here for all the tests below, which share the flag as the condition of their loops.
    m_running = true;
    enableCancel();
    MouseDevice* mouse = asMouse(device);
    if (mouse == nullptr)
        return;
    if (argumentCount == 0) {
        if (refusesUsageMetrics(mouse))
            return;
        runDefault(mouse);
        return;
    }
    if (argumentCount == 1 && std::wcscmp(arguments[0], L"record") == 0) {
        runRecord(mouse);
        return;
    }
    if (std::wcscmp(arguments[0], L"moment") == 0) {
        int interval = 0;
        // An interval of 0 is accepted and means no pause between readings. A negative or
        // unreadable one falls back to 20 ms.
        const bool given = argumentCount >= 2 && textToInt(interval, arguments[1]) && interval >= 0;
        runMoment(mouse, given ? static_cast<unsigned long>(interval) : kDefaultMomentMillis);
        return;
    }
    if (std::wcscmp(arguments[0], L"lighting") == 0) {
        // Parameters that are not given stay 0. One outside 0 to 255 ends the command, because the
        // casts below would wrap it: 256 would become 0.
        int parameters[2] = {0, 0};
        for (int i = 0; i < 2 && i + 1 < argumentCount; ++i) {
            if (!textToInt(parameters[i], arguments[i + 1]) || parameters[i] < 0 ||
                parameters[i] > kMaxLightingParameter)
                return;
        }
        runLighting(mouse, static_cast<unsigned char>(parameters[0]),
                    static_cast<unsigned char>(parameters[1]));
    }
}

void TestCommand::runDefault(MouseDevice* mouse) {
    DeviceBioDataTask task(
        [mouse](const DeviceBioDataTask::Data& data) {
            std::string line = gsrBar(data, kTestBarWidth);
            appendHeartRate(line, data, false);
            MouseDeviceCapabilities capabilities;
            int value = 0;
            // The order of the conditions matters: the maximum is checked for zero before it is
            // used as a divisor, and the surface quality is read only from a mouse that supports
            // it. A value of 64 with a maximum of 128 prints 50%.
            if (mouse->getCapabilities(capabilities) && capabilities.surfaceQualitySupported &&
                capabilities.surfaceQualityMax != 0 && mouse->readSurfaceQuality(value))
                appendf(line, " | SQUAL %i%%\n", value * kPercent / capabilities.surfaceQualityMax);
            else
                line += " |\n";
            printBytes("%s", line.c_str());
            std::fflush(stdout);
        },
        {}, kBioIntervalMillis);
    const int id = ZelvarTaskManager::add(&task, 0);
    runTasks(m_running);
    ZelvarTaskManager::remove(id);
}

void TestCommand::runRecord(MouseDevice* mouse) {
    // These calls take no handle, so the algorithm's state is shared and outlives this function.
    // It is closed and set up anew before the first block is processed.
    PxiAlg_Close();
    PxiAlg_SetMemsScale(1);
    PxiAlg_EnableFastOutput(false);
    PxiAlg_EnableAutoMode(true);
    PxiAlg_EnableMotionMode(false);

    const std::string name = localTimeText(nowSeconds(), "heartrate-%Y%m%d-%H%M%S.csv");
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    // Checked before the header and the loop, so the user is not told that a recording runs when
    // no file could be made.
    if (!file.is_open()) {
        printFailure(L"Unable to create file: \"%hs\"", name.c_str());
        return;
    }
    file.imbue(userLocale());
    printMessage(L"PxiAlg version %d", PxiAlg_Version());
    printMessage(L"Recording: \"%hs\"", name.c_str());
    file << "hrd0;hrd1;hrd2;hrd3;hrd4;hrd5;hrd6;hrd7;hrd8;hrd9;hrd10;hrd11;hrd12;status;heartrate;"
            "signalgrade\n";

    // None of the named statuses is -1, so the first result is announced. FLT_MAX does the same
    // for the first heart rate and grade.
    int previous = -1;
    float printedHeartRate = FLT_MAX;
    float printedGrade = FLT_MAX;
    // The algorithm wants a motion record with each block; it gets this one, all zeros, every
    // time.
    const unsigned char motion[PXIALG_MEMS_RECORD_SIZE] = {};
    while (m_running) {
        unsigned char block[kHeartRateBlockSize] = {};
        ZvHeartRateSensorMode mode{};
        unsigned char deviceStatus = 0;
        // A failed read adds no row; the loop pauses and tries again. After a good read it goes on
        // without a pause.
        if (!mouse->readHeartRateData(block, mode, deviceStatus)) {
            Platform::sleep(kRetryPauseMillis);
            continue;
        }
        // Without the cast the stream would write the byte as a character: 65 would appear as A
        // and not as 65.
        for (unsigned char byte : block)
            file << static_cast<unsigned int>(byte) << ";";
        const int status = PxiAlg_Process(block, motion);
        file << status;
        // The console is told only when the status changes, while the file gets it with each
        // block.
        if (status != previous) {
            printMessage(L"%hs", processStatusText(status));
            previous = status;
        }
        // Rows with any other status end after the status column, and rows without a grade end
        // after the heart rate.
        if (status == 0) {
            float heartRate = 0;
            float grade = 0;
            PxiAlg_HrGet(&heartRate);
            const bool graded = PxiAlg_GetSigGrade(&grade) != 0;
            file << ";" << heartRate;
            if (graded) {
                file << ";" << grade;
                // Repeated values are not printed again, but each one is in the file.
                if (heartRate != printedHeartRate || grade != printedGrade) {
                    printBytes("HR %5.0f %5.0f SG\n", heartRate, grade);
                    std::fflush(stdout);
                    printedHeartRate = heartRate;
                    printedGrade = grade;
                }
            }
        }
        file << "\n";
    }
    file.close();
    printMessage(L"Recording done.");
}

void TestCommand::runMoment(MouseDevice* mouse, unsigned long intervalMillis) {
    float maxSpeed = 0;
    while (m_running) {
        ZvMouseMetrics metrics;
        // The metrics are read only while the mouse runs in normal mode. In any other state the
        // loop waits a little and asks again, so it carries on by itself afterwards.
        if (!mouse->isRunningNormalMode() || !mouse->readMouseMetrics(metrics)) {
            Platform::sleep(kRetryPauseMillis);
            continue;
        }
        const float distance = metrics.distanceDelta[0] + metrics.distanceDelta[1];
        const float time = static_cast<float>(metrics.intervalMillis);
        // An interval of zero gives a speed of zero instead of a division by zero. For example, 30
        // mm in 20 ms is 1.5 mm per ms and prints as 5.40 km/h.
        const float speed = time != 0 ? distance / time : 0.0f;
        // The highest speed since the command started; it is not reset between readings.
        maxSpeed = std::max(maxSpeed, speed);
        printBytes("Distance: %6.2f | Time: %6.2f | Speed: %6.2f | MaxSpeed: %6.2f\n", distance, time,
                   speed * kKmhPerMmPerMs, maxSpeed * kKmhPerMmPerMs);
        std::fflush(stdout);
        Platform::sleep(intervalMillis);
    }
}

void TestCommand::runLighting(MouseDevice* mouse, unsigned char a, unsigned char b) {
    while (m_running) {
        const DeviceBase::DeviceState state = mouse->evaluateState();
        unsigned char ambient = 0;
        unsigned char level = 0;
        // Lighting can be read in normal mode and in test mode. The state is asked first, so in
        // other states no read is tried.
        if ((state != DeviceBase::DeviceState_NormalMode && state != DeviceBase::DeviceState_TestMode) ||
            !mouse->readLighting(ambient, level, a, b)) {
            Platform::sleep(kRetryPauseMillis);
            continue;
        }
        // Dashes up to the ambient value, then equal signs up to the level. An ambient of 40 and a
        // level of 120 give 10 dashes and 20 equal signs.
        std::string bar(static_cast<std::size_t>(ambient / kLightingScale), '-');
        bar += '|';
        // Both values are scaled before the subtraction, so the bar ends at the scaled level. A
        // level at or below the ambient value draws no equal signs.
        const int lit = level / kLightingScale - ambient / kLightingScale;
        if (lit > 0)
            bar.append(static_cast<std::size_t>(lit), '=');
        bar += '|';
        // The comparison protects the unsigned subtraction below, which would wrap for a bar
        // longer than the width. The padding keeps the numbers in one column.
        if (bar.size() < kLightingBarWidth)
            bar.append(kLightingBarWidth - bar.size(), ' ');
        printBytes("%sA: %3d T: %3d\n", bar.c_str(), ambient, level);
        std::fflush(stdout);
        Platform::sleep(kLightingPauseMillis);
    }
}
