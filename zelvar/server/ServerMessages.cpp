/*
 * Builds the JSON messages of the server and posts them to its clients. Most are filled as a
 * document and pass through postMessageDom and postMessageText, where the id of the current
 * request is added; errors are put together as text and posted directly. The device list takes a
 * keyboard from its worker's snapshot when there is a worker, and other devices from
 * server.snapshots(), with a callback that reads the device. Change notices drop a mouse's stored
 * snapshot before they are posted.
 */
#include "server/ServerMessages.h"

#include "BuildInfo.h"
#include "devices/DeviceList.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardSnapshot.h"
#include "devices/KeyboardWorker.h"
#include "devices/LegacyDevice.h"
#include "devices/MouseDevice.h"
#include "server/Request.h"
#include "server/WebSocketProtocol.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/JsonText.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"

#include <string>

namespace {

using JsonText::narrow;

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

// 0 gives an empty text, which keeps it apart from the "unknown" of a value not listed here.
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

} // namespace

void ServerMessages::postMessageDom(ZelvarServer& server, const rapidjson::Value& document) {
    postMessageText(server, DomPool::serialize(document));
}

// The current request is thread-local, so the id is added only on the thread handling that
// request. With id 7, {"type":"devices"} goes out as {"type":"devices","requestId":7}; outside a
// request the text is posted unchanged.
void ServerMessages::postMessageText(ZelvarServer& server, std::string text) {
    const ProtocolV0::RequestContext* request = ProtocolV0::currentRequest();
    server.clients().postMessage(request != nullptr ? ProtocolV0::withRequestId(std::move(text), request->id)
                                                    : std::move(text));
}

void ServerMessages::sendErrorMessage(ZelvarServer& server, ErrorCode code, const std::string& message,
                                      const std::string& reason) {
    // Used when no request is being handled: its empty type and id become null in the overload
    // below.
    const ProtocolV0::RequestContext none;
    const ProtocolV0::RequestContext* current = ProtocolV0::currentRequest();
    const ProtocolV0::RequestContext& request = current != nullptr ? *current : none;
    sendErrorMessage(server, request.type, request.id, code, message, reason);
}

void ServerMessages::sendErrorMessage(ZelvarServer& server, const std::string& type,
                                      const std::string& requestId, ErrorCode code,
                                      const std::string& message, const std::string& reason) {
    // Posted directly and not through postMessageText, which would add a second "requestId" during
    // a request. The id goes in without quoting because it is already JSON text: a string id
    // brings its own quotes. The type, message and reason are plain text, so jsonString quotes and
    // escapes them.
    server.clients().postMessage(
        "{\"type\":\"error\",\"request\":" + (type.empty() ? "null" : ProtocolV0::jsonString(type)) +
        ",\"requestId\":" + (requestId.empty() ? "null" : requestId) +
        ",\"message\":" + ProtocolV0::jsonString(JsonText::toValidUtf8(message)) + ",\"code\":\"" +
        std::string(errorCodeText(code)) + "\"" +
        (reason.empty() ? std::string()
                        : ",\"reason\":" + ProtocolV0::jsonString(JsonText::toValidUtf8(reason))) +
        "}");
}

void ServerMessages::sendServerInfoMessage(ZelvarServer& server) {
    rapidjson::Document document;
    DomPool::setString(document, "/type", "serverInfo");
    DomPool::setString(document, "/version", WebSocketProtocol::kServerVersion);
    DomPool::setString(document, "/revision", ZVR_REVISION_TEXT);
    DomPool::setBool(document, "/statisticsSupported", false);
    postMessageDom(server, document);
}

// The document is filled only after both reads succeed, so on false it is untouched, though
// `currentApp` may already have been set.
bool ServerMessages::generateDeviceInfo(DeviceBase* device, rapidjson::Document* document, int& currentApp) {
    if (!device->readCurrentApp(currentApp))
        return false;
    DeviceBase::FirmwareVersion version;
    if (!device->getFirmwareVersion(version))
        return false;
    fillDeviceInfo(device, document, currentApp, version);
    return true;
}

// Mode and firmware version come in as arguments, so the same code serves a device read just now
// and a keyboard known from its worker's snapshot.
void ServerMessages::fillDeviceInfo(DeviceBase* device, rapidjson::Document* document, int currentApp,
                                    const DeviceBase::FirmwareVersion& version) {
    DomPool::setString(*document, "/deviceInfo/productType", narrow(device->productType()));
    DomPool::setString(*document, "/deviceInfo/model", device->modelName());
    DomPool::setString(*document, "/deviceInfo/productName", narrow(device->commandName()));
    if (auto* mouse = dynamic_cast<MouseDevice*>(device)) {
        unsigned char colour = 255;
        // Unread, it is "none", as for a mouse without one.
        (void)mouse->getProductColor(colour);
        DomPool::setString(*document, "/deviceInfo/productColor", productColorText(colour));
    }
    // The parts are joined as plain numbers without padding: major 1 and minor 5 give "1.5", minor
    // 10 gives "1.10".
    DomPool::setString(*document, "/deviceInfo/firmware",
                       std::to_string(version.major) + "." + std::to_string(version.minor));
    const char* mode = modeText(currentApp);
    // For a legacy device without a WinUSB connection, whether it is supported replaces the mode
    // text, whatever `currentApp` says.
    if (auto* legacy = dynamic_cast<LegacyDevice*>(device);
        legacy != nullptr && !legacy->isWinUsbConnection())
        mode = legacy->supported() ? "compatible" : "incompatible";
    DomPool::setString(*document, "/deviceInfo/mode", mode);
}

void ServerMessages::sendDevicesMessage(ZelvarServer& server) {
    DomPool::Sweep sweep;
    rapidjson::Document message;
    DomPool::setString(message, "/type", "devices");
    DeviceList::forEach<DeviceBase*>([&server, &message](DeviceBase* device) {
        std::string path = "/devices";
        DomPool::appendToken(path, narrow(device->commandName()));
        // Only a keyboard with a running worker takes this branch; without a worker it goes on to
        // the direct path below, like any other device.
        if (auto* keyboard = dynamic_cast<KeyboardDevice*>(device);
            keyboard != nullptr && server.keyboardWorker() != nullptr) {
            // Its worker owns the keyboard; what it read last is what it holds.
            const KeyboardSnapshot snapshot = server.keyboardWorker()->snapshot();
            // Returning from the lambda leaves out this device alone; the list is still built and
            // posted.
            if (!snapshot.open)
                return;
            rapidjson::Document* document = DomPool::allocDom();
            fillDeviceInfo(keyboard, document, snapshot.currentApp, snapshot.firmware);
            // Outside normal mode the entry holds just "deviceInfo". The direct path below follows
            // the same rule.
            if (snapshot.currentApp == Application_Normal)
                KeyboardHelper::generateKeyboardInfo(snapshot, document);
            DomPool::setRoot(message, path, document);
            return;
        }
        ZelvarDeviceConnection* connection = device->connection();
        if (connection == nullptr || !connection->isOpen()) {
            // A device that is not open is left out of the list, and its stored snapshot is
            // dropped so that it is not used once the device is open again.
            server.snapshots().forget(device);
            return;
        }
        rapidjson::Document* document = DomPool::allocDom();
        const bool read =
            server.snapshots().copyInto(device, *document, [device](rapidjson::Document& built) {
                // Set by generateDeviceInfo and needed here as well, to decide whether the details
                // of a mouse or keyboard are added.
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
        // Attached only after a successful read, so a device that failed has no half-filled entry.
        DomPool::setRoot(message, path, document);
    });
    // Posted even when every device was skipped; "/devices" is created by the first entry, so the
    // message then holds only its type.
    postMessageDom(server, message);
}

void ServerMessages::sendProfileMessage(ZelvarServer& server, const std::string& deviceName,
                                        uint8_t profileIndex, rapidjson::Document* profile,
                                        rapidjson::Document* adjusted) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "profile");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/profileIndex", profileIndex);
    DomPool::setRoot(message, "/profile", profile);
    // A null pointer, a value that is not an array and an empty array all leave the member out, so
    // its presence means there is at least one adjustment.
    if (adjusted != nullptr && adjusted->IsArray() && !adjusted->Empty())
        DomPool::setRoot(message, "/adjusted", adjusted);
    postMessageDom(server, message);
}

void ServerMessages::onMouseChanged(ZelvarServer& server, const std::string& deviceName, uint8_t profileIndex,
                                    uint8_t dpiIndex) {
    // The stored snapshot predates the change, so it is dropped before clients hear of it; a
    // device list requested in answer is then not built from it. A name that is not found skips
    // this step, but the notice still goes out.
    if (DeviceBase* device = DeviceList::findByNameEx(deviceName))
        server.snapshots().forget(device);
    rapidjson::Document message;
    DomPool::setString(message, "/type", "deviceChanged");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/selectedProfileIndex", profileIndex);
    DomPool::setInt(message, "/selectedDpiIndex", dpiIndex);
    postMessageDom(server, message);
}

// Leaves server.snapshots() alone, unlike the mouse notice: sendDevicesMessage takes a keyboard
// that has a worker from that worker's snapshot.
void ServerMessages::onKeyboardChanged(ZelvarServer& server, const std::string& deviceName,
                                       uint8_t profileIndex, uint8_t effectIndex, uint8_t intensityIndex) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "deviceChanged");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/selectedProfileIndex", profileIndex);
    DomPool::setInt(message, "/selectedEffectIndex", effectIndex);
    DomPool::setInt(message, "/selectedIntensityIndex", intensityIndex);
    postMessageDom(server, message);
}
