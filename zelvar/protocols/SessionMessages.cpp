#include "protocols/SessionMessages.h"

#include "ZelvarSession.h"
#include "ZelvarSessionManager.h"
#include "protocols/DomPool.h"
#include "protocols/WebSocketProtocolV0.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

void SessionMessages::sendSessionsMessage() {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "sessions");
    std::size_t index = 0;
    auto append = [&message, &index](int64_t startSeconds) {
        std::string path = "/sessions";
        DomPool::appendIndex(path, index++);
        DomPool::setInt(message, path, startSeconds * 1000);
    };
    ZelvarSessionManager::forEachSession(
        [&append](const ZelvarSessionData& session) { append(session.start); });
    if (ZelvarSessionManager::hasCurrentSession())
        append(ZelvarSessionManager::getCurrentSession().start);
    WebSocketProtocolV0::postMessageDom(message);
}

namespace {

// A row is read once it reaches the average heart rate, the last column used.
constexpr std::size_t kMinSessionFields = columnIndex(SessionColumn::AvgHeartRate) + 1;
constexpr std::size_t kFieldsWithApplication = columnIndex(SessionColumn::Count);
constexpr std::size_t kColumnTime = columnIndex(SessionColumn::Time);
constexpr std::size_t kColumnTotalTime = columnIndex(SessionColumn::TotalTime);
constexpr std::size_t kColumnAvgSpeed = columnIndex(SessionColumn::AvgSpeed);
constexpr std::size_t kColumnAvgClickRate = columnIndex(SessionColumn::AvgClickRate);
constexpr std::size_t kColumnAvgHeartRate = columnIndex(SessionColumn::AvgHeartRate);
constexpr std::size_t kColumnApplication = columnIndex(SessionColumn::Application);

// One line of a session CSV file split at every ",". A final empty field
// after a trailing "," is not counted.
class CSVRow {
public:
    std::istream& readNextRow(std::istream& stream) {
        std::string line;
        std::getline(stream, line);
        m_fields.clear();
        std::size_t begin = 0;
        while (begin < line.size()) {
            const std::size_t comma = line.find(',', begin);
            if (comma == std::string::npos) {
                m_fields.push_back(line.substr(begin));
                break;
            }
            m_fields.push_back(line.substr(begin, comma - begin));
            begin = comma + 1;
        }
        return stream;
    }

    std::size_t size() const { return m_fields.size(); }
    const std::string& operator[](std::size_t index) const { return m_fields[index]; }

private:
    std::vector<std::string> m_fields;
};

// "nan" and "inf" parse as floats but have no JSON form: like any other text
// that is not a number they read as 0.
float fieldAsFloat(const std::string& field) {
    const float value = std::strtof(field.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0f;
}

unsigned long fieldAsUnsigned(const std::string& field) {
    unsigned long value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

// The name is the focused application's, from outside: anything that could
// end or break the JSON string goes.
std::string sanitizedName(const std::string& name) {
    std::string result = name;
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"' || byte < 0x20 || byte >= 0x80)
            c = '?';
    }
    return result;
}

void writeList(std::ostringstream& text, const std::vector<float>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text << ",";
        text << values[i];
    }
}

} // namespace

void SessionMessages::sendSessionMessage(long timestamp) {
    const std::string path = ZelvarSessionManager::getCSVFilename(timestamp / 1000);
    std::ifstream file;
    if (!path.empty())
        file.open(path);
    if (!file.is_open()) {
        sendSessionsMessage();
        return;
    }

    unsigned long duration = 0;
    std::vector<float> speeds;
    std::vector<float> clicks;
    std::vector<float> heartRates;
    std::vector<std::pair<std::string, double>> applications;
    std::string application;
    CSVRow row;
    bool header = true;
    while (row.readNextRow(file)) {
        if (header) {
            header = false;
            continue;
        }
        if (row.size() < kMinSessionFields)
            continue;
        duration = fieldAsUnsigned(row[kColumnTotalTime]);
        speeds.push_back(fieldAsFloat(row[kColumnAvgSpeed]));
        clicks.push_back(fieldAsFloat(row[kColumnAvgClickRate]));
        heartRates.push_back(fieldAsFloat(row[kColumnAvgHeartRate]));
        if (row.size() == kFieldsWithApplication)
            application = row[kColumnApplication];
        auto entry = std::find_if(applications.begin(), applications.end(),
                                  [&application](const auto& known) { return known.first == application; });
        if (entry == applications.end())
            entry = applications.insert(applications.end(), {application, 0.0});
        entry->second += fieldAsFloat(row[kColumnTime]);
    }
    std::stable_sort(applications.begin(), applications.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    std::ostringstream text;
    text << "{"
         << "\"type\":\"session\","
         << "\"session\": {"
         << "\"timestamp\":" << timestamp << ",";
    text << "\"duration\":" << duration << ",";
    text << "\"applications\": [";
    for (std::size_t i = 0; i < applications.size(); ++i) {
        if (i > 0)
            text << ",";
        text << "{ \"name\": \"" << sanitizedName(applications[i].first)
             << "\", \"time\":" << std::floor(applications[i].second + 0.5) << "}";
    }
    text << "],"
         << "\"speeds\": [";
    writeList(text, speeds);
    text << "],"
         << "\"clicks\": [";
    writeList(text, clicks);
    text << "],"
         << "\"heartrates\": [";
    writeList(text, heartRates);
    text << "]"
         << "}"
         << "}";
    WebSocketProtocolV0::m_manager.postMessage(text.str());
}

bool SessionMessages::removeSession(long timestamp) {
    return ZelvarSessionManager::removeSession(timestamp / 1000);
}
