#pragma once

#include "server/ErrorCode.h"
#include "server/HeartRateStateMachine.h"
#include "server/WebSocketManager.h"
#include "server/WebSocketProtocol.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceMetricsTask.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "devices/DeviceBase.h"

class KeyboardWorker;

// The JSON messages of the "zelvar-beta" sub-protocol. Every message goes to
// every connected client through m_manager; there are no per-client replies.
class WebSocketProtocolV0 {
public:
    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t length);

    // One request: exactly `length` bytes of text, not NUL-terminated.
    static void parseMessage(lws* wsi, const char* text, std::size_t length);
    static void postMessageDom(const rapidjson::Value& document);
    // Every message posts through here: while a request is handled, each
    // message it causes carries the request's "id" back as "requestId".
    static void postMessageText(std::string text);
    // An "error" message about the request being handled (none: "request"
    // and "requestId" are null), or about the one named.
    // `reason`, when not empty, goes out as the message's "reason": why the
    // device operation failed, as the layers below said it.
    static void sendErrorMessage(ErrorCode code, const std::string& message, const std::string& reason = {});
    static void sendErrorMessage(const std::string& type, const std::string& requestId, ErrorCode code,
                                 const std::string& message, const std::string& reason = {});

    static void sendServerInfoMessage();
    static void sendDevicesMessage();
    // `adjusted` (MouseHelper::generateAdjustments), when not empty, becomes "adjusted".
    static void sendProfileMessage(const std::string& deviceName, uint8_t profileIndex,
                                   rapidjson::Document* profile, rapidjson::Document* adjusted = nullptr);
    static void onMouseChanged(const std::string& deviceName, uint8_t profileIndex, uint8_t dpiIndex);
    static void onKeyboardChanged(const std::string& deviceName, uint8_t profileIndex, uint8_t effectIndex,
                                  uint8_t intensityIndex);
    static bool generateDeviceInfo(DeviceBase* device, rapidjson::Document* document, int& currentApp);
    // The "deviceInfo" object from what was read of the device.
    static void fillDeviceInfo(DeviceBase* device, rapidjson::Document* document, int currentApp,
                               const DeviceBase::FirmwareVersion& version);
    // The worker that serves the keyboard while the server loop runs; null
    // otherwise, and keyboard requests then run where they are handled.
    static void setKeyboardWorker(KeyboardWorker* worker);

    static void onMouseMetrics(const DeviceMetricsTask::Data& data);
    static void onBioMetrics(const DeviceBioDataTask::Data& data);
    static void onRawBioData(const DeviceBioDataTask::RawData& data);
    // Adds "seq" and "time" and queues it as live data.
    static void postLiveMessage(WebSocketManager::LiveKind kind, const std::string& device,
                                uint64_t timeMillis, rapidjson::Document& message);
    // A client's startMetrics or stopMetrics (null: no connection); the
    // tasks run while anyone streams.
    static void setLiveStream(lws* wsi, WebSocketManager::Stream stream);
    // Starts an update unless one runs; `finished` is called once the result
    // has been posted, or at once when no update started.
    static bool flashDevice(const std::string& deviceName, const std::string& path,
                            std::function<void()> finished = {});
    // The loop's "devices" message once an update is over.
    static void onFlashFinished();

    static WebSocketManager m_manager;
    static HeartRateStateMachine m_heartRateStateMachine;
    static int previousProgressPercent;

private:
    // The id of the request that started the update in progress.
    static std::string m_flashRequestId;
};
