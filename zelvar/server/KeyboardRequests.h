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
// `why` is the failed operation's status.
void sendKeyboardProfileProblem(const std::string& name, uint8_t index, const char* what,
                                const ZvStatus& why);
KeyboardWorker::Completion keyboardReply(const std::string& name, uint8_t index, const char* failed,
                                         const ZvStatus& why, bool reply,
                                         const KeyboardDeviceProfile& profile,
                                         std::shared_ptr<const rapidjson::Document> asked = nullptr);
Outcome runOnKeyboard(const Request& request, KeyboardWorker::Job job);
// `failed` is the error message when the change fails.
Outcome changeKeyboard(const Request& request, std::function<ZvStatus(KeyboardDevice&)> change,
                       std::string failed);

} // namespace ProtocolV0
