/*
 * Handles the requests about the server itself, device modes and resets, and the live metrics
 * stream. Each handler checks the members it needs, acts through requestServer() or the request's
 * device, and returns an Outcome. It must therefore run while a RequestScope is active, since
 * requestServer() dereferences the current request. Keyboards take a separate path through
 * changeKeyboard, while other devices are operated on directly here.
 */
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
// Keep the figure in step with LiveBudget::kMostWindow.
constexpr const char* kWindowWanted = "\"window\" to be absent or a whole number from 1 to 256";
// Stops the build when the limit moves, because the text above spells the number out.
static_assert(LiveBudget::kMostWindow == 256);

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
    // Normal is the starting value, so a string other than "test" or "boot" selects normal mode.
    int app = Application_Normal;
    if (text == "test")
        app = Application_Test;
    else if (text == "boot")
        app = Application_Boot;
    const char* word = app == Application_Test ? "test" : app == Application_Boot ? "boot" : "normal";
    const std::string failed = "could not switch " + request.deviceName + " to " + word + " mode";
    // For a keyboard the outcome is whatever changeKeyboard returns, and the device list below is
    // not sent from here. The lambda captures `app` by value, so it does not depend on this
    // function's frame.
    if (keyboardOf(request) != nullptr)
        return changeKeyboard(
            request,
            [app](KeyboardDevice& keyboard) { return keyboard.switchCurrentApp(app, kSwitchAttempts); },
            failed);
    // A failed switch does not end the handler: the error goes out first, then the device list, so
    // the client also sees the state the devices are in.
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
    // As in onSetMode, the device list follows whether or not the reset worked.
    if (const ZvStatus reset = request.device->reset(); !reset)
        sendError(failed, reset);
    ServerMessages::sendDevicesMessage(requestServer());
    return Outcome::Done;
}

Outcome onStartMetrics(const Request& request) {
    // A client that will say what it took names how many it may have untaken.
    uint64_t window = 0;
    // An absent window leaves 0, which is why an explicit 0 is refused: 0 is kept for "none
    // named". uint64Member also turns down negative numbers, fractions and strings, so 1 and 256
    // pass while 0, 257 and -1 do not.
    if (request.json.HasMember("window") &&
        (!uint64Member(request.json, "window", window) || window == 0 || window > LiveBudget::kMostWindow))
        return missingMember(request, kWindowWanted, Outcome::Ignored);
    // The check above caps the value at 256, so the cast loses nothing. The window is set before
    // the stream is started, so it is already in place by then.
    requestServer().clients().setLiveWindow(request.wsi, static_cast<unsigned>(window));
    requestServer().live().setLiveStream(request.wsi, WebSocketManager::Stream::Started);
    return Outcome::Done;
}

Outcome onStopMetrics(const Request& request) {
    // Back to 0, the same value a start without a window sets, so an old window does not outlast
    // the stream.
    requestServer().clients().setLiveWindow(request.wsi, 0);
    requestServer().live().setLiveStream(request.wsi, WebSocketManager::Stream::Stopped);
    return Outcome::Done;
}

// No reply: it is sent often, and a reply would be one more message for a
// client that is already behind.
Outcome onLiveTaken(const Request& request) {
    uint64_t count = 0;
    if (!uint64Member(request.json, "count", count))
        return missingMember(request, "an unsigned integer member \"count\"", Outcome::Ignored);
    requestServer().clients().liveTaken(request.wsi, count);
    return Outcome::Done;
}

Outcome onHello(const Request& request) {
    // The version is read only to insist that it is there; its value is not used.
    uint64_t version = 0;
    if (!uint64Member(request.json, "protocolVersion", version))
        return missingMember(request, "an unsigned integer member \"protocolVersion\"", Outcome::Ignored);
    // Every addition is one an older client can ignore, so the answer is
    // the same whatever the client speaks; it decides what to use.
    rapidjson::Document message;
    DomPool::setString(message, "/type", "hello");
    DomPool::setInt(message, "/protocolVersion", WebSocketProtocol::kProtocolVersion);
    DomPool::setString(message, "/serverVersion", WebSocketProtocol::kServerVersion);
    // Numbers the additions from 0 in the order of kAdditions, giving each a path of its own under
    // "/additions".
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
