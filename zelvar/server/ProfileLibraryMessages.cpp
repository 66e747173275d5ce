/*
 * Builds the two messages that carry profiles to clients: the listing of the library and one
 * profile wrapped as a file. Both fill a rapidjson document and hand it to
 * ServerMessages::postMessageDom, which adds the id of the request being handled. The listing can
 * fail before anything is posted and then leaves reporting the error to its caller.
 */
#include "server/ProfileLibraryMessages.h"

#include "devices/DeviceBase.h"
#include "library/ProfileLibrary.h"
#include "server/ServerMessages.h"
#include "json/DomPool.h"
#include "json/JsonText.h"
#include "json/ProfileFile.h"

#include <vector>

namespace ProfileLibraryMessages {

namespace {

constexpr int64_t kMillisPerSecond = 1000;

} // namespace

bool sendLibrary(ZelvarServer& server, std::string& error) {
    std::vector<ProfileLibrary::Entry> entries;
    if (!ProfileLibrary::list(entries, error))
        return false;
    rapidjson::Document message;
    auto& allocator = message.GetAllocator();
    message.SetObject();
    message.AddMember("type", "profileLibrary", allocator);
    rapidjson::Value profiles(rapidjson::kArrayType);
    for (const ProfileLibrary::Entry& entry : entries) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("name", rapidjson::Value(entry.name.c_str(), allocator), allocator);
        // A new rapidjson value is null, so an entry without a device still has the member, as
        // "device": null.
        rapidjson::Value device;
        if (!entry.device.empty())
            device.SetString(JsonText::toValidUtf8(entry.device).c_str(), allocator);
        item.AddMember("device", device, allocator);
        // The factor turns a stored 1700000000 into 1700000000000 on the wire.
        item.AddMember("modified", entry.modified * kMillisPerSecond, allocator);
        profiles.PushBack(item, allocator);
    }
    // AddMember moves the array into the message and leaves `profiles` null, so it has to come
    // after the loop.
    message.AddMember("profiles", profiles, allocator);
    ServerMessages::postMessageDom(server, message);
    return true;
}

void sendProfileFile(ZelvarServer& server, const std::string& deviceName, uint8_t profileIndex,
                     const DeviceBase& device, rapidjson::Document* profile, rapidjson::Document* stored) {
    rapidjson::Document message;
    DomPool::setString(message, "/type", "profileFile");
    DomPool::setString(message, "/deviceName", deviceName);
    DomPool::setInt(message, "/profileIndex", profileIndex);
    rapidjson::Document* file = DomPool::allocDom();
    ProfileFile::wrap(*file, device, ProfileFile::defaultName(device, profileIndex), *profile, stored);
    DomPool::setRoot(message, "/file", file);
    ServerMessages::postMessageDom(server, message);
}

} // namespace ProfileLibraryMessages
