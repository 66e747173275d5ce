#pragma once

#include "devices/KeyboardWorker.h"
#include "server/Request.h"

#include <functional>
#include <memory>

class KeyboardDevice;
class KeyboardDeviceProfile;

// Requests that reach the keyboard: its exchanges are paced, so they run on
// its worker and the reply follows from the loop.
namespace ProtocolV0 {

KeyboardDevice* keyboardOf(const Request& request);
bool keyboardLacksProfile(uint8_t index, std::size_t& count);
void sendKeyboardProfileProblem(const std::string& name, uint8_t index, const char* what);
KeyboardWorker::Completion keyboardReply(const std::string& name, uint8_t index, const char* failed,
                                         bool reply, const KeyboardDeviceProfile& profile,
                                         std::shared_ptr<const rapidjson::Document> asked = nullptr);
Outcome runOnKeyboard(const Request& request, KeyboardWorker::Job job);
Outcome changeKeyboard(const Request& request, std::function<void(KeyboardDevice&)> change);

} // namespace ProtocolV0
