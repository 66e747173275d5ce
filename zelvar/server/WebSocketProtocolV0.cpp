#include "server/WebSocketProtocolV0.h"

#include "common/JsonParse.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "server/FirmwareRelay.h"
#include "server/FocusHandlers.h"
#include "server/LibraryHandlers.h"
#include "server/ProfileHandlers.h"
#include "server/Request.h"
#include "server/ServerHandlers.h"
#include "server/ServerMessages.h"
#include "server/SessionHandlers.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/JsonText.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace ProtocolV0 {

namespace {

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
    {"liveTaken", onLiveTaken},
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

// Attached, but the connection task has not opened it yet (it was just
// plugged in): a request would only fail to read it. One whose open failed
// is not being opened: the request fails as before. The keyboard's worker
// owns its connection and queues requests behind its own pass.
bool isBeingOpened(const ZelvarServer& server, DeviceBase* device) {
    if (device == nullptr ||
        (server.keyboardWorker() != nullptr && dynamic_cast<KeyboardDevice*>(device) != nullptr))
        return false;
    ZelvarDeviceConnection* connection = device->connection();
    return connection != nullptr && !connection->isOpen() && !server.openFailed(device) &&
           connection->exists();
}

} // namespace

// The client's later requests wait until this one's reply is out; then those
// kept meanwhile are handled in order, up to the next one that waits.
void resume(ZelvarServer& server, lws* wsi, RequestSequencer::Ticket ticket) {
    RequestSequencer& sequencer = server.sequencer();
    if (!sequencer.release(wsi, ticket))
        return;
    std::string next;
    while (sequencer.next(wsi, next))
        handleRequest(server, wsi, next.data(), next.size());
    if (wsi != nullptr && sequencer.takeResume(wsi))
        lws_rx_flow_control(wsi, 1);
}

void handleRequest(ZelvarServer& server, lws* wsi, const char* text, std::size_t length) {
    RequestContext context;
    context.server = &server;
    const RequestScope scope(context);
    rapidjson::Document json;
    if (!parseJsonText(json, text, length)) {
        std::string reason = std::string("invalid JSON: ") + jsonParseErrorText(json);
        if (json.HasParseError())
            reason += " (at byte " + std::to_string(json.GetErrorOffset()) + ")";
        ServerMessages::sendErrorMessage(server, ErrorCode::BadRequest, reason);
        return;
    }
    if (!json.IsObject()) {
        ServerMessages::sendErrorMessage(server, ErrorCode::BadRequest, "a request is a JSON object");
        return;
    }
    const char* type = stringMember(json, "type");
    if (type != nullptr)
        context.type = JsonText::truncatedUtf8(type, kMaxEchoedType);
    if (!readRequestId(json, context.id)) {
        ServerMessages::sendErrorMessage(server, ErrorCode::BadRequest,
                                         "\"id\" must be a string of at most 64 characters or an integer");
        return;
    }
    if (type == nullptr) {
        ServerMessages::sendErrorMessage(server, ErrorCode::BadRequest,
                                         "a request needs a string member \"type\"");
        return;
    }
    if (server.isFlashing()) {
        ServerMessages::sendErrorMessage(server, ErrorCode::Busy, "ignored: a firmware update is running");
        return;
    }

    const char* deviceName = stringMember(json, "deviceName");
    Request request{
        wsi,     json,           type, deviceName != nullptr, deviceName != nullptr ? deviceName : "",
        nullptr, kNoProfileIndex};
    if (deviceName != nullptr)
        request.device = DeviceList::findByNameEx(deviceName);
    // An index is a whole number that names a slot; one out of every slot's
    // reach is refused, never cut to its low bits (256 is not slot 0).
    auto profileIndex = json.FindMember("profileIndex");
    if (profileIndex != json.MemberEnd()) {
        const rapidjson::Value& index = profileIndex->value;
        if (!index.IsUint() || index.GetUint() > kNoProfileIndex) {
            ServerMessages::sendErrorMessage(server, ErrorCode::BadRequest,
                                             "profileIndex is " +
                                                 JsonText::truncatedUtf8(DomPool::serialize(index), 40) +
                                                 "; it is a whole number from 0 to 255, or absent");
            return;
        }
        request.profileIndex = static_cast<uint8_t>(index.GetUint());
    }

    if (isBeingOpened(server, request.device)) {
        ServerMessages::sendErrorMessage(server, ErrorCode::Busy,
                                         std::string(request.deviceName) +
                                             " is being opened: ask again in a moment");
        ServerMessages::sendDevicesMessage(server);
        return;
    }

    Outcome outcome = Outcome::NotMatched;
    const Route* route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                      [type](const Route& r) { return std::string_view(type) == r.type; });
    // A request that names a device may change it: its list entry is read
    // again, before and after (the handler may send the list on its way).
    if (request.device != nullptr)
        server.snapshots().forget(request.device);
    if (route != std::end(kRoutes))
        outcome = route->handler(request);
    else
        ServerMessages::sendErrorMessage(server, ErrorCode::BadRequest,
                                         "unknown request type \"" + context.type + "\"");
    if (request.device != nullptr)
        server.snapshots().forget(request.device);
    if (outcome == Outcome::NotMatched)
        ServerMessages::sendDevicesMessage(server);
}

} // namespace ProtocolV0

int WebSocketProtocolV0::callback(lws* wsi, lws_callback_reasons reason, void*, void* in,
                                  std::size_t length) {
    // Only a client's own events reach for the server: the library's others
    // (a cancelled wait, the protocol's set-up) may come on a handle of no
    // vhost.
    if (reason != LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION && reason != LWS_CALLBACK_CLOSED &&
        reason != LWS_CALLBACK_ESTABLISHED && reason != LWS_CALLBACK_SERVER_WRITEABLE &&
        reason != LWS_CALLBACK_RECEIVE && reason != LWS_CALLBACK_RECEIVE_PONG)
        return 0;
    ZelvarServer& server = ZelvarServer::of(wsi);
    WebSocketManager& clients = server.clients();
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        // Non-zero refuses the handshake. A page from another site must not
        // drive the devices through a browser on this machine. The refusal
        // is an HTTP answer, so that a developer sees why.
        if (const char* reason = server.peerRefusal(wsi))
            return ZelvarServer::refusePeer(wsi, reason);
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        server.sequencer().forget(wsi);
        const int result = clients.defaultCallback(wsi, reason);
        // The tasks stop with the last client that streamed.
        if (!clients.anyStreaming())
            server.stopMetrics();
        return result;
    }
    case LWS_CALLBACK_ESTABLISHED:
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return clients.defaultCallback(wsi, reason);
    case LWS_CALLBACK_RECEIVE_PONG:
        clients.pongReceived(wsi, static_cast<const char*>(in), length);
        return 0;
    case LWS_CALLBACK_RECEIVE: {
        const bool isFinal = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
        std::string message;
        switch (clients.receive(wsi, static_cast<const char*>(in), length, isFinal, message)) {
        case WebSocketManager::Received::Complete:
            parseMessage(server, wsi, message.data(), message.size());
            clients.throttle(wsi);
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

void WebSocketProtocolV0::parseMessage(ZelvarServer& server, lws* wsi, const char* text, std::size_t length) {
    RequestSequencer& sequencer = server.sequencer();
    if (sequencer.isHeld(wsi)) {
        if (sequencer.defer(wsi, std::string(text, length)) && wsi != nullptr)
            lws_rx_flow_control(wsi, 0);
        return;
    }
    ProtocolV0::handleRequest(server, wsi, text, length);
}
