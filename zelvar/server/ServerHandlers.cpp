#include "server/ServerHandlers.h"

#include "devices/KeyboardDevice.h"
#include "server/KeyboardRequests.h"
#include "server/LiveMessages.h"
#include "server/ServerMessages.h"
#include "server/WebSocketProtocol.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"

#include <string_view>

namespace ProtocolV0 {

namespace {

constexpr int kSwitchAttempts = 10;

} // namespace

Outcome onGetServerInfo(const Request&) {
    ServerMessages::sendServerInfoMessage(requestServer());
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
    const char* word = app == Application_Test ? "test" : app == Application_Boot ? "boot" : "normal";
    const std::string failed = "could not switch " + request.deviceName + " to " + word + " mode";
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(
            request,
            [app](KeyboardDevice& keyboard) { return keyboard.switchCurrentApp(app, kSwitchAttempts); },
            failed);
    if (const ZvStatus switched = request.device->switchCurrentApp(app, kSwitchAttempts); !switched)
        sendError(failed, switched);
    ServerMessages::sendDevicesMessage(requestServer());
    return Outcome::Done;
}

Outcome onGetDevices(const Request&) {
    ServerMessages::sendDevicesMessage(requestServer());
    return Outcome::Done;
}

Outcome onReset(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    const std::string failed = "could not reset " + request.deviceName;
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(
            request, [](KeyboardDevice& keyboard) { return keyboard.reset(); }, failed);
    if (const ZvStatus reset = request.device->reset(); !reset)
        sendError(failed, reset);
    ServerMessages::sendDevicesMessage(requestServer());
    return Outcome::Done;
}

Outcome onStartMetrics(const Request& request) {
    requestServer().live().setLiveStream(request.wsi, WebSocketManager::Stream::Started);
    return Outcome::Done;
}

Outcome onStopMetrics(const Request& request) {
    requestServer().live().setLiveStream(request.wsi, WebSocketManager::Stream::Stopped);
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
    ServerMessages::postMessageDom(requestServer(), message);
    return Outcome::Done;
}

Outcome onShutdown(const Request&) {
    requestServer().shutdown();
    return Outcome::Done;
}

} // namespace ProtocolV0
