#include "server/FirmwareRelay.h"

#include "server/ServerMessages.h"
#include "server/WebSocketProtocolV0.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/JsonText.h"

#include <iterator>

namespace ProtocolV0 {

Outcome onFirmwareUpload(const Request& request) {
    if (request.deviceName.empty())
        return missingMember(request, "a non-empty string member \"deviceName\"", Outcome::NotMatched);
    const char* path = stringMember(request.json, "firmware");
    if (path == nullptr)
        return missingMember(request, "a string member \"firmware\"", Outcome::Ignored);
    requestServer().firmwareRelay().flashDevice(request.deviceName, path);
    return Outcome::Done;
}

} // namespace ProtocolV0

namespace {

constexpr const char* kFlashResultTexts[] = {
    "FlashResult_Succeeded",
    "FlashResult_NotReady",
    "FlashResult_AlreadyStarted",
    "FlashResult_TransferFailed",
    "FlashResult_UnexpectedlyStopped",
    "FlashResult_FileFailed",
    "FlashResult_Failed",
};
static_assert(std::size(kFlashResultTexts) == DeviceBase::FlashResult_Failed + 1);

const char* flashResultText(DeviceBase::FlashResult result) {
    const auto index = static_cast<std::size_t>(result);
    return index < std::size(kFlashResultTexts) ? kFlashResultTexts[index] : "FlashResult_Failed";
}

// Built on the firmware worker: the request id travels with the update.
std::string flashProgressText(const std::string& deviceName, int percent, const char* result,
                              const std::string& requestId) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "flashProgress");
    DomPool::setString(message, "/deviceName", JsonText::toValidUtf8(deviceName));
    DomPool::setInt(message, "/percent", percent);
    if (result != nullptr)
        DomPool::setString(message, "/result", result);
    return ProtocolV0::withRequestId(DomPool::serialize(message), requestId);
}

} // namespace

bool FirmwareRelay::flashDevice(const std::string& deviceName, const std::string& path,
                                std::function<void()> finished) {
    // The percentage belongs to the update in progress; a request during one
    // must leave it alone. Only the loop thread starts updates, so the flag
    // cannot be set between this test and the start.
    if (m_server.isFlashing())
        return false;
    m_previousProgressPercent = 0;
    const ProtocolV0::RequestContext* request = ProtocolV0::currentRequest();
    const std::string requestId = request != nullptr ? request->id : std::string();
    const std::string requestType = request != nullptr ? request->type : std::string();
    m_flashRequestId = requestId;
    auto progress = [this, requestId](const std::string& name, int done, int total) {
        if (total <= 0)
            return;
        const int percent = static_cast<int>(static_cast<float>(done) / static_cast<float>(total) * 100.0f);
        if (percent <= m_previousProgressPercent)
            return;
        m_previousProgressPercent = percent;
        m_server.clients().postMessage(flashProgressText(name, percent, nullptr, requestId));
    };
    auto result = [this, requestId, requestType, finished](const std::string& name,
                                                           DeviceBase::FlashResult outcome) {
        if (outcome == DeviceBase::FlashResult_FileFailed)
            ServerMessages::sendErrorMessage(m_server, requestType, requestId, ErrorCode::Refused,
                                             "firmware refused: " + m_server.flashProblem(),
                                             m_server.flashReason());
        // The progress message's members are fixed; the device's reason for
        // a failed flash goes out as an error before it, as a refusal's does.
        else if (outcome != DeviceBase::FlashResult_Succeeded && !m_server.flashReason().empty())
            ServerMessages::sendErrorMessage(m_server, requestType, requestId, ErrorCode::DeviceFailed,
                                             "could not flash " + name, m_server.flashReason());
        m_server.clients().postMessage(
            flashProgressText(name, m_previousProgressPercent, flashResultText(outcome), requestId));
        // The "devices" message that follows comes from the loop once the
        // update is over (onFlashFinished), so a client that answers it at
        // once is no longer ignored as if the update still ran.
        if (finished)
            finished();
    };
    if (m_server.flashDevice(deviceName, path, progress, result))
        return true;
    if (finished)
        finished();
    return false;
}

void FirmwareRelay::onFlashFinished() {
    m_server.snapshots().forgetAll();
    ProtocolV0::RequestContext context;
    context.id = m_flashRequestId;
    context.server = &m_server;
    const ProtocolV0::RequestScope scope(context);
    ServerMessages::sendDevicesMessage(m_server);
}
