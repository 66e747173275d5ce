#pragma once

#include "server/HeartRateStateMachine.h"
#include "server/WebSocketManager.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceMetricsTask.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

// The live readings of the mice and the bio sensor, and who streams them.
class LiveMessages {
public:
    static void onMouseMetrics(const DeviceMetricsTask::Data& data);
    static void onBioMetrics(const DeviceBioDataTask::Data& data);
    static void onRawBioData(const DeviceBioDataTask::RawData& data);
    // Adds "seq" and "time" and queues it as live data.
    static void postLiveMessage(WebSocketManager::LiveKind kind, const std::string& device,
                                uint64_t timeMillis, rapidjson::Document& message);
    // A client's startMetrics or stopMetrics (null: no connection); the
    // tasks run while anyone streams.
    static void setLiveStream(lws* wsi, WebSocketManager::Stream stream);

    static HeartRateStateMachine m_heartRateStateMachine;
};
