#pragma once

#include "devices/DeviceBase.h"
#include "server/ErrorCode.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

class ZelvarServer;

// The messages the server builds and posts to every client. While a request
// is handled, each message it causes carries the request's "id" back as
// "requestId".
class ServerMessages {
public:
    static void postMessageDom(ZelvarServer& server, const rapidjson::Value& document);
    static void postMessageText(ZelvarServer& server, std::string text);
    // An "error" message about the request being handled (none: "request"
    // and "requestId" are null), or about the one named. `reason`, when not
    // empty, goes out as "reason": why a device operation failed, as the
    // layers below said it.
    static void sendErrorMessage(ZelvarServer& server, ErrorCode code, const std::string& message,
                                 const std::string& reason = {});
    static void sendErrorMessage(ZelvarServer& server, const std::string& type, const std::string& requestId,
                                 ErrorCode code, const std::string& message, const std::string& reason = {});

    static void sendServerInfoMessage(ZelvarServer& server);
    static void sendDevicesMessage(ZelvarServer& server);
    // `adjusted` (MouseHelper::generateAdjustments), when not empty, becomes "adjusted".
    static void sendProfileMessage(ZelvarServer& server, const std::string& deviceName, uint8_t profileIndex,
                                   rapidjson::Document* profile, rapidjson::Document* adjusted = nullptr);
    static void onMouseChanged(ZelvarServer& server, const std::string& deviceName, uint8_t profileIndex,
                               uint8_t dpiIndex);
    static void onKeyboardChanged(ZelvarServer& server, const std::string& deviceName, uint8_t profileIndex,
                                  uint8_t effectIndex, uint8_t intensityIndex);
    static bool generateDeviceInfo(DeviceBase* device, rapidjson::Document* document, int& currentApp);
    // The "deviceInfo" object from what was read of the device.
    static void fillDeviceInfo(DeviceBase* device, rapidjson::Document* document, int currentApp,
                               const DeviceBase::FirmwareVersion& version);
};
