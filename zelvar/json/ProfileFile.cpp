/*
 * Turns device profiles into JSON envelopes and back, and carries them between such envelopes and
 * a mouse or keyboard slot. Outward, a slot is read into a record, the helpers make a profile
 * object of it, and build or wrap puts the envelope around that. Inward, read parses and checks
 * the envelope, profileOf and storedOf pick out its parts, and importMouse or importKeyboard
 * checks the profile, applies it to the slot's present contents and writes the result. Failures
 * come back as false or null with a sentence in `error`, and on request a code and the device's
 * status.
 */
#include "json/ProfileFile.h"

#include "KeyboardLayoutManager.h"
#include "Platform.h"
#include "common/JsonParse.h"
#include "devices/DeviceBase.h"
#include "devices/KeyboardDevice.h"
#include "devices/KeyboardDeviceMacroData.h"
#include "devices/KeyboardDeviceProfile.h"
#include "devices/KeyboardTables.h"
#include "devices/MouseDevice.h"
#include "devices/MouseDeviceProfile.h"
#include "operations/ProfileWrite.h"
#include "json/JsonText.h"
#include "json/KeyboardHelper.h"
#include "json/MouseHelper.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>

namespace ProfileFile {

namespace {

using rapidjson::Value;

// Slot number that means "whichever is selected". The keyboard functions replace it by the real
// slot through resolveKeyboardIndex, while the mouse functions hand it to the device calls as it
// is.
constexpr uint8_t kSelectedProfile = 255;

// Null means either that the member is absent or that `object` is no object, so a caller that must
// tell these apart tests IsObject itself. The pointer leads into the caller's JSON and holds only
// as long as that is left unchanged.
const Value* member(const Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// The text is taken by value, so a caller may pass or build it from `error` itself. The result is
// false so that a check can report and return in one statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// Hands the device's status to a caller that asked for it; false, so that
// it reads as the start of a failure.
bool keep(ZvStatus* why, const ZvStatus& status) {
    if (why != nullptr)
        *why = status;
    return false;
}

// What could not be done, then the device's reason in the words of the layer
// that saw it: "could not read the profile: Failed to write to USB pipe (Code fffffff9)."
std::string withReason(std::string text, const ZvStatus& why) {
    // A status that reads as true is a success and has no error to ask for, so it is tested before
    // error() is called. An empty reason leaves the text without a dangling ": ".
    return why || why.error().reason().empty() ? text : text + ": " + why.error().reason();
}

std::string tooLargeText() {
    return "the profile file is larger than " + std::to_string(kMaxFileSize / 1024) + " KB";
}

// Exactly '#' and six hex digits of either case: "#12aB9f" passes, "#fff" fails on its length of
// 4. The cast is needed because isxdigit is undefined for negative char values.
bool isColorText(const Value& value) {
    if (!value.IsString() || value.GetStringLength() != 7 || value.GetString()[0] != '#')
        return false;
    const char* text = value.GetString();
    return std::all_of(text + 1, text + 7,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Looks the name up and back again: it counts as known only if the index found for it gives the
// same spelling. Whatever index an unknown name gets, its name then differs from the one asked
// for.
bool knownKeyMatrixName(const std::string& name) {
    return !name.empty() && KeyboardDeviceProfile::getKeyMatrixKeyName(
                                KeyboardDeviceProfile::getKeyMatrixKeyIndex(name)) == name;
}

// Names that begin with the prefix are refused before the table is searched, so an entry there
// with such a name is not accepted from a profile.
bool knownLedName(std::string_view name) {
    constexpr std::string_view kDataPrefix = "ZelvarData";
    if (name.empty() || name.substr(0, kDataPrefix.size()) == kDataPrefix)
        return false;
    return std::find(KeyboardTables::ledMatrixNames.begin(), KeyboardTables::ledMatrixNames.end(), name) !=
           KeyboardTables::ledMatrixNames.end();
}

// The same round trip through the key code. A second spelling that leads to a code with another
// name is refused too.
bool knownAction(const std::string& name) {
    return KeyboardDeviceProfile::getActionFromKeyCode(KeyboardDeviceProfile::getKeyCodeFromAction(name)) ==
           name;
}

// An absent member passes, so a profile may name only part of the settings. IsUint turns away
// negative numbers, fractions and strings before GetUint is called, and `maximum` itself is
// allowed.
bool checkUintAtMost(const Value& profile, const char* name, unsigned maximum, std::string& error) {
    const Value* value = member(profile, name);
    if (value == nullptr)
        return true;
    if (!value->IsUint() || value->GetUint() > maximum)
        return fail(error,
                    std::string("\"") + name + "\" must be a number from 0 to " + std::to_string(maximum));
    return true;
}

// Anything but true or false would be stored as false.
bool checkBool(const Value& object, const char* name, const std::string& where, std::string& error) {
    // `where` goes in front of the message to say which object is meant; it is empty for members
    // of the profile itself.
    const Value* value = member(object, name);
    if (value != nullptr && !value->IsBool())
        return fail(error, where + "\"" + name + "\" must be true or false");
    return true;
}

// A member that is present but null is refused like any other value that is not a colour; only an
// absent one passes.
bool checkColor(const Value& object, const char* name, std::string& error) {
    const Value* value = member(object, name);
    if (value != nullptr && !isColorText(*value))
        return fail(error, std::string("\"") + name + "\" must be a colour \"#RRGGBB\"");
    return true;
}

bool checkMacro(const std::string& key, const Value& macro, std::string& error) {
    const Value* actions = member(macro, "actions");
    // member() gives null for something that is no object, so the IsObject test here is what keeps
    // a macro written as a string or number from passing as one without actions.
    if (!macro.IsObject() || (actions != nullptr && !actions->IsArray()))
        return fail(error, "the macro of \"" + key + "\" is not a macro object");
    // The keyboard keeps the count in 16 bits: more would wrap to another count.
    constexpr unsigned kMostRepeats = UINT16_MAX;
    // 65535 is the largest count accepted; 65536 would become 0 in 16 bits.
    if (const Value* repeats = member(macro, "repeatCount");
        repeats != nullptr && (!repeats->IsUint() || repeats->GetUint() > kMostRepeats))
        return fail(error, "the macro of \"" + key + "\" must repeat 0 to " + std::to_string(kMostRepeats) +
                               " times");
    if (!checkBool(macro, "fastPlayback", "in the macro of \"" + key + "\", ", error))
        return false;
    // A macro without actions is accepted, but only after its repeat count and playback flag were
    // checked.
    if (actions == nullptr)
        return true;
    // A macro with exactly the maximum number of actions still passes. The count is tested first,
    // so an overlong list is refused without walking it.
    if (actions->Size() > static_cast<rapidjson::SizeType>(KeyboardHelper::kMaxMacroEvents))
        return fail(error, "the macro of \"" + key + "\" has more than " +
                               std::to_string(KeyboardHelper::kMaxMacroEvents) + " actions");
    // What the keyboard holds and exports (up to 655340 ms) reads back in.
    for (const Value& action : actions->GetArray()) {
        // An entry that is not an object gives three null pointers here and is refused by the test
        // below, with no test of its own.
        const Value* down = member(action, "action");
        const Value* delay = member(action, "delay");
        const Value* name = member(action, "key");
        if (down == nullptr || !down->IsString() || delay == nullptr || !delay->IsUint() ||
            delay->GetUint() > KeyboardHelper::kMaxMacroDelay || name == nullptr || !name->IsString())
            return fail(error, "the macro of \"" + key + "\" has an action that is not {action, delay, key}");
        // Anything else would be stored as a key up, or as no key at all.
        const std::string_view what(down->GetString(), down->GetStringLength());
        if (what != "down" && what != "up")
            return fail(error, "the macro of \"" + key + "\" has an action \"" + std::string(what) +
                                   "\": \"down\" or \"up\"");
        const std::string_view keyName(name->GetString(), name->GetStringLength());
        // Code 0 is taken as "no such key", so the name is looked up here rather than when the
        // macro is stored.
        if (KeyboardLayoutManager::keyToCode(keyName) == 0)
            return fail(error, "the macro of \"" + key + "\" presses no key the keyboard knows: \"" +
                                   std::string(keyName) + "\"");
    }
    return true;
}

} // namespace

// Stops at the first problem and leaves its sentence in `error`. No device is needed, so this can
// run before any exchange. Members that are not looked up here pass unread, and each optional one
// is checked only when it is present.
bool checkKeyboard(const Value& profile, std::string& error) {
    // Every effect the keyboard may hold, named or not, goes through a file.
    if (!checkUintAtMost(profile, "ledEffect", KeyboardDeviceProfile::kMaxEffect, error) ||
        !checkUintAtMost(profile, "ledIntensity", KeyboardHelper::kIntensityMax, error) ||
        !checkColor(profile, "effectColor", error) || !checkBool(profile, "nKey", "", error) ||
        !checkBool(profile, "gameMode", "", error))
        return false;
    if (const Value* custom = member(profile, "customEffectData")) {
        if (!custom->IsObject())
            return fail(error, "\"customEffectData\" must be an object");
        if (!checkColor(*custom, "gradientStartColor", error) ||
            !checkColor(*custom, "gradientEndColor", error))
            return false;
        if (const Value* subMode = member(*custom, "subMode"); subMode != nullptr) {
            const auto& options = KeyboardHelper::m_customEffectOptions;
            // The text is compared by its full length, so a string with a zero character inside
            // does not pass as the option it begins with.
            if (!subMode->IsString() ||
                std::find(options.begin(), options.end(),
                          std::string_view(subMode->GetString(), subMode->GetStringLength())) ==
                    options.end())
                return fail(error, "\"subMode\" must be \"solid\" or \"gradient\"");
        }
        const Value* angle = member(*custom, "gradientAngle");
        const int limit = KeyboardDeviceProfile::kMaxGradientAngle;
        // The range is symmetric and includes both limits. IsInt has to come before GetInt, which
        // may only be called on a value that fits an int.
        if (angle != nullptr && (!angle->IsInt() || angle->GetInt() < -limit || angle->GetInt() > limit))
            return fail(error, "\"gradientAngle\" must be a number from " + std::to_string(-limit) + " to " +
                                   std::to_string(limit));
    }
    if (const Value* remapped = member(profile, "remapped")) {
        if (!remapped->IsObject())
            return fail(error, "\"remapped\" must be an object");
        // One bad entry refuses the whole profile. Each remapped key must name a known action,
        // while its macro is optional and is checked only when given.
        for (const auto& entry : remapped->GetObject()) {
            const std::string key(entry.name.GetString(), entry.name.GetStringLength());
            if (!knownKeyMatrixName(key))
                return fail(error, "the keyboard has no key \"" + key + "\"");
            const Value* action = member(entry.value, "action");
            if (action == nullptr || !action->IsString() || !knownAction(action->GetString()))
                return fail(error, "\"" + key + "\" is remapped to no action the keyboard knows");
            if (const Value* macro = member(entry.value, "macroData");
                macro != nullptr && !checkMacro(key, *macro, error))
                return false;
        }
    }
    if (const Value* colors = member(profile, "ledColors")) {
        if (!colors->IsObject())
            return fail(error, "\"ledColors\" must be an object");
        for (const auto& entry : colors->GetObject()) {
            // A view into the JSON is enough for the lookup; a string is made only for an error
            // message.
            const std::string_view name(entry.name.GetString(), entry.name.GetStringLength());
            if (!knownLedName(name))
                return fail(error, "the keyboard has no LED \"" + std::string(name) + "\"");
            if (!isColorText(entry.value))
                return fail(error, "the colour of \"" + std::string(name) + "\" must be \"#RRGGBB\"");
        }
    }
    return true;
}

namespace {

// Replaces 255 in place by the slot the keyboard reports. Any other number returns at once without
// an exchange, and it is not checked against the number of profiles here. When the question fails,
// `profileIndex` keeps its 255.
bool resolveKeyboardIndex(KeyboardDevice& keyboard, uint8_t& profileIndex, std::string& error) {
    if (profileIndex != kSelectedProfile)
        return true;
    unsigned char selected = 0;
    unsigned char unused = 0;
    if (const ZvStatus read = keyboard.getSelectedProfile(selected, unused); !read)
        return fail(error, withReason("could not read which profile is selected", read));
    profileIndex = selected;
    return true;
}

} // namespace

// Slot 2 gives the model's name followed by " 2". For the selected slot the number is not known
// here, so the model's name stands alone.
std::string defaultName(const DeviceBase& device, uint8_t profileIndex) {
    return std::string(device.modelName()) +
           (profileIndex == kSelectedProfile ? std::string() : " " + std::to_string(profileIndex));
}

// AddMember moves its values, so `profile` and `*stored` are null afterwards. Because a move
// carries pointers and not copies, both must have been allocated from memory that lives as long as
// `document`, best from its own allocator.
void wrap(rapidjson::Document& document, const DeviceBase& device, std::string_view name, Value& profile,
          Value* stored) {
    auto& allocator = document.GetAllocator();
    document.SetObject();
    // StringRef keeps only a pointer, which is enough for a constant that lives as long as the
    // program. The model and name below are copied into the document instead, as their text may go
    // away before it does.
    document.AddMember("format", rapidjson::StringRef(kFormat), allocator);
    document.AddMember("version", kVersion, allocator);
    document.AddMember("device", Value(device.modelName(), allocator), allocator);
    document.AddMember("name", Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       allocator);
    document.AddMember("profile", profile, allocator);
    // An empty set of words is left out altogether, so storedOf gives null for such an envelope.
    if (stored != nullptr && stored->IsObject() && !stored->ObjectEmpty())
        document.AddMember(rapidjson::StringRef(kStoredMember), *stored, allocator);
}

// The caller's values are const and wrap would empty them, so copies are made with the new
// document's allocator and those are moved in.
std::string build(const DeviceBase& device, std::string_view name, const Value& profile,
                  const Value* stored) {
    rapidjson::Document document;
    Value copy(profile, document.GetAllocator());
    Value storedCopy;
    if (stored != nullptr)
        storedCopy.CopyFrom(*stored, document.GetAllocator());
    // Without stored words a null pointer is passed and not the address of the empty `storedCopy`.
    wrap(document, device, name, copy, stored != nullptr ? &storedCopy : nullptr);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

// The format is tested first, so that foreign JSON is called no profile file and not one with a
// bad version; the version comes next, before members that a later version might have changed. An
// envelope that is not an object fails the first test, since member() then finds nothing. The
// profile's own contents are left to the import functions.
bool check(const Value& envelope, const char* model, std::string& error) {
    const Value* format = member(envelope, "format");
    if (format == nullptr || !format->IsString() || std::string_view(format->GetString()) != kFormat)
        return fail(error, "not a zvr profile file");
    const Value* version = member(envelope, "version");
    // Read as 64 bits so that a version too large for an int, such as 5000000000, still gets the
    // "newer" message below.
    if (version == nullptr || !version->IsInt64() || version->GetInt64() < 1)
        return fail(error, "the profile file has no valid version");
    if (version->GetInt64() > kVersion)
        return fail(error, "the profile file has version " + std::to_string(version->GetInt64()) +
                               ", newer than this zvr reads (" + std::to_string(kVersion) + ")");
    const Value* device = member(envelope, "device");
    const Value* name = member(envelope, "name");
    const Value* profile = member(envelope, "profile");
    if (device == nullptr || !device->IsString() || name == nullptr || !name->IsString() ||
        profile == nullptr || !profile->IsObject())
        return fail(error, "the profile file needs \"device\", \"name\" and a \"profile\" object");
    // A null `model` accepts a profile of any device; otherwise the names must match exactly.
    if (model != nullptr && std::string_view(device->GetString()) != model)
        return fail(error, std::string("the profile is for ") + device->GetString() + ", not " + model);
    if (const Value* stored = member(envelope, kStoredMember)) {
        // Only the kind of value is checked: each must be an unsigned 32-bit number. The names are
        // not compared with anything here, and an empty object passes.
        const bool words = stored->IsObject() && std::all_of(stored->MemberBegin(), stored->MemberEnd(),
                                                             [](const auto& m) { return m.value.IsUint(); });
        if (!words)
            return fail(error, std::string("\"") + kStoredMember + "\" must be an object of device words");
    }
    return true;
}

bool readFile(const std::string& path, std::string& text, std::string& error) {
    bool tooLarge = false;
    if (Platform::readTextFile(path, kMaxFileSize, text, tooLarge))
        return true;
    // readTextFile sets the flag when the limit was the cause, which keeps an oversized file apart
    // from one that cannot be read.
    return fail(error, tooLarge ? tooLargeText() : "could not read " + path);
}

bool read(std::string_view text, const char* model, rapidjson::Document& document, std::string& error) {
    // Tested here as well as in readFile, because the text may come from elsewhere. A text of
    // exactly kMaxFileSize bytes passes.
    if (text.size() > kMaxFileSize)
        return fail(error, tooLargeText());
    if (!parseJsonText(document, text.data(), text.size()))
        return fail(error, std::string("the profile file is not JSON: ") + jsonParseErrorText(document));
    // The document is already filled at this point, so after a false result it may hold JSON that
    // failed the check and must not be used as an envelope.
    return check(document, model, error);
}

// Only for an envelope that passed check(): operator[] requires the member to exist. The reference
// is valid as long as the envelope.
const Value& profileOf(const Value& envelope) {
    return envelope["profile"];
}

const Value* storedOf(const Value& envelope) {
    return member(envelope, kStoredMember);
}

// "Invalid Profile: Bad value.\n" becomes "Bad value", ready to be put into a longer sentence. The
// prefix is removed only at the very start.
std::string problemText(const std::wstring& message) {
    std::string text = JsonText::toValidUtf8(JsonText::narrow(message.c_str()));
    constexpr std::string_view kPrefix = "Invalid Profile: ";
    if (text.compare(0, kPrefix.size(), kPrefix) == 0)
        text.erase(0, kPrefix.size());
    // A loop, because full stops, blanks and newlines may follow each other in any mixture.
    while (!text.empty() && (text.back() == '\n' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Returns null on failure with `error` set; `*stored` is assigned only on success, so a caller
// should give it a value beforehand.
rapidjson::Document* exportMouse(MouseDevice& mouse, uint8_t profileIndex, std::string& error,
                                 rapidjson::Document** stored, ZvStatus* why) {
    MouseDeviceCapabilities capabilities;
    if (const ZvStatus read = mouse.getCapabilities(capabilities); !read) {
        fail(error, withReason("could not read the capabilities", read));
        keep(why, read);
        return nullptr;
    }
    // The record is built from the capabilities, which is why they are read before the profile.
    MouseDeviceProfile record(capabilities);
    if (const ZvStatus read = mouse.getProfile(profileIndex, record); !read) {
        fail(error, withReason("could not read the profile", read));
        keep(why, read);
        return nullptr;
    }
    // Words and profile object are made from the same reading of the slot, so the two describe the
    // same state.
    if (stored != nullptr)
        *stored = MouseHelper::generateStoredWords(record);
    return MouseHelper::generateProfile(record);
}

// On success `profileIndex` holds the real slot, which a later write must use: asking again for
// the selected one could name another. `code` is set only on failure.
bool readKeyboard(KeyboardDevice& keyboard, uint8_t& profileIndex, KeyboardDeviceProfile& profile,
                  std::string& error, ErrorCode* code, ZvStatus* why) {
    auto failWith = [&](ErrorCode kind, std::string text) {
        if (code != nullptr)
            *code = kind;
        return fail(error, std::move(text));
    };
    // resolveKeyboardIndex has already written the sentence; passing it through failWith adds the
    // code and leaves the text the same.
    if (!resolveKeyboardIndex(keyboard, profileIndex, error))
        return failWith(ErrorCode::DeviceFailed, error);
    // A free slot still reads, but holds no profile to export or write.
    unsigned char count = 0, maximum = 0;
    // With a count of 3, slot 3 is refused and the message names profiles 0 to 2. A count of 0 has
    // wording of its own, as "0 to -1" would make no sense. If the count cannot be read the test
    // is skipped, and the profile read below decides.
    if (keyboard.getProfileCount(count, maximum) && profileIndex >= count)
        return failWith(ErrorCode::NoProfile,
                        "the keyboard holds no profile " + std::to_string(profileIndex) +
                            (count == 0 ? std::string(" (it holds none)")
                                        : " (it holds profiles 0 to " + std::to_string(count - 1) + ")"));
    // keep() returns false, so the || goes on to failWith: the status is stored, then the code and
    // the sentence, and the whole expression is false.
    if (const ZvStatus read = keyboard.getProfile(profileIndex, profile); !read)
        return keep(why, read) ||
               failWith(ErrorCode::DeviceFailed, withReason("could not read the profile", read));
    return true;
}

rapidjson::Document* keyboardProfileObject(const KeyboardDeviceProfile& profile) {
    rapidjson::Document* document = KeyboardHelper::generateProfile(profile);
    // A "remapped" member that is already there is left alone. HasMember may only be called on an
    // object, hence the test before it.
    if (document->IsObject() && !document->HasMember("remapped"))
        document->AddMember("remapped", Value(rapidjson::kObjectType), document->GetAllocator());
    return document;
}

// Runs the same steps twice, first on `trial` without the mouse, then on `edited` with it. A
// profile refused in the first pass leaves `edited` untouched; after a failure in the second it
// may be half filled and must not be used. On success the macros are on the device but the profile
// is not yet written: that is the caller's step.
bool applyMouse(MouseDevice& mouse, const MouseDeviceProfile& current, const Value& profile,
                const Value* stored, MouseDeviceProfile& edited, std::string& problem, bool fromFile) {
    // One context serves both passes, so they judge the profile with the same stored words and the
    // same `fromFile`.
    MouseHelper::Context context;
    context.deviceName = std::string("the ") + mouse.modelName();
    context.stored = stored;
    context.fromFile = fromFile;
    // A first reading without the device: macros are uploaded while a
    // profile is read, and a refused profile must leave the device as it was.
    MouseDeviceProfile trial(current.capabilities);
    std::wstring message;
    // The null pointer in place of the mouse is what makes this pass a rehearsal.
    if (!MouseHelper::applyProfileDom(current, trial, profile, nullptr, context, problem))
        return false;
    if (!trial.verify(message))
        return fail(problem, problemText(message));
    // Given up after macros went to the device, it frees them again.
    edited = MouseDeviceProfile(current.capabilities);
    // From here on macros may have reached the mouse, so each failing path must call
    // discardHeldMacros before it returns.
    if (!MouseHelper::applyProfileDom(current, edited, profile, &mouse, context, problem)) {
        mouse.discardHeldMacros();
        return false;
    }
    // Verified again because this record was read with the device present and is the one that will
    // be written, not the trial.
    if (!edited.verify(message)) {
        mouse.discardHeldMacros();
        return fail(problem, problemText(message));
    }
    return true;
}

// Reads the slot first, because applyMouse applies the object to what the mouse holds now. A
// profile that does not fit gives Refused, a failed exchange gives DeviceFailed, and only the
// latter sets `why`.
bool importMouse(MouseDevice& mouse, uint8_t profileIndex, const Value& profile, MouseDeviceProfile& written,
                 std::string& error, const Value* stored, ErrorCode* code, MouseDeviceProfile* asked,
                 ZvStatus* why) {
    auto failWith = [&](ErrorCode kind, std::string text) {
        if (code != nullptr)
            *code = kind;
        return fail(error, std::move(text));
    };
    MouseDeviceCapabilities capabilities;
    if (const ZvStatus read = mouse.getCapabilities(capabilities); !read)
        return keep(why, read) ||
               failWith(ErrorCode::DeviceFailed, withReason("could not read the capabilities", read));
    MouseDeviceProfile current(capabilities);
    if (const ZvStatus read = mouse.getProfile(profileIndex, current); !read)
        return keep(why, read) ||
               failWith(ErrorCode::DeviceFailed, withReason("could not read the profile", read));
    MouseDeviceProfile edited(capabilities);
    std::string problem;
    // The last argument marks the profile as coming from a file, which applyMouse otherwise takes
    // as false.
    if (!applyMouse(mouse, current, profile, stored, edited, problem, true))
        return failWith(ErrorCode::Refused, "the profile does not fit the device: " + problem);
    // Copied before the write, whereas `written` takes `edited` after it. It is therefore set even
    // when the write then fails.
    if (asked != nullptr)
        *asked = edited;
    // Checked once more on the way in, as every mouse profile write is; it
    // passed above, so only the device can refuse it here.
    const ProfileWrite::MouseWrite set = ProfileWrite::writeMouse(mouse, profileIndex, edited);
    // Two statuses come back: the check and the write. If the check failed its status is reported,
    // otherwise that of the write.
    if (!set.verified || !set.written)
        return keep(why, set.verified ? set.written : set.verified) ||
               failWith(ErrorCode::DeviceFailed,
                        withReason("could not write the profile", set.verified ? set.written : set.verified));
    // Reached only after a successful write, so on failure the caller's `written` is unchanged.
    written = edited;
    return true;
}

// The profile is checked before the first exchange, then the slot is read, changed and written
// back as a whole.
bool importKeyboard(KeyboardDevice& keyboard, uint8_t& profileIndex, const Value& profile,
                    KeyboardDeviceProfile& written, std::string& error, ErrorCode* code, ZvStatus* why) {
    // Returns false like keep() and fail(), so that the three can be chained with || and all of
    // them run.
    auto kind = [&](ErrorCode value) {
        if (code != nullptr)
            *code = value;
        return false;
    };
    // The longer sentence is built from `error` before fail() overwrites it.
    if (!checkKeyboard(profile, error))
        return kind(ErrorCode::Refused) || fail(error, "the profile does not fit the keyboard: " + error);
    KeyboardDeviceProfile edited;
    // Turns 255 into the real slot, so the write below goes to the slot that was read. It sets
    // `error`, `code` and `why` itself, so nothing is added here.
    if (!readKeyboard(keyboard, profileIndex, edited, error, code, why))
        return false;
    // No result is tested here, so bad values must have been refused by checkKeyboard above. A new
    // member that this call applies needs its check there as well.
    KeyboardHelper::applyProfileDom(edited, profile);
    if (const ZvStatus set = keyboard.setProfile(profileIndex, edited); !set)
        return keep(why, set) || kind(ErrorCode::DeviceFailed) ||
               fail(error, withReason("could not write the profile", set));
    written = edited;
    return true;
}

} // namespace ProfileFile
