#pragma once

#include "server/ErrorCode.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DeviceBase;
class MouseDevice;
class ZelvarServer;
struct lws;

// One request of the "zelvar-beta" sub-protocol as the router hands it to a
// handler, and the replies every handler shares.
namespace ProtocolV0 {

inline constexpr uint8_t kNoProfileIndex = 255;
// Longest request type an error message echoes.
inline constexpr std::size_t kMaxEchoedType = 64;
inline constexpr std::size_t kMaxRequestIdLength = 64;

struct RequestContext {
    std::string type;               // as received, made valid UTF-8 and cut to kMaxEchoedType
    std::string id;                 // the "id" as JSON text; empty when the request had none
    ZelvarServer* server = nullptr; // the one whose client sent it
};

// The request being handled on this thread; null outside one.
const RequestContext* currentRequest();
// The server of the request being handled; only inside one.
ZelvarServer& requestServer();

class RequestScope {
public:
    explicit RequestScope(const RequestContext& context);
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    const RequestContext* m_previous;
};

// What a request's row did: answered it, did not apply (the request then gets
// the device list), or lacked a member its action reads (no reply at all).
enum class Outcome { Done, NotMatched, Ignored };

struct Request {
    lws* wsi;
    const rapidjson::Value& json;
    const char* type;
    bool hasDeviceName;
    std::string deviceName;
    DeviceBase* device;   // null when absent or unknown
    uint8_t profileIndex; // 255 when absent: the selected profile
};

std::string jsonString(std::string_view text);
std::string withRequestId(std::string text, const std::string& id);
bool readRequestId(const rapidjson::Value& json, std::string& id);

void sendError(ErrorCode code, const std::string& message);
// A device operation that failed: `code`, or the one of the error's kind,
// and the error's text as the message's "reason".
void sendError(const std::string& message, const ZvStatus& failed);
void sendError(ErrorCode code, const std::string& message, const ZvStatus& failed);
Outcome noDevice(const Request& request);
Outcome missingMember(const Request& request, const char* what, Outcome outcome);
std::string profileName(const std::string& deviceName, uint8_t index);
std::string holdsNoProfile(const std::string& deviceName, uint8_t index, std::size_t count);
bool holdsProfile(const Request& request);
const char* stringMember(const rapidjson::Value& json, const char* name);
bool uint64Member(const rapidjson::Value& json, const char* name, uint64_t& value);
std::string resolveSelected(DeviceBase& device, const std::string& name, uint8_t& index, ZvStatus& failed);
bool resolveIndex(const Request& request, uint8_t& index);
std::string resolveLast(DeviceBase& device, const std::string& name, uint8_t& index);
bool keepsProfiles(const Request& request);

} // namespace ProtocolV0
