#include "server/WebSocketProtocolV0.h"

#include "BuildInfo.h"
#include "automation/FocusAutomation.h"
#include "common/JsonParse.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardSnapshot.h"
#include "devices/KeyboardWorker.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "focus/FocusControl.h"
#include "focus/FocusTracker.h"
#include "library/MacroLibrary.h"
#include "library/ProfileLibrary.h"
#include "server/DeviceSnapshots.h"
#include "server/ProfileLibraryMessages.h"
#include "server/RequestSequencer.h"
#include "server/ZelvarServer.h"
#include "sessions/ZelvarSessionManager.h"
#include "json/DomPool.h"
#include "json/JsonText.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"
#include "json/ProfileFile.h"
#include "json/SessionMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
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
    lws* wsi;
    const rapidjson::Value& json;
    const char* type;
    bool hasDeviceName;
    std::string deviceName;
    DeviceBase* device; // null when absent or unknown
    uint8_t profileIndex;
    bool hasProfileIndex;
};

void sendError(ErrorCode code, const std::string& message) {
    WebSocketProtocolV0::sendErrorMessage(code, message);
}

// For a request whose row needs a device it did not find.
Outcome noDevice(const Request& request) {
    if (!request.hasDeviceName)
        sendError(ErrorCode::BadRequest, std::string(request.type) + " needs a string member \"deviceName\"");
    else
        sendError(ErrorCode::NoDevice,
                  "no device named \"" + JsonText::truncatedUtf8(request.deviceName, kMaxEchoedType) + "\"");
    return Outcome::NotMatched;
}

Outcome missingMember(const Request& request, const char* what, Outcome outcome) {
    sendError(ErrorCode::BadRequest, std::string(request.type) + " needs " + what);
    return outcome;
}

std::string profileName(const std::string& deviceName, uint8_t index) {
    return "profile " + std::to_string(index) + " of " + deviceName;
}

std::string profileName(const Request& request) {
    return profileName(request.deviceName, request.profileIndex);
}

std::string holdsNoProfile(const std::string& deviceName, uint8_t index, std::size_t count) {
    return deviceName + " holds no profile " + std::to_string(index) +
           (count == 0 ? std::string(" (it holds none)")
                       : " (it holds profiles 0 to " + std::to_string(count - 1) + ")");
}

// False, after an error message, when the device says it holds fewer
// profiles than the index asks for. A device that cannot tell gets the
// benefit of the doubt.
bool holdsProfile(const Request& request) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    if (!request.device->getProfileCount(count, maximum) || request.profileIndex < count)
        return true;
    sendError(ErrorCode::NoProfile, holdsNoProfile(request.deviceName, request.profileIndex, count));
    return false;
}

// Whether the keyboard, as its worker last read it, holds no profile at
// `index` (the keyboard refuses such an index, though a free slot still
// reads). Tells that apart from a failed exchange without asking it again.
bool keyboardLacksProfile(uint8_t index, std::size_t& count) {
    if (g_keyboardWorker == nullptr)
        return false;
    const KeyboardSnapshot snapshot = g_keyboardWorker->snapshot();
    count = snapshot.profiles.size();
    return snapshot.hasProfileCount && index >= count;
}

void sendKeyboardProfileProblem(const std::string& name, uint8_t index, const char* what) {
    std::size_t count = 0;
    if (keyboardLacksProfile(index, count))
        sendError(ErrorCode::NoProfile, holdsNoProfile(name, index, count));
    else
        sendError(ErrorCode::DeviceFailed, std::string("could not ") + what + " " + profileName(name, index));
}

// The reply of a keyboard job, sent from the loop: what went wrong, then the profile.
KeyboardWorker::Completion keyboardReply(const std::string& name, uint8_t index, const char* failed,
                                         bool reply, const KeyboardDeviceProfile& profile) {
    return KeyboardWorker::Completion([name, index, failed, reply, profile] {
        std::size_t count = 0;
        if (failed != nullptr)
            sendKeyboardProfileProblem(name, index, failed);
        // A free slot's contents are no profile to answer with.
        if (!reply || (failed != nullptr && keyboardLacksProfile(index, count)))
            return;
        DomPool::Sweep sweep;
        WebSocketProtocolV0::sendProfileMessage(name, index, KeyboardHelper::generateProfile(profile));
    });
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
    // The reply goes out later, from the loop: it still answers this request.
    const RequestContext context = t_request != nullptr ? *t_request : RequestContext();
    g_keyboardWorker->post(
        [job = std::move(job), wsi, ticket, context](KeyboardDevice& device, KeyboardWorker* worker) {
            KeyboardWorker::Completion completion = job(device, worker);
            return KeyboardWorker::Completion([completion = std::move(completion), wsi, ticket, context] {
                if (completion) {
                    const RequestScope scope(context);
                    completion();
                }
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

bool keepsProfiles(const Request& request);

// Empty when the profile was added; else why not. A full device is told
// apart from one that failed, so that a client knows to remove one first.
std::string addProfileTo(DeviceBase& device, const std::string& name, ErrorCode& code) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    // 255 is "none": what a boot loader answers, not a count.
    if (device.getProfileCount(count, maximum) && count != kNoProfileIndex && maximum != kNoProfileIndex &&
        count >= maximum) {
        code = ErrorCode::Refused;
        return name + " holds " + std::to_string(count) + " profiles, as many as it can: remove one first";
    }
    if (device.addProfile(kNoProfileIndex))
        return {};
    code = ErrorCode::DeviceFailed;
    return "could not add a profile to " + name;
}

Outcome onAddProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    if (!keepsProfiles(request))
        return Outcome::NotMatched;
    if (keyboardOf(request) != nullptr)
        return runOnKeyboard(request,
                             [name = request.deviceName](KeyboardDevice& keyboard, KeyboardWorker* worker) {
                                 ErrorCode code = ErrorCode::DeviceFailed;
                                 const std::string problem = addProfileTo(keyboard, name, code);
                                 if (worker != nullptr)
                                     worker->refreshAll();
                                 return KeyboardWorker::Completion([problem, code] {
                                     if (!problem.empty())
                                         sendError(code, problem);
                                     WebSocketProtocolV0::sendDevicesMessage();
                                 });
                             });
    ErrorCode code = ErrorCode::DeviceFailed;
    const std::string problem = addProfileTo(*request.device, request.deviceName, code);
    if (!problem.empty())
        sendError(code, problem);
    WebSocketProtocolV0::sendDevicesMessage();
    return Outcome::Done;
}

Outcome onRemoveProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    // Without an index the device decides what deleting profile 255 means.
    const bool checked = request.hasProfileIndex;
    if (keyboardOf(request) != nullptr)
        return runOnKeyboard(request, [name = request.deviceName, index = request.profileIndex,
                                       checked](KeyboardDevice& keyboard, KeyboardWorker* worker) {
            // The keyboard refuses an index it does not hold (and its last profile).
            const bool refused = !keyboard.deleteProfile(index) && checked;
            if (worker != nullptr)
                worker->refreshAll();
            return KeyboardWorker::Completion([name, index, refused] {
                if (refused)
                    sendKeyboardProfileProblem(name, index, "delete");
                WebSocketProtocolV0::sendDevicesMessage();
            });
        });
    if (!checked || holdsProfile(request))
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
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        const MouseDeviceCapabilities capabilities = mouse->getCapabilities();
        MouseDeviceProfile current(capabilities);
        MouseDeviceProfile edited(capabilities);
        const bool held = holdsProfile(request);
        // Without the stored profile the button slots are unknown: nothing is
        // written, and there is no profile to answer with.
        if (!held)
            return Outcome::Done;
        if (!mouse->getProfile(request.profileIndex, current)) {
            sendError(ErrorCode::DeviceFailed, "could not read " + profileName(request));
            return Outcome::Done;
        }
        auto stored = request.json.FindMember(ProfileFile::kStoredMember);
        std::string problem;
        rapidjson::Document* adjusted = nullptr;
        if (!ProfileFile::applyMouse(*mouse, current, profile->value,
                                     stored != request.json.MemberEnd() ? &stored->value : nullptr, edited,
                                     problem)) {
            sendError(ErrorCode::Refused, "profile refused: " + problem);
        } else {
            // Level 255 keeps the device's level and its answer names that one.
            if (!mouse->setSelectedProfile(request.profileIndex, edited.selectedDpi) &&
                edited.selectedDpi != kNoProfileIndex)
                sendError(ErrorCode::DeviceFailed, "could not select " + profileName(request));
            unsigned char selectedProfile = 0;
            unsigned char selectedDpi = current.selectedDpi;
            mouse->getSelectedProfile(selectedProfile, selectedDpi);
            // The reply is what the device holds afterwards, written or not.
            const MouseDeviceProfile asked = edited;
            const bool written = mouse->setProfile(request.profileIndex, edited);
            if (!written)
                sendError(ErrorCode::DeviceFailed, "could not write " + profileName(request));
            if (!mouse->getProfile(request.profileIndex, current)) {
                sendError(ErrorCode::DeviceFailed, "could not read " + profileName(request) + " back");
                return Outcome::Done;
            }
            // The level the device selected, when it names one; an unset byte stays unset.
            if ((selectedDpi & kDpiIndexMask) <
                std::min<unsigned>(capabilities.dpiMaxLevel, MouseDeviceProfile::kDpiLevels))
                current.selectedDpi = selectedDpi & kDpiIndexMask;
            // What the device kept otherwise than asked (it rounds some values) is told.
            if (written)
                adjusted = MouseHelper::generateAdjustments(asked, current);
        }
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                MouseHelper::generateProfile(current), adjusted);
    } else if (keyboardOf(request) != nullptr) {
        // The edit applies to what the keyboard holds when the job runs,
        // after any write queued before it. A profile that could not be read
        // is not edited and written back, and one that could not be written
        // is not reported as written.
        auto edit = std::make_shared<rapidjson::Document>();
        edit->CopyFrom(profile->value, edit->GetAllocator());
        return runOnKeyboard(request, [edit, name = request.deviceName, index = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            KeyboardDeviceProfile edited;
            const char* failed = nullptr;
            bool reply = false;
            if (!keyboard.getProfile(index, edited)) {
                failed = "read";
            } else {
                KeyboardHelper::applyProfileDom(edited, *edit);
                reply = true;
                if (!keyboard.setProfile(index, edited)) {
                    failed = "write";
                    reply = keyboard.getProfile(index, edited);
                }
            }
            // Nothing written, nothing to read again; and reading a slot that
            // holds no profile would list it as one.
            if (worker != nullptr && failed == nullptr) {
                worker->refreshStatus();
                worker->refreshProfile(index);
            }
            return keyboardReply(name, index, failed, reply, edited);
        });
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
    // so the result of the selection says nothing: it is not reported.
    if (keyboardOf(request) != nullptr) {
        return runOnKeyboard(request, [name = request.deviceName, index = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            // The keyboard refuses a slot that holds no profile; its contents
            // are then no profile to store or answer with.
            const bool selected = keyboard.setSelectedProfile(index, kNoProfileIndex);
            KeyboardDeviceProfile profile;
            const bool read = keyboard.getProfile(index, profile);
            if (worker != nullptr) {
                worker->refreshStatus();
                if (read && selected)
                    worker->storeProfile(index, profile);
            }
            return keyboardReply(name, index, !selected ? "select" : read ? nullptr : "read", read, profile);
        });
    }
    // A slot the device does not hold, or one that cannot be read, has no
    // profile to answer with: the error is the whole answer.
    if (!holdsProfile(request))
        return Outcome::Done;
    request.device->setSelectedProfile(request.profileIndex, kNoProfileIndex);
    DomPool::Sweep sweep;
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        MouseDeviceProfile profile(mouse->getCapabilities());
        if (!mouse->getProfile(request.profileIndex, profile)) {
            sendError(ErrorCode::DeviceFailed, "could not read " + profileName(request));
            return Outcome::Done;
        }
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, request.profileIndex,
                                                MouseHelper::generateProfile(profile));
    }
    return Outcome::Done;
}

Outcome onReset(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(request, [](KeyboardDevice& keyboard) { keyboard.reset(); });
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
    SessionMessages::sendSessionsMessage();
    return Outcome::Done;
}

Outcome onGetSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return missingMember(request, "an unsigned integer member \"timestamp\"", Outcome::NotMatched);
    SessionMessages::sendSessionMessage(static_cast<long>(timestamp));
    return Outcome::Done;
}

Outcome onRemoveSession(const Request& request) {
    uint64_t timestamp = 0;
    if (!uint64Member(request.json, "timestamp", timestamp))
        return missingMember(request, "an unsigned integer member \"timestamp\"", Outcome::NotMatched);
    SessionMessages::removeSession(static_cast<long>(timestamp));
    SessionMessages::sendSessionsMessage();
    return Outcome::Done;
}

Outcome onStartMetrics(const Request& request) {
    WebSocketProtocolV0::setLiveStream(request.wsi, WebSocketManager::Stream::Started);
    return Outcome::Done;
}

Outcome onStopMetrics(const Request& request) {
    WebSocketProtocolV0::setLiveStream(request.wsi, WebSocketManager::Stream::Stopped);
    return Outcome::Done;
}

Outcome onHello(const Request& request) {
    uint64_t version = 0;
    if (!uint64Member(request.json, "protocolVersion", version))
        return missingMember(request, "an unsigned integer member \"protocolVersion\"", Outcome::Ignored);
    // Every addition is one an older client can ignore, so the answer is
    // the same whatever the client speaks; it decides what to use.
    rapidjson::Document message;
    DomPool::setString(message, "/type", "hello");
    DomPool::setInt(message, "/protocolVersion", WebSocketProtocol::kProtocolVersion);
    DomPool::setString(message, "/serverVersion", WebSocketProtocol::kServerVersion);
    std::size_t index = 0;
    for (const char* addition : WebSocketProtocol::kAdditions) {
        std::string path = "/additions";
        DomPool::appendIndex(path, index++);
        DomPool::setString(message, path, addition);
    }
    WebSocketProtocolV0::postMessageDom(message);
    return Outcome::Done;
}

Outcome onShutdown(const Request&) {
    ZelvarServer::shutdown();
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// The profile library and profile files

void sendLibrary() {
    std::string error;
    if (!ProfileLibraryMessages::sendLibrary(error))
        sendError(ErrorCode::StorageFailed, error);
}

// A request without an index acts on the selected profile; replies name it.
bool resolveMouseIndex(const Request& request, MouseDevice& mouse, uint8_t& index) {
    index = request.profileIndex;
    if (index != kNoProfileIndex)
        return holdsProfile(request);
    unsigned char dpiIndex = 0;
    if (mouse.getSelectedProfile(index, dpiIndex))
        return true;
    sendError(ErrorCode::DeviceFailed,
              "could not read which profile " + request.deviceName + " has selected");
    return false;
}

bool keepsProfiles(const Request& request) {
    if (dynamic_cast<MouseDevice*>(request.device) != nullptr || keyboardOf(request) != nullptr)
        return true;
    sendError(ErrorCode::Unsupported, request.deviceName + " keeps no profiles");
    return false;
}

// Reads the device's profile and hands its profile object (a pool document)
// to `use` on the loop thread.
// `stored` is the profile's stored words (null for the keyboard).
using ProfileUse =
    std::function<void(uint8_t index, rapidjson::Document* profile, rapidjson::Document* stored)>;
Outcome withDeviceProfile(const Request& request, ProfileUse use) {
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        DomPool::Sweep sweep;
        uint8_t index = 0;
        std::string error;
        if (!resolveMouseIndex(request, *mouse, index))
            return Outcome::Done;
        rapidjson::Document* stored = nullptr;
        if (rapidjson::Document* profile = ProfileFile::exportMouse(*mouse, index, error, &stored))
            use(index, profile, stored);
        else
            sendError(ErrorCode::DeviceFailed, request.deviceName + ": " + error);
        return Outcome::Done;
    }
    return runOnKeyboard(request, [name = request.deviceName, index = request.profileIndex,
                                   use = std::move(use)](KeyboardDevice& keyboard, KeyboardWorker*) {
        KeyboardDeviceProfile profile;
        std::string error;
        uint8_t resolved = index;
        ErrorCode code = ErrorCode::DeviceFailed;
        const bool read = ProfileFile::readKeyboard(keyboard, resolved, profile, error, &code);
        return KeyboardWorker::Completion([=] {
            if (!read) {
                sendError(code, name + ": " + error);
                return;
            }
            DomPool::Sweep sweep;
            use(resolved, ProfileFile::keyboardProfileObject(profile), nullptr);
        });
    });
}

// Writes the profile of a profile file into the slot. The reply is the
// profile as the device then holds it; a refused file writes nothing.
Outcome importInto(const Request& request, const rapidjson::Value& envelope) {
    std::string error;
    if (!ProfileFile::check(envelope, request.device->modelName(), error)) {
        sendError(ErrorCode::Refused, "profile file refused: " + error);
        return Outcome::Done;
    }
    const rapidjson::Value& profile = ProfileFile::profileOf(envelope);
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        DomPool::Sweep sweep;
        uint8_t index = 0;
        if (!resolveMouseIndex(request, *mouse, index))
            return Outcome::Done;
        MouseDeviceProfile written(MouseDeviceCapabilities{});
        ErrorCode code = ErrorCode::DeviceFailed;
        if (!ProfileFile::importMouse(*mouse, index, profile, written, error, ProfileFile::storedOf(envelope),
                                      &code)) {
            sendError(code, request.deviceName + ": " + error);
            return Outcome::Done;
        }
        // The reply is the profile as the device holds it, or none.
        MouseDeviceProfile stored(written.capabilities);
        if (!mouse->getProfile(index, stored)) {
            sendError(ErrorCode::DeviceFailed,
                      "could not read " + profileName(request.deviceName, index) + " back");
            return Outcome::Done;
        }
        WebSocketProtocolV0::sendProfileMessage(request.deviceName, index,
                                                MouseHelper::generateProfile(stored));
        return Outcome::Done;
    }
    // Refused before the keyboard's turn comes: the error then names the file's fault.
    if (!ProfileFile::checkKeyboard(profile, error)) {
        sendError(ErrorCode::Refused,
                  request.deviceName + ": the profile does not fit the keyboard: " + error);
        return Outcome::Done;
    }
    auto edit = std::make_shared<rapidjson::Document>();
    edit->CopyFrom(profile, edit->GetAllocator());
    return runOnKeyboard(request, [edit, name = request.deviceName, index = request.profileIndex](
                                      KeyboardDevice& keyboard, KeyboardWorker* worker) {
        KeyboardDeviceProfile written;
        std::string error;
        uint8_t resolved = index;
        ErrorCode code = ErrorCode::DeviceFailed;
        const bool done = ProfileFile::importKeyboard(keyboard, resolved, *edit, written, error, &code);
        if (done && worker != nullptr) {
            worker->refreshStatus();
            worker->refreshProfile(resolved);
        }
        return KeyboardWorker::Completion([=] {
            std::size_t count = 0;
            if (!done) {
                const bool lacking = resolved != kNoProfileIndex && keyboardLacksProfile(resolved, count);
                if (lacking)
                    sendError(ErrorCode::NoProfile, holdsNoProfile(name, resolved, count));
                else
                    sendError(code, name + ": " + error);
                return;
            }
            DomPool::Sweep sweep;
            WebSocketProtocolV0::sendProfileMessage(name, resolved, KeyboardHelper::generateProfile(written));
        });
    });
}

// The whole name as received: a NUL inside it must not cut it short into
// the name of another entry.
template <typename Check> std::optional<std::string> checkedName(const Request& request, Check problemOf) {
    auto member = request.json.FindMember("name");
    if (member == request.json.MemberEnd() || !member->value.IsString()) {
        missingMember(request, "a string member \"name\"", Outcome::Done);
        return std::nullopt;
    }
    std::string name(member->value.GetString(), member->value.GetStringLength());
    if (const std::optional<std::string> problem = problemOf(name)) {
        sendError(ErrorCode::BadRequest, *problem);
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> libraryName(const Request& request) {
    return checkedName(request, [](std::string_view name) -> std::optional<std::string> {
        const char* problem = ProfileLibrary::nameProblem(name);
        return problem ? std::optional<std::string>(problem) : std::nullopt;
    });
}

Outcome onGetProfileLibrary(const Request&) {
    sendLibrary();
    return Outcome::Done;
}

Outcome onSaveLibraryProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    const std::optional<std::string> name = libraryName(request);
    if (!name || !keepsProfiles(request))
        return Outcome::Done;
    return withDeviceProfile(request, [device = request.device, name = *name](uint8_t,
                                                                              rapidjson::Document* profile,
                                                                              rapidjson::Document* stored) {
        std::string error;
        if (!ProfileLibrary::save(name, ProfileFile::build(*device, name, *profile, stored), error))
            sendError(ErrorCode::StorageFailed, error);
        sendLibrary();
    });
}

Outcome onLoadLibraryProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    const std::optional<std::string> name = libraryName(request);
    if (!name || !keepsProfiles(request))
        return Outcome::Done;
    std::string text;
    std::string error;
    rapidjson::Document envelope;
    if (!ProfileLibrary::load(*name, text, error)) {
        sendError(ErrorCode::NotFound, error);
        return Outcome::Done;
    }
    if (!ProfileFile::read(text, nullptr, envelope, error)) {
        sendError(ErrorCode::Refused, "profile file refused: " + error);
        return Outcome::Done;
    }
    return importInto(request, envelope);
}

Outcome onRemoveLibraryProfile(const Request& request) {
    const std::optional<std::string> name = libraryName(request);
    if (!name)
        return Outcome::Done;
    std::string error;
    if (!ProfileLibrary::remove(*name, error))
        sendError(ErrorCode::NotFound, error);
    sendLibrary();
    return Outcome::Done;
}

// ---------------------------------------------------------------------------
// The macro library: texts of macros under names

void sendMacroLibrary() {
    std::vector<MacroLibrary::Entry> entries;
    std::string error;
    if (!MacroLibrary::list(entries, error)) {
        sendError(ErrorCode::StorageFailed, error);
        return;
    }
    rapidjson::Document message;
    auto& allocator = message.GetAllocator();
    message.SetObject();
    message.AddMember("type", "macroLibrary", allocator);
    rapidjson::Value macros(rapidjson::kArrayType);
    for (const MacroLibrary::Entry& entry : entries) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("name", rapidjson::Value(entry.name.c_str(), allocator), allocator);
        item.AddMember("modified", entry.modified * 1000, allocator);
        rapidjson::Value events;
        if (entry.events >= 0)
            events.SetInt(entry.events);
        item.AddMember("events", events, allocator);
        macros.PushBack(item, allocator);
    }
    message.AddMember("macros", macros, allocator);
    WebSocketProtocolV0::postMessageDom(message);
}

std::optional<std::string> macroName(const Request& request) {
    return checkedName(request, MacroLibrary::nameProblem);
}

Outcome onGetMacroLibrary(const Request&) {
    sendMacroLibrary();
    return Outcome::Done;
}

Outcome onSaveLibraryMacro(const Request& request) {
    const std::optional<std::string> name = macroName(request);
    if (!name)
        return Outcome::Done;
    auto text = request.json.FindMember("text");
    if (text == request.json.MemberEnd() || !text->value.IsString())
        return missingMember(request, "a string member \"text\"", Outcome::Done);
    std::string error;
    if (!MacroLibrary::save(*name, std::string_view(text->value.GetString(), text->value.GetStringLength()),
                            error)) {
        sendError(error.rfind("the macro text", 0) == 0 ? ErrorCode::Refused : ErrorCode::StorageFailed,
                  error);
        return Outcome::Done;
    }
    sendMacroLibrary();
    return Outcome::Done;
}

Outcome onLoadLibraryMacro(const Request& request) {
    const std::optional<std::string> name = macroName(request);
    if (!name)
        return Outcome::Done;
    std::string text;
    std::string error;
    if (!MacroLibrary::load(*name, text, error)) {
        sendError(error.rfind("no macro named", 0) == 0 ? ErrorCode::NotFound : ErrorCode::StorageFailed,
                  error);
        return Outcome::Done;
    }
    rapidjson::Document message;
    auto& allocator = message.GetAllocator();
    message.SetObject();
    message.AddMember("type", "libraryMacro", allocator);
    message.AddMember("name", rapidjson::Value(name->c_str(), allocator), allocator);
    message.AddMember("text", rapidjson::Value(JsonText::toValidUtf8(text).c_str(), allocator), allocator);
    WebSocketProtocolV0::postMessageDom(message);
    return Outcome::Done;
}

Outcome onRemoveLibraryMacro(const Request& request) {
    const std::optional<std::string> name = macroName(request);
    if (!name)
        return Outcome::Done;
    std::string error;
    if (!MacroLibrary::remove(*name, error))
        sendError(ErrorCode::NotFound, error);
    sendMacroLibrary();
    return Outcome::Done;
}

Outcome onExportProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    if (!keepsProfiles(request))
        return Outcome::Done;
    return withDeviceProfile(request, [device = request.device,
                                       name = request.deviceName](uint8_t index, rapidjson::Document* profile,
                                                                  rapidjson::Document* stored) {
        ProfileLibraryMessages::sendProfileFile(name, index, *device, profile, stored);
    });
}

Outcome onImportProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    auto file = request.json.FindMember("file");
    if (file == request.json.MemberEnd() || !file->value.IsObject())
        return missingMember(request, "an object member \"file\"", Outcome::Done);
    if (!keepsProfiles(request))
        return Outcome::Done;
    return importInto(request, file->value);
}

// ---------------------------------------------------------------------------
// The focus and the rules that follow it

Outcome onGetFocus(const Request&) {
    FocusAutomation::sendFocusMessage();
    return Outcome::Done;
}

Outcome onSetFocus(const Request& request) {
    auto appId = request.json.FindMember("appId");
    auto title = request.json.FindMember("title");
    if (appId == request.json.MemberEnd() || !appId->value.IsString())
        return missingMember(request, "a string member \"appId\"", Outcome::Done);
    if (title != request.json.MemberEnd() && !title->value.IsString())
        return missingMember(request, "\"title\" as a string", Outcome::Done);
    FocusWindow window;
    window.appId.assign(appId->value.GetString(), appId->value.GetStringLength());
    if (title != request.json.MemberEnd())
        window.title.assign(title->value.GetString(), title->value.GetStringLength());
    if (const char* problem = FocusControl::windowProblem(window.appId, window.title)) {
        sendError(ErrorCode::Refused, problem);
        return Outcome::Done;
    }
    FocusTracker::setExternal(window);
    FocusAutomation::sendFocusMessage();
    return Outcome::Done;
}

Outcome onGetRules(const Request&) {
    FocusAutomation::sendRulesMessage();
    return Outcome::Done;
}

Outcome onSetRules(const Request& request) {
    std::string error;
    switch (FocusAutomation::setRules(request.json, error)) {
    case FocusAutomation::SetRules::Refused:
        sendError(ErrorCode::Refused, "rules refused: " + error);
        break;
    case FocusAutomation::SetRules::NotStored:
        sendError(ErrorCode::StorageFailed, "rules not stored: " + error);
        break;
    case FocusAutomation::SetRules::Done:
        break;
    }
    FocusAutomation::sendRulesMessage();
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
    {"hello", onHello},
    {"getProfileLibrary", onGetProfileLibrary},
    {"saveLibraryProfile", onSaveLibraryProfile},
    {"loadLibraryProfile", onLoadLibraryProfile},
    {"removeLibraryProfile", onRemoveLibraryProfile},
    {"exportProfile", onExportProfile},
    {"importProfile", onImportProfile},
    {"getMacroLibrary", onGetMacroLibrary},
    {"saveLibraryMacro", onSaveLibraryMacro},
    {"loadLibraryMacro", onLoadLibraryMacro},
    {"removeLibraryMacro", onRemoveLibraryMacro},
    {"getFocus", onGetFocus},
    {"setFocus", onSetFocus},
    {"getRules", onGetRules},
    {"setRules", onSetRules},
};

} // namespace

int WebSocketProtocolV0::callback(lws* wsi, lws_callback_reasons reason, void*, void* in,
                                  std::size_t length) {
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        // Non-zero refuses the handshake. A page from another site must not
        // drive the devices through a browser on this machine. The refusal
        // is an HTTP answer, so that a developer sees why.
        if (const char* reason = ZelvarServer::peerRefusal(wsi))
            return ZelvarServer::refusePeer(wsi, reason);
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        g_sequencer.forget(wsi);
        const int result = m_manager.defaultCallback(wsi, reason);
        // The tasks stop with the last client that streamed.
        if (!m_manager.anyStreaming())
            ZelvarServer::stopMetrics();
        return result;
    }
    case LWS_CALLBACK_ESTABLISHED:
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return m_manager.defaultCallback(wsi, reason);
    case LWS_CALLBACK_RECEIVE_PONG:
        m_manager.pongReceived(wsi, static_cast<const char*>(in), length);
        return 0;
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

// Attached, but the connection task has not opened it yet (it was just
// plugged in): a request would only fail to read it. One whose open failed
// is not being opened: the request fails as before. The keyboard's worker
// owns its connection and queues requests behind its own pass.
bool isBeingOpened(DeviceBase* device) {
    if (device == nullptr ||
        (g_keyboardWorker != nullptr && dynamic_cast<KeyboardDevice*>(device) != nullptr))
        return false;
    ZelvarDeviceConnection* connection = device->connection();
    return connection != nullptr && !connection->isOpen() && !ZelvarServer::openFailed(device) &&
           connection->exists();
}

void handleRequest(lws* wsi, const char* text, std::size_t length) {
    RequestContext context;
    const RequestScope scope(context);
    rapidjson::Document json;
    if (!parseJsonText(json, text, length)) {
        std::string reason = std::string("invalid JSON: ") + jsonParseErrorText(json);
        if (json.HasParseError())
            reason += " (at byte " + std::to_string(json.GetErrorOffset()) + ")";
        WebSocketProtocolV0::sendErrorMessage(ErrorCode::BadRequest, reason);
        return;
    }
    if (!json.IsObject()) {
        WebSocketProtocolV0::sendErrorMessage(ErrorCode::BadRequest, "a request is a JSON object");
        return;
    }
    const char* type = stringMember(json, "type");
    if (type != nullptr)
        context.type = JsonText::truncatedUtf8(type, kMaxEchoedType);
    if (!readRequestId(json, context.id)) {
        WebSocketProtocolV0::sendErrorMessage(
            ErrorCode::BadRequest, "\"id\" must be a string of at most 64 characters or an integer");
        return;
    }
    if (type == nullptr) {
        WebSocketProtocolV0::sendErrorMessage(ErrorCode::BadRequest,
                                              "a request needs a string member \"type\"");
        return;
    }
    if (ZelvarServer::isFlashing()) {
        WebSocketProtocolV0::sendErrorMessage(ErrorCode::Busy, "ignored: a firmware update is running");
        return;
    }

    const char* deviceName = stringMember(json, "deviceName");
    Request request{wsi,
                    json,
                    type,
                    deviceName != nullptr,
                    deviceName != nullptr ? deviceName : "",
                    nullptr,
                    kNoProfileIndex,
                    false};
    if (deviceName != nullptr)
        request.device = DeviceList::findByNameEx(deviceName);
    // An index is a whole number that names a slot; one out of every slot's
    // reach is refused, never cut to its low bits (256 is not slot 0).
    auto profileIndex = json.FindMember("profileIndex");
    if (profileIndex != json.MemberEnd()) {
        const rapidjson::Value& index = profileIndex->value;
        if (!index.IsUint() || index.GetUint() > kNoProfileIndex) {
            WebSocketProtocolV0::sendErrorMessage(ErrorCode::BadRequest,
                                                  "profileIndex is " +
                                                      JsonText::truncatedUtf8(DomPool::serialize(index), 40) +
                                                      "; it is a whole number from 0 to 255, or absent");
            return;
        }
        request.profileIndex = static_cast<uint8_t>(index.GetUint());
        request.hasProfileIndex = true;
    }

    if (isBeingOpened(request.device)) {
        WebSocketProtocolV0::sendErrorMessage(ErrorCode::Busy, std::string(request.deviceName) +
                                                                   " is being opened: ask again in a moment");
        WebSocketProtocolV0::sendDevicesMessage();
        return;
    }

    Outcome outcome = Outcome::NotMatched;
    const Route* route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                      [type](const Route& r) { return std::string_view(type) == r.type; });
    // A request that names a device may change it: its list entry is read
    // again, before and after (the handler may send the list on its way).
    if (request.device != nullptr)
        DeviceSnapshots::forget(request.device);
    if (route != std::end(kRoutes))
        outcome = route->handler(request);
    else
        WebSocketProtocolV0::sendErrorMessage(ErrorCode::BadRequest,
                                              "unknown request type \"" + context.type + "\"");
    if (request.device != nullptr)
        DeviceSnapshots::forget(request.device);
    if (outcome == Outcome::NotMatched)
        WebSocketProtocolV0::sendDevicesMessage();
}

} // namespace

void WebSocketProtocolV0::postMessageDom(const rapidjson::Value& document) {
    postMessageText(DomPool::serialize(document));
}

void WebSocketProtocolV0::postMessageText(std::string text) {
    m_manager.postMessage(t_request != nullptr ? withRequestId(std::move(text), t_request->id)
                                               : std::move(text));
}

void WebSocketProtocolV0::sendErrorMessage(ErrorCode code, const std::string& message) {
    const RequestContext none;
    const RequestContext& request = t_request != nullptr ? *t_request : none;
    sendErrorMessage(request.type, request.id, code, message);
}

void WebSocketProtocolV0::sendErrorMessage(const std::string& type, const std::string& requestId,
                                           ErrorCode code, const std::string& message) {
    m_manager.postMessage("{\"type\":\"error\",\"request\":" + (type.empty() ? "null" : jsonString(type)) +
                          ",\"requestId\":" + (requestId.empty() ? "null" : requestId) +
                          ",\"message\":" + jsonString(JsonText::toValidUtf8(message)) + ",\"code\":\"" +
                          std::string(errorCodeText(code)) + "\"}");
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
        if (connection == nullptr || !connection->isOpen()) {
            DeviceSnapshots::forget(device);
            return;
        }
        rapidjson::Document* document = DomPool::allocDom();
        const bool read = DeviceSnapshots::copyInto(device, *document, [device](rapidjson::Document& built) {
            int currentApp = 0;
            if (!generateDeviceInfo(device, &built, currentApp))
                return false;
            if (currentApp == Application_Normal) {
                if (auto* mouse = dynamic_cast<MouseDevice*>(device))
                    MouseHelper::generateMouseInfo(mouse, &built);
                else if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device))
                    KeyboardHelper::generateKeyboardInfo(keyboard, &built);
            }
            return true;
        });
        if (!read) {
            // The connection task opens it again once the device answers.
            connection->close();
            return;
        }
        DomPool::setRoot(message, path, document);
    });
    postMessageDom(message);
}

void WebSocketProtocolV0::sendProfileMessage(const std::string& deviceName, uint8_t profileIndex,
                                             rapidjson::Document* profile, rapidjson::Document* adjusted) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "profile");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/profileIndex", profileIndex);
    DomPool::setRoot(message, "/profile", profile);
    if (adjusted != nullptr && adjusted->IsArray() && !adjusted->Empty())
        DomPool::setRoot(message, "/adjusted", adjusted);
    postMessageDom(message);
}

void WebSocketProtocolV0::onMouseChanged(const std::string& deviceName, uint8_t profileIndex,
                                         uint8_t dpiIndex) {
    if (DeviceBase* device = DeviceList::findByNameEx(deviceName))
        DeviceSnapshots::forget(device);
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
    const std::string device = data.deviceName != nullptr ? narrow(data.deviceName) : std::string();
    if (data.deviceName != nullptr) {
        DomPool::setString(message, "/deviceName", device);
    } else {
        rapidjson::Value none;
        DomPool::set(message, "/deviceName", none);
    }
    postLiveMessage(WebSocketManager::LiveKind::MouseMetrics, device, data.timeMillis, message);
}

namespace {

// The one mouse with the bio sensors: its messages name no device.
constexpr const char* kBioSource = "olrensense";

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
    // Only a reading the library graded has a grade worth showing.
    if (data.sensorState == SensorState_LowRate || data.sensorState == SensorState_Valid) {
        setDouble(message, "/signalGrade", toTwoDecimals(data.signalGrade));
    } else {
        rapidjson::Value none;
        DomPool::set(message, "/signalGrade", none);
    }
    if (data.hasGsr)
        setDouble(message, "/gsr", data.gsr);
    postLiveMessage(WebSocketManager::LiveKind::BioMetrics, kBioSource, data.timeMillis, message);
}

void WebSocketProtocolV0::onRawBioData(const DeviceBioDataTask::RawData& data) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "bioRaw");
    DomPool::setInt(message, "/hr", data.hr);
    DomPool::setInt(message, "/dt", data.dt);
    DomPool::setBool(message, "/touch", data.touch);
    postLiveMessage(WebSocketManager::LiveKind::BioRaw, kBioSource, data.timeMillis, message);
}

void WebSocketProtocolV0::postLiveMessage(WebSocketManager::LiveKind kind, const std::string& device,
                                          uint64_t timeMillis, rapidjson::Document& message) {
    DomPool::setInt(message, "/seq", static_cast<int64_t>(m_manager.nextLiveSequence(kind, device)));
    DomPool::setInt(message, "/time", static_cast<int64_t>(timeMillis));
    m_manager.postLiveMessage(kind, device, DomPool::serialize(message));
}

void WebSocketProtocolV0::setLiveStream(lws* wsi, WebSocketManager::Stream stream) {
    if (m_manager.setStream(wsi, stream))
        ZelvarServer::startMetrics();
    else
        ZelvarServer::stopMetrics();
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
            sendErrorMessage(requestType, requestId, ErrorCode::Refused,
                             "firmware refused: " + ZelvarServer::flashProblem());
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
    DeviceSnapshots::forgetAll();
    RequestContext context;
    context.id = m_flashRequestId;
    const RequestScope scope(context);
    sendDevicesMessage();
}
