/*
 * Moves device profiles and macro texts between devices, clients and the two stored libraries.
 * Each handler checks its device, name and other members first, and only then touches a device or
 * a library. Reading a profile goes through withDeviceProfile and writing one through importInto;
 * in both, a mouse is served within the call, while a keyboard gets a job for its worker, whose
 * completion sends the reply from the loop. What a job or completion uses must therefore be held
 * by value or shared ownership. Requests that change a library are answered with its whole new
 * list.
 */
#include "server/LibraryHandlers.h"

#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "library/MacroLibrary.h"
#include "library/ProfileLibrary.h"
#include "server/KeyboardRequests.h"
#include "server/ProfileLibraryMessages.h"
#include "server/ServerMessages.h"
#include "server/ZelvarServer.h"
#include "json/DomPool.h"
#include "json/JsonText.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"
#include "json/ProfileFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace ProtocolV0 {

namespace {

// The reply is the complete list, not a difference; if it cannot be produced, the client gets a
// StorageFailed error in its place.
void sendLibrary() {
    std::string error;
    if (!ProfileLibraryMessages::sendLibrary(requestServer(), error))
        sendError(ErrorCode::StorageFailed, error);
}

// Reads the device's profile and hands its profile object (a pool document)
// to `use` on the loop thread.
// `stored` is the profile's stored words.
using ProfileUse =
    std::function<void(uint8_t index, rapidjson::Document* profile, rapidjson::Document* stored)>;
// For a mouse, `use` has run by the time this returns. For a keyboard with a worker it runs later,
// so `use` must not hold references to the caller's locals or to the request. It is not called
// when the read fails; the error is sent here.
Outcome withDeviceProfile(const Request& request, ProfileUse use) {
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        // Opened before the pool documents are made, so that `use` works on them within its scope.
        DomPool::Sweep sweep;
        uint8_t index = 0;
        std::string error;
        if (!resolveIndex(request, index))
            return Outcome::Done;
        rapidjson::Document* stored = nullptr;
        ZvStatus why;
        if (rapidjson::Document* profile = ProfileFile::exportMouse(*mouse, index, error, &stored, &why))
            use(index, profile, stored);
        else
            sendError(ErrorCode::DeviceFailed, request.deviceName + ": " + error, why);
        return Outcome::Done;
    }
    // Name and index are copied out of the request because the job may run after this function has
    // returned.
    return runOnKeyboard(request, [name = request.deviceName, index = request.profileIndex,
                                   use = std::move(use)](KeyboardDevice& keyboard, KeyboardWorker*) {
        KeyboardDeviceProfile profile;
        std::string error;
        // Starts as the index the request gave and is handed to the read; `use` gets this
        // variable, not the original index.
        uint8_t resolved = index;
        ErrorCode code = ErrorCode::DeviceFailed;
        ZvStatus why;
        const bool read = ProfileFile::readKeyboard(keyboard, resolved, profile, error, &code, &why);
        // Copies all it needs, since the job's locals are gone when the loop runs it. The worker
        // only reads the plain profile; the JSON documents are built in here, on the loop's side.
        return KeyboardWorker::Completion([=] {
            if (!read) {
                sendError(code, name + ": " + error, why);
                return;
            }
            DomPool::Sweep sweep;
            use(resolved, ProfileFile::keyboardProfileObject(profile),
                KeyboardHelper::generateStoredWords(profile));
        });
    });
}

// Writes the profile of a profile file into the slot. The reply is the
// profile as the device then holds it; a refused file writes nothing.
Outcome importInto(const Request& request, const rapidjson::Value& envelope) {
    // The file is checked against the device's model before its profile is taken out or the device
    // is spoken to. The envelope need only live as long as this call: the mouse branch finishes
    // with it here, and the keyboard branch takes a copy.
    std::string error;
    if (!ProfileFile::check(envelope, request.device->modelName(), error)) {
        sendError(ErrorCode::Refused, "profile file refused: " + error);
        return Outcome::Done;
    }
    const rapidjson::Value& profile = ProfileFile::profileOf(envelope);
    if (auto* mouse = dynamic_cast<MouseDevice*>(request.device)) {
        DomPool::Sweep sweep;
        uint8_t index = 0;
        if (!resolveIndex(request, index))
            return Outcome::Done;
        // Both start with empty capabilities and are passed to importMouse to be filled: `written`
        // then supplies the capabilities for reading back, and `asked` is what the reply compares
        // the device's profile with.
        MouseDeviceProfile written(MouseDeviceCapabilities{});
        MouseDeviceProfile asked(MouseDeviceCapabilities{});
        ErrorCode code = ErrorCode::DeviceFailed;
        ZvStatus why;
        if (!ProfileFile::importMouse(*mouse, index, profile, written, error, ProfileFile::storedOf(envelope),
                                      &code, &asked, &why)) {
            sendError(code, request.deviceName + ": " + error, why);
            return Outcome::Done;
        }
        // The reply is the profile as the device holds it, or none.
        MouseDeviceProfile stored(written.capabilities);
        // The import has already succeeded here, so an error now concerns only reading the slot
        // again; nothing on this path undoes the write.
        if (const ZvStatus read = mouse->getProfile(index, stored); !read) {
            sendError(ErrorCode::DeviceFailed,
                      "could not read " + profileName(request.deviceName, index) + " back", read);
            return Outcome::Done;
        }
        // What the mouse kept otherwise than the file said is told, as for setProfile.
        ServerMessages::sendProfileMessage(requestServer(), request.deviceName, index,
                                           MouseHelper::generateProfile(stored),
                                           MouseHelper::generateAdjustments(asked, stored));
        return Outcome::Done;
    }
    // Refused before the keyboard's turn comes: the error then names the file's fault.
    if (!ProfileFile::checkKeyboard(profile, error)) {
        sendError(ErrorCode::Refused,
                  request.deviceName + ": the profile does not fit the keyboard: " + error);
        return Outcome::Done;
    }
    // The worker may get to the job after the request, or the envelope loaded by
    // onLoadLibraryProfile, is gone, so the profile is deep-copied with the copy's own allocator.
    // It is held by a shared pointer because the job and its completion both use it, and a
    // rapidjson Document cannot be copied by a lambda capture.
    auto edit = std::make_shared<rapidjson::Document>();
    edit->CopyFrom(profile, edit->GetAllocator());
    return runOnKeyboard(request, [edit, name = request.deviceName, index = request.profileIndex](
                                      KeyboardDevice& keyboard, KeyboardWorker* worker) {
        KeyboardDeviceProfile written;
        std::string error;
        uint8_t resolved = index;
        ErrorCode code = ErrorCode::DeviceFailed;
        ZvStatus why;
        const bool done = ProfileFile::importKeyboard(keyboard, resolved, *edit, written, error, &code, &why);
        // The worker's view of the keyboard is out of date after a write. Only the status and the
        // written slot are refreshed, as the other slots were not touched; without a worker there
        // is nothing to refresh.
        if (done && worker != nullptr) {
            worker->refreshStatus();
            worker->refreshProfile(resolved);
        }
        return KeyboardWorker::Completion([=] {
            std::size_t count = 0;
            if (!done) {
                // Tells a slot the keyboard does not have from a failed exchange, which gives the
                // client a clearer error. If no index was ever resolved, there is no slot to ask
                // about and the import's own error is sent.
                const bool lacking = resolved != kNoProfileIndex && keyboardLacksProfile(resolved, count);
                if (lacking)
                    sendError(ErrorCode::NoProfile, holdsNoProfile(name, resolved, count));
                else
                    sendError(code, name + ": " + error, why);
                return;
            }
            DomPool::Sweep sweep;
            // Unlike the mouse branch, no separate read follows: `written`, as the import left it,
            // is the profile sent, and it is compared with the copy of the file's profile to list
            // what differs.
            ServerMessages::sendProfileMessage(requestServer(), name, resolved,
                                               KeyboardHelper::generateProfile(written),
                                               KeyboardHelper::generateAdjustments(*edit, written));
        });
    });
}

// The whole name as received: a NUL inside it must not cut it short into
// the name of another entry.
template <typename Check> std::optional<std::string> checkedName(const Request& request, Check problemOf) {
    // Shared by both libraries, which differ only in their name rules. An empty result means the
    // request has already been dealt with, so callers just return Done. `problemOf` must give
    // something that converts to an optional string, empty for an acceptable name.
    auto member = request.json.FindMember("name");
    if (member == request.json.MemberEnd() || !member->value.IsString()) {
        missingMember(request, "a string member \"name\"", Outcome::Done);
        return std::nullopt;
    }
    std::string name(member->value.GetString(), member->value.GetStringLength());
    if (const std::optional<std::string> problem = problemOf(name)) {
        sendError(ErrorCode::BadRequest, *problem);
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> libraryName(const Request& request) {
    // ProfileLibrary reports problems as a C string that is null for a good name. A null must not
    // reach the std::string constructor, so it is turned into an empty optional here.
    return checkedName(request, [](std::string_view name) -> std::optional<std::string> {
        const char* problem = ProfileLibrary::nameProblem(name);
        return problem ? std::optional<std::string>(problem) : std::nullopt;
    });
}

// The macro library: texts of macros under names

void sendMacroLibrary() {
    std::vector<MacroLibrary::Entry> entries;
    std::string error;
    // On failure only the error goes out: an empty list would look like a library without macros.
    if (!MacroLibrary::list(entries, error)) {
        sendError(ErrorCode::StorageFailed, error);
        return;
    }
    rapidjson::Document message;
    auto& allocator = message.GetAllocator();
    message.SetObject();
    message.AddMember("type", "macroLibrary", allocator);
    rapidjson::Value macros(rapidjson::kArrayType);
    for (const MacroLibrary::Entry& entry : entries) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("name", rapidjson::Value(entry.name.c_str(), allocator), allocator);
        // Scaled by 1000, as from seconds to milliseconds: 1700000000 goes out as 1700000000000.
        item.AddMember("modified", entry.modified * 1000, allocator);
        // A default rapidjson value is null, so a negative count is sent as null, meaning no count
        // is available, while a macro with no events is sent as 0.
        rapidjson::Value events;
        if (entry.events >= 0)
            events.SetInt(entry.events);
        item.AddMember("events", events, allocator);
        // PushBack moves the item out and leaves it null, which is why each entry builds a fresh
        // one.
        macros.PushBack(item, allocator);
    }
    message.AddMember("macros", macros, allocator);
    ServerMessages::postMessageDom(requestServer(), message);
}

std::optional<std::string> macroName(const Request& request) {
    return checkedName(request, MacroLibrary::nameProblem);
}

} // namespace

Outcome onGetProfileLibrary(const Request&) {
    sendLibrary();
    return Outcome::Done;
}

// The name is checked before the device is read, so a bad name costs no device exchange. For a
// keyboard the save happens in the later completion, and the captured device pointer must still be
// valid then.
Outcome onSaveLibraryProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    const std::optional<std::string> name = libraryName(request);
    if (!name || !keepsProfiles(request))
        return Outcome::Done;
    return withDeviceProfile(request, [device = request.device, name = *name](uint8_t,
                                                                              rapidjson::Document* profile,
                                                                              rapidjson::Document* stored) {
        std::string error;
        // A failed save sends the error and then the list as well, so the client sees what the
        // library holds either way.
        if (!ProfileLibrary::save(name, ProfileFile::build(*device, name, *profile, stored), error))
            sendError(ErrorCode::StorageFailed, error);
        sendLibrary();
    });
}

// Takes the same path as a file sent by the client once the text is parsed; importInto then checks
// the envelope against the device's model.
Outcome onLoadLibraryProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    const std::optional<std::string> name = libraryName(request);
    if (!name || !keepsProfiles(request))
        return Outcome::Done;
    std::string text;
    std::string error;
    rapidjson::Document envelope;
    if (!ProfileLibrary::load(*name, text, error)) {
        sendError(ErrorCode::NotFound, error);
        return Outcome::Done;
    }
    if (!ProfileFile::read(text, nullptr, envelope, error)) {
        sendError(ErrorCode::Refused, "profile file refused: " + error);
        return Outcome::Done;
    }
    return importInto(request, envelope);
}

// Needs no device. The list follows even when the removal fails, so a client that asked for an
// entry already gone gets its view corrected.
Outcome onRemoveLibraryProfile(const Request& request) {
    const std::optional<std::string> name = libraryName(request);
    if (!name)
        return Outcome::Done;
    std::string error;
    if (!ProfileLibrary::remove(*name, error))
        sendError(ErrorCode::NotFound, error);
    sendLibrary();
    return Outcome::Done;
}

// ---------------------------------------------------------------------------

Outcome onGetMacroLibrary(const Request&) {
    sendMacroLibrary();
    return Outcome::Done;
}

Outcome onSaveLibraryMacro(const Request& request) {
    const std::optional<std::string> name = macroName(request);
    if (!name)
        return Outcome::Done;
    auto text = request.json.FindMember("text");
    if (text == request.json.MemberEnd() || !text->value.IsString())
        return missingMember(request, "a string member \"text\"", Outcome::Done);
    std::string error;
    // The length is passed along so that a NUL inside the text does not end it early.
    if (!MacroLibrary::save(*name, std::string_view(text->value.GetString(), text->value.GetStringLength()),
                            error)) {
        // rfind with position 0 is a starts-with test. The error code hangs on the wording of
        // MacroLibrary's message: if its "the macro text" opening changes, a refused text would be
        // reported as StorageFailed.
        sendError(error.rfind("the macro text", 0) == 0 ? ErrorCode::Refused : ErrorCode::StorageFailed,
                  error);
        return Outcome::Done;
    }
    sendMacroLibrary();
    return Outcome::Done;
}

Outcome onLoadLibraryMacro(const Request& request) {
    const std::optional<std::string> name = macroName(request);
    if (!name)
        return Outcome::Done;
    std::string text;
    std::string error;
    if (!MacroLibrary::load(*name, text, error)) {
        // The same starts-with test: only a message opening with "no macro named" counts as
        // NotFound, so that wording has to stay in step with MacroLibrary.
        sendError(error.rfind("no macro named", 0) == 0 ? ErrorCode::NotFound : ErrorCode::StorageFailed,
                  error);
        return Outcome::Done;
    }
    rapidjson::Document message;
    auto& allocator = message.GetAllocator();
    message.SetObject();
    message.AddMember("type", "libraryMacro", allocator);
    message.AddMember("name", rapidjson::Value(name->c_str(), allocator), allocator);
    // The stored text may hold bytes that are not valid UTF-8, which JSON cannot carry, so it is
    // converted first. Passing the allocator makes rapidjson copy the string; without it the value
    // would point into a temporary that dies at the end of this statement.
    message.AddMember("text", rapidjson::Value(JsonText::toValidUtf8(text).c_str(), allocator), allocator);
    ServerMessages::postMessageDom(requestServer(), message);
    return Outcome::Done;
}

Outcome onRemoveLibraryMacro(const Request& request) {
    const std::optional<std::string> name = macroName(request);
    if (!name)
        return Outcome::Done;
    std::string error;
    // As with profiles, the current list is sent after a failed removal too.
    if (!MacroLibrary::remove(*name, error))
        sendError(ErrorCode::NotFound, error);
    sendMacroLibrary();
    return Outcome::Done;
}

Outcome onExportProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    if (!keepsProfiles(request))
        return Outcome::Done;
    // Sends the profile to the client as a file and leaves the library untouched. The name is
    // captured by value because a keyboard's answer comes after this handler has returned.
    return withDeviceProfile(request, [device = request.device,
                                       name = request.deviceName](uint8_t index, rapidjson::Document* profile,
                                                                  rapidjson::Document* stored) {
        ProfileLibraryMessages::sendProfileFile(requestServer(), name, index, *device, profile, stored);
    });
}

Outcome onImportProfile(const Request& request) {
    if (request.device == nullptr)
        return noDevice(request);
    // The file has to arrive as a JSON object, not as a string holding JSON. It stays part of the
    // request's document, and goes straight to the device without being stored in the library.
    auto file = request.json.FindMember("file");
    if (file == request.json.MemberEnd() || !file->value.IsObject())
        return missingMember(request, "an object member \"file\"", Outcome::Done);
    if (!keepsProfiles(request))
        return Outcome::Done;
    return importInto(request, file->value);
}

} // namespace ProtocolV0
