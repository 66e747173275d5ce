#include "sessions/ZelvarSession.h"

#include "Platform.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <locale>
#include <variant>

namespace {

using D = ZelvarSessionData;
static_assert(D::kOffsetReserved == D::kOffsetMagic + 4);
static_assert(D::kOffsetStart == D::kOffsetReserved + 4);
static_assert(D::kOffsetStartTotalTime == D::kOffsetStart + 8);
static_assert(D::kOffsetStartTotalDistance == D::kOffsetStartTotalTime + 4);
static_assert(D::kOffsetStartTotalScrolls == D::kOffsetStartTotalDistance + 4);
static_assert(D::kOffsetStartTotalClicks == D::kOffsetStartTotalScrolls + 4);
static_assert(D::kOffsetEnd == D::kOffsetStartTotalClicks + 4);
static_assert(D::kOffsetEndTotalTime == D::kOffsetEnd + 8);
static_assert(D::kOffsetEndTotalDistance == D::kOffsetEndTotalTime + 4);
static_assert(D::kOffsetEndTotalScrolls == D::kOffsetEndTotalDistance + 4);
static_assert(D::kOffsetEndTotalClicks == D::kOffsetEndTotalScrolls + 4);
static_assert(D::kFileSize == D::kOffsetEndTotalClicks + 4);

constexpr uint64_t kMillisPerSecond = 1000;
constexpr float kPerMillisToPerSecond = 1000.0f;
constexpr const char* kCsvExtension = ".csv";
constexpr const char* kTemporaryExtension = ".tmp";

void writeLe64(uint8_t* p, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    writeLe32(p, static_cast<uint32_t>(bits));
    writeLe32(p + 4, static_cast<uint32_t>(bits >> 32));
}

int64_t readLe64(const uint8_t* p) {
    return static_cast<int64_t>(static_cast<uint64_t>(readLe32(p)) |
                                (static_cast<uint64_t>(readLe32(p + 4)) << 32));
}

int64_t nowSeconds() {
    return static_cast<int64_t>(Platform::getTimeMillis() / kMillisPerSecond);
}

float round3(float value) {
    return std::roundf(value * 1000.0f) / 1000.0f;
}

template <typename T> bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Member by member: the record has padding, whose bytes mean nothing.
bool sameBio(const DeviceBioDataTask::Data& a, const DeviceBioDataTask::Data& b) {
    return sameBits(a.sensorState, b.sensorState) && sameBits(a.heartRate, b.heartRate) &&
           sameBits(a.signalGrade, b.signalGrade) && sameBits(a.heartRateAvg, b.heartRateAvg) &&
           sameBits(a.heartRateMax, b.heartRateMax) && sameBits(a.algorithmHeartRate, b.algorithmHeartRate) &&
           a.hasGsr == b.hasGsr && sameBits(a.gsr, b.gsr);
}

constexpr std::size_t countOf(const char* text, char c) {
    std::size_t n = 0;
    for (; *text != '\0'; ++text)
        n += *text == c ? 1 : 0;
    return n;
}
static_assert(countOf(ZelvarSession::kCsvHeader, ',') + 1 == columnIndex(SessionColumn::Count));
static_assert(countOf(ZelvarSession::kResetRow, ',') == kSessionValueColumns);

// One number of a data row, written as the stream formats its type.
using RowValue = std::variant<float, double, uint32_t, int32_t>;
using RowValues = std::array<RowValue, kSessionValueColumns>;

void setValue(RowValues& values, SessionColumn column, RowValue value) {
    values[columnIndex(column)] = value;
}

const std::wstring& (*g_applicationNameSource)() = nullptr;

const std::wstring& focusedApplicationName() {
    return g_applicationNameSource ? g_applicationNameSource() : Platform::lastFocusedApplicationName();
}

// The mice file of a session: one command name a line. A session recorded
// before mice were stored has none; what is not a mouse's name is skipped.
std::vector<std::string> readMice(const std::string& path) {
    std::vector<std::string> mice;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)))
        return mice;
    std::array<unsigned char, ZelvarSession::kMaxMice*(ZelvarSession::kMaxMouseName + 1)> buffer{};
    unsigned int size = 0;
    if (!Platform::readFile(path, buffer.data(), static_cast<unsigned int>(buffer.size()), size))
        return mice;
    std::string_view text(reinterpret_cast<const char*>(buffer.data()), size);
    // A file longer than any we write is read only as far as the buffer: its
    // last line there may be a name cut short, which is no name.
    if (size == buffer.size() && text.back() != '\n')
        text = text.substr(0, text.rfind('\n') + 1);
    std::size_t begin = 0;
    while (begin < text.size() && mice.size() < ZelvarSession::kMaxMice) {
        const std::size_t newline = std::min(text.find('\n', begin), text.size());
        const std::string_view name = text.substr(begin, newline - begin);
        if (ZelvarSession::isMouseName(name) && std::find(mice.begin(), mice.end(), name) == mice.end())
            mice.emplace_back(name);
        begin = newline + 1;
    }
    return mice;
}

} // namespace

ZelvarSessionData::Bytes ZelvarSessionData::toBytes() const {
    Bytes out{};
    std::memcpy(out.data() + kOffsetMagic, magic.data(), magic.size());
    writeLe32(out.data() + kOffsetReserved, 0);
    writeLe64(out.data() + kOffsetStart, start);
    writeLeFloat(out.data() + kOffsetStartTotalTime, startTotalTime);
    writeLeFloat(out.data() + kOffsetStartTotalDistance, startTotalDistance);
    writeLe32(out.data() + kOffsetStartTotalScrolls, startTotalScrolls);
    writeLe32(out.data() + kOffsetStartTotalClicks, startTotalClicks);
    writeLe64(out.data() + kOffsetEnd, end);
    writeLeFloat(out.data() + kOffsetEndTotalTime, endTotalTime);
    writeLeFloat(out.data() + kOffsetEndTotalDistance, endTotalDistance);
    writeLe32(out.data() + kOffsetEndTotalScrolls, endTotalScrolls);
    writeLe32(out.data() + kOffsetEndTotalClicks, endTotalClicks);
    return out;
}

bool ZelvarSessionData::fromBytes(const Bytes& bytes) {
    if (std::memcmp(bytes.data() + kOffsetMagic, kMagic.data(), kMagic.size()) != 0)
        return false;
    magic = kMagic;
    start = readLe64(bytes.data() + kOffsetStart);
    startTotalTime = readLeFloat(bytes.data() + kOffsetStartTotalTime);
    startTotalDistance = readLeFloat(bytes.data() + kOffsetStartTotalDistance);
    startTotalScrolls = readLe32(bytes.data() + kOffsetStartTotalScrolls);
    startTotalClicks = readLe32(bytes.data() + kOffsetStartTotalClicks);
    end = readLe64(bytes.data() + kOffsetEnd);
    endTotalTime = readLeFloat(bytes.data() + kOffsetEndTotalTime);
    endTotalDistance = readLeFloat(bytes.data() + kOffsetEndTotalDistance);
    endTotalScrolls = readLe32(bytes.data() + kOffsetEndTotalScrolls);
    endTotalClicks = readLe32(bytes.data() + kOffsetEndTotalClicks);
    return true;
}

ZelvarSession::ZelvarSession(const ZelvarSession& other)
    : state(other.state), data(other.data), lastLogMillis(other.lastLogMillis), logged(other.logged),
      bio(other.bio), bioLogged(other.bioLogged), lastApplication(other.lastApplication), count(other.count),
      rowMice(other.rowMice), m_miceChanged(other.m_miceChanged), m_lastWritten(other.m_lastWritten),
      m_hasLastWritten(other.m_hasLastWritten) {}

ZelvarSession& ZelvarSession::operator=(const ZelvarSession& other) {
    if (this == &other)
        return *this;
    if (csv.is_open())
        csv.close();
    csv.clear();
    state = other.state;
    data = other.data;
    lastLogMillis = other.lastLogMillis;
    logged = other.logged;
    bio = other.bio;
    bioLogged = other.bioLogged;
    lastApplication = other.lastApplication;
    count = other.count;
    rowMice = other.rowMice;
    m_miceChanged = other.m_miceChanged;
    m_lastWritten = other.m_lastWritten;
    m_hasLastWritten = other.m_hasLastWritten;
    return *this;
}

bool ZelvarSession::isMouseName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxMouseName && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool ZelvarSession::addMice(const std::vector<std::string>& active) {
    bool added = false;
    for (const std::string& name : active) {
        if (!isMouseName(name))
            continue;
        if (std::find(rowMice.begin(), rowMice.end(), name) == rowMice.end())
            rowMice.push_back(name);
        if (data.mice.size() < kMaxMice &&
            std::find(data.mice.begin(), data.mice.end(), name) == data.mice.end()) {
            data.mice.push_back(name);
            added = true;
        }
    }
    return added;
}

void ZelvarSession::setApplicationNameSource(const std::wstring& (*source)()) {
    g_applicationNameSource = source;
}

std::string ZelvarSession::getDirPath(long t) {
    return std::string(kSessionsDirectory) + "/" + std::to_string(t >> kDirectoryShift);
}

std::string ZelvarSession::getFilePath(long t) {
    return getDirPath(t) + "/" + std::to_string(t);
}

void ZelvarSession::createDirPath() const {
    Platform::createDirectory(kSessionsDirectory);
    Platform::createDirectory(getDirPath(static_cast<long>(data.start)));
}

void ZelvarSession::setLoggedToEnd() {
    logged = {data.end, data.endTotalTime, data.endTotalDistance, data.endTotalScrolls, data.endTotalClicks};
}

void ZelvarSession::restartTotals(uint64_t now) {
    logged = {data.start, data.startTotalTime, data.startTotalDistance, data.startTotalScrolls,
              data.startTotalClicks};
    bioLogged = DeviceBioDataTask::Data{};
    lastLogMillis = now;
    count = 0;
    lastApplication.clear();
}

bool ZelvarSession::update(const DeviceMetricsTask::Data& record, bool loggingEnabled,
                           const StartTaken& taken) {
    const uint64_t now = Platform::getTimeMillis();
    if (state == State_None) {
        data.start = nowSeconds();
        while (taken && taken(data.start))
            ++data.start;
        data.startTotalTime = record.totalTime();
        data.startTotalDistance = record.totalDistance();
        data.startTotalScrolls = record.totalScrolls();
        data.startTotalClicks = record.totalClicks();
        data.mice.clear();
        rowMice.clear();
        m_miceChanged = false;
        restartTotals(now);
        state = State_Recording;
    }
    if (state != State_Recording)
        return false;
    if (addMice(record.activeMice))
        m_miceChanged = true;

    // A start moved past a taken second may lie ahead of the clock for a moment.
    data.end = std::max(nowSeconds(), data.start);
    data.endTotalTime = record.totalTime();
    data.endTotalDistance = record.totalDistance();
    data.endTotalScrolls = record.totalScrolls();
    data.endTotalClicks = record.totalClicks();

    // The device's lifetime counters went backwards: another mouse, or a reset.
    if (data.endTotalTime < data.startTotalTime || data.endTotalDistance < data.startTotalDistance ||
        data.endTotalScrolls < data.startTotalScrolls || data.endTotalClicks < data.startTotalClicks) {
        data.startTotalTime = data.endTotalTime;
        data.startTotalDistance = data.endTotalDistance;
        data.startTotalScrolls = data.endTotalScrolls;
        data.startTotalClicks = data.endTotalClicks;
        restartTotals(now);
        logUnexpectedReset();
    }

    if (count >= kMaxRows)
        return true;

    const uint64_t elapsed = now - lastLogMillis;
    if (elapsed > kEndIdleMillis) {
        if (count >= kMinKeptRows)
            return true;
        if (count > 0)
            logDelete();
        state = State_None;
        return false;
    }
    if (elapsed > kRowIntervalMillis) {
        if (loggingEnabled && logData(record, static_cast<unsigned long>(elapsed)))
            lastLogMillis = now;
        else if (elapsed > kCloseIdleMillis && csv.is_open())
            csv.close();
        if (count > 0)
            writeSummary(false);
    }
    return false;
}

bool ZelvarSession::logData(const DeviceMetricsTask::Data& record, unsigned long intervalMillis) {
    const float time = static_cast<float>(intervalMillis) / static_cast<float>(kMillisPerSecond);
    const double totalTime =
        std::round(std::difftime(static_cast<time_t>(data.end), static_cast<time_t>(data.start)) * 1000.0) /
        1000.0;
    const float distance = round3(data.endTotalDistance - logged.totalDistance);
    const float speed = round3(record.currentSpeed());
    const float avgSpeed = round3(record.averageSpeed());
    const uint32_t clicks = data.endTotalClicks - logged.totalClicks;
    const float clickRate = round3(record.clickRate() * kPerMillisToPerSecond);
    const float avgClickRate = round3(record.averageClickRate() * kPerMillisToPerSecond);
    const uint32_t scrolls = data.endTotalScrolls - logged.totalScrolls;
    const float scrollRate = round3(record.scrollRate() * kPerMillisToPerSecond);
    const float avgScrollRate = round3(record.averageScrollRate() * kPerMillisToPerSecond);

    if (scrolls == 0 && clicks == 0 && distance == 0 && speed == 0 && avgSpeed == 0 && clickRate == 0 &&
        avgClickRate == 0 && scrollRate == 0 && avgScrollRate == 0 && sameBio(bio, bioLogged))
        return false;

    using C = SessionColumn;
    RowValues values;
    setValue(values, C::Time, time);
    setValue(values, C::TotalTime, totalTime);
    setValue(values, C::Distance, distance);
    setValue(values, C::TotalDistance, round3(data.endTotalDistance - data.startTotalDistance));
    setValue(values, C::Speed, speed);
    setValue(values, C::AvgSpeed, avgSpeed);
    setValue(values, C::MaxSpeed, round3(record.speed.maxRate()));
    setValue(values, C::Clicks, clicks);
    setValue(values, C::TotalClicks, data.endTotalClicks - data.startTotalClicks);
    setValue(values, C::ClickRate, clickRate);
    setValue(values, C::AvgClickRate, avgClickRate);
    setValue(values, C::MaxClickRate, round3(record.clicks.maxRate() * kPerMillisToPerSecond));
    setValue(values, C::Scrolls, scrolls);
    setValue(values, C::TotalScrolls, data.endTotalScrolls - data.startTotalScrolls);
    setValue(values, C::ScrollRate, scrollRate);
    setValue(values, C::AvgScrollRate, avgScrollRate);
    setValue(values, C::MaxScrollRate, round3(record.scrolls.maxRate() * kPerMillisToPerSecond));
    setValue(values, C::HeartRateState, bio.sensorState);
    setValue(values, C::HeartRate, round3(bio.heartRate));
    setValue(values, C::AvgHeartRate, round3(bio.heartRateAvg));
    setValue(values, C::MaxHeartRate, round3(bio.heartRateMax));

    if (!csv.is_open()) {
        createDirPath();
        csv.clear();
        csv.open(getFilePath(static_cast<long>(data.start)) + kCsvExtension, std::ios::out | std::ios::app);
        csv.imbue(std::locale::classic());
    }
    if (count == 0)
        csv << kCsvHeader << '\n' << std::flush;

    for (const RowValue& value : values)
        std::visit([this](auto number) { csv << number << ','; }, value);
    writeApplication();
    writeMice();
    csv << '\n' << std::flush;

    setLoggedToEnd();
    bioLogged = bio;
    ++count;
    return true;
}

void ZelvarSession::writeApplication() {
    const std::wstring& wide = focusedApplicationName();
    std::string name;
    name.reserve(wide.size());
    for (wchar_t c : wide)
        name += static_cast<char>(static_cast<unsigned char>(c & 0xFF));
    if (name == lastApplication)
        return;
    // The name comes from whichever program has the focus: a comma, quote or
    // control character in it would split the row or shift its mice column.
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        csv << (byte >= 0x7F || byte < 0x20 || c == ',' || c == '"' ? '?' : c);
    }
    lastApplication = name;
}

void ZelvarSession::writeMice() {
    csv << ',';
    for (std::size_t i = 0; i < rowMice.size(); ++i)
        csv << (i == 0 ? "" : " ") << rowMice[i];
    rowMice.clear();
}

void ZelvarSession::logUnexpectedReset() {
    if (!csv.is_open())
        return;
    csv << kResetRow << '\n' << std::flush;
    ++count;
}

void ZelvarSession::logDelete() {
    if (csv.is_open())
        csv.close();
    const std::string path = getFilePath(static_cast<long>(data.start));
    Platform::deleteFile(path);
    Platform::deleteFile(path + kCsvExtension);
    Platform::deleteFile(path + kMiceExtension);
    m_hasLastWritten = false;
}

bool ZelvarSession::save() {
    if (csv.is_open())
        csv.close();
    if (state == State_None)
        return false;
    createDirPath();
    return writeSummary(true);
}

bool ZelvarSession::writeSummary(bool force) {
    const std::string path = getFilePath(static_cast<long>(data.start));
    if ((force || m_miceChanged) && !data.mice.empty()) {
        std::string text;
        for (const std::string& name : data.mice)
            text += name + "\n";
        // Written aside and renamed, as the summary is; tried again with the
        // next summary when it fails.
        const std::string mice = path + kMiceExtension;
        const std::string temporary = mice + kTemporaryExtension;
        const bool written =
            Platform::writeFile(temporary, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size())) &&
            std::rename(temporary.c_str(), mice.c_str()) == 0;
        if (!written)
            Platform::deleteFile(temporary);
        m_miceChanged = !written;
    }
    const ZelvarSessionData::Bytes bytes = data.toBytes();
    if (!force && m_hasLastWritten && bytes == m_lastWritten)
        return true;
    const std::string temporary = path + kTemporaryExtension;
    // Written aside and renamed over the old file, so a crash mid-write
    // leaves the previous summary rather than a torn one.
    if (!Platform::writeFile(temporary, bytes.data(), static_cast<unsigned int>(bytes.size())) ||
        std::rename(temporary.c_str(), path.c_str()) != 0) {
        Platform::deleteFile(temporary);
        m_hasLastWritten = false;
        return false;
    }
    m_lastWritten = bytes;
    m_hasLastWritten = true;
    return true;
}

bool ZelvarSession::load(const std::string& path, unsigned size) {
    state = State_None;
    if (size != ZelvarSessionData::kFileSize)
        return false;
    ZelvarSessionData::Bytes bytes{};
    unsigned int bytesRead = 0;
    if (!Platform::readFile(path, bytes.data(), static_cast<unsigned int>(bytes.size()), bytesRead) ||
        bytesRead != bytes.size())
        return false;
    ZelvarSessionData loaded;
    if (!loaded.fromBytes(bytes))
        return false;
    // Clients get the start in milliseconds: a start no 64-bit count of them
    // can carry is no session of ours, only a damaged file.
    constexpr int64_t kLatestStart = INT64_MAX / static_cast<int64_t>(kMillisPerSecond);
    if (loaded.start > kLatestStart || loaded.start < -kLatestStart)
        return false;
    // The name must be the one its own start time gives, so every stored
    // session maps back to exactly the files it was found under.
    if (getFilePath(static_cast<long>(loaded.start)) != path)
        return false;
    loaded.mice = readMice(path + kMiceExtension);
    data = loaded;
    setLoggedToEnd();
    m_lastWritten = bytes;
    m_hasLastWritten = false;
    state = State_Finished;
    return true;
}
