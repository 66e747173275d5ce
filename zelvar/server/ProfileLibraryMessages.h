#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

class DeviceBase;
class ZelvarServer;

// The messages of the profile library and of profile files.
namespace ProfileLibraryMessages {

// "profileLibrary": every profile of the library; false, with the reason,
// when there is no library to list.
bool sendLibrary(ZelvarServer& server, std::string& error);
// "profileFile": `profile` (a DomPool document) in its file envelope.
// `stored` (a DomPool document or null): the profile's stored words.
void sendProfileFile(ZelvarServer& server, const std::string& deviceName, uint8_t profileIndex,
                     const DeviceBase& device, rapidjson::Document* profile,
                     rapidjson::Document* stored = nullptr);

} // namespace ProfileLibraryMessages
