#pragma once

#include "server/HeartRateStateMachine.h"
#include "server/WebSocketManager.h"
#include "tasks/DeviceBioDataTask.h"
#include "tasks/DeviceMetricsTask.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

// The live readings of the mice and the bio sensor, and who streams them.
class ZelvarServer;

class LiveMessages {
public:
    explicit LiveMessages(ZelvarServer& server) : m_server(server) {}

    void onMouseMetrics(const DeviceMetricsTask::Data& data);
    void onBioMetrics(const DeviceBioDataTask::Data& data);
    void onRawBioData(const DeviceBioDataTask::RawData& data);
    // Adds "seq" and "time" and queues it as live data.
    void postLiveMessage(WebSocketManager::LiveKind kind, const std::string& device, uint64_t timeMillis,
                         rapidjson::Document& message);
    // A client's startMetrics or stopMetrics (null: no connection); the
    // tasks run while anyone streams.
    void setLiveStream(lws* wsi, WebSocketManager::Stream stream);

private:
    ZelvarServer& m_server;
    HeartRateStateMachine m_heartRateStateMachine;
};
