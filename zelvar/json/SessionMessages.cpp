#include "json/SessionMessages.h"

#include "server/ServerMessages.h"
#include "server/WebSocketManager.h"
#include "sessions/ZelvarSession.h"
#include "sessions/ZelvarSessionManager.h"
#include "json/DomPool.h"
#include "json/JsonText.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// A counter that went backwards (a summary from another mouse's totals)
// counts nothing rather than wrapping round; a damaged float counts nothing
// too, as JSON has no infinity.
template <typename T> T gained(T start, T end) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(start) || !std::isfinite(end))
            return T{};
    }
    return end > start ? end - start : T{};
}

double toThreeDecimals(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

// What a session added to the mouse's totals, beside its start and end.
void setSummary(rapidjson::Document& message, std::string path, const ZelvarSessionData& session) {
    constexpr int64_t kMillisPerSecond = 1000;
    const std::size_t length = path.size();
    auto member = [&](const char* name) -> const std::string& {
        path.resize(length);
        path += name;
        return path;
    };
    // The start was checked when the summary was read; a damaged end is
    // held between it and the latest time a count of milliseconds carries.
    const int64_t end = std::clamp(session.end, session.start, INT64_MAX / kMillisPerSecond);
    DomPool::setInt(message, member("/start"), session.start * kMillisPerSecond);
    DomPool::setInt(message, member("/end"), end * kMillisPerSecond);
    const double useMillis = gained<double>(session.startTotalTime, session.endTotalTime);
    DomPool::setInt(message, member("/duration"), std::llround(useMillis / kMillisPerSecond));
    rapidjson::Value distance(
        toThreeDecimals(gained<double>(session.startTotalDistance, session.endTotalDistance)));
    DomPool::set(message, member("/distance"), distance);
    DomPool::setInt(message, member("/clicks"), gained(session.startTotalClicks, session.endTotalClicks));
    DomPool::setInt(message, member("/scrolls"), gained(session.startTotalScrolls, session.endTotalScrolls));
    // Sessions recorded before the mice were stored have none to list.
    for (std::size_t index = 0; index < session.mice.size(); ++index) {
        std::string mouse = member("/mice");
        DomPool::appendIndex(mouse, index);
        DomPool::setString(message, mouse, session.mice[index]);
    }
}

} // namespace

void SessionMessages::sendSessionsMessage(ZelvarServer& server) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "sessions");
    // "sessions" keeps its start times for older clients; "summaries" holds
    // one object per session in the same order.
    std::vector<ZelvarSessionData> listed;
    ZelvarSessionManager::forEachSession(
        [&listed](const ZelvarSessionData& session) { listed.push_back(session); });
    const bool recording = ZelvarSessionManager::hasCurrentSession();
    if (recording)
        listed.push_back(ZelvarSessionManager::getCurrentSession());
    for (std::size_t index = 0; index < listed.size(); ++index) {
        std::string path = "/sessions";
        DomPool::appendIndex(path, index);
        DomPool::setInt(message, path, listed[index].start * 1000);
    }
    for (std::size_t index = 0; index < listed.size(); ++index) {
        std::string path = "/summaries";
        DomPool::appendIndex(path, index);
        setSummary(message, path, listed[index]);
        // The one recording comes last; a client shows it as such and knows
        // it cannot be deleted yet.
        if (recording && index + 1 == listed.size()) {
            path += "/recording";
            rapidjson::Value yes(true);
            DomPool::set(message, path, yes);
        }
    }
    ServerMessages::postMessageDom(server, message);
}

namespace {

// A row is read once it reaches the average heart rate, the last column used.
constexpr std::size_t kMinSessionFields = columnIndex(SessionColumn::AvgHeartRate) + 1;
constexpr std::size_t kFieldsWithApplication = columnIndex(SessionColumn::Mice);
constexpr std::size_t kFieldsWithMice = columnIndex(SessionColumn::Count);
constexpr std::size_t kColumnTime = columnIndex(SessionColumn::Time);
constexpr std::size_t kColumnAvgSpeed = columnIndex(SessionColumn::AvgSpeed);
constexpr std::size_t kColumnAvgClickRate = columnIndex(SessionColumn::AvgClickRate);
constexpr std::size_t kColumnAvgHeartRate = columnIndex(SessionColumn::AvgHeartRate);
constexpr std::size_t kColumnApplication = columnIndex(SessionColumn::Application);
constexpr std::size_t kColumnMice = columnIndex(SessionColumn::Mice);
// The stream's default format: "%g", six significant digits.
constexpr int kNumberPrecision = 6;
constexpr std::size_t kMaxNumberText = 32;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The columns read from a row; the others are only counted.
constexpr uint64_t kColumnsRead = (1ull << kColumnTime) | (1ull << kColumnAvgSpeed) |
                                  (1ull << kColumnAvgClickRate) | (1ull << kColumnAvgHeartRate) |
                                  (1ull << kColumnApplication) | (1ull << kColumnMice);
static_assert(kColumnMice < 32, "the columns read fit the mask");

// Fields of one line, split at every ",", as views into the line. A final
// empty field after a trailing "," is not counted. Only the columns up to
// the mice are kept, and of them only those read: the others hold views of
// an earlier line.
struct Row {
    std::array<std::string_view, kFieldsWithMice> fields;
    std::size_t size = 0;

    // Eight bytes at a time: a search call per field costs more than the
    // short fields themselves.
    void split(std::string_view line) {
        size = 0;
        std::size_t begin = 0;
        auto endField = [&](std::size_t end) {
            if (size < fields.size())
                fields[size] = line.substr(begin, end - begin);
            ++size;
            begin = end + 1;
        };
        std::size_t i = 0;
        if constexpr (std::endian::native == std::endian::little) {
            constexpr uint64_t kCommas = 0x2C2C2C2C2C2C2C2Cull;
            constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
            for (; i + sizeof(uint64_t) <= line.size(); i += sizeof(uint64_t)) {
                uint64_t word = 0;
                std::memcpy(&word, line.data() + i, sizeof word);
                // The top bit of every byte that is a comma, and of no other.
                const uint64_t x = word ^ kCommas;
                uint64_t found = ~(((x & kLow7) + kLow7) | x | kLow7);
                if (found == 0)
                    continue;
                // Commas that end no field read are counted at once.
                const unsigned commas = static_cast<unsigned>(std::popcount(found));
                if (size + commas < 64 && (kColumnsRead & (((1ull << commas) - 1) << size)) == 0) {
                    size += commas;
                    begin = i + static_cast<std::size_t>(63 - std::countl_zero(found)) / 8 + 1;
                    continue;
                }
                for (; found != 0; found &= found - 1)
                    endField(i + static_cast<std::size_t>(std::countr_zero(found)) / 8);
            }
        }
        for (; i < line.size(); ++i)
            if (line[i] == ',')
                endField(i);
        if (begin < line.size())
            endField(line.size());
    }
};

// What from_chars reads differently from strtof (leading blanks, a plus
// sign, hexadecimal, values out of range) goes the slow way, so a field
// reads as it always did.
float strtofField(std::string_view field) {
    const std::string copy(field);
    return std::strtof(copy.c_str(), nullptr);
}

// "nan" and "inf" parse as floats but have no JSON form: like any other text
// that is not a number they read as 0.
float fieldAsFloat(std::string_view field) {
    if (field.empty())
        return 0.0f;
    const std::string_view digits = field.substr(field[0] == '-' ? 1 : 0);
    const bool plain = !digits.empty() && (digits[0] == '.' || (digits[0] >= '0' && digits[0] <= '9')) &&
                       digits.substr(0, 2) != "0x" && digits.substr(0, 2) != "0X";
    float value = 0.0f;
    if (!plain || std::from_chars(field.data(), field.data() + field.size(), value).ec != std::errc())
        value = strtofField(field);
    return std::isfinite(value) ? value : 0.0f;
}

template <typename T> std::string_view numberText(char (&buffer)[kMaxNumberText], T value) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, kNumberPrecision);
    return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the stream would write the number this text reads as back as the
// same text: at most six significant digits in fixed form (exponent -4 to 5)
// with no leading or trailing zeros, as the session writer leaves nearly
// every value. A float is close enough to such a decimal that rounding it
// to six digits gives that decimal again, so the text can be copied.
bool isStreamForm(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t integerStart = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    const std::size_t integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == '0'))
        return false;
    if (i == text.size())
        return integerDigits <= 6;
    if (text[i] != '.')
        return false;
    const std::size_t fractionStart = ++i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i != text.size() || i == fractionStart || text.back() == '0')
        return false;
    const std::size_t fractionDigits = i - fractionStart;
    if (integerDigits == 1 && text[integerStart] == '0') {
        std::size_t zeros = 0;
        while (text[fractionStart + zeros] == '0')
            ++zeros;
        return zeros <= 3 && fractionDigits - zeros <= 6;
    }
    return integerDigits + fractionDigits <= 6;
}

// One list of numbers, filled row by row straight into its text: the
// lists are most of a reply, and a writer object per number costs more
// than copying the field.
class NumberList {
public:
    // The lists have always followed their names after a blank.
    explicit NumberList(std::size_t expectedBytes) {
        m_text.reserve(expectedBytes);
        m_text = " [";
    }

    void append(std::string_view field) {
        if (m_count++ > 0)
            m_text += ',';
        if (isStreamForm(field)) {
            m_text.append(field);
            return;
        }
        char text[kMaxNumberText];
        m_text.append(numberText(text, fieldAsFloat(field)));
    }

    const std::string& text() {
        if (!m_closed)
            m_text += ']';
        m_closed = true;
        return m_text;
    }

private:
    std::string m_text;
    std::size_t m_count = 0;
    bool m_closed = false;
};

struct Application {
    std::string_view name;
    double seconds = 0;
};

// At most `budget` bytes of entries: the ones with the most time first.
std::string applicationsText(const std::vector<Application>& applications, std::size_t budget) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartArray();
    char number[kMaxNumberText];
    for (const Application& application : applications) {
        // Clients have always seen these entries spaced so.
        std::string entry = "{ \"name\": \"" + JsonText::asciiName(application.name) + "\", \"time\":";
        entry += numberText(number, std::floor(application.seconds + 0.5));
        entry += '}';
        if (buffer.GetSize() + entry.size() + 1 > budget)
            break;
        writer.RawValue(entry.data(), entry.size(), rapidjson::kObjectType);
    }
    writer.EndArray();
    return std::string(" ") + buffer.GetString();
}

// Gives each mouse named in a row's mice field the row's seconds.
void addMiceTime(std::vector<Application>& mice, std::string_view field, double seconds) {
    std::size_t begin = 0;
    while (begin < field.size() && mice.size() < ZelvarSession::kMaxMice) {
        const std::size_t space = std::min(field.find(' ', begin), field.size());
        const std::string_view name = field.substr(begin, space - begin);
        begin = space + 1;
        if (!ZelvarSession::isMouseName(name))
            continue;
        auto found =
            std::find_if(mice.begin(), mice.end(), [name](const Application& m) { return m.name == name; });
        if (found == mice.end())
            mice.push_back({name, seconds});
        else
            found->seconds += seconds;
    }
}

// The largest reply: a client's queue must still hold it beside what waits there.
constexpr std::size_t kMaxReplyBytes = WebSocketManager::kMaxQueuedBytes / 2;

// Opens path below its first directory without following a symbolic link, so
// nothing placed in the sessions directory leads out of it. The first
// directory is the user's and may be a link.
int openBeneath(const std::string& path) {
    std::size_t begin = 0;
    std::size_t slash = path.find('/');
    int directory = AT_FDCWD;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    while (slash != std::string::npos) {
        // An absolute path starts at the root.
        const std::string name = slash == 0 ? "/" : path.substr(begin, slash - begin);
        const int next = ::openat(directory, name.c_str(), flags);
        if (directory != AT_FDCWD)
            ::close(directory);
        if (next < 0)
            return -1;
        directory = next;
        flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        begin = slash + 1;
        slash = path.find('/', begin);
    }
    // Non-blocking: a FIFO must not hold the loop; it is refused below.
    const int fd =
        ::openat(directory, path.c_str() + begin, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (directory != AT_FDCWD)
        ::close(directory);
    return fd;
}

} // namespace

bool SessionMessages::readSessionFile(const std::string& path, std::string& contents) {
    contents.clear();
    if (path.empty())
        return false;
    const int fd = openBeneath(path);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    // The current session's file may grow while it is read: what is there
    // at the start is read, and never more than the bound.
    const std::size_t size =
        std::min(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)), kMaxFileBytes);
    contents.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, contents.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    contents.resize(done);
    return true;
}

std::string SessionMessages::sessionText(std::string_view csv, long timestamp) {
    double recordedSeconds = 0;
    // A row of ours is about 130 bytes, each of its three numbers at most 8.
    constexpr std::size_t kRowBytesPerNumberByte = 16;
    const std::size_t expected = csv.size() / kRowBytesPerNumberByte + kMaxNumberText;
    NumberList speeds(expected);
    NumberList clicks(expected);
    NumberList heartRates(expected);
    std::vector<Application> applications;
    std::unordered_map<std::string_view, std::size_t> applicationIndex;
    std::string_view application;
    bool haveCurrent = false; // the last row's entry, once a row was read
    std::string_view currentName;
    std::size_t currentIndex = 0;
    // Files written before the mice column was added have none; a comma
    // in an application's name must not be read as the start of one. Only
    // a recording that names mice lists them.
    bool hasMice = false;
    std::vector<Application> mice;
    Row row;
    std::size_t lines = 0;
    std::size_t begin = 0;
    while (begin < csv.size() && lines <= ZelvarSession::kMaxRows) {
        const std::size_t newline = csv.find('\n', begin);
        const std::size_t end = newline == std::string_view::npos ? csv.size() : newline;
        const std::string_view line = csv.substr(begin, end - begin);
        begin = end + 1;
        if (lines++ == 0) {
            constexpr std::string_view kMiceHeader = ",Mice";
            hasMice = line.size() >= kMiceHeader.size() &&
                      line.substr(line.size() - kMiceHeader.size()) == kMiceHeader;
            continue;
        }
        row.split(line);
        if (row.size < kMinSessionFields)
            continue;
        speeds.append(row.fields[kColumnAvgSpeed]);
        clicks.append(row.fields[kColumnAvgClickRate]);
        heartRates.append(row.fields[kColumnAvgHeartRate]);
        // A row names the application only when it changed; in the older
        // rows an empty name was no field at all.
        if (row.size == kFieldsWithApplication || (hasMice && row.size == kFieldsWithMice)) {
            if (!hasMice || !row.fields[kColumnApplication].empty())
                application = row.fields[kColumnApplication];
        }
        const double rowSeconds = fieldAsFloat(row.fields[kColumnTime]);
        if (hasMice && row.size == kFieldsWithMice)
            addMiceTime(mice, row.fields[kColumnMice], rowSeconds);
        // The application changes seldom: the last row's entry is looked up
        // again only when it does.
        if (!haveCurrent || currentName != application) {
            auto [entry, added] = applicationIndex.try_emplace(application, applications.size());
            if (added)
                applications.push_back({application, 0.0});
            currentIndex = entry->second;
            currentName = application;
            haveCurrent = true;
        }
        applications[currentIndex].seconds += rowSeconds;
        recordedSeconds += rowSeconds;
    }
    // The seconds the rows cover, rounded as each application's are: no
    // application then has more time than the session. A damaged file's
    // sum is held to what a count of seconds can carry.
    constexpr double kMostSeconds = 1e15;
    const auto duration =
        static_cast<uint64_t>(std::clamp(std::floor(recordedSeconds + 0.5), 0.0, kMostSeconds));
    std::stable_sort(applications.begin(), applications.end(),
                     [](const Application& a, const Application& b) { return a.seconds > b.seconds; });
    std::stable_sort(mice.begin(), mice.end(),
                     [](const Application& a, const Application& b) { return a.seconds > b.seconds; });
    const std::string miceList = applicationsText(mice, kMaxReplyBytes);

    const std::string& speedsText = speeds.text();
    const std::string& clicksText = clicks.text();
    const std::string& heartRatesText = heartRates.text();
    // The lists are bounded by the rows; only the names could outgrow a reply.
    constexpr std::size_t kFixedBytes = 256;
    const std::size_t listBytes =
        speedsText.size() + clicksText.size() + heartRatesText.size() + miceList.size() + kFixedBytes;
    const std::string applicationsList =
        applicationsText(applications, kMaxReplyBytes > listBytes ? kMaxReplyBytes - listBytes : 0);

    // Written into one buffer of the reply's size, as the writer spaced it:
    // each list and the session object after a blank.
    std::string message;
    message.reserve(listBytes + applicationsList.size());
    message += "{\"type\":\"session\",\"session\": {\"timestamp\":";
    message += std::to_string(timestamp);
    message += ",\"duration\":";
    message += std::to_string(duration);
    message += ",\"applications\":";
    message += applicationsList;
    if (!mice.empty()) {
        message += ",\"mice\":";
        message += miceList;
    }
    message += ",\"speeds\":";
    message += speedsText;
    message += ",\"clicks\":";
    message += clicksText;
    message += ",\"heartrates\":";
    message += heartRatesText;
    message += "}}";
    return message;
}

void SessionMessages::sendSessionMessage(ZelvarServer& server, long timestamp) {
    // Kept between requests (only the loop thread asks): a fresh megabyte
    // each time costs more in page faults than the reading itself.
    static std::string contents;
    if (!readSessionFile(ZelvarSessionManager::getCSVFilename(timestamp / 1000), contents)) {
        sendSessionsMessage(server);
        return;
    }
    ServerMessages::postMessageText(server, sessionText(contents, timestamp));
    if (contents.capacity() > kMaxFileBytes / 4)
        std::string().swap(contents); // an outsize file's memory goes back
}

ZelvarSessionManager::Removal SessionMessages::removeSession(ZelvarServer& server, long timestamp) {
    const ZelvarSessionManager::Removal removal = ZelvarSessionManager::removeSession(timestamp / 1000);
    if (removal == ZelvarSessionManager::Removal::NotDeleted)
        onSessionNotRemoved(server, timestamp);
    if (removal == ZelvarSessionManager::Removal::Recording)
        ServerMessages::sendErrorMessage(server, ErrorCode::Busy,
                                         "session " + std::to_string(timestamp) +
                                             " is being recorded: it can be removed "
                                             "once it has ended");
    return removal;
}

void SessionMessages::onSessionNotRemoved(ZelvarServer& server, long timestamp) {
    // The session list that follows still holds the session.
    ServerMessages::sendErrorMessage(server, ErrorCode::StorageFailed,
                                     "session " + std::to_string(timestamp) +
                                         " could not be deleted: its files stay");
}
