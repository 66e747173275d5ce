#include "server/Request.h"

#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "server/KeyboardRequests.h"
#include "server/ServerMessages.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/JsonText.h"

namespace ProtocolV0 {

namespace {

// The request being handled on this thread. Only the loop thread handles
// requests; the firmware worker's messages carry their request's id
// explicitly.
thread_local const RequestContext* t_request = nullptr;

} // namespace

const RequestContext* currentRequest() {
    return t_request;
}

ZelvarServer& requestServer() {
    return *t_request->server;
}

RequestScope::RequestScope(const RequestContext& context) : m_previous(t_request) {
    t_request = &context;
}

RequestScope::~RequestScope() {
    t_request = m_previous;
}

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

void sendError(ErrorCode code, const std::string& message) {
    ServerMessages::sendErrorMessage(requestServer(), code, message);
}

void sendError(const std::string& message, const ZvStatus& failed) {
    sendError(errorCodeFor(failed.error().kind()), message, failed);
}

void sendError(ErrorCode code, const std::string& message, const ZvStatus& failed) {
    ServerMessages::sendErrorMessage(requestServer(), code, message,
                                     failed ? std::string() : failed.error().text());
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

// Absent or 255, a profile index names the profile the device has selected
// (what a device operation given 255 acts on), the same for every request.
// It is resolved to that profile's own index first, so that replies name it
// and never 255. Empty when resolved, else the error's text.
std::string resolveSelected(DeviceBase& device, const std::string& name, uint8_t& index) {
    if (index != kNoProfileIndex)
        return {};
    unsigned char selected = 0;
    unsigned char dpiIndex = 0;
    if (device.getSelectedProfile(selected, dpiIndex) && selected != kNoProfileIndex) {
        index = selected;
        return {};
    }
    return "could not read which profile " + name + " has selected";
}

// The request's index, resolved and checked against the profiles the
// device holds; false after the error.
bool resolveIndex(const Request& request, uint8_t& index) {
    index = request.profileIndex;
    if (index != kNoProfileIndex)
        return holdsProfile(request);
    const std::string problem = resolveSelected(*request.device, request.deviceName, index);
    if (problem.empty())
        return true;
    sendError(ErrorCode::DeviceFailed, problem);
    return false;
}

// Absent or 255, the profile to delete is the last one: what the devices
// and `profile delete` do with 255. Never the selected one, which is the
// profile in use. Empty when resolved, else the error's text.
std::string resolveLast(DeviceBase& device, const std::string& name, uint8_t& index) {
    if (index != kNoProfileIndex)
        return {};
    unsigned char count = 0;
    unsigned char maximum = 0;
    if (device.getProfileCount(count, maximum) && count != 0 && count != kNoProfileIndex) {
        index = static_cast<uint8_t>(count - 1);
        return {};
    }
    return "could not read how many profiles " + name + " holds";
}

bool keepsProfiles(const Request& request) {
    if (dynamic_cast<MouseDevice*>(request.device) != nullptr || keyboardOf(request) != nullptr)
        return true;
    sendError(ErrorCode::Unsupported, request.deviceName + " keeps no profiles");
    return false;
}

} // namespace ProtocolV0
