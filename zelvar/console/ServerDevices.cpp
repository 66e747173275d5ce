#include "console/ServerDevices.h"

#include "KeyboardLayoutManager.h"
#include "common/ZelvarText.h"
#include "console/ServerClient.h"
#include "devices/DeviceTable.h"
#include "devices/MouseProfileFields.h"
#include "json/DomPool.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"
#include "json/ProfileFile.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace MouseProfileFields;
using rapidjson::Value;

namespace {

using P = MouseDeviceProfile;

// Has two uses: as a profile index it stands for the selected profile and is left out of the
// request, and as a DPI index in setSelectedProfile it means that the profile's own level stays.
constexpr uint8_t kCurrentProfile = 255;
// An action code no option has: a button shown with it differs from any given.
constexpr uint8_t kNoOption = P::kActionCodeMask;

// Gives null for a missing member and also when the value is no object at all, since RapidJSON's
// FindMember may only be called on an object. Lookups can therefore be chained through replies of
// unexpected shape. The pointer belongs to the document searched.
const Value* member(const Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    const auto found = object.FindMember(name);
    return found != object.MemberEnd() ? &found->value : nullptr;
}

// A value of the wrong kind counts as missing: the string "3" or the number 3.5 gives the
// fallback, just as an absent member does.
int intAt(const Value& object, const char* name, int otherwise) {
    const Value* value = member(object, name);
    return value != nullptr && value->IsInt() ? value->GetInt() : otherwise;
}

// Only a JSON true gives true; a missing member, a number or a string reads as false.
bool boolAt(const Value& object, const char* name) {
    const Value* value = member(object, name);
    return value != nullptr && value->IsBool() && value->GetBool();
}

// Writes a value back to compact JSON so that it can be spliced into a request built as a string.
std::string text(const Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// The request members every device request starts with.
std::string deviceRequest(const char* type, const std::string& name) {
    // The object is left open on purpose: callers append members that start with a comma, then the
    // closing brace. Without that brace the request is no JSON.
    return std::string(R"({"type":")") + type + R"(","deviceName":)" + quoted(name);
}

// Index 2 gives a leading comma and "profileIndex":2, ready to follow deviceRequest. 255 gives an
// empty string, so the request names no profile.
std::string indexMember(unsigned int index) {
    return index == kCurrentProfile ? std::string() : R"(,"profileIndex":)" + std::to_string(index);
}

// Zero is the failure value here: it is returned when the reply has no mode word or one not listed
// below, and both readCurrentApp methods turn it into a failed status. 0xFF is a success with an
// application that has no name, so the two must stay distinct.
int appOfMode(const Value& device) {
    const Value* info = member(device, "deviceInfo");
    const Value* mode = info != nullptr ? member(*info, "mode") : nullptr;
    if (mode == nullptr || !mode->IsString())
        return 0;
    const std::string word = mode->GetString();
    if (word == "boot")
        return Application_Boot;
    if (word == "normal")
        return Application_Normal;
    if (word == "test")
        return Application_Test;
    // "unknown" and "": firmware that names no application zvr knows.
    return word == "unknown" || word.empty() ? 0xFF : 0;
}

// Both numbers must parse: "1.12" gives major 1 and minor 12, while "1" fails. The version is
// reset before parsing, so a caller must not count on its old value after a failure at that point.
bool firmwareOf(const Value& device, DeviceBase::FirmwareVersion& version) {
    const Value* info = member(device, "deviceInfo");
    const Value* firmware = info != nullptr ? member(*info, "firmware") : nullptr;
    if (firmware == nullptr || !firmware->IsString())
        return false;
    version = DeviceBase::FirmwareVersion{};
    return std::sscanf(firmware->GetString(), "%d.%d", &version.major, &version.minor) == 2;
}

// The way back from appOfMode for requests. Whatever is neither boot nor test, 0xFF included, asks
// for the normal application.
const char* modeWord(int app) {
    switch (app) {
    case Application_Boot:
        return "boot";
    case Application_Test:
        return "test";
    default:
        return "normal";
    }
}

// The count is the length of the profiles array. Where the capabilities or their maxProfileCount
// are missing, the maximum falls back to that count, which says that no further profile fits.
bool profileCount(const Value& device, unsigned char& count, unsigned char& maximum) {
    const Value* profiles = member(device, "profiles");
    const Value* capabilities = member(device, "capabilities");
    if (profiles == nullptr || !profiles->IsArray())
        return false;
    count = static_cast<unsigned char>(profiles->Size());
    maximum = static_cast<unsigned char>(
        capabilities != nullptr ? intAt(*capabilities, "maxProfileCount", count) : count);
    return true;
}

// A missing selectedProfileIndex becomes -1 and fails the range check, leaving both outputs
// untouched. A missing DPI index is no failure and reads as level 0.
bool selection(const Value& device, unsigned char& profileIndex, unsigned char& dpiIndex) {
    const int selected = intAt(device, "selectedProfileIndex", -1);
    if (selected < 0 || selected > 255)
        return false;
    profileIndex = static_cast<unsigned char>(selected);
    dpiIndex = static_cast<unsigned char>(intAt(device, "selectedDpiIndex", 0));
    return true;
}

// What `edited` sets, over `into`: the editors unset everything they leave alone.
void mergeSet(MouseDeviceProfile& into, const MouseDeviceProfile& edited) {
    // An unset action skips the whole slot, so a changed key command or macro is carried over only
    // when the edit also sets the action of its button.
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t action = edited.actions[slot];
        if (action == P::kUnsetByte)
            continue;
        into.actions[slot] = action;
        // Key commands are indexed by button id, not by slot: if slot 2 holds button id 5, entry 5
        // is copied. The bound check keeps an id without a key command, such as an empty slot's,
        // from indexing past the array.
        const uint8_t buttonId = edited.capabilities.buttonIds[slot];
        if (buttonId < P::kButtonIds)
            into.keyCommands[buttonId] = edited.keyCommands[buttonId];
        // For a macro button the code bits of the action are the macro's own index, so the events
        // are copied to the entry that the new action refers to.
        if (action & P::kActionMacroFlag)
            into.macros[action & P::kActionCodeMask] = edited.macros[action & P::kActionCodeMask];
    }
    for (std::size_t level = 0; level < P::kDpiLevels; ++level) {
        if (edited.dpiX[level] != P::kUnsetWord)
            into.dpiX[level] = edited.dpiX[level];
        if (edited.dpiY[level] != P::kUnsetWord)
            into.dpiY[level] = edited.dpiY[level];
    }
    for (std::size_t led = 0; led < P::kLedSlots; ++led) {
        if (edited.ledColors[led] != P::kUnsetColor)
            into.ledColors[led] = edited.ledColors[led];
    }
    // The settings are reached through member pointers in kSettings, so a setting added to that
    // table is merged here without further code.
    for (const SettingField& field : kSettings) {
        if (edited.*field.member != P::kUnsetByte)
            into.*field.member = edited.*field.member;
    }
    if (edited.selectedDpi != P::kUnsetByte)
        into.selectedDpi = edited.selectedDpi;
}

// The stored document is flat: "/dpi/x/2" is the literal name of one member, not a path into
// nested objects. The old member is removed first because AddMember does not look for duplicates,
// and two members of one name would leave it open which word counts.
void setWord(rapidjson::Document& stored, const std::string& pointer, uint32_t word) {
    stored.RemoveMember(pointer.c_str());
    stored.AddMember(Value(pointer.c_str(), stored.GetAllocator()), Value(word), stored.GetAllocator());
}

// The word of each member the edit set, as it is to be stored: a value that
// shows as the device's does (a mark taken off, a level chosen again) would
// otherwise be taken for no change.
void exactWords(rapidjson::Document& stored, const MouseDeviceProfile& merged,
                const MouseDeviceProfile& edited) {
    const auto at = [](const char* list, std::size_t i) {
        return std::string(list) + "/" + std::to_string(i);
    };
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t action = edited.actions[slot];
        // Macro and keyboard-key buttons are passed over; for them the words from
        // generateStoredWords stay as they are.
        if (action != P::kUnsetByte && (action & P::kActionMacroFlag) == 0 &&
            (action & P::kActionCodeMask) != P::kActionKeyboardKey)
            setWord(stored, at("/buttonValues", slot), action);
    }
    for (std::size_t level = 0; level < P::kDpiLevels; ++level) {
        if (edited.dpiX[level] == P::kUnsetWord)
            continue;
        // Taken out of use: the mark, also where the device held the level unset.
        if (dpiLevelNotInUse(merged.dpiX[level])) {
            // A level out of use sends the X word alone, without a Y word set here; a level in use
            // sends both axes from the merged record, so a Y the edit left alone keeps the value
            // read from the device.
            setWord(stored, at("/dpi/x", level), merged.dpiX[level]);
            continue;
        }
        setWord(stored, at("/dpi/x", level), merged.dpiX[level]);
        setWord(stored, at("/dpi/y", level), merged.dpiY[level]);
    }
    // Words for colours are numbered by the LEDs the mouse has, not by slot. With slots 0 and 2
    // present, the colour of slot 2 goes to "/leds/color/1". The counter must therefore move on
    // for a present LED even if its colour was not edited.
    std::size_t shown = 0;
    for (std::size_t led = 0; led < P::kLedSlots; ++led) {
        if (merged.capabilities.ledPresent[led] == 0)
            continue;
        if (edited.ledColors[led] != P::kUnsetColor)
            setWord(stored, at("/leds/color", shown), edited.ledColors[led]);
        ++shown;
    }
    // Settings the mouse does not support get no word here, in line with setProfile, which unsets
    // them in the merged record.
    for (const SettingField& field : kSettings) {
        if (edited.*field.member != P::kUnsetByte && supported(field, merged.capabilities))
            setWord(stored, std::string("/") + field.jsonKey, edited.*field.member);
    }
    if (edited.selectedDpi != P::kUnsetByte)
        setWord(stored, "/dpi/selectedDpi", edited.selectedDpi);
}

// Turns the yes or no of an exchange or a parse into the status type of the device calls. A failed
// request and an unusable reply end in the same message.
ZvStatus status(bool done) {
    return done ? ZvStatus{} : ZvStatus(ZvError::Kind_Failed, "the zvr server did not do it");
}

// Passes a finished status through unchanged, so that its own error kind and message are kept
// instead of the general text above.
ZvStatus status(ZvStatus done) {
    return done;
}

} // namespace

namespace ServerDevices {

// Reports Kind_Unsupported rather than Kind_Failed, so a caller can tell an operation the protocol
// cannot express from one that was tried and did not succeed.
ZvStatus notThroughServer(const char* what) {
    return ZvStatus(ZvError::Kind_Unsupported,
                    std::string(what) + " has no request in the zvr server's protocol");
}

// The reply's "devices" member is an object keyed by device name. On success `state` points into
// `answer`, so the caller declares the document itself and keeps it alive while reading. On
// failure `state` is not touched.
bool deviceState(int port, const std::string& name, rapidjson::Document& answer, const Value*& state) {
    std::string problem;
    if (!ServerClient::exchange(port, R"({"type":"getDevices"})", "devices", answer, problem))
        return false;
    const Value* devices = member(answer, "devices");
    const Value* device = devices != nullptr ? member(*devices, name.c_str()) : nullptr;
    if (device == nullptr || !device->IsObject())
        return false;
    state = device;
    return true;
}

// Asks the local servers one after another and stops at the first that lists the device. 0 means
// that none does; it is no usable port.
int serverHolding(const DeviceBase& device) {
    const std::string name = ToUTF8(device.commandName());
    for (int port : ServerClient::localServers()) {
        rapidjson::Document answer;
        const Value* state = nullptr;
        if (deviceState(port, name, answer, state))
            return port;
    }
    return 0;
}

void capabilitiesFromJson(const Value& json, MouseDeviceCapabilities& caps) {
    caps = MouseDeviceCapabilities{};
    // Clearing the record would leave zeros, and 0 is itself an index into the button words. Empty
    // slots need the explicit kNoButton mark to be told from a real button.
    std::fill(std::begin(caps.buttonIds), std::end(caps.buttonIds), MouseDeviceCapabilities::kNoButton);
    const Value* buttons = member(json, "buttons");
    const Value* ids = buttons != nullptr ? member(*buttons, "ids") : nullptr;
    if (ids != nullptr && ids->IsArray()) {
        std::size_t slot = 0;
        for (const Value& id : ids->GetArray()) {
            if (slot >= MouseDeviceCapabilities::kButtonSlots || !id.IsString())
                break;
            // The button id is the index of the matching entry in kButtonWords, and the position
            // in the reply is the slot. A name the table lacks still uses up its slot, which stays
            // kNoButton, so the buttons after it do not shift. Entries without a JSON name are
            // skipped before strcmp.
            for (std::size_t word = 0; word < std::size(kButtonWords); ++word) {
                if (kButtonWords[word].json != nullptr &&
                    std::strcmp(kButtonWords[word].json, id.GetString()) == 0)
                    caps.buttonIds[slot] = static_cast<uint8_t>(word);
            }
            ++slot;
        }
    }
    caps.heartRateSensor = boolAt(json, "heartratesensor") ? 1 : 0;
    caps.mediaKeys = boolAt(json, "mediakeys") ? 1 : 0;
    caps.keyboardShortcuts = boolAt(json, "keyboardshortcuts") ? 1 : 0;
    if (const Value* dpi = member(json, "dpi")) {
        if (const Value* range = member(*dpi, "range")) {
            caps.dpiFrom = static_cast<uint16_t>(intAt(*range, "from", 0));
            caps.dpiTo = static_cast<uint16_t>(intAt(*range, "to", 0));
            caps.dpiStep = static_cast<uint16_t>(intAt(*range, "step", 0));
        }
        caps.dpiMaxLevel = static_cast<uint8_t>(intAt(*dpi, "maxLevel", 0));
    }
    if (const Value* leds = member(json, "leds")) {
        const Value* present = member(*leds, "id");
        for (const LedWord& led : kLeds) {
            // Stores the index plus one, so that the LED with index 0 is also marked by a nonzero
            // value; exactWords tests for zero to find absent LEDs.
            if (present != nullptr && member(*present, led.json) != nullptr)
                caps.ledPresent[led.index] = static_cast<uint8_t>(led.index + 1);
        }
        const Value* effects = member(*leds, "effectOptions");
        std::size_t n = 0;
        if (effects != nullptr && effects->IsArray()) {
            // Effects are matched by position with kLedEffects, and only positions holding an
            // object count. The result is packed: an object, a null and another object give the
            // ids of table entries 0 and 2 in the first two places.
            for (rapidjson::SizeType m = 0; m < effects->Size() && m < std::size(kLedEffects); ++m) {
                if ((*effects)[m].IsObject() && n < MouseDeviceCapabilities::kLedEffects)
                    caps.ledEffects[n++] = static_cast<uint8_t>(kLedEffects[m].id);
            }
        }
    }
    for (const SettingField& field : kSettings) {
        // Settings without a range, or without a place to keep one, have nothing to read here.
        if (field.capability == nullptr || field.rangeKey == nullptr)
            continue;
        const Value* range = member(json, field.rangeKey);
        if (range == nullptr)
            continue;
        // The bias moves shown values to the device's bytes. With a bias of 1, a shown range of 0
        // to 3 becomes 1 to 4. The step is a distance between two values, so it takes no bias.
        const CapabilityRange& bounds = *field.capability;
        caps.*(bounds.supported) = 1;
        caps.*(bounds.from) = static_cast<uint8_t>(intAt(*range, "from", 0) + field.bias);
        caps.*(bounds.to) = static_cast<uint8_t>(intAt(*range, "to", 0) + field.bias);
        caps.*(bounds.step) = static_cast<uint8_t>(intAt(*range, "step", 0));
    }
    // The field holds the opposite of what its name suggests: 1 means that X and Y are set
    // together. ServerMouse::setProfile relies on this when it replaces Y values, so the inversion
    // must be kept. A missing member gives 1 as well.
    caps.independentDpi = boolAt(json, "independentDpiSupported") ? 0 : 1;
    if (const Value* macro = member(json, "macro"))
        caps.fastPlayback = boolAt(*macro, "fastPlayback") ? 1 : 0;
}

bool importFile(DeviceBase& standIn, uint8_t profileIndex, const Value& envelope, std::string& problem) {
    int port = 0;
    if (auto* mouse = dynamic_cast<ServerMouse*>(&standIn))
        port = mouse->port();
    else if (auto* keyboard = dynamic_cast<ServerKeyboard*>(&standIn))
        port = keyboard->port();
    rapidjson::Document answer;
    bool refused = false;
    // The envelope goes into the request whole, with its stored words beside the values, and a
    // "profile" reply means that it was accepted.
    if (ServerClient::exchange(port,
                               deviceRequest("importProfile", ToUTF8(standIn.commandName())) +
                                   indexMember(profileIndex) + R"(,"file":)" + text(envelope) + "}",
                               "profile", answer, problem, &refused))
        return true;
    // The server's refusals name the request or the device first; the
    // console's say the reason in its own words.
    const std::string name = ToUTF8(standIn.commandName());
    // The order matters, as the device's prefix may only come to the front once the first is gone:
    // "profile file refused: NAME: too long" becomes "NAME: too long" and then "too long". A
    // message without these prefixes stays as it is.
    for (const std::string& prefix : {std::string("profile file refused: "), name + ": "}) {
        if (problem.compare(0, prefix.size(), prefix) == 0)
            problem.erase(0, prefix.size());
    }
    // Here the name is the start of a sentence and not a prefix, so it is replaced instead of cut:
    // "NAME has no such key" becomes "the keyboard has no such key". The space in the comparison
    // keeps a longer word that begins with the name from matching.
    if (dynamic_cast<KeyboardDevice*>(&standIn) != nullptr &&
        problem.compare(0, name.size() + 1, name + " ") == 0)
        problem.replace(0, name.size(), "the keyboard");
    return false;
}

} // namespace ServerDevices

// ---------------------------------------------------------------------------
// The mouse

ServerMouse::ServerMouse(const MouseDevice& mouse, int port)
    : MouseDevice(mouse.model()), m_port(port), m_name(ToUTF8(mouse.commandName())), m_model(mouse.model()),
      m_modelName(mouse.modelName()), m_commandName(mouse.commandName()), m_targetId(mouse.targetId()) {}

// Fetches the full device list and finds this mouse in it by name; the getters below build on it.
// `device` may be read only if this succeeds, which is why they join it to their parsing with &&.
bool ServerMouse::state(rapidjson::Document& answer, const Value*& device) {
    return ServerDevices::deviceState(m_port, m_name, answer, device);
}

// Sends one request and waits for the reply of the given type. The server's message stays in here;
// callers learn only whether the reply came.
bool ServerMouse::ask(const std::string& request, const char* answerType, rapidjson::Document& answer) {
    std::string problem;
    return ServerClient::exchange(m_port, request, answerType, answer, problem);
}

// The server confirms with the device list, so the awaited type is "devices", as for the other
// requests that change the device rather than a profile's content.
ZvStatus ServerMouse::reset() {
    rapidjson::Document answer;
    return status(ask(deviceRequest("reset", m_name) + "}", "devices", answer));
}

ZvStatus ServerMouse::getFirmwareVersion(FirmwareVersion& version) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    return status(state(answer, device) && firmwareOf(*device, version));
}

// `app` is written even when the reply names no usable mode; it is then 0 and the status is a
// failure.
ZvStatus ServerMouse::readCurrentApp(int& app) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    if (!state(answer, device))
        return status(false);
    app = appOfMode(*device);
    return status(app != 0);
}

// The number of attempts is not used: one request goes out, and its reply decides.
ZvStatus ServerMouse::switchCurrentApp(int app, int) {
    rapidjson::Document answer;
    return status(
        ask(deviceRequest("setMode", m_name) + R"(,"mode":")" + modeWord(app) + R"("})", "devices", answer));
}

// Forwards to the form above; the last argument has no counterpart in the request.
ZvStatus ServerMouse::switchCurrentApp(int app, int attempts, bool) {
    return status(switchCurrentApp(app, attempts));
}

ZvStatus ServerMouse::addProfile(unsigned char index) {
    rapidjson::Document answer;
    return status(ask(deviceRequest("addProfile", m_name) + indexMember(index) + "}", "devices", answer));
}

ZvStatus ServerMouse::deleteProfile(unsigned char index) {
    // Without an index the mouse deletes its last profile; the server would
    // take the selected one.
    if (index == kCurrentProfile) {
        // The profiles count from 0, so with three profiles the last has index 2. An empty list is
        // refused first, because 0 - 1 would wrap to 255 and mean the selected profile again.
        unsigned char count = 0;
        unsigned char maximum = 0;
        if (!getProfileCount(count, maximum) || count == 0)
            return status(false);
        index = static_cast<unsigned char>(count - 1);
    }
    rapidjson::Document answer;
    return status(ask(deviceRequest("removeProfile", m_name) + indexMember(index) + "}", "devices", answer));
}

ZvStatus ServerMouse::setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) {
    rapidjson::Document answer;
    // The level as the console's own selection sets it, not the profile's;
    // 255 keeps the profile's level, as on the device.
    return status(ask(deviceRequest("selectProfile", m_name) + indexMember(profileIndex) + R"(,"dpiIndex":)" +
                          std::to_string(dpiIndex) +
                          (dpiIndex != kCurrentProfile ? R"(,"selectDpiIndex":true})" : "}"),
                      "profile", answer));
}

ZvStatus ServerMouse::getProfileCount(unsigned char& count, unsigned char& maximum) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    return status(state(answer, device) && profileCount(*device, count, maximum));
}

ZvStatus ServerMouse::getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    return status(state(answer, device) && selection(*device, profileIndex, dpiIndex));
}

// No answer and an unnamed application are different states: a failed request or an unlisted mode
// word gives NotResponding, while 0xFF from appOfMode ends in UnknownMode.
DeviceBase::DeviceState ServerMouse::evaluateState() {
    int app = 0;
    if (!readCurrentApp(app))
        return DeviceState_NotResponding;
    return app == Application_Boot     ? DeviceState_BootMode
           : app == Application_Normal ? DeviceState_NormalMode
           : app == Application_Test   ? DeviceState_TestMode
                                       : DeviceState_UnknownMode;
}

// A caller needs this before the profile calls: getProfile and setProfile take the capabilities
// from the record passed in and do not ask for them.
ZvStatus ServerMouse::getCapabilities(MouseDeviceCapabilities& capabilities) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    if (!state(answer, device))
        return status(false);
    const Value* json = member(*device, "capabilities");
    if (json == nullptr || !json->IsObject())
        return status(false);
    ServerDevices::capabilitiesFromJson(*json, capabilities);
    return status(true);
}

// A profile file keeps the device's words beside the values: read back, it
// gives the record the device holds, default marks included.
ZvStatus ServerMouse::getProfile(unsigned char index, MouseDeviceProfile& profile, ProfileParts* parts) {
    // The record must come in with its capabilities filled. Both working records below are built
    // from them, and they decide which levels and settings are treated as the mouse's own.
    rapidjson::Document answer;
    if (!ask(deviceRequest("exportProfile", m_name) + indexMember(index) + "}", "profileFile", answer))
        return status(false);
    const Value* file = member(answer, "file");
    if (file == nullptr || !file->IsObject())
        return status(false);
    // Read as a change of a profile that holds nothing the file shows: every
    // member it has is taken. The buttons must be set to be given values.
    MouseDeviceProfile unset(profile.capabilities);
    const Value& json = ProfileFile::profileOf(*file);
    const Value* buttons = member(json, "buttonValues");
    for (std::size_t slot = 0;
         buttons != nullptr && buttons->IsArray() && slot < P::kButtonSlots && slot < buttons->Size();
         ++slot) {
        if (!(*buttons)[static_cast<rapidjson::SizeType>(slot)].IsNull())
            unset.actions[slot] = kNoOption;
    }
    MouseDeviceProfile read(profile.capabilities);
    MouseHelper::Context context;
    context.stored = ProfileFile::storedOf(*file);
    context.fromFile = true;
    // A mouse may hold longer macros than a client may send; their events
    // are read below, the reader checks the rest.
    rapidjson::Document checked;
    // The cut is made in a copy, because the full event lists are read from the reply again
    // further down.
    checked.CopyFrom(json, checked.GetAllocator());
    if (Value* list = checked.HasMember("buttonValues") ? &checked["buttonValues"] : nullptr;
        list && list->IsArray()) {
        for (Value& button : list->GetArray()) {
            if (!button.IsObject() || !button.HasMember("macro") || !button["macro"].IsArray())
                continue;
            Value& events = button["macro"];
            while (events.Size() > static_cast<rapidjson::SizeType>(MouseHelper::kMaxMacroEvents))
                events.PopBack();
        }
    }
    std::string problem;
    if (!MouseHelper::applyProfileDom(unset, read, checked, nullptr, context, problem))
        return status(false);
    // Levels not in use are left out of the file; the editors and the
    // factory keep them as the mark alone, beyond the mouse's levels unset;
    // the file's words say where the device holds the other.
    const Value* words = ProfileFile::storedOf(*file);
    // Looks a stored word up by its flat name. When it is missing or no unsigned number, `value`
    // keeps what it held, so callers put their default in first.
    const auto word = [&](const std::string& pointer, uint32_t& value) {
        const Value* found = words != nullptr ? member(*words, pointer.c_str()) : nullptr;
        if (found == nullptr || !found->IsUint())
            return false;
        value = found->GetUint();
        return true;
    };
    for (std::size_t level = 0; level < P::kDpiLevels; ++level) {
        if (read.dpiX[level] != P::kUnsetWord || read.dpiY[level] != P::kUnsetWord)
            continue;
        // With dpiMaxLevel 4, an absent level 2 gets kDpiMark on both axes and an absent level 6
        // stays unset, unless the file's X word says mark or unset itself. Any other X word leaves
        // the level as the reader left it.
        uint32_t x = level < profile.capabilities.dpiMaxLevel ? kDpiMark : P::kUnsetWord;
        if (word("/dpi/x/" + std::to_string(level), x) && x != kDpiMark && x != P::kUnsetWord)
            continue;
        read.dpiX[level] = read.dpiY[level] = static_cast<uint16_t>(x);
    }
    // A setting the mouse lacks is shown as its byte too (the heart-rate
    // byte of a mouse without the sensor); the reader leaves it out.
    for (const SettingField& field : kSettings) {
        if (supported(field, profile.capabilities))
            continue;
        // Three sources in order of exactness: the stored word, the heart-rate mode shown as a
        // boolean, the shown number plus its bias. With a bias of 1, a shown 3 becomes byte 4. A
        // sum that reaches kUnsetByte is refused, since it would read as a setting left alone.
        uint32_t byte = 0;
        const Value* shown = member(json, field.jsonKey);
        if (word(std::string("/") + field.jsonKey, byte) && byte <= UINT8_MAX)
            read.*field.member = static_cast<uint8_t>(byte);
        else if (shown != nullptr && shown->IsBool() && field.show == Show::HeartRateMode)
            read.*field.member = heartRateModeOf(shown->GetBool());
        else if (shown != nullptr && shown->IsInt() && shown->GetInt() + field.bias >= 0 &&
                 shown->GetInt() + field.bias < P::kUnsetByte)
            read.*field.member = static_cast<uint8_t>(shown->GetInt() + field.bias);
    }
    // A macro button as the device holds it: its slot and its events, so
    // that a write sends it back as the server shows it.
    for (std::size_t slot = 0;
         buttons != nullptr && buttons->IsArray() && slot < P::kButtonSlots && slot < buttons->Size();
         ++slot) {
        const std::string pointer = "/buttonValues/" + std::to_string(slot);
        uint32_t action = 0;
        const Value* events = member((*buttons)[static_cast<rapidjson::SizeType>(slot)], "macro");
        // Without a stored action word that carries the macro flag, the slot the device uses is
        // not known, and the button stays as the reader made it.
        if (!word(pointer + "/macro", action) || action > UINT8_MAX || (action & P::kActionMacroFlag) == 0 ||
            events == nullptr || !events->IsArray())
            continue;
        // The slot is cleared before it is filled, so the shortened list the reader may have put
        // there does not stay in front of the full one.
        P::Macro& macro = read.macros[action & P::kActionCodeMask];
        macro = P::Macro{};
        macro.fast = boolAt((*buttons)[static_cast<rapidjson::SizeType>(slot)], "fast") ? 1 : 0;
        for (rapidjson::SizeType i = 0; i < events->Size(); ++i) {
            const Value& item = (*events)[i];
            const Value* key = member(item, "key");
            uint32_t code = 0;
            // The stored key code comes first; the key's name is looked up only when there is
            // none. An event with neither gets code 0.
            if (!word(pointer + "/macro/" + std::to_string(i) + "/key", code))
                code = key != nullptr && key->IsString() ? KeyboardLayoutManager::keyToCode(key->GetString())
                                                         : 0;
            ZvMacroEvent event;
            const Value* down = member(item, "action");
            // Only the word "down" gives a key press; a missing or other action counts as a
            // release.
            event.type = down != nullptr && down->IsString() && std::strcmp(down->GetString(), "down") == 0
                             ? ZvMacroEvent::Type_KeyDown
                             : ZvMacroEvent::Type_KeyUp;
            event.key = static_cast<uint8_t>(code);
            // The record keeps the pause after an event, the file the pause before it.
            if (!macro.events.empty())
                macro.events.back().delay = static_cast<uint16_t>(intAt(item, "delay", 0));
            // Each delay moves one event back. A file with down (delay 0) and up (delay 50) gives
            // a record with down followed by a pause of 50, then up with the default delay. The
            // first event's delay has no event before it to go to.
            macro.events.push_back(event);
        }
        read.actions[slot] = static_cast<uint8_t>(action);
    }
    // The caller's record is replaced only here, so a failure above leaves it as it was.
    profile = read;
    if (parts != nullptr)
        *parts = ProfileParts{true, true};
    return status(true);
}

// Only what the record sets is sent; every other member goes as the device
// shows it, which the server leaves as it is. The record then holds what the
// device stored, as after a write to the device itself.
ZvStatus ServerMouse::setProfile(unsigned char index, MouseDeviceProfile& profile, ProfileParts* parts) {
    // The active profile must be read before the write, which changes it on the server; afterwards
    // there would be nothing to restore it from.
    unsigned char active = 0;
    unsigned char dpi = 0;
    if (!getSelectedProfile(active, dpi))
        return status(false);
    // 255 is turned into the real index once, so that reading, writing and reading back name the
    // same profile even while the selection moves.
    const unsigned char selected = index == kCurrentProfile ? active : index;
    MouseDeviceProfile current(profile.capabilities);
    if (!getProfile(selected, current))
        return status(false);
    MouseDeviceProfile merged = current;
    mergeSet(merged, profile);
    // A setting the mouse lacks it ignores; the server would refuse it.
    for (const SettingField& field : kSettings) {
        // The record read from the server may hold bytes for such settings, so they are unset in
        // the merged record even when the edit did not touch them.
        if (!supported(field, profile.capabilities))
            merged.*field.member = P::kUnsetByte;
    }
    // A mouse that sets X and Y together stores X for a Y of its own; the
    // server refuses such a Y, so it goes as the mouse keeps it: as X.
    if (profile.capabilities.independentDpi == 1) {
        for (std::size_t level = 0; level < P::kDpiLevels; ++level) {
            // Only Y values the edit set are replaced, and only on levels in use. An edit of X 800
            // and Y 1600 goes out as X 800 with the mark for Y.
            if (profile.dpiY[level] != P::kUnsetWord && !dpiLevelNotInUse(merged.dpiX[level]))
                merged.dpiY[level] = kDpiMark;
        }
    }
    // `json` and `stored` are not freed by hand here, and they are used only while this sweep is
    // in scope.
    const DomPool::Sweep sweep;
    const rapidjson::Document* json = MouseHelper::generateProfile(merged);
    rapidjson::Document* stored = MouseHelper::generateStoredWords(merged);
    // Must follow both the merge and generateStoredWords: it overwrites the generated words with
    // those the edit asks for.
    exactWords(*stored, merged, profile);
    rapidjson::Document answer;
    const bool written = ask(deviceRequest("setProfile", m_name) + indexMember(selected) + R"(,"profile":)" +
                                 text(*json) + R"(,"stored":)" + text(*stored) + "}",
                             "profile", answer);
    // The server makes the profile it writes the active one, the device
    // does not: the console leaves the selection as it was.
    // Only the write is what the command reports: a selection the server
    // could not give back leaves the written profile selected.
    if (selected != active)
        static_cast<void>(setSelectedProfile(active, kCurrentProfile));
    // The profile is read back only after a successful write; otherwise the caller's record keeps
    // the edit it came with.
    return status(written && getProfile(selected, profile, parts));
}

// ---------------------------------------------------------------------------
// The keyboard

ServerKeyboard::ServerKeyboard(int port) : m_port(port) {}

namespace {

// The keyboard's device word, as the table gives it.
const std::string& keyboardName() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const std::string name = ToUTF8(DeviceTable::entry(DeviceModel_Lumo).commandName);
    return name;
}

// The keyboard's counterpart to ServerMouse::state, with the same rule that `device` points into
// `answer`.
bool keyboardState(int port, rapidjson::Document& answer, const Value*& device) {
    return ServerDevices::deviceState(port, keyboardName(), answer, device);
}

} // namespace

ZvStatus ServerKeyboard::getFirmwareVersion(FirmwareVersion& version) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    return status(keyboardState(m_port, answer, device) && firmwareOf(*device, version));
}

ZvStatus ServerKeyboard::readCurrentApp(int& app) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    if (!keyboardState(m_port, answer, device))
        return status(false);
    app = appOfMode(*device);
    return status(app != 0);
}

ZvStatus ServerKeyboard::switchCurrentApp(int app, int) {
    rapidjson::Document answer;
    std::string problem;
    return status(ServerClient::exchange(
        m_port, deviceRequest("setMode", keyboardName()) + R"(,"mode":")" + modeWord(app) + R"("})",
        "devices", answer, problem));
}

// The DPI index is sent as given, without the selectDpiIndex member that the mouse adds.
ZvStatus ServerKeyboard::setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) {
    rapidjson::Document answer;
    std::string problem;
    return status(ServerClient::exchange(m_port,
                                         deviceRequest("selectProfile", keyboardName()) +
                                             indexMember(profileIndex) + R"(,"dpiIndex":)" +
                                             std::to_string(dpiIndex) + "}",
                                         "profile", answer, problem));
}

ZvStatus ServerKeyboard::getProfileCount(unsigned char& count, unsigned char& maximum) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    return status(keyboardState(m_port, answer, device) && profileCount(*device, count, maximum));
}

ZvStatus ServerKeyboard::getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
    rapidjson::Document answer;
    const Value* device = nullptr;
    return status(keyboardState(m_port, answer, device) && selection(*device, profileIndex, dpiIndex));
}

// Unlike the mouse, any application other than boot counts as normal here, test and unnamed ones
// included.
DeviceBase::DeviceState ServerKeyboard::evaluateState() {
    int app = 0;
    if (!readCurrentApp(app))
        return DeviceState_NotResponding;
    return app == Application_Boot ? DeviceState_BootMode : DeviceState_NormalMode;
}

// The profile file's object: read on the keyboard's worker, with every
// remapping (none included) said.
ZvStatus ServerKeyboard::getProfile(int profileIndex, KeyboardDeviceProfile& profile) {
    // The range is checked before the index becomes unsigned, where -1 would turn into a huge
    // number. 255 passes and means the selected profile.
    if (profileIndex < 0 || profileIndex > 255)
        return status(false);
    rapidjson::Document answer;
    std::string problem;
    if (!ServerClient::exchange(m_port,
                                deviceRequest("exportProfile", keyboardName()) +
                                    indexMember(static_cast<unsigned int>(profileIndex)) + "}",
                                "profileFile", answer, problem))
        return status(false);
    const Value* file = member(answer, "file");
    if (file == nullptr || !file->IsObject() || !ProfileFile::profileOf(*file).IsObject())
        return status(false);
    // Starts from an empty record and fills it in two steps: the values by name first, then the
    // stored words over them. In the other order the named values would win.
    KeyboardDeviceProfile read;
    KeyboardHelper::applyProfileDom(read, ProfileFile::profileOf(*file));
    // Two LEDs are named Backslash: the file's words give each its colour.
    KeyboardHelper::applyStoredWords(read, ProfileFile::storedOf(*file));
    profile = read;
    return status(true);
}

// Only the members the edit changed: the server writes the rest as it has
// them, and a light it knows by a name another light shares (Backslash)
// would otherwise take that one's colour.
ZvStatus ServerKeyboard::setProfile(int profileIndex, const KeyboardDeviceProfile& profile) {
    // This read also guards the index: getProfile refuses one outside 0 to 255, so the cast in the
    // request below never sees a negative number.
    KeyboardDeviceProfile current;
    if (!getProfile(profileIndex, current))
        return status(false);
    const DomPool::Sweep sweep;
    const rapidjson::Document* before = KeyboardHelper::generateProfile(current);
    const rapidjson::Document* after = KeyboardHelper::generateProfile(profile);
    rapidjson::Document changed;
    changed.SetObject();
    auto& allocator = changed.GetAllocator();
    // Walks the members of the edited profile only, so one that exists just in the old profile is
    // not sent.
    for (const auto& entry : after->GetObject()) {
        const Value* old = member(*before, entry.name.GetString());
        // The custom effect goes always: the console's editors write the
        // block it lives in, which makes it valid on the keyboard.
        if (old != nullptr && *old == entry.value &&
            std::strcmp(entry.name.GetString(), "customEffectData") != 0)
            continue;
        Value value;
        // Light colours are compared one by one. If only one of two lights changed, just that
        // light goes into the request. Other members are sent whole as soon as anything in them
        // differs.
        if (std::strcmp(entry.name.GetString(), "ledColors") == 0 && old != nullptr && old->IsObject() &&
            entry.value.IsObject()) {
            value.SetObject();
            for (const auto& light : entry.value.GetObject()) {
                const Value* was = member(*old, light.name.GetString());
                if (was == nullptr || *was != light.value)
                    value.AddMember(Value(light.name, allocator), Value(light.value, allocator), allocator);
            }
        } else {
            // Names and values are copied with the allocator of `changed`, so the request does not
            // depend on the two generated documents.
            value.CopyFrom(entry.value, allocator);
        }
        changed.AddMember(Value(entry.name, allocator), value, allocator);
    }
    // As the console's editors do it: one light set to the colour it has marks
    // the block for writing.
    const Value* lights = member(*after, "ledColors");
    // Unchanged colours were skipped above, so the member may be missing, or empty when no light
    // differs. The first light is then sent with the colour it already has. A profile that shows
    // no lights gets nothing added.
    if (lights != nullptr && lights->IsObject() && lights->MemberCount() > 0) {
        if (!changed.HasMember("ledColors"))
            changed.AddMember("ledColors", Value(rapidjson::kObjectType), allocator);
        Value& sent = changed["ledColors"];
        if (sent.ObjectEmpty()) {
            const auto& first = *lights->MemberBegin();
            sent.AddMember(Value(first.name, allocator), Value(first.value, allocator), allocator);
        }
    }
    rapidjson::Document answer;
    std::string problem;
    return status(ServerClient::exchange(m_port,
                                         deviceRequest("setProfile", keyboardName()) +
                                             indexMember(static_cast<unsigned int>(profileIndex)) +
                                             R"(,"profile":)" + text(changed) + "}",
                                         "profile", answer, problem));
}
