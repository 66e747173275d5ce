#include "protocols/WebSocketProtocolV0.h"

#include "BuildInfo.h"
#include "ZelvarServer.h"
#include "ZelvarSessionManager.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "protocols/DomPool.h"
#include "protocols/JsonText.h"
#include "protocols/KeyboardHelper.h"
#include "protocols/MouseHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <rapidjson/error/en.h>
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
constexpr int kMaxOriginLength = 256;
constexpr float kMillisPerSecond = 1000.0f;
constexpr float kSpeedMaxSpanMillis = 1000.0f;
constexpr float kRateMaxSpanMillis = 2000.0f;

using JsonText::narrow;

// The request being handled on this thread. Only the loop thread handles
// requests; the firmware worker's messages carry their request's id
// explicitly.
struct RequestContext {
    std::string type; // as received, made valid UTF-8 and cut to kMaxEchoedType
    std::string id;   // the "id" as JSON text; empty when the request had none
};
thread_local const RequestContext* t_request = nullptr;

// Longest request type an error message echoes.
constexpr std::size_t kMaxEchoedType = 64;
constexpr std::size_t kMaxRequestIdLength = 64;

class RequestScope {
public:
    explicit RequestScope(const RequestContext& context) : m_previous(t_request) { t_request = &context; }
    ~RequestScope() { t_request = m_previous; }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    const RequestContext* m_previous;
};

std::string jsonString(std::string_view text) {
    rapidjson::Value value(rapidjson::StringRef(text.data(), text.size()));
    return DomPool::serialize(value);
}

// Every message is one JSON object, so the member goes in before its last brace.
std::string withRequestId(std::string text, const std::string& id) {
    if (id.empty() || text.size() < 2 || text.back() != '}')
        return text;
    text.insert(text.size() - 1, ",\"requestId\":" + id);
    return text;
}

// A request's "id": a string of at most 64 characters or an integer, kept
// as JSON text to be written back unchanged.
bool readRequestId(const rapidjson::Value& json, std::string& id) {
    auto member = json.FindMember("id");
    if (member == json.MemberEnd())
        return true;
    const rapidjson::Value& value = member->value;
    if (value.IsString()) {
        const std::string_view text(value.GetString(), value.GetStringLength());
        if (!JsonText::isValidUtf8(text))
            return false;
        std::size_t characters = 0;
        for (std::size_t i = 0; i < text.size(); i += JsonText::utf8SequenceLength(text, i))
            ++characters;
        if (characters > kMaxRequestIdLength)
            return false;
    } else if (!value.IsInt64() && !value.IsUint64()) {
        return false;
    }
    id = DomPool::serialize(value);
    return true;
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
    const char* type;
    bool hasDeviceName;
    std::string deviceName;
    DeviceBase* device; // null when absent or unknown
    uint8_t profileIndex;
    bool hasProfileIndex;
};

void sendError(const std::string& message) {
    WebSocketProtocolV0::sendErrorMessage(message);
}

// For a request whose row needs a device it did not find.
Outcome noDevice(const Request& request) {
    if (!request.hasDeviceName)
        sendError(std::string(request.type) + " needs a string member \"deviceName\"");
    else
        sendError("no device named \"" + JsonText::truncatedUtf8(request.deviceName, kMaxEchoedType) + "\"");
    return Outcome::NotMatched;
}

Outcome missingMember(const Request& request, const char* what, Outcome outcome) {
    sendError(std::string(request.type) + " needs " + what);
    return outcome;
}

std::string profileName(const Request& request) {
    return "profile " + std::to_string(request.profileIndex) + " of " + request.deviceName;
}

// False, after an error message, when the device says it holds fewer
// profiles than the index asks for. A device that cannot tell gets the
// benefit of the doubt.
bool holdsProfile(const Request& request) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    if (!request.device->getProfileCount(count, maximum) || request.profileIndex < count)
        return true;
    sendError(request.deviceName + " holds no profile " + std::to_string(request.profileIndex) +
              (count == 0 ? std::string(" (it holds none)")
                          : " (it holds profiles 0 to " + std::to_string(count - 1) + ")"));
    return false;
}

// The first problem the profile check found, without the console's frame.
std::string profileProblem(const std::wstring& message) {
    std::string text = JsonText::toValidUtf8(narrow(message.c_str()));
    constexpr std::string_view kPrefix = "Invalid Profile: ";
    if (text.compare(0, kPrefix.size(), kPrefix) == 0)
        text.erase(0, kPrefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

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
        return noDevice(request);
    const char* mode = stringMember(request.json, "mode");
    if (mode == nullptr)
        return missingMember(request, "a string member \"mode\"", Outcome::Ignored);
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
        return noDevice(request);
    request.device->addProfile(kNoProfileIndex);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onRemoveProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    // Without an index the device decides what deleting profile 255 means.
    if (!request.hasProfileIndex || holdsProfile(request))
        request.device->deleteProfile(request.profileIndex);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onSetProfile(const Request& request) {
    auto profile = request.json.FindMember("profile");
    if (request.device == nullptr)
        return noDevice(request);
    if (profile == request.json.MemberEnd() || !profile->value.IsObject())
        return missingMember(request, "an object member \"profile\"", Outcome::NotMatched);
    DomPool::Sweep sweep;
    const bool held = holdsProfile(request);
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        const MouseDeviceCapabilities capabilities = mouse->getCapabilities();
        MouseDeviceProfile current(capabilities);
        MouseDeviceProfile edited(capabilities);
        // Without the stored profile the button slots are unknown: nothing is written.
        const bool read = held && mouse->getProfile(request.profileIndex, current);
        if (held && !read)
            sendError("could not read " + profileName(request));
        std::wstring problem;
        if (read)
            MouseHelper::applyProfileDom(current, edited, profile->value, mouse);
        if (read && !edited.verify(problem)) {
            sendError("profile refused: " + profileProblem(problem));
        } else if (read) {
            // Level 255 keeps the device's level and its answer names that one.
            if (!mouse->setSelectedProfile(request.profileIndex, edited.selectedDpi) &&
                edited.selectedDpi != kNoProfileIndex)
                sendError("could not select " + profileName(request));
            unsigned char selectedProfile = 0;
            unsigned char selectedDpi = current.selectedDpi;
            mouse->getSelectedProfile(selectedProfile, selectedDpi);
            // The reply is what the device holds afterwards, written or not.
            if (!mouse->setProfile(request.profileIndex, edited))
                sendError("could not write " + profileName(request));
            if (!mouse->getProfile(request.profileIndex, current))
                sendError("could not read " + profileName(request) + " back");
            current.selectedDpi = selectedDpi & kDpiIndexMask;
        }
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                MouseHelper::generateProfile(current));
    } else if (auto* keyboard = dynamic_cast<KeyboardDevice*>(request.device)) {
        // A profile that could not be read is not edited and written back,
        // and one that could not be written is not reported as written.
        KeyboardDeviceProfile edited;
        if (!held)
            return Outcome::Done;
        if (!keyboard->getProfile(request.profileIndex, edited)) {
            sendError("could not read " + profileName(request));
            return Outcome::Done;
        }
        KeyboardHelper::applyProfileDom(edited, profile->value);
        if (!keyboard->setProfile(request.profileIndex, edited)) {
            sendError("could not write " + profileName(request));
            if (!keyboard->getProfile(request.profileIndex, edited))
                return Outcome::Done;
        }
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                KeyboardHelper::generateProfile(edited));
    }
    return Outcome::Done;
}

Outcome onSelectProfile(const Request& request) {
    auto dpiIndex = request.json.FindMember("dpiIndex");
    if (request.device == nullptr)
        return noDevice(request);
    if (dpiIndex == request.json.MemberEnd() || !dpiIndex->value.IsUint())
        return missingMember(request, "an unsigned integer member \"dpiIndex\"", Outcome::NotMatched);
    // With DPI level 255 ("keep") the device answers with the level it keeps,
    // so the result of the call says nothing about the selection.
    if (holdsProfile(request))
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
        return noDevice(request);
    request.device->reset();
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onFirmwareUpload(const Request& request) {
    if (request.deviceName.empty())
        return missingMember(request, "a non-empty string member \"deviceName\"", Outcome::NotMatched);
    const char* path = stringMember(request.json, "firmware");
    if (path == nullptr)
        return missingMember(request, "a string member \"firmware\"", Outcome::Ignored);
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
        return missingMember(request, "an unsigned integer member \"timestamp\"", Outcome::NotMatched);
    WebSocketProtocolV0::sendSessionMessage(static_cast<long>(timestamp));
    return Outcome::Done;
}

Outcome onRemoveSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return missingMember(request, "an unsigned integer member \"timestamp\"", Outcome::NotMatched);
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

constexpr const char* kRefusedHost =
    "Host not allowed: connect to 127.0.0.1, [::1] or localhost, or to the --listen address";
constexpr const char* kRefusedOrigin =
    "Origin not allowed: only pages of this server or of an --allow-origin origin may connect";

// Answers 403 with a one-line reason and refuses the handshake. Written
// whole: at this point libwebsockets would frame its own status as HTTP/1.0
// in an HTML page, which WebSocket clients do not show.
int refuseHandshake(lws* wsi, const char* reason) {
    const std::string body = std::string(reason) + "\n";
    const std::string response = "HTTP/1.1 403 Forbidden\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\n"
                                 "Connection: close\r\n\r\n" +
                                 body;
    ZelvarServer::writeHttp(wsi, response.data(), response.size());
    return 1;
}

} // namespace

int WebSocketProtocolV0::callback(lws* wsi, lws_callback_reasons reason, void*, void* in,
                                  std::size_t length) {
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        // Non-zero refuses the handshake. A page from another site must not
        // drive the devices through a browser on this machine.
        // The refusal is an HTTP answer, so that a developer sees why; it
        // names none of the request's text.
        char host[kMaxOriginLength] = {};
        if (lws_hdr_copy(wsi, host, sizeof(host), WSI_TOKEN_HOST) <= 0 || !ZelvarServer::isAllowedHost(host))
            return refuseHandshake(wsi, kRefusedHost);
        char origin[kMaxOriginLength] = {};
        const int originLength = lws_hdr_copy(wsi, origin, sizeof(origin), WSI_TOKEN_ORIGIN);
        if (originLength < 0 || (originLength > 0 && !ZelvarServer::isAllowedOrigin(origin)))
            return refuseHandshake(wsi, kRefusedOrigin);
        return 0;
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
    RequestContext context;
    const RequestScope scope(context);
    // RapidJSON takes a NUL byte for the end of the input, which would let
    // whatever follows one through unread; JSON text never holds a raw NUL.
    if (std::memchr(text, '\0', length) != nullptr) {
        sendErrorMessage("invalid JSON: the text holds a NUL byte");
        return;
    }
    rapidjson::Document json;
    json.Parse(text, length);
    if (json.HasParseError()) {
        sendErrorMessage(std::string("invalid JSON: ") + rapidjson::GetParseError_En(json.GetParseError()) +
                         " (at byte " + std::to_string(json.GetErrorOffset()) + ")");
        return;
    }
    if (!json.IsObject()) {
        sendErrorMessage("a request is a JSON object");
        return;
    }
    const char* type = stringMember(json, "type");
    if (type != nullptr)
        context.type = JsonText::truncatedUtf8(type, kMaxEchoedType);
    if (!readRequestId(json, context.id)) {
        sendErrorMessage("\"id\" must be a string of at most 64 characters or an integer");
        return;
    }
    if (type == nullptr) {
        sendErrorMessage("a request needs a string member \"type\"");
        return;
    }
    if (ZelvarServer::isFlashing()) {
        sendErrorMessage("ignored: a firmware update is running");
        return;
    }

    const char* deviceName = stringMember(json, "deviceName");
    Request request{
        json, type, deviceName != nullptr, deviceName != nullptr ? deviceName : "", nullptr, kNoProfileIndex,
        false};
    if (deviceName != nullptr)
        request.device = DeviceList::findByNameEx(deviceName);
    auto profileIndex = json.FindMember("profileIndex");
    if (profileIndex != json.MemberEnd() && profileIndex->value.IsUint()) {
        request.profileIndex = static_cast<uint8_t>(profileIndex->value.GetUint() & 0xFF);
        request.hasProfileIndex = true;
    }

    Outcome outcome = Outcome::NotMatched;
    const Route* route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                      [type](const Route& r) { return std::string_view(type) == r.type; });
    if (route != std::end(kRoutes))
        outcome = route->handler(request);
    else
        sendErrorMessage("unknown request type \"" + context.type + "\"");
    if (outcome == Outcome::NotMatched)
        sendDevicesMessage();
}

void WebSocketProtocolV0::postMessageDom(const rapidjson::Value& document) {
    postMessageText(DomPool::serialize(document));
}

void WebSocketProtocolV0::postMessageText(std::string text) {
    m_manager.postMessage(t_request != nullptr ? withRequestId(std::move(text), t_request->id)
                                               : std::move(text));
}

void WebSocketProtocolV0::sendErrorMessage(const std::string& message) {
    const RequestContext none;
    const RequestContext& request = t_request != nullptr ? *t_request : none;
    sendErrorMessage(request.type, request.id, message);
}

void WebSocketProtocolV0::sendErrorMessage(const std::string& type, const std::string& requestId,
                                           const std::string& message) {
    m_manager.postMessage("{\"type\":\"error\",\"request\":" + (type.empty() ? "null" : jsonString(type)) +
                          ",\"requestId\":" + (requestId.empty() ? "null" : requestId) +
                          ",\"message\":" + jsonString(JsonText::toValidUtf8(message)) + "}");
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
    if (data.deviceName != nullptr) {
        DomPool::setString(message, "/deviceName", narrow(data.deviceName));
    } else {
        rapidjson::Value none;
        DomPool::set(message, "/deviceName", none);
    }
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
        text << "{ \"name\": \"" << JsonText::asciiName(applications[i].first)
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
    postMessageText(text.str());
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

// Built on the firmware worker: the request id travels with the update.
std::string flashProgressText(const std::string& deviceName, int percent, const char* result,
                              const std::string& requestId) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "flashProgress");
    DomPool::setString(message, "/deviceName", JsonText::toValidUtf8(deviceName));
    DomPool::setInt(message, "/percent", percent);
    if (result != nullptr)
        DomPool::setString(message, "/result", result);
    return withRequestId(DomPool::serialize(message), requestId);
}

} // namespace

std::string WebSocketProtocolV0::m_flashRequestId;

bool WebSocketProtocolV0::flashDevice(const std::string& deviceName, const std::string& path,
                                      std::function<void()> finished) {
    // The percentage belongs to the update in progress; a request during one
    // must leave it alone. Only the loop thread starts updates, so the flag
    // cannot be set between this test and the start.
    if (ZelvarServer::isFlashing())
        return false;
    previousProgressPercent = 0;
    const std::string requestId = t_request != nullptr ? t_request->id : std::string();
    const std::string requestType = t_request != nullptr ? t_request->type : std::string();
    m_flashRequestId = requestId;
    auto progress = [requestId](const std::string& name, int done, int total) {
        if (total <= 0)
            return;
        const int percent = static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
        if (percent <= previousProgressPercent)
            return;
        previousProgressPercent = percent;
        m_manager.postMessage(flashProgressText(name, percent, nullptr, requestId));
    };
    auto result = [requestId, requestType, finished](const std::string& name,
                                                     DeviceBase::FlashResult outcome) {
        if (outcome == DeviceBase::FlashResult_FileFailed)
            sendErrorMessage(requestType, requestId, "firmware refused: " + ZelvarServer::flashProblem());
        m_manager.postMessage(
            flashProgressText(name, previousProgressPercent, flashResultText(outcome), requestId));
        // The "devices" message that follows comes from the loop once the
        // update is over (onFlashFinished), so a client that answers it at
        // once is no longer ignored as if the update still ran.
        if (finished)
            finished();
    };
    if (ZelvarServer::flashDevice(deviceName, path, progress, result))
        return true;
    if (finished)
        finished();
    return false;
}

void WebSocketProtocolV0::onFlashFinished() {
    RequestContext context;
    context.id = m_flashRequestId;
    const RequestScope scope(context);
    sendDevicesMessage();
}
