/*
 * Turns readings from the metrics and bio tasks into JSON messages and queues them for streaming
 * clients. Each handler fills a document with its type and values, then hands it to
 * postLiveMessage, which stamps, serializes and queues it under a kind and a device name.
 * setLiveStream ties the server's metrics to the clients' stream choices.
 */
#include "server/LiveMessages.h"

#include "devices/DeviceTable.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/JsonText.h"

#include <cmath>
#include <string>
#include <string_view>

namespace {

constexpr float kMillisPerSecond = 1000.0f;
constexpr float kSpeedMaxSpanMillis = 1000.0f;
constexpr float kRateMaxSpanMillis = 2000.0f;

using JsonText::narrow;

void setDouble(rapidjson::Document& document, std::string_view path, double value) {
    rapidjson::Value v(value);
    DomPool::set(document, path, v);
}

} // namespace

void LiveMessages::onMouseMetrics(const DeviceMetricsTask::Data& data) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "mouseMetrics");
    setDouble(message, "/totalTime", data.totalTime());
    setDouble(message, "/totalDistance", data.totalDistance());
    DomPool::setInt(message, "/totalScrolls", data.totalScrolls());
    DomPool::setInt(message, "/totalClicks", data.totalClicks());
    setDouble(message, "/streakTime", data.streakTime());
    setDouble(message, "/streakDistance", data.streakDistance());
    DomPool::setInt(message, "/streakScrolls", data.streakScrolls());
    DomPool::setInt(message, "/streakClicks", data.streakClicks());
    setDouble(message, "/speed", data.currentSpeed());
    setDouble(message, "/speedAvg", data.averageSpeed());
    setDouble(message, "/speedMax", data.speed.maxRate(kSpeedMaxSpanMillis));
    // Click and scroll rates arrive per millisecond and are sent per second: 0.004 becomes 4. The
    // speeds above are sent unscaled.
    setDouble(message, "/clickRate", data.clickRate() * kMillisPerSecond);
    setDouble(message, "/clickRateAvg", data.averageClickRate() * kMillisPerSecond);
    setDouble(message, "/clickRateMax", data.clicks.maxRate(kRateMaxSpanMillis) * kMillisPerSecond);
    setDouble(message, "/scrollRate", data.scrollRate() * kMillisPerSecond);
    setDouble(message, "/scrollRateAvg", data.averageScrollRate() * kMillisPerSecond);
    setDouble(message, "/scrollRateMax", data.scrolls.maxRate(kRateMaxSpanMillis) * kMillisPerSecond);
    // A reading without a device name is queued under the empty string, while its message carries
    // a JSON null.
    const std::string device = data.deviceName != nullptr ? narrow(data.deviceName) : std::string();
    if (data.deviceName != nullptr) {
        DomPool::setString(message, "/deviceName", device);
    } else {
        rapidjson::Value none;
        DomPool::set(message, "/deviceName", none);
    }
    postLiveMessage(WebSocketManager::LiveKind::MouseMetrics, device, data.timeMillis, message);
}

namespace {

// The one mouse with the bio sensors: its messages name no device.
std::string bioSource() {
    // Looked up again for each reading, so the name follows the device table; it is empty when no
    // entry has the sensors.
    const ZvDeviceEntry* entry = DeviceTable::firstWith(Capability_BioSensors);
    return entry != nullptr ? narrow(entry->commandName) : std::string();
}

// Rounds to the nearest hundredth: 72.456 gives 7245.6, then 7246 after adding 0.5 and flooring,
// then 72.46. Dividing as double avoids the stray digits a float would show once widened for JSON.
// Negative halves round up, so -0.125 gives -0.12.
double toTwoDecimals(float value) {
    return std::floor(static_cast<double>(value * 100.0f) + 0.5) / 100.0;
}

} // namespace

void LiveMessages::onBioMetrics(const DeviceBioDataTask::Data& data) {
    // The current heart rate sent is the one the state machine returns with its state, while
    // average and maximum come straight from the reading. The machine is a member, so one instance
    // sees the readings in the order they arrive.
    const auto [state, heartRate] = m_heartRateStateMachine.run(data);
    rapidjson::Document message;
    DomPool::setString(message, "/type", "bioMetrics");
    DomPool::setString(message, "/heartRateState", state);
    setDouble(message, "/heartRate", toTwoDecimals(heartRate));
    setDouble(message, "/heartRateAvg", toTwoDecimals(data.heartRateAvg));
    setDouble(message, "/heartRateMax", toTwoDecimals(data.heartRateMax));
    // Only a reading the library graded has a grade worth showing.
    if (data.sensorState == SensorState_LowRate || data.sensorState == SensorState_Valid) {
        setDouble(message, "/signalGrade", toTwoDecimals(data.signalGrade));
    } else {
        rapidjson::Value none;
        DomPool::set(message, "/signalGrade", none);
    }
    // Without a GSR value the member is left out altogether, unlike signalGrade, which is then
    // null.
    if (data.hasGsr)
        setDouble(message, "/gsr", data.gsr);
    postLiveMessage(WebSocketManager::LiveKind::BioMetrics, bioSource(), data.timeMillis, message);
}

// Raw samples go out as they come, without rounding and without passing through the heart rate
// state machine.
void LiveMessages::onRawBioData(const DeviceBioDataTask::RawData& data) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "bioRaw");
    DomPool::setInt(message, "/hr", data.hr);
    DomPool::setInt(message, "/dt", data.dt);
    DomPool::setBool(message, "/touch", data.touch);
    postLiveMessage(WebSocketManager::LiveKind::BioRaw, bioSource(), data.timeMillis, message);
}

void LiveMessages::postLiveMessage(WebSocketManager::LiveKind kind, const std::string& device,
                                   uint64_t timeMillis, rapidjson::Document& message) {
    // The number is drawn for the same kind and device the message is queued under, and both
    // members must be set before serializing to be part of the text.
    DomPool::setInt(message, "/seq", static_cast<int64_t>(m_server.clients().nextLiveSequence(kind, device)));
    DomPool::setInt(message, "/time", static_cast<int64_t>(timeMillis));
    m_server.clients().postLiveMessage(kind, device, DomPool::serialize(message));
}

void LiveMessages::setLiveStream(lws* wsi, WebSocketManager::Stream stream) {
    // The result of setStream alone picks the branch. Whether the metrics already run is not
    // checked here, so a start or stop can be repeated.
    if (m_server.clients().setStream(wsi, stream))
        m_server.startMetrics();
    else
        m_server.stopMetrics();
}
