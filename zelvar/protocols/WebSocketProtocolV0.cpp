#include "protocols/WebSocketProtocolV0.h"

#include "BuildInfo.h"
#include "ZelvarServer.h"
#include "ZelvarSessionManager.h"
#include "common/JsonParse.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardWorker.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "protocols/DomPool.h"
#include "protocols/KeyboardHelper.h"
#include "protocols/MouseHelper.h"
#include "protocols/RequestSequencer.h"
#include "protocols/SessionMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

WebSocketManager WebSocketProtocolV0::m_manager;
HeartRateStateMachine WebSocketProtocolV0::m_heartRateStateMachine;
int WebSocketProtocolV0::previousProgressPercent = 0;

namespace {

KeyboardWorker* g_keyboardWorker = nullptr;
RequestSequencer g_sequencer;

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
    lws* wsi;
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

void handleRequest(lws* wsi, const char* text, std::size_t length);

// The client's later requests wait until this one's reply is out; then those
// kept meanwhile are handled in order, up to the next one that waits.
void resume(lws* wsi, RequestSequencer::Ticket ticket) {
    if (!g_sequencer.release(wsi, ticket))
        return;
    std::string next;
    while (g_sequencer.next(wsi, next))
        handleRequest(wsi, next.data(), next.size());
    if (wsi != nullptr && g_sequencer.takeResume(wsi))
        lws_rx_flow_control(wsi, 1);
}

KeyboardDevice* keyboardOf(const Request& request) {
    return dynamic_cast<KeyboardDevice*>(request.device);
}

// Keyboard exchanges are paced; its worker runs them and the reply follows
// when they are done. Without a worker (no server loop) the job runs here.
Outcome runOnKeyboard(const Request& request, KeyboardWorker::Job job) {
    KeyboardDevice* keyboard = keyboardOf(request);
    if (g_keyboardWorker == nullptr) {
        if (KeyboardWorker::Completion completion = job(*keyboard, nullptr))
            completion();
        return Outcome::Done;
    }
    lws* wsi = request.wsi;
    const RequestSequencer::Ticket ticket = g_sequencer.hold(wsi);
    g_keyboardWorker->post(
        [job = std::move(job), wsi, ticket](KeyboardDevice& device, KeyboardWorker* worker) {
            KeyboardWorker::Completion completion = job(device, worker);
            return KeyboardWorker::Completion([completion = std::move(completion), wsi, ticket] {
                if (completion)
                    completion();
                resume(wsi, ticket);
            });
        });
    return Outcome::Done;
}

// The keyboard after a change of its slots or mode: everything is read again.
Outcome changeKeyboard(const Request& request, std::function<void(KeyboardDevice&)> change) {
    return runOnKeyboard(
        request, [change = std::move(change)](KeyboardDevice& keyboard, KeyboardWorker* worker) {
            change(keyboard);
            if (worker != nullptr)
                worker->refreshAll();
            return KeyboardWorker::Completion([] { WebSocketProtocolV0::sendDevicesMessage(); });
        });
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
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(
            request, [app](KeyboardDevice& keyboard) { keyboard.switchCurrentApp(app, kSwitchAttempts); });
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
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(request,
                              [](KeyboardDevice& keyboard) { keyboard.addProfile(kNoProfileIndex); });
    request.device->addProfile(kNoProfileIndex);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onRemoveProfile(const Request& request) {
    if (request.device == nullptr)
        return Outcome::NotMatched;
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(request, [index = request.profileIndex](KeyboardDevice& keyboard) {
            keyboard.deleteProfile(index);
        });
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
        // A value that does not fit is refused as a failed check is.
        const bool fits = MouseHelper::applyProfileDom(current, edited, profile->value, mouse);
        if (fits && edited.verify()) {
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
    } else if (keyboardOf(request) != nullptr) {
        // The edit applies to what the keyboard holds when the job runs,
        // after any write queued before it.
        auto edit = std::make_shared<rapidjson::Document>();
        edit->CopyFrom(profile->value, edit->GetAllocator());
        return runOnKeyboard(request, [edit, name = request.deviceName, index = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            // A profile that is not there is neither written nor answered, as
            // selectProfile answers a profile it cannot read.
            KeyboardDeviceProfile edited;
            if (!keyboard.getProfile(index, edited))
                return KeyboardWorker::Completion();
            KeyboardHelper::applyProfileDom(edited, *edit);
            if (!keyboard.setProfile(index, edited))
                return KeyboardWorker::Completion();
            if (worker != nullptr) {
                worker->refreshStatus();
                worker->refreshProfile(index);
            }
            return KeyboardWorker::Completion([name, index, edited] {
                DomPool::Sweep sweep;
                WebSocketProtocolV0::sendProfileMessage(name, index, KeyboardHelper::generateProfile(edited));
            });
        });
    }
    return Outcome::Done;
}

Outcome onSelectProfile(const Request& request) {
    auto dpiIndex = request.json.FindMember("dpiIndex");
    if (request.device == nullptr || dpiIndex == request.json.MemberEnd() || !dpiIndex->value.IsUint())
        return Outcome::NotMatched;
    if (keyboardOf(request) != nullptr) {
        return runOnKeyboard(request, [name = request.deviceName, index = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            keyboard.setSelectedProfile(index, kNoProfileIndex);
            KeyboardDeviceProfile profile;
            const bool read = keyboard.getProfile(index, profile);
            if (worker != nullptr) {
                worker->refreshStatus();
                if (read)
                    worker->storeProfile(index, profile);
            }
            if (!read)
                return KeyboardWorker::Completion();
            return KeyboardWorker::Completion([name, index, profile] {
                DomPool::Sweep sweep;
                WebSocketProtocolV0::sendProfileMessage(name, index,
                                                        KeyboardHelper::generateProfile(profile));
            });
        });
    }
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
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(request, [](KeyboardDevice& keyboard) { keyboard.reset(); });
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
    SessionMessages::sendSessionsMessage();
    return Outcome::Done;
}

Outcome onGetSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return Outcome::NotMatched;
    SessionMessages::sendSessionMessage(static_cast<long>(timestamp));
    return Outcome::Done;
}

Outcome onRemoveSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return Outcome::NotMatched;
    SessionMessages::removeSession(static_cast<long>(timestamp));
    SessionMessages::sendSessionsMessage();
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
    case LWS_CALLBACK_CLOSED:
        g_sequencer.forget(wsi);
        return m_manager.defaultCallback(wsi, reason);
    case LWS_CALLBACK_ESTABLISHED:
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

void WebSocketProtocolV0::setKeyboardWorker(KeyboardWorker* worker) {
    g_keyboardWorker = worker;
}

void WebSocketProtocolV0::parseMessage(lws* wsi, const char* text, std::size_t length) {
    if (g_sequencer.isHeld(wsi)) {
        if (g_sequencer.defer(wsi, std::string(text, length)) && wsi != nullptr)
            lws_rx_flow_control(wsi, 0);
        return;
    }
    handleRequest(wsi, text, length);
}

namespace {

void handleRequest(lws* wsi, const char* text, std::size_t length) {
    if (ZelvarServer::isFlashing())
        return;
    rapidjson::Document json;
    if (!parseJsonText(json, text, length) || !json.IsObject())
        return;
    const char* type = stringMember(json, "type");
    if (type == nullptr)
        return;

    const char* deviceName = stringMember(json, "deviceName");
    Request request{wsi, json, deviceName != nullptr ? deviceName : "", nullptr, kNoProfileIndex};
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
        WebSocketProtocolV0::sendDevicesMessage();
}

} // namespace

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
    fillDeviceInfo(device, document, currentApp, version);
    return true;
}

void WebSocketProtocolV0::fillDeviceInfo(DeviceBase* device, rapidjson::Document* document, int currentApp,
                                         const DeviceBase::FirmwareVersion& version) {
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
}

void WebSocketProtocolV0::sendDevicesMessage() {
    DomPool::Sweep sweep;
    rapidjson::Document message;
    DomPool::setString(message, "/type", "devices");
    DeviceList::forEach<DeviceBase*>([&message](DeviceBase* device) {
        std::string path = "/devices";
        DomPool::appendToken(path, narrow(device->commandName()));
        if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device); keyboard != nullptr && g_keyboardWorker) {
            // Its worker owns the keyboard; what it read last is what it holds.
            const KeyboardSnapshot snapshot = g_keyboardWorker->snapshot();
            if (!snapshot.open)
                return;
            rapidjson::Document* document = DomPool::allocDom();
            fillDeviceInfo(keyboard, document, snapshot.currentApp, snapshot.firmware);
            if (snapshot.currentApp == Application_Normal)
                KeyboardHelper::generateKeyboardInfo(snapshot, document);
            DomPool::setRoot(message, path, document);
            return;
        }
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
