#include "server/KeyboardRequests.h"

#include "devices/KeyboardDevice.h"
#include "devices/KeyboardSnapshot.h"
#include "server/RequestSequencer.h"
#include "server/ServerMessages.h"
#include "server/WebSocketProtocolV0.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/KeyboardHelper.h"

#include <string>
#include <utility>

namespace ProtocolV0 {

// Whether the keyboard, as its worker last read it, holds no profile at
// `index` (the keyboard refuses such an index, though a free slot still
// reads). Tells that apart from a failed exchange without asking it again.
bool keyboardLacksProfile(uint8_t index, std::size_t& count) {
    KeyboardWorker* worker = requestServer().keyboardWorker();
    if (worker == nullptr)
        return false;
    const KeyboardSnapshot snapshot = worker->snapshot();
    count = snapshot.profiles.size();
    return snapshot.hasProfileCount && index >= count;
}

void sendKeyboardProfileProblem(const std::string& name, uint8_t index, const char* what,
                                const ZvStatus& why) {
    std::size_t count = 0;
    if (keyboardLacksProfile(index, count))
        sendError(ErrorCode::NoProfile, holdsNoProfile(name, index, count));
    else
        sendError(ErrorCode::DeviceFailed, std::string("could not ") + what + " " + profileName(name, index),
                  why);
}

// The reply of a keyboard job, sent from the loop: what went wrong, then the
// profile; after a write of `asked`, with what the keyboard kept otherwise.
KeyboardWorker::Completion keyboardReply(const std::string& name, uint8_t index, const char* failed,
                                         const ZvStatus& why, bool reply,
                                         const KeyboardDeviceProfile& profile,
                                         std::shared_ptr<const rapidjson::Document> asked) {
    return KeyboardWorker::Completion([name, index, failed, why, reply, profile, asked] {
        std::size_t count = 0;
        if (failed != nullptr)
            sendKeyboardProfileProblem(name, index, failed, why);
        // A free slot's contents are no profile to answer with.
        if (!reply || (failed != nullptr && keyboardLacksProfile(index, count)))
            return;
        DomPool::Sweep sweep;
        rapidjson::Document* adjusted = asked != nullptr && failed == nullptr
                                            ? KeyboardHelper::generateAdjustments(*asked, profile)
                                            : nullptr;
        ServerMessages::sendProfileMessage(requestServer(), name, index,
                                           KeyboardHelper::generateProfile(profile), adjusted);
    });
}

KeyboardDevice* keyboardOf(const Request& request) {
    return dynamic_cast<KeyboardDevice*>(request.device);
}

// Keyboard exchanges are paced; its worker runs them and the reply follows
// when they are done. Without a worker (no server loop) the job runs here.
Outcome runOnKeyboard(const Request& request, KeyboardWorker::Job job) {
    KeyboardDevice* keyboard = keyboardOf(request);
    ZelvarServer& server = requestServer();
    KeyboardWorker* keyboardWorker = server.keyboardWorker();
    if (keyboardWorker == nullptr) {
        if (KeyboardWorker::Completion completion = job(*keyboard, nullptr))
            completion();
        return Outcome::Done;
    }
    lws* wsi = request.wsi;
    const RequestSequencer::Ticket ticket = server.sequencer().hold(wsi);
    // The reply goes out later, from the loop: it still answers this request.
    const RequestContext context = currentRequest() != nullptr ? *currentRequest() : RequestContext();
    keyboardWorker->post([job = std::move(job), &server, wsi, ticket, context](KeyboardDevice& device,
                                                                               KeyboardWorker* worker) {
        KeyboardWorker::Completion completion = job(device, worker);
        return KeyboardWorker::Completion(
            [completion = std::move(completion), &server, wsi, ticket, context] {
                if (completion) {
                    const RequestScope scope(context);
                    completion();
                }
                resume(server, wsi, ticket);
            });
    });
    return Outcome::Done;
}

// The keyboard after a change of its slots or mode: everything is read again.
Outcome changeKeyboard(const Request& request, std::function<ZvStatus(KeyboardDevice&)> change,
                       std::string failed) {
    return runOnKeyboard(request, [change = std::move(change), failed = std::move(failed)](
                                      KeyboardDevice& keyboard, KeyboardWorker* worker) {
        const ZvStatus changed = change(keyboard);
        if (worker != nullptr)
            worker->refreshAll();
        return KeyboardWorker::Completion([changed, failed] {
            if (!changed)
                sendError(failed, changed);
            ServerMessages::sendDevicesMessage(requestServer());
        });
    });
}

} // namespace ProtocolV0
