// A client's profile object applied to a mouse or keyboard profile, then
// turned back into JSON and into the records the device would be sent.
//
// Input: one byte that picks the device kind, the mouse's 60-byte
// capabilities record, the 60-byte profile block the mouse holds now, then
// the JSON text. The keyboard starts from the defaults of the slot that the
// first capabilities byte names.
#include "common/JsonParse.h"
#include "devices/KeyboardDevice.h"
#include "devices/MouseDevice.h"
#include "json/DomPool.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <string>

namespace {

constexpr size_t kCapabilitiesAt = 1;
constexpr size_t kCurrentAt = kCapabilitiesAt + MouseDeviceCapabilities::kWireSize;
constexpr size_t kJsonAt = kCurrentAt + MouseDeviceProfile::kBlockSize;

// Macro uploads get a header-only reply naming a free slot, so that buttons
// with macros make it into the profile.
class AcceptingConnection : public ZelvarDeviceConnection {
public:
    bool exists() override { return true; }
    ZvStatus open() override { return {}; }
    bool isOpen() override { return true; }
    void close() override {}
    ZvStatus reconnect() override { return {ZvError::Kind_Unsupported, "no re-enumeration"}; }
    int transfer(unsigned char* buffer, int, TransferType) override {
        buffer[2] = 9;
        buffer[3] = 0;
        return 4;
    }
};

void applyMouse(const uint8_t* data, const rapidjson::Value& json) {
    static OlrenProMouse mouse;
    static const bool adopted = (mouse.adoptConnection(new AcceptingConnection), true);
    (void)adopted;

    MouseDeviceCapabilities capabilities;
    capabilities.fromWire(data + kCapabilitiesAt);
    MouseDeviceProfile current(capabilities);
    current.blockFromWire(data + kCurrentAt, MouseDeviceProfile::kBlockSize);
    MouseDeviceProfile target(capabilities);
    // The check runs on refused profiles too: it must cope with whatever apply left.
    const bool fits = MouseHelper::applyProfileDom(current, target, json, &mouse);
    std::wstring message;
    target.verify(message);
    (void)fits;
    uint8_t block[MouseDeviceProfile::kBlockSize];
    target.blockToWire(block);
    DomPool::Sweep sweep;
    MouseHelper::generateProfile(target);
}

void applyKeyboard(const uint8_t* data, const rapidjson::Value& json) {
    KeyboardDeviceProfile profile;
    profile.resetProfile(data[kCapabilitiesAt] % KeyboardDeviceProfile::kProfileSlots);
    KeyboardHelper::applyProfileDom(profile, json);

    uint8_t info[KeyboardDeviceProfile::kProfileInfoSize];
    profile.getRawProfileInfo(info);
    uint8_t leds[KeyboardDeviceProfile::kLedDataSize];
    profile.getRawLedData(leds);
    for (const KeyboardDeviceMacroData& macro : profile.getMacroData()) {
        uint8_t raw[KeyboardDeviceMacroData::kSize];
        macro.getRawData(raw);
    }
    DomPool::Sweep sweep;
    KeyboardHelper::generateProfile(profile);
    for (const KeyboardDeviceMacroData& macro : profile.getMacroData())
        KeyboardHelper::buildMacroDom(profile, macro.getKeyByName());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kJsonAt)
        return 0;
    rapidjson::Document json;
    // Parsed from a copy of the exact length: the text is not NUL-terminated.
    const std::string text(reinterpret_cast<const char*>(data + kJsonAt), size - kJsonAt);
    if (!parseJsonText(json, text.data(), text.size()) || !json.IsObject())
        return 0;
    if (data[0] & 1)
        applyKeyboard(data, json);
    else
        applyMouse(data, json);
    return 0;
}
