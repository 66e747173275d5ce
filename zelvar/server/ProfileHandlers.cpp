#include "server/ProfileHandlers.h"

#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "operations/ProfileWrite.h"
#include "server/KeyboardRequests.h"
#include "server/ServerMessages.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"
#include "json/ProfileFile.h"

#include <memory>

namespace ProtocolV0 {

namespace {

// Empty when the profile was added; else why not, with the device's reason
// in `why`. A full device is told apart from one that failed, so that a
// client knows to remove one first.
std::string addProfileTo(DeviceBase& device, const std::string& name, ErrorCode& code, ZvStatus& why,
                         uint8_t at = kNoProfileIndex) {
    unsigned char count = 0;
    unsigned char maximum = 0;
    // 255 is "none": what a boot loader answers, not a count.
    if (device.getProfileCount(count, maximum) && count != kNoProfileIndex && maximum != kNoProfileIndex &&
        count >= maximum) {
        code = ErrorCode::Refused;
        return name + " holds " + std::to_string(count) + " profiles, as many as it can: remove one first";
    }
    why = device.addProfile(at);
    if (why)
        return {};
    code = ErrorCode::DeviceFailed;
    return "could not add a profile to " + name;
}

} // namespace

Outcome onAddProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    if (!keepsProfiles(request))
        return Outcome::NotMatched;
    if (keyboardOf(request) != nullptr)
        return runOnKeyboard(request,
                             [name = request.deviceName](KeyboardDevice& keyboard, KeyboardWorker* worker) {
                                 ErrorCode code = ErrorCode::DeviceFailed;
                                 ZvStatus why;
                                 const std::string problem = addProfileTo(keyboard, name, code, why);
                                 if (worker != nullptr)
                                     worker->refreshAll();
                                 return KeyboardWorker::Completion([problem, code, why] {
                                     if (!problem.empty())
                                         sendError(code, problem, why);
                                     ServerMessages::sendDevicesMessage(requestServer());
                                 });
                             });
    ErrorCode code = ErrorCode::DeviceFailed;
    ZvStatus why;
    // A mouse adds at a given index as its console does; without one, at the end.
    const uint8_t at = request.json.HasMember("profileIndex") ? request.profileIndex : kNoProfileIndex;
    const std::string problem = addProfileTo(*request.device, request.deviceName, code, why, at);
    if (!problem.empty())
        sendError(code, problem, why);
    ServerMessages::sendDevicesMessage(requestServer());
    return Outcome::Done;
}

Outcome onRemoveProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    if (keyboardOf(request) != nullptr)
        return runOnKeyboard(request, [name = request.deviceName, index = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            uint8_t resolved = index;
            const std::string problem = resolveLast(keyboard, name, resolved);
            // The keyboard refuses an index it does not hold (and its last profile).
            const ZvStatus deleted = problem.empty() ? keyboard.deleteProfile(resolved) : ZvStatus();
            const bool refused = !deleted;
            if (worker != nullptr && problem.empty())
                worker->refreshAll();
            return KeyboardWorker::Completion([name, resolved, refused, problem, deleted] {
                if (!problem.empty())
                    sendError(ErrorCode::DeviceFailed, problem);
                if (refused)
                    sendKeyboardProfileProblem(name, resolved, "delete", deleted);
                ServerMessages::sendDevicesMessage(requestServer());
            });
        });
    uint8_t index = request.profileIndex;
    const std::string problem = resolveLast(*request.device, request.deviceName, index);
    if (!problem.empty())
        sendError(ErrorCode::DeviceFailed, problem);
    else if (index != request.profileIndex || holdsProfile(request)) {
        // The mice refuse to delete their last profile.
        const ZvStatus deleted = request.device->deleteProfile(index);
        if (!deleted)
            sendError("could not delete " + profileName(request.deviceName, index), deleted);
    }
    ServerMessages::sendDevicesMessage(requestServer());
    return Outcome::Done;
}

Outcome onSetProfile(const Request& request) {
    auto profile = request.json.FindMember("profile");
    if (request.device == nullptr)
        return noDevice(request);
    if (profile == request.json.MemberEnd() || !profile->value.IsObject())
        return missingMember(request, "an object member \"profile\"", Outcome::NotMatched);
    DomPool::Sweep sweep;
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        const MouseDeviceCapabilities capabilities = mouse->getCapabilities();
        MouseDeviceProfile current(capabilities);
        MouseDeviceProfile edited(capabilities);
        // Without the stored profile the button slots are unknown: nothing is
        // written, and there is no profile to answer with.
        uint8_t index = 0;
        if (!resolveIndex(request, index))
            return Outcome::Done;
        const std::string slot = profileName(request.deviceName, index);
        if (const ZvStatus read = mouse->getProfile(index, current); !read) {
            sendError(ErrorCode::DeviceFailed, "could not read " + slot, read);
            return Outcome::Done;
        }
        auto stored = request.json.FindMember(ProfileFile::kStoredMember);
        std::string problem;
        rapidjson::Document* adjusted = nullptr;
        if (!ProfileFile::applyMouse(*mouse, current, profile->value,
                                     stored != request.json.MemberEnd() ? &stored->value : nullptr, edited,
                                     problem)) {
            sendError(ErrorCode::Refused, "profile refused: " + problem);
        } else {
            // The reply is what the device holds afterwards, written or not.
            const MouseDeviceProfile asked = edited;
            const ProfileWrite::MouseReadBack done =
                ProfileWrite::writeAndReadBack(*mouse, index, edited, current);
            // Level 255 keeps the device's level and its answer names that one.
            if (!done.selected && asked.selectedDpi != kNoProfileIndex)
                sendError(ErrorCode::DeviceFailed, "could not select " + slot, done.selected);
            if (!done.written)
                sendError(ErrorCode::DeviceFailed, "could not write " + slot, done.written);
            if (!done.readBack) {
                sendError(ErrorCode::DeviceFailed, "could not read " + slot + " back", done.readBack);
                return Outcome::Done;
            }
            // What the device kept otherwise than asked (it rounds some values) is told.
            if (done.written)
                adjusted = MouseHelper::generateAdjustments(asked, current);
        }
        ServerMessages::sendProfileMessage(requestServer(), request.deviceName, index,
                                           MouseHelper::generateProfile(current), adjusted);
    } else if (keyboardOf(request) != nullptr) {
        // The edit applies to what the keyboard holds when the job runs,
        // after any write queued before it. A profile that could not be read
        // is not edited and written back, and one that could not be written
        // is not reported as written.
        // What does not fit is refused before the keyboard's turn, as a file's profile is.
        std::string problem;
        if (!ProfileFile::checkKeyboard(profile->value, problem)) {
            sendError(ErrorCode::Refused, "profile refused: " + problem);
            return Outcome::Done;
        }
        auto edit = std::make_shared<rapidjson::Document>();
        edit->CopyFrom(profile->value, edit->GetAllocator());
        return runOnKeyboard(request, [edit, name = request.deviceName, asked = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            uint8_t index = asked;
            ZvStatus unread;
            const std::string problem = resolveSelected(keyboard, name, index, unread);
            if (!problem.empty())
                return KeyboardWorker::Completion(
                    [problem, unread] { sendError(ErrorCode::DeviceFailed, problem, unread); });
            KeyboardDeviceProfile edited;
            const char* failed = nullptr;
            bool reply = false;
            ProfileWrite::KeyboardReadBack done;
            ZvStatus why = keyboard.getProfile(index, edited);
            if (!why) {
                failed = "read";
            } else {
                KeyboardHelper::applyProfileDom(edited, *edit);
                KeyboardDeviceProfile held;
                done = ProfileWrite::writeAndReadBack(keyboard, index, edited, held);
                why = done.written;
                if (!why)
                    failed = "write";
                // What the keyboard holds, as the console shows it; what was
                // sent when it could not be read after a good write.
                reply = done.written || done.readBack;
                if (done.readBack)
                    edited = held;
            }
            // Nothing written, nothing to read again; and reading a slot that
            // holds no profile would list it as one.
            if (worker != nullptr && failed == nullptr) {
                worker->refreshStatus();
                if (done.readBack)
                    worker->storeProfile(index, edited);
                else
                    worker->refreshProfile(index);
            }
            return keyboardReply(name, index, failed, why, reply, edited, edit);
        });
    }
    return Outcome::Done;
}

Outcome onSelectProfile(const Request& request) {
    auto dpiIndex = request.json.FindMember("dpiIndex");
    if (request.device == nullptr)
        return noDevice(request);
    if (dpiIndex == request.json.MemberEnd() || !dpiIndex->value.IsUint())
        return missingMember(request, "an unsigned integer member \"dpiIndex\"", Outcome::NotMatched);
    // With DPI level 255 ("keep") the device answers with the level it keeps,
    // so the result of the selection says nothing: it is not reported.
    if (keyboardOf(request) != nullptr) {
        return runOnKeyboard(request, [name = request.deviceName, asked = request.profileIndex](
                                          KeyboardDevice& keyboard, KeyboardWorker* worker) {
            uint8_t index = asked;
            ZvStatus unread;
            const std::string problem = resolveSelected(keyboard, name, index, unread);
            if (!problem.empty())
                return KeyboardWorker::Completion(
                    [problem, unread] { sendError(ErrorCode::DeviceFailed, problem, unread); });
            // The keyboard refuses a slot that holds no profile; its contents
            // are then no profile to store or answer with.
            const ZvStatus selected = keyboard.setSelectedProfile(index, kNoProfileIndex);
            KeyboardDeviceProfile profile;
            const ZvStatus read = keyboard.getProfile(index, profile);
            if (worker != nullptr) {
                worker->refreshStatus();
                if (read && selected)
                    worker->storeProfile(index, profile);
            }
            return keyboardReply(name, index,
                                 !selected ? "select"
                                 : read    ? nullptr
                                           : "read",
                                 !selected ? selected : read, static_cast<bool>(read), profile);
        });
    }
    // A slot the device does not hold, or one that cannot be read, has no
    // profile to answer with: the error is the whole answer.
    uint8_t index = 0;
    if (!resolveIndex(request, index))
        return Outcome::Done;
    // With level 255 the answer cannot tell a refusal; the profile message
    // below shows what the device holds. A client that asks for its level
    // ("selectDpiIndex", as the console's own selection does) gets it.
    const auto useLevel = request.json.FindMember("selectDpiIndex");
    const bool level =
        useLevel != request.json.MemberEnd() && useLevel->value.IsBool() && useLevel->value.GetBool();
    (void)request.device->setSelectedProfile(
        index, level ? static_cast<uint8_t>(std::min(dpiIndex->value.GetUint(), 255u)) : kNoProfileIndex);
    DomPool::Sweep sweep;
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        MouseDeviceProfile profile(mouse->getCapabilities());
        if (const ZvStatus read = mouse->getProfile(index, profile); !read) {
            sendError(ErrorCode::DeviceFailed, "could not read " + profileName(request.deviceName, index),
                      read);
            return Outcome::Done;
        }
        ServerMessages::sendProfileMessage(requestServer(), request.deviceName, index,
                                           MouseHelper::generateProfile(profile));
    }
    return Outcome::Done;
}

} // namespace ProtocolV0
