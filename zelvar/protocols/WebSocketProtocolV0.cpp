#include "protocols/WebSocketProtocolV0.h"

#include "BuildInfo.h"
#include "ZelvarServer.h"
#include "ZelvarSessionManager.h"
#include "common/JsonParse.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "protocols/DomPool.h"
#include "protocols/KeyboardHelper.h"
#include "protocols/MouseHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

WebSocketManager WebSocketProtocolV0::m_manager;
HeartRateStateMachine WebSocketProtocolV0::m_heartRateStateMachine;
int WebSocketProtocolV0::previousProgressPercent = 0;

namespace {

constexpr uint8_t kNoProfileIndex = 255;
constexpr int kSwitchAttempts = 10;
constexpr uint8_t kDpiIndexMask = 0x7F;
constexpr float kMillisPerSecond = 1000.0f;
constexpr float kSpeedMaxSpanMillis = 1000.0f;
constexpr float kRateMaxSpanMillis = 2000.0f;

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text != nullptr && *text != L'\0'; ++text)
        result += static_cast<char>(*text & 0xFF);
    return result;
}

const char* productColorText(unsigned char colour) {
    switch (colour) {
    case 2:
        return "blue";
    case 3:
        return "red";
    case 4:
        return "yellow";
    case 5:
        return "grey";
    default:
        return "black";
    }
}

const char* modeText(int currentApp) {
    switch (currentApp) {
    case 0:
        return "";
    case Application_Boot:
        return "boot";
    case Application_Normal:
        return "normal";
    case Application_Test:
        return "test";
    default:
        return "unknown";
    }
}

void setDouble(rapidjson::Document& document, std::string_view path, double value) {
    rapidjson::Value v(value);
    DomPool::set(document, path, v);
}

// What a request's row did: answered it, did not apply (the request then gets
// the device list), or lacked a member its action reads (no reply at all).
enum class Outcome { Done, NotMatched, Ignored };

struct Request {
    const rapidjson::Value& json;
    std::string deviceName;
    DeviceBase* device; // null when absent or unknown
    uint8_t profileIndex;
};

const char* stringMember(const rapidjson::Value& json, const char* name) {
    auto member = json.FindMember(name);
    if (member == json.MemberEnd() || !member->value.IsString())
        return nullptr;
    return member->value.GetString();
}

bool uint64Member(const rapidjson::Value& json, const char* name, uint64_t& value) {
    auto member = json.FindMember(name);
    if (member == json.MemberEnd() || !member->value.IsUint64())
        return false;
    value = member->value.GetUint64();
    return true;
}

Outcome onGetServerInfo(const Request&) {
    WebSocketProtocolV0::sendServerInfoMessage();
    return Outcome::Done;
}

Outcome onSetMode(const Request& request) {
    if (request.device == nullptr)
        return Outcome::NotMatched;
    const char* mode = stringMember(request.json, "mode");
    if (mode == nullptr)
        return Outcome::Ignored;
    const std::string_view text = mode;
    int app = Application_Normal;
    if (text == "test")
        app = Application_Test;
    else if (text == "boot")
        app = Application_Boot;
    request.device->switchCurrentApp(app, kSwitchAttempts);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onGetDevices(const Request&) {
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onAddProfile(const Request& request) {
    if (request.device == nullptr)
        return Outcome::NotMatched;
    request.device->addProfile(kNoProfileIndex);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onRemoveProfile(const Request& request) {
    if (request.device == nullptr)
        return Outcome::NotMatched;
    request.device->deleteProfile(request.profileIndex);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onSetProfile(const Request& request) {
    auto profile = request.json.FindMember("profile");
    if (request.device == nullptr || profile == request.json.MemberEnd() || !profile->value.IsObject())
        return Outcome::NotMatched;
    DomPool::Sweep sweep;
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        const MouseDeviceCapabilities capabilities = mouse->getCapabilities();
        MouseDeviceProfile current(capabilities);
        MouseDeviceProfile edited(capabilities);
        mouse->getProfile(request.profileIndex, current);
        MouseHelper::applyProfileDom(current, edited, profile->value, mouse);
        if (edited.verify()) {
            mouse->setSelectedProfile(request.profileIndex, edited.selectedDpi);
            unsigned char selectedProfile = 0;
            unsigned char selectedDpi = 0;
            mouse->getSelectedProfile(selectedProfile, selectedDpi);
            mouse->setProfile(request.profileIndex, edited);
            mouse->getProfile(request.profileIndex, current);
            current.selectedDpi = selectedDpi & kDpiIndexMask;
        }
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                MouseHelper::generateProfile(current));
    } else if (auto* keyboard = dynamic_cast<KeyboardDevice*>(request.device)) {
        KeyboardDeviceProfile edited;
        keyboard->getProfile(request.profileIndex, edited);
        KeyboardHelper::applyProfileDom(edited, profile->value);
        keyboard->setProfile(request.profileIndex, edited);
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                KeyboardHelper::generateProfile(edited));
    }
    return Outcome::Done;
}

Outcome onSelectProfile(const Request& request) {
    auto dpiIndex = request.json.FindMember("dpiIndex");
    if (request.device == nullptr || dpiIndex == request.json.MemberEnd() || !dpiIndex->value.IsUint())
        return Outcome::NotMatched;
    request.device->setSelectedProfile(request.profileIndex, kNoProfileIndex);
    DomPool::Sweep sweep;
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        MouseDeviceProfile profile(mouse->getCapabilities());
        mouse->getProfile(request.profileIndex, profile);
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                MouseHelper::generateProfile(profile));
    } else if (auto* keyboard = dynamic_cast<KeyboardDevice*>(request.device)) {
        KeyboardDeviceProfile profile;
        if (keyboard->getProfile(request.profileIndex, profile))
            WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                    KeyboardHelper::generateProfile(profile));
    }
    return Outcome::Done;
}

Outcome onReset(const Request& request) {
    if (request.device == nullptr)
        return Outcome::NotMatched;
    request.device->reset();
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onFirmwareUpload(const Request& request) {
    if (request.deviceName.empty())
        return Outcome::NotMatched;
    const char* path = stringMember(request.json, "firmware");
    if (path == nullptr)
        return Outcome::Ignored;
    WebSocketProtocolV0::flashDevice(request.deviceName, path);
    return Outcome::Done;
}

Outcome onGetSessions(const Request&) {
    WebSocketProtocolV0::sendSessionsMessage();
    return Outcome::Done;
}

Outcome onGetSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return Outcome::NotMatched;
    WebSocketProtocolV0::sendSessionMessage(static_cast<long>(timestamp));
    return Outcome::Done;
}

Outcome onRemoveSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return Outcome::NotMatched;
    WebSocketProtocolV0::removeSession(static_cast<long>(timestamp));
    WebSocketProtocolV0::sendSessionsMessage();
    return Outcome::Done;
}

Outcome onStartMetrics(const Request&) {
    ZelvarServer::startMetrics();
    return Outcome::Done;
}

Outcome onStopMetrics(const Request&) {
    ZelvarServer::stopMetrics();
    return Outcome::Done;
}

Outcome onShutdown(const Request&) {
    ZelvarServer::shutdown();
    return Outcome::Done;
}

struct Route {
    const char* type;
    Outcome (*handler)(const Request&);
};

constexpr Route kRoutes[] = {
    {"getServerInfo", onGetServerInfo},
    {"setMode", onSetMode},
    {"getDevices", onGetDevices},
    {"addProfile", onAddProfile},
    {"removeProfile", onRemoveProfile},
    {"setProfile", onSetProfile},
    {"selectProfile", onSelectProfile},
    {"reset", onReset},
    {"firmwareUpload", onFirmwareUpload},
    {"getSessions", onGetSessions},
    {"getSession", onGetSession},
    {"removeSession", onRemoveSession},
    {"startMetrics", onStartMetrics},
    {"stopMetrics", onStopMetrics},
    {"shutdown", onShutdown},
};

} // namespace

int WebSocketProtocolV0::callback(lws* wsi, lws_callback_reasons reason, void*, void* in,
                                  std::size_t length) {
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        // Non-zero refuses the handshake. A page from another site must not
        // drive the devices through a browser on this machine.
        return ZelvarServer::isAllowedPeer(wsi) ? 0 : 1;
    }
    case LWS_CALLBACK_ESTABLISHED:
    case LWS_CALLBACK_CLOSED:
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return m_manager.defaultCallback(wsi, reason);
    case LWS_CALLBACK_RECEIVE: {
        const bool isFinal = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
        std::string message;
        switch (m_manager.receive(wsi, static_cast<const char*>(in), length, isFinal, message)) {
        case WebSocketManager::Received::Complete:
            parseMessage(wsi, message.data(), message.size());
            m_manager.throttle(wsi);
            break;
        case WebSocketManager::Received::TooBig:
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
            return -1;
        case WebSocketManager::Received::Incomplete:
        case WebSocketManager::Received::NoClient:
            break;
        }
        return 0;
    }
    default:
        return 0;
    }
}

void WebSocketProtocolV0::parseMessage(lws*, const char* text, std::size_t length) {
    if (ZelvarServer::isFlashing())
        return;
    rapidjson::Document json;
    if (!parseJsonText(json, text, length) || !json.IsObject())
        return;
    const char* type = stringMember(json, "type");
    if (type == nullptr)
        return;

    const char* deviceName = stringMember(json, "deviceName");
    Request request{json, deviceName != nullptr ? deviceName : "", nullptr, kNoProfileIndex};
    if (deviceName != nullptr)
        request.device = DeviceList::findByNameEx(deviceName);
    auto profileIndex = json.FindMember("profileIndex");
    if (profileIndex != json.MemberEnd() && profileIndex->value.IsUint())
        request.profileIndex = static_cast<uint8_t>(profileIndex->value.GetUint() & 0xFF);

    Outcome outcome = Outcome::NotMatched;
    for (const Route& route : kRoutes) {
        if (std::string_view(type) == route.type) {
            outcome = route.handler(request);
            break;
        }
    }
    if (outcome == Outcome::NotMatched)
        sendDevicesMessage();
}

void WebSocketProtocolV0::postMessageDom(const rapidjson::Value& document) {
    m_manager.postMessage(DomPool::serialize(document));
}

void WebSocketProtocolV0::sendServerInfoMessage() {
    rapidjson::Document document;
    DomPool::setString(document, "/type", "serverInfo");
    DomPool::setString(document, "/version", WebSocketProtocol::kServerVersion);
    DomPool::setString(document, "/revision", ZVR_REVISION_TEXT);
    DomPool::setBool(document, "/statisticsSupported", false);
    postMessageDom(document);
}

bool WebSocketProtocolV0::generateDeviceInfo(DeviceBase* device, rapidjson::Document* document,
                                             int& currentApp) {
    if (!device->readCurrentApp(currentApp))
        return false;
    DeviceBase::FirmwareVersion version;
    if (!device->getFirmwareVersion(version))
        return false;
    DomPool::setString(*document, "/deviceInfo/productType", narrow(device->productType()));
    DomPool::setString(*document, "/deviceInfo/model", device->modelName());
    DomPool::setString(*document, "/deviceInfo/productName", narrow(device->commandName()));
    if (auto* mouse = dynamic_cast<MouseDevice*>(device)) {
        unsigned char colour = 255;
        mouse->getProductColor(colour);
        DomPool::setString(*document, "/deviceInfo/productColor", productColorText(colour));
    }
    DomPool::setString(*document, "/deviceInfo/firmware",
                       std::to_string(version.major) + "." + std::to_string(version.minor));
    const char* mode = modeText(currentApp);
    if (auto* legacy = dynamic_cast<LegacyDevice*>(device);
        legacy != nullptr && !legacy->isWinUsbConnection())
        mode = legacy->supported() ? "compatible" : "incompatible";
    DomPool::setString(*document, "/deviceInfo/mode", mode);
    return true;
}

void WebSocketProtocolV0::sendDevicesMessage() {
    DomPool::Sweep sweep;
    rapidjson::Document message;
    DomPool::setString(message, "/type", "devices");
    DeviceList::forEach<DeviceBase*>([&message](DeviceBase* device) {
        ZelvarDeviceConnection* connection = device->connection();
        if (connection == nullptr || !connection->isOpen())
            return;
        rapidjson::Document* document = DomPool::allocDom();
        int currentApp = 0;
        if (!generateDeviceInfo(device, document, currentApp)) {
            // The connection task opens it again once the device answers.
            connection->close();
            return;
        }
        if (currentApp == Application_Normal) {
            if (auto* mouse = dynamic_cast<MouseDevice*>(device))
                MouseHelper::generateMouseInfo(mouse, document);
            else if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device))
                KeyboardHelper::generateKeyboardInfo(keyboard, document);
        }
        std::string path = "/devices";
        DomPool::appendToken(path, narrow(device->commandName()));
        DomPool::setRoot(message, path, document);
    });
    postMessageDom(message);
}

void WebSocketProtocolV0::sendProfileMessage(const std::string& deviceName, uint8_t profileIndex,
                                             rapidjson::Document* profile) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "profile");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/profileIndex", profileIndex);
    DomPool::setRoot(message, "/profile", profile);
    postMessageDom(message);
}

void WebSocketProtocolV0::onMouseChanged(const std::string& deviceName, uint8_t profileIndex,
                                         uint8_t dpiIndex) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "deviceChanged");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/selectedProfileIndex", profileIndex);
    DomPool::setInt(message, "/selectedDpiIndex", dpiIndex);
    postMessageDom(message);
}

void WebSocketProtocolV0::onKeyboardChanged(const std::string& deviceName, uint8_t profileIndex,
                                            uint8_t effectIndex, uint8_t intensityIndex) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "deviceChanged");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/selectedProfileIndex", profileIndex);
    DomPool::setInt(message, "/selectedEffectIndex", effectIndex);
    DomPool::setInt(message, "/selectedIntensityIndex", intensityIndex);
    postMessageDom(message);
}

void WebSocketProtocolV0::onMouseMetrics(const DeviceMetricsTask::Data& data) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "mouseMetrics");
    setDouble(message, "/totalTime", data.totalTime());
    setDouble(message, "/totalDistance", data.totalDistance());
    DomPool::setInt(message, "/totalScrolls", data.totalScrolls());
    DomPool::setInt(message, "/totalClicks", data.totalClicks());
    setDouble(message, "/streakTime", data.streakTime());
    setDouble(message, "/streakDistance", data.streakDistance());
    DomPool::setInt(message, "/streakScrolls", data.streakScrolls());
    DomPool::setInt(message, "/streakClicks", data.streakClicks());
    setDouble(message, "/speed", data.currentSpeed());
    setDouble(message, "/speedAvg", data.averageSpeed());
    setDouble(message, "/speedMax", data.speed.maxRate(kSpeedMaxSpanMillis));
    setDouble(message, "/clickRate", data.clickRate() * kMillisPerSecond);
    setDouble(message, "/clickRateAvg", data.averageClickRate() * kMillisPerSecond);
    setDouble(message, "/clickRateMax", data.clicks.maxRate(kRateMaxSpanMillis) * kMillisPerSecond);
    setDouble(message, "/scrollRate", data.scrollRate() * kMillisPerSecond);
    setDouble(message, "/scrollRateAvg", data.averageScrollRate() * kMillisPerSecond);
    setDouble(message, "/scrollRateMax", data.scrolls.maxRate(kRateMaxSpanMillis) * kMillisPerSecond);
    postMessageDom(message);
}

namespace {

double toTwoDecimals(float value) {
    return std::floor(static_cast<double>(value * 100.0f) + 0.5) / 100.0;
}

} // namespace

void WebSocketProtocolV0::onBioMetrics(const DeviceBioDataTask::Data& data) {
    const auto [state, heartRate] = m_heartRateStateMachine.run(data);
    rapidjson::Document message;
    DomPool::setString(message, "/type", "bioMetrics");
    DomPool::setString(message, "/heartRateState", state);
    setDouble(message, "/heartRate", toTwoDecimals(heartRate));
    setDouble(message, "/heartRateAvg", toTwoDecimals(data.heartRateAvg));
    setDouble(message, "/heartRateMax", toTwoDecimals(data.heartRateMax));
    if (data.hasGsr)
        setDouble(message, "/gsr", data.gsr);
    postMessageDom(message);
}

void WebSocketProtocolV0::onRawBioData(const DeviceBioDataTask::RawData& data) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "bioRaw");
    DomPool::setInt(message, "/hr", data.hr);
    DomPool::setInt(message, "/dt", data.dt);
    DomPool::setBool(message, "/touch", data.touch);
    postMessageDom(message);
}

void WebSocketProtocolV0::sendSessionsMessage() {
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
    postMessageDom(message);
}

namespace {

constexpr std::size_t kMinSessionFields = 20;
constexpr std::size_t kFieldsWithApplication = 22;
constexpr std::size_t kColumnTime = 0;
constexpr std::size_t kColumnTotalTime = 1;
constexpr std::size_t kColumnAvgSpeed = 5;
constexpr std::size_t kColumnAvgClickRate = 10;
constexpr std::size_t kColumnAvgHeartRate = 19;
constexpr std::size_t kColumnApplication = 21;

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

void WebSocketProtocolV0::sendSessionMessage(long timestamp) {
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
    m_manager.postMessage(text.str());
}

bool WebSocketProtocolV0::removeSession(long timestamp) {
    return ZelvarSessionManager::removeSession(timestamp / 1000);
}

namespace {

constexpr const char* kFlashResultTexts[] = {
    "FlashResult_Succeeded",
    "FlashResult_NotReady",
    "FlashResult_AlreadyStarted",
    "FlashResult_TransferFailed",
    "FlashResult_UnexpectedlyStopped",
    "FlashResult_FileFailed",
    "FlashResult_Failed",
};
static_assert(std::size(kFlashResultTexts) == DeviceBase::FlashResult_Failed + 1);

const char* flashResultText(DeviceBase::FlashResult result) {
    const auto index = static_cast<std::size_t>(result);
    return index < std::size(kFlashResultTexts) ? kFlashResultTexts[index] : "FlashResult_Failed";
}

// Length of the UTF-8 sequence that starts at text[i], or 0 when none does.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

// The body of a JSON string. The request's parser does not check UTF-8, and
// one bad byte in a text frame makes a client drop the connection, so such
// bytes become U+FFFD.
std::string jsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            escaped += '\\';
            escaped += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20) {
            escaped += "\\u00";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
            ++i;
        } else if (byte < 0x80) {
            escaped += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(text, i); length > 0) {
            escaped.append(text.substr(i, length));
            i += length;
        } else {
            escaped += "\\ufffd";
            ++i;
        }
    }
    return escaped;
}

void onFlashProgress(const std::string& deviceName, int done, int total) {
    if (total <= 0)
        return;
    const int percent = static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
    if (percent <= WebSocketProtocolV0::previousProgressPercent)
        return;
    WebSocketProtocolV0::previousProgressPercent = percent;
    std::ostringstream text;
    text << "{"
         << "\"type\":\"flashProgress\","
         << "\"deviceName\":\"" << jsonEscape(deviceName) << "\","
         << "\"percent\":" << percent << "}";
    WebSocketProtocolV0::m_manager.postMessage(text.str());
}

void onFlashResult(const std::string& deviceName, DeviceBase::FlashResult result) {
    std::ostringstream text;
    text << "{"
         << "\"type\":\"flashProgress\","
         << "\"deviceName\":\"" << jsonEscape(deviceName) << "\","
         << "\"percent\":" << WebSocketProtocolV0::previousProgressPercent << ","
         << "\"result\":"
         << "\"" << flashResultText(result) << "\""
         << "}";
    WebSocketProtocolV0::m_manager.postMessage(text.str());
    // The "devices" message that follows comes from the loop once the update
    // is over (ZelvarServer::runLoop), so a client that answers it at once
    // is no longer ignored as if the update still ran.
}

} // namespace

void WebSocketProtocolV0::flashDevice(const std::string& deviceName, const std::string& path) {
    // The percentage belongs to the update in progress; a request during one
    // must leave it alone. Only the loop thread starts updates, so the flag
    // cannot be set between this test and the start.
    if (ZelvarServer::isFlashing())
        return;
    previousProgressPercent = 0;
    ZelvarServer::flashDevice(deviceName, path, onFlashProgress, onFlashResult);
}
