/*
 * Turns a mouse's profiles and capabilities into JSON and applies a profile object from a client
 * or a profile file back onto a profile record. One writer renders a record; applying renders the
 * current record the same way first, so a member that comes back as it was shown is recognised and
 * left alone. What the plain JSON cannot express travels beside it as raw words under the member's
 * pointer text, and is honoured while the visible value still agrees. Values are checked in a
 * fixed order, DPI, LEDs, settings and then buttons, because a button macro is uploaded to the
 * device during the application. The first refusal is the one reported.
 */
#include "json/MouseHelper.h"

#include "KeyboardLayoutManager.h"
#include "devices/MouseProfileFields.h"
#include "json/Adjustments.h"
#include "json/DomPool.h"

#include <rapidjson/pointer.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace MouseProfileFields;
using rapidjson::Document;
using rapidjson::Value;

// Option numbers form one run: the action words, then the media options, then the keyboard
// shortcuts. generateCapabilities() lists the names in the same order, so a position in that list
// is the number applyNumericOption() takes. Reordering one side alone would bind buttons to other
// functions.
constexpr int kFirstMediaOption = static_cast<int>(std::size(kActionWords));
constexpr int kShortcutsAfterMedia = kFirstMediaOption + static_cast<int>(MouseHelper::kMediaOptionCount);

// Key command flag byte.
constexpr uint8_t kFlagConsumer = 0x80;
// With this bit set the low four bits are read through the kMask values. Without it, and without
// the consumer bit, the byte is read through the kHid masks below.
constexpr uint8_t kFlagShortcut = 0x40;
constexpr uint8_t kShortcutMaskBits = 0x0F;
// These four bits coincide with the lower digit of the kHid masks. Flags put together from them
// without the shortcut bit therefore read back as the same modifiers: 1 | 4 = 5 meets 0x11 and
// 0x44, but not 0x22 or 0x88.
constexpr uint8_t kMaskControl = 1;
constexpr uint8_t kMaskShift = 2;
constexpr uint8_t kMaskAlt = 4;
constexpr uint8_t kMaskMeta = 8;
// HID modifier byte: left and right variants of each modifier.
constexpr uint8_t kHidControl = 0x11;
constexpr uint8_t kHidShift = 0x22;
constexpr uint8_t kHidAlt = 0x44;
constexpr uint8_t kHidMeta = 0x88;

// Passed to addMacro() in place of a macro number when the button has no macro of its own to
// overwrite.
constexpr uint8_t kMacroNew = 255;
// The "action" numbers of the two object forms a button value can take; the other actions go out
// as a plain number.
constexpr int kOptionKeyCommand = MouseAction_KeyboardKey;
constexpr int kOptionMacro = MouseAction_MacroCommand;

// Where the shortcut options begin depends on the mouse: without media keys they move down into
// the place of the media options. The same number can thus mean different things on two mice, and
// readers and writers have to go through this function.
int shortcutBase(bool mediaKeys) {
    return mediaKeys ? kShortcutsAfterMedia : kFirstMediaOption;
}

// Builds the pointer text of a list element. The same text serves as a path into the shown profile
// and as a member name among the stored words, so both sides must build it alike.
std::string indexed(const char* prefix, std::size_t index) {
    std::string path = prefix;
    DomPool::appendIndex(path, index);
    return path;
}

// The mask drops the bits above the colour, which in an LED word carry the effect. The padding
// keeps leading zeros, so 0x0000FF becomes "#0000FF", the seven characters parseColor() insists
// on.
std::string colorText(uint32_t color) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06lX", static_cast<unsigned long>(color & kColorMask));
    return text;
}

// Gives nullptr both for a missing member and for a value that is no object, so callers can look
// into unchecked input and chain the result into the read functions, which take nullptr as a
// failure.
const Value* member(const Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Leaves `out` untouched on failure. A number written with a fraction, such as 3.0, is held as a
// double and does not pass.
bool readInteger(const Value* value, int64_t& out) {
    if (value == nullptr || !value->IsInt64())
        return false;
    out = value->GetInt64();
    return true;
}

bool readBool(const Value* value, bool& out) {
    if (value == nullptr || !value->IsBool())
        return false;
    out = value->GetBool();
    return true;
}

// The view points into the JSON value and is valid only as long as that value lives and stays
// unmodified.
bool readString(const Value* value, std::string_view& out) {
    if (value == nullptr || !value->IsString())
        return false;
    out = std::string_view(value->GetString(), value->GetStringLength());
    return true;
}

// --- generating --------------------------------------------------------------

void writeMacro(Document& d, const std::string& slot, const P::Macro& macro) {
    // The numeric action marks the object as a macro for applyButtons(), which chooses by "action"
    // before it looks at "macro" or "fast".
    DomPool::setInt(d, slot + "/action", kOptionMacro);
    DomPool::setBool(d, slot + "/fast", (macro.fast & 1) != 0);
    // Recorded pauses of 50, 20 and 0 go out as 0, 50 and 20: each moves one event later, the
    // first event gets 0, and the last event's own pause is not written. applyMacroObject() shifts
    // them back.
    for (std::size_t i = 0; i < macro.events.size(); ++i) {
        const ZvMacroEvent& event = macro.events[i];
        std::string path = slot + "/macro";
        DomPool::appendIndex(path, i);
        DomPool::setString(d, path + "/action", event.type == ZvMacroEvent::Type_KeyDown ? "down" : "up");
        DomPool::setString(d, path + "/key", KeyboardLayoutManager::codeToKey(event.key));
        // The record keeps the pause after an event, the client the pause before it.
        DomPool::setInt(d, path + "/delay", i == 0 ? 0 : macro.events[i - 1].delay);
    }
}

void writeKeyFlags(Document& d, const std::string& slot, const std::string& key, bool control, bool shift,
                   bool alt, bool meta) {
    // All four modifiers are written even when false, because applyKeyCommandObject() refuses an
    // object that lacks one of them.
    DomPool::setString(d, slot + "/key", key);
    DomPool::setBool(d, slot + "/control", control);
    DomPool::setBool(d, slot + "/shift", shift);
    DomPool::setBool(d, slot + "/alt", alt);
    DomPool::setBool(d, slot + "/meta", meta);
}

void writeKeyCommand(Document& d, const std::string& slot, uint16_t word,
                     const MouseDeviceCapabilities& caps) {
    // Starts out as an action object. If the word turns out to be a media option or a listed
    // shortcut, a later write to `slot` itself replaces that object with the option number.
    DomPool::setInt(d, slot + "/action", kOptionKeyCommand);
    const uint8_t code = static_cast<uint8_t>(word & 0xFF);
    const uint8_t flags = static_cast<uint8_t>(word >> 8);

    // The consumer bit is tested before anything else because it changes which table the code
    // belongs to: the consumer names instead of the keyboard names.
    if (flags & kFlagConsumer) {
        const std::string name = KeyboardLayoutManager::codeToKeyConsumer(code);
        for (std::size_t i = 0; i < MouseHelper::kMediaOptionCount; ++i) {
            if (name == MouseHelper::mediaOptions[i]) {
                DomPool::setInt(d, slot, kFirstMediaOption + static_cast<int>(i));
                return;
            }
        }
        // A consumer key that is no media option stays a bare action object without "key".
        // generateStoredWords() keeps its word, and applyKeyCommandObject() needs that word to
        // restore it.
        return;
    }

    const std::string name = KeyboardLayoutManager::codeToKey(code);
    if (flags & kFlagShortcut) {
        if (caps.keyboardShortcuts != 0) {
            // The base must be the one applyNumericOption() subtracts. Both the key name and the
            // exact modifier mask have to match: flags 0x43 carry mask 3, Control and Shift, and
            // do not match an option that has Control alone.
            const int base = shortcutBase(caps.mediaKeys != 0);
            for (std::size_t i = 0; i < MouseHelper::kKeyboardOptionCount; ++i) {
                const MouseHelper::KeyboardOption& option = MouseHelper::keyboardOptions[i];
                if (name == option.key && option.mask == (flags & kShortcutMaskBits)) {
                    DomPool::setInt(d, slot, base + static_cast<int>(i));
                    return;
                }
            }
        }
        // A shortcut outside the option list, or on a mouse that offers none, is shown by its
        // modifiers. The shortcut bit is lost in this form, which is why keyCommandHidden()
        // reports such a word.
        writeKeyFlags(d, slot, name, flags & kMaskControl, flags & kMaskShift, flags & kMaskAlt,
                      flags & kMaskMeta);
        return;
    }
    // Left and right variants merge into one truth value here: 0x01 and 0x10 both give "control":
    // true. The difference survives only in the stored word.
    writeKeyFlags(d, slot, name, flags & kHidControl, flags & kHidShift, flags & kHidAlt, flags & kHidMeta);
}

// A key code that is written out as a name and read back as the same code.
bool namedKey(uint8_t code) {
    // The way back matters as well as the name. If two codes share a name, keyToCode() can return
    // just one of them, and the other counts as unnamed so that its code is stored beside the
    // name.
    const std::string name = KeyboardLayoutManager::codeToKey(code);
    return !name.empty() && KeyboardLayoutManager::keyToCode(name) == code &&
           KeyboardLayoutManager::codeToKey(KeyboardLayoutManager::keyToCode(name)) == name;
}

// True when a key command written out as an action-14 object does not give
// its word back on the way in (a key without a name, a consumer key that is
// no media option, modifier bits the four truth values do not tell apart).
// A key command written as an option number is left out: its number says it.
bool keyCommandHidden(uint16_t word, const MouseDeviceCapabilities& caps) {
    // Follows the branches of writeKeyCommand() one by one. A new output form there needs its
    // counterpart here, or a profile file would lose the word without notice.
    const auto code = static_cast<uint8_t>(word & 0xFF);
    const auto flags = static_cast<uint8_t>(word >> 8);
    if (flags & kFlagConsumer) {
        const std::string name = KeyboardLayoutManager::codeToKeyConsumer(code);
        for (std::size_t i = 0; i < MouseHelper::kMediaOptionCount; ++i) {
            if (name == MouseHelper::mediaOptions[i])
                return false;
        }
        return true;
    }
    const std::string name = KeyboardLayoutManager::codeToKey(code);
    if (flags & kFlagShortcut) {
        if (caps.keyboardShortcuts != 0) {
            for (std::size_t i = 0; i < MouseHelper::kKeyboardOptionCount; ++i) {
                const MouseHelper::KeyboardOption& option = MouseHelper::keyboardOptions[i];
                if (name == option.key && option.mask == (flags & kShortcutMaskBits))
                    return false;
            }
        }
        // Written as its modifiers, without the shortcut flag.
        return true;
    }
    // Rebuilds the byte as applyKeyCommandObject() would from the four truth values. Flags 0x03
    // come back as 0x03 and need no word; flags 0x10 come back as 0x01, so the word has to be
    // kept.
    const uint8_t rebuilt = static_cast<uint8_t>(
        ((flags & kHidControl) ? kMaskControl : 0) | ((flags & kHidShift) ? kMaskShift : 0) |
        ((flags & kHidAlt) ? kMaskAlt : 0) | ((flags & kHidMeta) ? kMaskMeta : 0));
    return !namedKey(code) || rebuilt != flags;
}

// The profile object of a record, into `d` (the body of generateProfile).
void writeProfile(Document& d, const MouseDeviceProfile& profile) {
    // Apply renders the current profile with this function too. A change to the output therefore
    // also changes what counts as an unchanged member when a client sends the object back.
    const MouseDeviceCapabilities& caps = profile.capabilities;

    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t action = profile.actions[slot];
        const uint8_t buttonId = caps.buttonIds[slot];
        // Skipped slots are not closed up: the index in "buttonValues" stays the slot number, with
        // null in the gaps before a later button.
        if (action == P::kUnsetByte || buttonId >= P::kButtonIds)
            continue;
        const std::string path = indexed("/buttonValues", slot);
        // The macro flag has to be tested first. With it set, the code bits are a macro number,
        // which may happen to equal the code of a key command or of another action.
        if (action & P::kActionMacroFlag)
            writeMacro(d, path, profile.macros[action & P::kActionCodeMask]);
        else if ((action & P::kActionCodeMask) == P::kActionKeyboardKey)
            writeKeyCommand(d, path, profile.keyCommands[buttonId], caps);
        else
            DomPool::setInt(d, path, action & P::kActionCodeMask);
    }

    bool anyLevel = false;
    for (std::size_t i = 0; i < P::kDpiLevels; ++i) {
        const uint16_t x = profile.dpiX[i];
        if (dpiLevelNotInUse(x) || x == P::kUnsetWord)
            continue;
        // An unset Y goes out as a copy of X, so the client sees a complete pair. That it was
        // unset is said by a stored word, which applyDpi() looks for when Y equals X.
        const uint16_t y = profile.dpiY[i] == P::kUnsetWord ? x : profile.dpiY[i];
        DomPool::setInt(d, indexed("/dpi/x", i), x & kDpiValueMask);
        DomPool::setInt(d, indexed("/dpi/y", i), y & kDpiValueMask);
        anyLevel = true;
    }
    // No level in use is said, so that the profile read back has none either.
    if (!anyLevel && std::any_of(std::begin(profile.dpiX), std::end(profile.dpiX), dpiLevelNotInUse)) {
        // An empty list differs from a missing one. applyDpi() leaves the levels alone when x and
        // y are both absent, whereas empty lists switch off the levels that are not already shown
        // that way.
        rapidjson::Pointer("/dpi/x").Set(d, Value(rapidjson::kArrayType));
        rapidjson::Pointer("/dpi/y").Set(d, Value(rapidjson::kArrayType));
    }
    // Without the default mark: the client reads an index.
    DomPool::setInt(d, "/dpi/selectedDpi",
                    profile.selectedDpi == P::kUnsetByte ? P::kUnsetByte
                                                         : profile.selectedDpi & kSettingValueMask);

    // Counts the LEDs that are present, not the LED slots. With slots 0 and 2 present, slot 2 is
    // written at index 1, and its stored word uses the same index.
    std::size_t j = 0;
    for (std::size_t k = 0; k < P::kLedSlots; ++k) {
        if (caps.ledPresent[k] == 0)
            continue;
        const uint32_t word = profile.ledColors[k];
        const std::string path = indexed("/leds/color", j);
        DomPool::setString(d, path + "/color", colorText(word));
        DomPool::setString(d, path + "/name", MouseHelper::ledName(k));
        // An effect without a known name is left out of the list. The colour entry still goes out,
        // and the stored word is what lets applyLeds() restore the effect.
        if (const LedEffectWord* effect = ledEffect(static_cast<uint8_t>(ledEffectOf(word))))
            DomPool::setString(d, indexed("/leds/effect", j), effect->json);
        ++j;
    }

    for (const SettingField& field : kSettings) {
        const uint8_t byte = profile.*field.member;
        // An unset setting is omitted rather than shown as a number; a missing member in turn
        // leaves the target's byte as it is.
        if (byte == P::kUnsetByte)
            continue;
        const std::string path = std::string("/") + field.jsonKey;
        if (field.show == Show::HeartRateMode)
            DomPool::setBool(d, path, heartRateEnabled(byte));
        else
            DomPool::setInt(d, path, settingValue(field, byte));
    }
}

// --- applying ----------------------------------------------------------------

// Everything one application of a profile object needs: the profile as the
// device holds it and its object, the stored words of a profile file, and the
// first reason for a refusal.
struct Apply {
    // Both profiles are held by reference and must outlive this object. The current one is the
    // baseline for comparison and is only read; accepted values go into `target`.
    const MouseDeviceProfile& current;
    MouseDeviceProfile& target;
    // May be null, in which case the profile is checked without an upload.
    MouseDevice* mouse;
    const MouseHelper::Context& context;
    // The current profile as the client was shown it, rendered once on construction. unchanged()
    // compares incoming members with this instead of converting them back into words.
    Document shown;
    // Empty as long as nothing has been refused; refused() relies on just that, so a refusal needs
    // a non-empty text.
    std::string problem;

    Apply(const MouseDeviceProfile& current, MouseDeviceProfile& target, MouseDevice* mouse,
          const MouseHelper::Context& context)
        : current(current), target(target), mouse(mouse), context(context) {
        shown.SetObject();
        writeProfile(shown, current);
        if (context.fromFile)
            heldWords = MouseHelper::generateStoredWords(current);
    }
    // The stored words the current profile would be written with. Built for a file application
    // only and null otherwise, so it has to be tested before use.
    const Document* heldWords = nullptr;

    const MouseDeviceCapabilities& caps() const { return current.capabilities; }

    // Later reasons are dropped, so a caller may go on checking after a refusal without
    // overwriting the message that will be reported.
    void refuse(std::string text) {
        if (problem.empty())
            problem = std::move(text);
    }
    bool refused() const { return !problem.empty(); }

    // "the Tarvik takes 100 to 12000 in steps of 50"
    std::string takes(int64_t from, int64_t to, int64_t step) const {
        return context.deviceName + " takes " + std::to_string(from) + " to " + std::to_string(to) +
               " in steps of " + std::to_string(step);
    }

    // Walks the pointer into the nested profile object. storedAt() below takes the same text as
    // one whole member name, because the stored words are a flat object with keys such as
    // "/dpi/selectedDpi".
    const Value* shownAt(const std::string& pointer) const {
        return rapidjson::Pointer(pointer.c_str()).Get(shown);
    }

    // The word a profile file keeps for the member at `pointer`, if it has one.
    bool storedAt(const std::string& pointer, uint32_t& word) const {
        const Value* stored = context.stored;
        if (stored == nullptr || !stored->IsObject())
            return false;
        const auto it = stored->FindMember(pointer.c_str());
        // A word that is no unsigned 32-bit number counts as absent. Callers whose field is
        // narrower check the upper limit themselves before they cast.
        if (it == stored->MemberEnd() || !it->value.IsUint())
            return false;
        word = it->value.GetUint();
        return true;
    }

    // A member given as the device holds it is kept as it is, whatever its
    // value would check as: the client sent back what it was shown. A stored
    // word of a file names the state exactly and must match too.
    bool unchanged(const Value* given, const std::string& pointer, uint32_t currentWord) const {
        // Null and absent count as equal, since an unset member is written as either, depending on
        // whether something follows it in its list. `currentWord` plays a part only if the file
        // stored a word: the same visible value with a different word is a change.
        const Value* before = shownAt(pointer);
        const bool same = (given == nullptr || given->IsNull()) ? (before == nullptr || before->IsNull())
                                                                : (before != nullptr && *before == *given);
        uint32_t word = 0;
        if (storedAt(pointer, word))
            return same && word == currentWord;
        // A file without a word for the member holds its plain value: a
        // slot whose word says more (a default mark) is then changed.
        return same && !(context.fromFile && heldWords != nullptr && heldWords->HasMember(pointer.c_str()));
    }
};

std::string quoted(const Value& value) {
    if (value.IsString())
        return "\"" + std::string(value.GetString(), value.GetStringLength()) + "\"";
    // Whole numbers are handled before the general number case, because "%g" keeps six significant
    // digits and would show 1234567 as 1.23457e+06.
    if (value.IsInt64())
        return std::to_string(value.GetInt64());
    if (value.IsUint64())
        return std::to_string(value.GetUint64());
    if (value.IsBool())
        return value.GetBool() ? "true" : "false";
    if (value.IsNull())
        return "null";
    if (value.IsNumber()) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", value.GetDouble());
        return number;
    }
    return value.IsArray() ? "a list" : "an object";
}

// The name a user reads in a message, such as dpi.x[2]; lookups use the pointer form made by
// indexed().
std::string at(const std::string& name, std::size_t index) {
    return name + "[" + std::to_string(index) + "]";
}

bool knownKey(std::string_view name, bool consumer) {
    // A name is accepted if its code leads back to exactly that name. This turns away unknown
    // names, whatever code the lookup gives for them, as well as spellings the profile writer
    // would not produce itself.
    const uint8_t code =
        consumer ? KeyboardLayoutManager::keyToCodeConsumer(name) : KeyboardLayoutManager::keyToCode(name);
    return !name.empty() && (consumer ? KeyboardLayoutManager::codeToKeyConsumer(code)
                                      : KeyboardLayoutManager::codeToKey(code)) == name;
}

// True when an action-14 object is what a key command word is written out
// as: its key (a name, or none where the word has no name) and modifiers.
bool keyCommandShows(const Value& element, uint16_t word) {
    const auto code = static_cast<uint8_t>(word & 0xFF);
    const auto flags = static_cast<uint8_t>(word >> 8);
    const Value* key = member(element, "key");
    // Only a key name that is known is held against the word. It contradicts a consumer word in
    // any case, since such a word is written without a key, and a keyboard word if its code
    // differs. A missing, null, empty or unknown key contradicts nothing.
    if (key != nullptr && key->IsString() && key->GetStringLength() > 0 &&
        knownKey(std::string_view(key->GetString(), key->GetStringLength()), false) &&
        ((flags & kFlagConsumer) != 0 || KeyboardLayoutManager::keyToCode(key->GetString()) != code))
        return false;
    if ((flags & kFlagConsumer) != 0)
        return true;
    // Picks the masks by the same bit as writeKeyCommand(). With flags 0x10 and no shortcut bit,
    // "control" must be true and the other three false; a modifier that is missing or no truth
    // value is not compared.
    const bool shortcut = (flags & kFlagShortcut) != 0;
    const bool shown[] = {(flags & (shortcut ? kMaskControl : kHidControl)) != 0,
                          (flags & (shortcut ? kMaskShift : kHidShift)) != 0,
                          (flags & (shortcut ? kMaskAlt : kHidAlt)) != 0,
                          (flags & (shortcut ? kMaskMeta : kHidMeta)) != 0};
    const char* names[] = {"control", "shift", "alt", "meta"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        bool given = false;
        if (readBool(member(element, names[i]), given) && given != shown[i])
            return false;
    }
    return true;
}

void applyKeyCommandObject(Apply& a, const Value& element, uint8_t buttonId, const std::string& pointer,
                           const std::string& name) {
    const Value* key = member(element, "key");
    // A file keeps the word of a key command its value does not show (a key
    // without a name, a consumer key that is no media option, modifier bits):
    // the word, while the value still shows it.
    uint32_t word = 0;
    // Comes before the checks below, because the object of an unlisted consumer key has no "key"
    // and no modifiers and would otherwise be refused.
    if (a.storedAt(pointer + "/key", word) && word <= UINT16_MAX &&
        keyCommandShows(element, static_cast<uint16_t>(word))) {
        a.target.setKeyboardAction(buttonId, static_cast<uint8_t>(word & 0xFF),
                                   static_cast<uint8_t>(word >> 8));
        return;
    }
    if (key == nullptr || !(key->IsString() || key->IsNull()))
        return a.refuse(name + ".key is missing; a key command needs a key name (or null)");
    bool control, shift, alt, meta;
    if (!readBool(member(element, "control"), control) || !readBool(member(element, "shift"), shift) ||
        !readBool(member(element, "alt"), alt) || !readBool(member(element, "meta"), meta))
        return a.refuse(name + " needs \"control\", \"shift\", \"alt\" and \"meta\" as true or false");
    // A null key is a command of modifiers alone: the text stays empty and the code becomes 0. The
    // string case passes through knownKey() next, which turns an empty string away.
    const std::string_view text =
        key->IsNull() ? std::string_view() : std::string_view(key->GetString(), key->GetStringLength());
    if (key->IsString() && !knownKey(text, false))
        return a.refuse(name + ".key is " + quoted(*key) + ", a key name zvr does not know");
    const uint8_t code = key->IsNull() ? 0 : KeyboardLayoutManager::keyToCode(text);
    // Built without the shortcut bit, so the byte is read through the kHid masks later. Control
    // with Shift gives 1 | 2 = 3.
    const uint8_t flags = static_cast<uint8_t>((control ? kMaskControl : 0) | (shift ? kMaskShift : 0) |
                                               (alt ? kMaskAlt : 0) | (meta ? kMaskMeta : 0));
    a.target.setKeyboardAction(buttonId, code, flags);
}

void applyMacroObject(Apply& a, const Value& element, uint8_t buttonId, uint8_t currentAction,
                      const std::string& pointer, const std::string& name) {
    // The macro is checked and assembled in a local record first. `target` changes at the very
    // end, after the device has taken the macro, so a refusal on the way leaves the button as it
    // was.
    const Value* list = member(element, "macro");
    if (list == nullptr || !list->IsArray() || list->Empty())
        return a.refuse(name + ".macro is missing; a macro needs a list of events");
    const auto count = static_cast<int>(list->Size());
    if (count > MouseHelper::kMaxMacroEvents)
        return a.refuse(name + ".macro has " + std::to_string(count) + " events; " + a.context.deviceName +
                        " keeps at most " + std::to_string(MouseHelper::kMaxMacroEvents));
    P::Macro macro;
    for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
        const Value& item = (*list)[i];
        const std::string event = at(name + ".macro", i);
        std::string_view action, key;
        if (!readString(member(item, "action"), action) || (action != "down" && action != "up"))
            return a.refuse(event + ".action must be \"down\" or \"up\"");
        // A key without a name, as a file keeps its code.
        uint32_t code = 0;
        // A file's unnamed key passes only if the key is the empty string, a code is stored under
        // this event's own index and that code fits a byte. Otherwise the key has to be a known
        // name.
        const bool haveCode = readString(member(item, "key"), key) && key.empty() &&
                              a.storedAt(pointer + "/macro/" + std::to_string(i) + "/key", code) &&
                              code <= UINT8_MAX;
        if (!haveCode && (!readString(member(item, "key"), key) || !knownKey(key, false)))
            return a.refuse(event + ".key is " +
                            (member(item, "key") ? quoted(*member(item, "key")) : std::string("missing")) +
                            ", a key name zvr does not know");
        const Value* delayValue = member(item, "delay");
        if (delayValue == nullptr || !delayValue->IsInt64() || delayValue->GetInt64() < 0 ||
            delayValue->GetInt64() > UINT16_MAX)
            return a.refuse(event + ".delay is " +
                            (delayValue ? quoted(*delayValue) : std::string("missing")) +
                            "; a pause takes 0 to 65535 ms");
        // This is the pause before the event as the client counts it, to be moved onto the event
        // before.
        const int64_t delay = delayValue->GetInt64();
        // The device keeps the pause after an event: none comes before the first.
        if (i == 0 && delay != 0)
            return a.refuse(event + ".delay is " + std::to_string(delay) +
                            "; the first event has no pause before it (0)");
        ZvMacroEvent stored;
        stored.type = action == "down" ? ZvMacroEvent::Type_KeyDown : ZvMacroEvent::Type_KeyUp;
        stored.key = haveCode ? static_cast<uint8_t>(code) : KeyboardLayoutManager::keyToCode(key);
        // Undoes the shift of writeMacro(): incoming delays 0, 50, 20 put 50 on the first event
        // and 20 on the second. The last event receives no pause, since nothing follows that could
        // state one.
        if (!macro.events.empty())
            macro.events.back().delay = static_cast<uint16_t>(delay);
        macro.events.push_back(stored);
    }
    const Value* fastValue = member(element, "fast");
    if (fastValue != nullptr && !fastValue->IsBool())
        return a.refuse(name + ".fast must be true or false");
    // A missing "fast" means normal speed. It is not taken over from the macro the button held
    // before.
    const bool fast = fastValue != nullptr && fastValue->GetBool();
    // A file keeps the header its mouse held, offered or not.
    if (fast && a.caps().fastPlayback != 1 && !a.context.fromFile)
        return a.refuse(name + ".fast is true; " + a.context.deviceName + " plays macros at their pace only");
    macro.fast = fast ? 1 : 0;

    // The upload is the one write of an application: a check without the
    // device (mouse null) comes first, so a refused profile uploads nothing.
    if (a.mouse == nullptr)
        return;
    // A button that already plays a macro offers its number for overwriting, so that editing a
    // macro need not take up another slot.
    unsigned char number =
        (currentAction & P::kActionMacroFlag) ? (currentAction & P::kActionCodeMask) : kMacroNew;
    // A macro the device did not take must not become the slot's action: the
    // number would name some other macro, or none (macroProblem() says why).
    // A slot another profile plays too keeps its macro: the new one gets a
    // slot of its own.
    if (number != kMacroNew && a.mouse->macroShared(number))
        number = kMacroNew;
    // The device's own explanation is preferred; the general sentence stands in when
    // macroProblem() has nothing to say.
    if (!a.mouse->addMacro(macro, number, macro.fast)) {
        const std::string why = a.mouse->macroProblem();
        return a.refuse(name + ": " +
                        (why.empty() ? a.context.deviceName + " did not store the macro" : why));
    }
    // Reached only after a successful upload, so that the action, the macro number and the events
    // in `target` agree with what the mouse took.
    a.target.setMacroAction(buttonId, number, macro);
}

void applyNumericOption(Apply& a, int64_t value, uint8_t buttonId, std::size_t slot,
                        const std::string& pointer, const std::string& name) {
    const MouseDeviceCapabilities& caps = a.caps();
    const bool media = caps.mediaKeys != 0;
    // Suppose 20 action words, 6 media options and 12 shortcuts. With both features the shortcuts
    // are 26 to 37 and the last option is 37; without media keys they are 20 to 31; with media
    // keys alone the last option is 25.
    const int64_t last = (caps.keyboardShortcuts != 0
                              ? shortcutBase(media) + static_cast<int64_t>(MouseHelper::kKeyboardOptionCount)
                              : shortcutBase(media)) -
                         1;
    if (value < 0 || value > last)
        return a.refuse(name + " is " + std::to_string(value) + "; " + a.context.deviceName +
                        " offers the options 0 to " + std::to_string(last));
    if (value < kFirstMediaOption) {
        a.target.setAction(buttonId, static_cast<uint8_t>(value));
        // A file keeps the default mark of an action as its stored word.
        uint32_t word = 0;
        // The stored byte replaces the plain action only if it has the same action code and no
        // macro flag. If the value was edited in the file, the old word no longer fits and is
        // ignored.
        if (a.storedAt(pointer, word) && word <= UINT8_MAX && (word & P::kActionCodeMask) == value &&
            (word & P::kActionMacroFlag) == 0)
            a.target.actions[slot] = static_cast<uint8_t>(word);
        return;
    }
    // On a mouse without media keys these numbers already belong to the shortcuts, so the feature
    // has to be tested along with the range.
    if (media && value < kShortcutsAfterMedia) {
        const uint8_t code = KeyboardLayoutManager::keyToCodeConsumer(
            MouseHelper::mediaOptions[static_cast<std::size_t>(value - kFirstMediaOption)]);
        a.target.setKeyboardAction(buttonId, code, kFlagConsumer);
        return;
    }
    const MouseHelper::KeyboardOption& option =
        MouseHelper::keyboardOptions[static_cast<std::size_t>(value - shortcutBase(media))];
    // The shortcut bit is what lets writeKeyCommand() recognise this word as a listed option and
    // write the same number again.
    a.target.setKeyboardAction(buttonId, KeyboardLayoutManager::keyToCode(option.key),
                               static_cast<uint8_t>(option.mask | kFlagShortcut));
}

void applyButtons(Apply& a, const Value& json) {
    const Value* values = member(json, "buttonValues");
    if (values == nullptr)
        return;
    if (!values->IsArray())
        return a.refuse("buttonValues is " + quoted(*values) + "; it is a list of one value per button");
    // The slots the client's values are matched to, in ascending order; slots[j] and given[j]
    // belong together from here on.
    std::vector<std::size_t> slots;
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        if (a.current.actions[slot] != P::kUnsetByte)
            slots.push_back(slot);
    }
    // One value per set slot, where null leaves the slot as it is; or the
    // list as it is written out, with null at the unset slots.
    std::vector<const Value*> given;
    // With slots 0, 1 and 3 set, [5, null, 7] has one value per set slot, and the null leaves slot
    // 1 alone. The written form [5, 6, null, 7] is longer than the three set slots, so its null is
    // dropped and 5, 6 and 7 go to slots 0, 1 and 3.
    for (const Value& element : values->GetArray()) {
        if (!element.IsNull() || values->Size() == slots.size())
            given.push_back(&element);
    }
    // A file's list was written out of its own profile and names the slots by
    // position: restored into a slot whose buttons are set otherwise, each
    // value goes to its own slot, set here or not (by count, a value would
    // land on whichever button is set in its place).
    if (a.context.fromFile && values->Size() <= P::kButtonSlots) {
        // The matching by count above is discarded and replaced by position. Null now just skips a
        // slot, and both lists grow together, so the count check below holds for them.
        slots.clear();
        given.clear();
        for (rapidjson::SizeType slot = 0; slot < values->Size(); ++slot) {
            const Value& element = (*values)[slot];
            if (element.IsNull())
                continue;
            if (a.caps().buttonIds[slot] >= P::kButtonIds)
                return a.refuse(at("buttonValues", slot) + " is " + quoted(element) + "; " +
                                a.context.deviceName + " has no button there");
            slots.push_back(slot);
            given.push_back(&element);
        }
    }
    // Pairing lists of different length would shift values onto the wrong buttons, so nothing is
    // applied at all in that case.
    if (given.size() != slots.size())
        return a.refuse("buttonValues has " + std::to_string(given.size()) + " values; this profile of " +
                        a.context.deviceName + " has " + std::to_string(slots.size()) + " buttons set");

    for (std::size_t j = 0; j < slots.size(); ++j) {
        const std::size_t slot = slots[j];
        const uint8_t buttonId = a.caps().buttonIds[slot];
        if (buttonId >= P::kButtonIds)
            continue;
        const Value& element = *given[j];
        const std::string pointer = indexed("/buttonValues", slot);
        const std::string name = at("buttonValues", slot);
        // Keeps an untouched macro button from being uploaded again when a client sends the whole
        // profile back to change something else.
        if (element.IsNull() || a.unchanged(&element, pointer, a.current.actions[slot]))
            continue;
        // A bare number is an option from the capabilities list; key commands with free modifiers
        // and macros arrive as objects and are told apart by "action".
        if (element.IsInt64()) {
            applyNumericOption(a, element.GetInt64(), buttonId, slot, pointer, name);
            continue;
        }
        int64_t action;
        if (!readInteger(member(element, "action"), action)) {
            a.refuse(name + " is " + quoted(element) +
                     "; a button takes an option number or an action object");
        } else if (action == kOptionKeyCommand) {
            applyKeyCommandObject(a, element, buttonId, pointer, name);
        } else if (action == kOptionMacro) {
            // An unset slot (all ones) names no macro to reuse.
            const uint8_t held = a.current.actions[slot] == P::kUnsetByte ? 0 : a.current.actions[slot];
            applyMacroObject(a, element, buttonId, held, pointer, name);
        } else {
            a.refuse(name + ".action is " + std::to_string(action) +
                     "; an action object is 14 (key command) or " + "15 (macro)");
        }
    }
}

// The DPI word of a given value, its stored word's mark kept.
uint16_t dpiWord(const Apply& a, const std::string& pointer, int64_t value) {
    uint32_t word = 0;
    // The stored word counts only while its value bits equal the given number. With 800 in both,
    // the word is taken along with its mark; if the number was edited to 900, the plain 900 is
    // used.
    if (a.storedAt(pointer, word) && word <= UINT16_MAX && (word & kDpiValueMask) == value)
        return static_cast<uint16_t>(word);
    return static_cast<uint16_t>(value);
}

void applyDpi(Apply& a, const Value& json) {
    const Value* dpi = member(json, "dpi");
    if (dpi == nullptr)
        return;
    if (!dpi->IsObject())
        return a.refuse("dpi is " + quoted(*dpi) + "; it is an object");
    const MouseDeviceCapabilities& caps = a.caps();
    // Bounded by the record as well as by the mouse, so that a larger reported level count cannot
    // lead past the arrays.
    const std::size_t levels = std::min<std::size_t>(caps.dpiMaxLevel, P::kDpiLevels);
    const Value* xs = member(*dpi, "x");
    const Value* ys = member(*dpi, "y");
    // kDpiAllValue is let through although it need not lie within the mouse's range or on its
    // steps.
    auto fits = [&](int64_t v) {
        return v == kDpiAllValue || inRange(static_cast<int>(v), caps.dpiFrom, caps.dpiTo, caps.dpiStep);
    };
    const std::string range = "; " + a.takes(caps.dpiFrom, caps.dpiTo, caps.dpiStep);
    if (xs != nullptr || ys != nullptr) {
        if (xs == nullptr || ys == nullptr || !xs->IsArray() || !ys->IsArray())
            return a.refuse("dpi needs both x and y, each a list of levels");
        if (xs->Size() != ys->Size())
            return a.refuse("dpi.x has " + std::to_string(xs->Size()) + " levels and dpi.y " +
                            std::to_string(ys->Size()) + "; each level has an x and a y");
        if (xs->Size() > levels)
            return a.refuse("dpi.x has " + std::to_string(xs->Size()) + " levels; " + a.context.deviceName +
                            " has " + std::to_string(levels));
        // Runs over the levels of the mouse, not over the list. On a mouse with five levels a list
        // of three leaves levels 3 and 4 without x and y, and they are marked as not in use.
        for (std::size_t i = 0; i < levels; ++i) {
            const auto index = static_cast<rapidjson::SizeType>(i);
            const Value* x = i < xs->Size() ? &(*xs)[index] : nullptr;
            const Value* y = i < ys->Size() ? &(*ys)[index] : nullptr;
            const std::string xName = at("dpi.x", i), yName = at("dpi.y", i);
            const std::string xPointer = indexed("/dpi/x", i), yPointer = indexed("/dpi/y", i);
            // X and Y are judged as a pair: if either has changed, both go through the checks and
            // are written again.
            if (a.unchanged(x, xPointer, a.current.dpiX[i]) && a.unchanged(y, yPointer, a.current.dpiY[i]))
                continue;
            const bool noX = x == nullptr || x->IsNull(), noY = y == nullptr || y->IsNull();
            if (noX && noY) {
                a.target.dpiX[i] = kDpiMark; // not in use
                a.target.dpiY[i] = kDpiMark;
                continue;
            }
            if (noX || !x->IsInt64())
                return a.refuse(xName + " is " + (x ? quoted(*x) : std::string("missing")) + range);
            if (noY || !y->IsInt64())
                return a.refuse(yName + " is " + (y ? quoted(*y) : std::string("missing")) + range +
                                " (0: as x)");
            // For Y, 0 is exempt from the range and means "as X". A capability value of 1 in
            // independentDpi stands for a mouse that sets both axes together, so there Y may only
            // repeat X or be 0.
            const int64_t xv = x->GetInt64(), yv = y->GetInt64();
            if (!fits(xv))
                return a.refuse(xName + " is " + std::to_string(xv) + range);
            // Y 0 is a level whose Y follows X, as such a level is written out.
            if (yv != 0 && caps.independentDpi == 1 && yv != xv)
                return a.refuse(yName + " is " + std::to_string(yv) + "; " + a.context.deviceName +
                                " sets X and Y together: y is " + std::to_string(xv) + " or 0");
            if (yv != 0 && !fits(yv))
                return a.refuse(yName + " is " + std::to_string(yv) + range + " (0: as x)");
            a.target.dpiX[i] = dpiWord(a, xPointer, xv);
            a.target.dpiY[i] = yv == 0 ? kDpiMark : dpiWord(a, yPointer, yv);
            // An unset Y was written out as a copy of X: X 800 with Y unset gives 800 and 800,
            // plus the stored unset word. That word turns the repeated 800 back into an unset Y,
            // provided the two numbers are still equal.
            uint32_t word = 0;
            if (yv == xv && a.storedAt(yPointer, word) && word == P::kUnsetWord)
                a.target.dpiY[i] = P::kUnsetWord;
        }
    }

    const Value* selected = member(*dpi, "selectedDpi");
    uint32_t word = 0;
    if (selected == nullptr || a.unchanged(selected, "/dpi/selectedDpi", a.current.selectedDpi))
        return;
    // 255 is what an unset level is written out as: it keeps the device's level.
    if (selected->IsInt64() && selected->GetInt64() == P::kUnsetByte)
        return;
    // Judges the levels as they will be after this application: a level written above counts with
    // its new state, one left unset in `target` with the state in the current profile. The list
    // must therefore be handled before the selection.
    auto inUse = [&](std::size_t i) {
        const uint16_t x = a.target.dpiX[i] != P::kUnsetWord ? a.target.dpiX[i] : a.current.dpiX[i];
        return x != P::kUnsetWord && !dpiLevelNotInUse(x);
    };
    std::size_t used = 0;
    for (std::size_t i = 0; i < levels; ++i)
        used += inUse(i) ? 1 : 0;
    // A failed test here also protects the cast to an array index in the condition that follows,
    // since inUse() is reached only for a whole number within the levels.
    const bool whole = selected->IsInt64() && selected->GetInt64() >= 0 &&
                       selected->GetInt64() < static_cast<int64_t>(levels);
    // Without a level in use the device's own levels hold: any of them may be
    // selected. A file keeps the level its mouse had selected, in use or not.
    if (!whole || (used > 0 && !a.context.fromFile && !inUse(static_cast<std::size_t>(selected->GetInt64()))))
        return a.refuse("dpi.selectedDpi is " + quoted(*selected) + "; it names a level in use, 0 to " +
                        std::to_string(levels - 1));
    // The index fits the value bits, and a file's stored byte is preferred if it names the same
    // level, which preserves its mark.
    const auto index = static_cast<uint8_t>(selected->GetInt64());
    a.target.selectedDpi =
        a.storedAt("/dpi/selectedDpi", word) && word <= UINT8_MAX && (word & kSettingValueMask) == index
            ? static_cast<uint8_t>(word)
            : index;
}

// "#" and six hexadecimal digits, the form colours are written in.
bool parseColor(std::string_view text, uint32_t& color) {
    // The length test allows the loop to treat every remaining character as a digit. Both cases
    // are read, so "#1a2B3c" gives 0x1A2B3C, and `color` is written only once the whole text has
    // passed.
    if (text.size() != 7 || text[0] != '#')
        return false;
    uint32_t value = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            return false;
        value = value << 4 | static_cast<uint32_t>(nibble);
    }
    color = value;
    return true;
}

std::string offeredEffects(const Apply& a) {
    // Joins the names for a refusal message, filtered by the same test that decides whether an
    // effect is accepted.
    std::string words;
    for (const LedEffectWord& effect : kLedEffects) {
        if (effectOffered(a.caps(), effect.id))
            words += std::string(words.empty() ? "" : ", ") + effect.json;
    }
    return words;
}

void applyLeds(Apply& a, const Value& json) {
    const Value* leds = member(json, "leds");
    if (leds == nullptr)
        return;
    // If "leds" is no object, both lookups give nullptr and the message says that the colour list
    // is missing.
    const Value* colors = member(*leds, "color");
    const Value* effects = member(*leds, "effect");
    if (colors == nullptr || !colors->IsArray())
        return a.refuse("leds.color is " + (colors ? quoted(*colors) : std::string("missing")) +
                        "; it is a list of {name, color}");
    if (effects != nullptr && !effects->IsArray())
        return a.refuse("leds.effect is " + quoted(*effects) + "; it is a list of effect names");
    if (effects != nullptr && effects->Size() > colors->Size())
        return a.refuse("leds.effect has " + std::to_string(effects->Size()) + " entries and leds.color " +
                        std::to_string(colors->Size()) + "; each LED has one effect");
    // Indexed by LED slot, not by list position, so that a second entry for an LED is caught
    // wherever it stands instead of silently winning over the first.
    bool seen[P::kLedSlots] = {};
    for (rapidjson::SizeType l = 0; l < colors->Size(); ++l) {
        const Value& entry = (*colors)[l];
        const std::string name = at("leds.color", l);
        std::string_view colorName, ledName;
        if (!readString(member(entry, "color"), colorName) || !readString(member(entry, "name"), ledName))
            return a.refuse(name + " needs a \"name\" and a \"color\"");
        // An LED is identified by its name, so the client may send the entries in a different
        // order or leave some out; an LED not named keeps its word in `target`. The effect is
        // paired by list position with its colour.
        const LedWord* led = byJsonWord(kLeds, ledName);
        if (led == nullptr || a.caps().ledPresent[led->index] == 0)
            return a.refuse(name + ".name is \"" + std::string(ledName) + "\", an LED " +
                            a.context.deviceName + " does not have");
        if (seen[led->index])
            return a.refuse(name + " names the " + std::string(ledName) + " LED a second time");
        seen[led->index] = true;
        // Its position among the present LEDs, as it is written out.
        std::size_t j = 0;
        // For present flags 1, 0, 1 the LED in slot 2 gets position 1. The shown profile and the
        // stored words are looked up there, whatever position the client gave the entry.
        for (std::size_t k = 0; k < led->index; ++k)
            j += a.caps().ledPresent[k] != 0 ? 1 : 0;
        const std::string pointer = indexed("/leds/color", j);
        const Value* effect = effects != nullptr && l < effects->Size() ? &(*effects)[l] : nullptr;
        // Colour and effect share one word, so both members have to be unchanged before the LED
        // can be skipped.
        const uint32_t currentWord = a.current.ledColors[led->index];
        if (a.unchanged(&entry, pointer, currentWord) &&
            a.unchanged(effect, indexed("/leds/effect", j), currentWord))
            continue;
        uint32_t color;
        if (!parseColor(colorName, color))
            return a.refuse(name + ".color is \"" + std::string(colorName) + "\"; a colour is \"#RRGGBB\"");
        uint32_t word = 0;
        const bool haveWord = a.storedAt(pointer, word);
        // With a stored word whose colour still matches, the whole word is restored, including an
        // effect number that has no name. Without one there is nothing to say which effect is
        // meant, and the entry is refused.
        if (effect == nullptr || effect->IsNull()) {
            // An effect without a name: only a file's stored word says which.
            if (haveWord && (word & kColorMask) == color) {
                a.target.ledColors[led->index] = word;
                continue;
            }
            return a.refuse(at("leds.effect", l) + " is missing; " + a.context.deviceName + " offers " +
                            offeredEffects(a));
        }
        std::string_view effectName;
        const LedEffectWord* known =
            readString(effect, effectName) ? byJsonWord(kLedEffects, effectName) : nullptr;
        // An effect the LED holds is taken back even where it is not offered,
        // and so is one a file of this model was written with.
        const Value* held = a.shownAt(indexed("/leds/effect", j));
        const bool kept = (held != nullptr && *held == *effect) || a.context.fromFile;
        if (known == nullptr || (!effectOffered(a.caps(), known->id) && !kept))
            return a.refuse(at("leds.effect", l) + " is " + quoted(*effect) + "; " + a.context.deviceName +
                            " offers " + offeredEffects(a));
        // The word a client's choice amounts to on its own. Passing the stored word through the
        // same function makes the two comparable, with the extra bits out of the way.
        const uint32_t plain = ledWord(known->id, color);
        // The stored word when it says this effect and colour, whatever else
        // it carries (the mark, bit 30).
        a.target.ledColors[led->index] = haveWord && ledWord(ledEffectOf(word), word) == plain ? word : plain;
    }
}

void applySettings(Apply& a, const Value& json) {
    // Unlike the LED and DPI parts, this loop goes on after a refusal, so valid settings still
    // reach `target` while the application as a whole fails.
    const MouseDeviceCapabilities& caps = a.caps();
    for (const SettingField& field : kSettings) {
        const Value* value = member(json, field.jsonKey);
        const std::string pointer = std::string("/") + field.jsonKey;
        const std::string name = field.jsonKey;
        const uint8_t currentByte = a.current.*field.member;
        // A setting that is missing from the object is no request to clear it.
        if (value == nullptr || a.unchanged(value, pointer, currentByte))
            continue;
        uint32_t word = 0;
        // A word too large for a byte is treated as absent, which makes the casts further down
        // lossless.
        const bool haveWord = a.storedAt(pointer, word) && word <= UINT8_MAX;
        if (field.show == Show::HeartRateMode) {
            if (!value->IsBool()) {
                a.refuse(name + " is " + quoted(*value) + "; it is true or false");
                continue;
            }
            const bool enabled = value->GetBool();
            if (!supported(field, caps)) {
                // Off is what a mouse without the sensor is: nothing to write.
                if (enabled && !a.context.fromFile)
                    a.refuse(name + " is true; " + a.context.deviceName + " has no heart-rate sensor");
                continue;
            }
            // Several bytes can mean the same on or off state. The stored one is used if it agrees
            // with the given value, otherwise the standard byte for that state.
            a.target.*field.member = haveWord && heartRateEnabled(static_cast<uint8_t>(word)) == enabled
                                         ? static_cast<uint8_t>(word)
                                         : heartRateModeOf(enabled);
            continue;
        }
        if (!value->IsInt64()) {
            a.refuse(name + " is " + quoted(*value) + "; it is a whole number");
            continue;
        }
        const int64_t v = value->GetInt64();
        // The stored word of a file is the device's own: taken as it is.
        if (haveWord && settingValue(field, static_cast<uint8_t>(word)) == v && supported(field, caps)) {
            a.target.*field.member = static_cast<uint8_t>(word);
            continue;
        }
        // A client is told that the mouse lacks the setting, while a file's value is passed over
        // so that the rest of the file can still be applied.
        if (!supported(field, caps)) {
            if (!a.context.fromFile)
                a.refuse(name + " is " + std::to_string(v) + "; " + a.context.deviceName +
                         " does not have it");
            continue;
        }
        // A setting tied to a capability is checked against the bounds the mouse reports, others
        // against the fixed client bounds.
        const Bounds bounds =
            field.capability != nullptr ? capabilityBounds(field, caps) : clientBounds(field, caps);
        const Bounds width = clientBounds(field, caps);
        // The client bounds are compared in 64 bits first, and the short circuit keeps inRange()
        // from being called with a number that the cast to int would change.
        if (v < width.from || v > width.to ||
            !inRange(static_cast<int>(v), bounds.from, bounds.to, bounds.step)) {
            a.refuse(name + " is " + std::to_string(v) + "; " + a.takes(bounds.from, bounds.to, bounds.step));
            continue;
        }
        // Undoes settingValue(), which takes the bias off for display: with a bias of 1, the value
        // 3 is stored as 4.
        a.target.*field.member = static_cast<uint8_t>(v + field.bias);
    }
}

} // namespace

const char* MouseHelper::ledName(std::size_t index) {
    // Searched by the entry's index field, so the order of the table is free. The result is
    // nullptr for a slot without a name.
    for (const LedWord& led : kLeds) {
        if (led.index == index)
            return led.json;
    }
    return nullptr;
}

void MouseHelper::generateMouseInfo(MouseDevice* mouse, rapidjson::Document* document) {
    if (mouse == nullptr || document == nullptr)
        return;
    MouseDeviceCapabilities caps;
    // What cannot be read is left out of the description; its readers
    // check for each member.
    const bool haveCaps = static_cast<bool>(mouse->getCapabilities(caps));
    if (haveCaps)
        DomPool::setRoot(*document, "/capabilities", generateCapabilities(caps, mouse));

    // Profiles built against capabilities that were never read would describe
    // buttons and LEDs the mouse may not have.
    unsigned char count = 0, maximum = 0;
    if (haveCaps && mouse->getProfileCount(count, maximum)) {
        // The number of profiles comes from the device and the loop follows it; kMaxProfileCount
        // limits only the maximum stated in the capabilities.
        for (unsigned i = 0; i < count; ++i) {
            MouseDeviceProfile profile(caps);
            // A profile that cannot be read keeps its place, unset, so that
            // the indexes stay those of the mouse.
            (void)mouse->getProfile(static_cast<unsigned char>(i), profile);
            DomPool::setRoot(*document, indexed("/profiles", i), generateProfile(profile));
        }
    }

    unsigned char profileIndex = 0, dpiIndex = 0;
    // Independent of the capabilities: the selection is described even when they could not be read
    // and no profiles were written.
    if (mouse->getSelectedProfile(profileIndex, dpiIndex)) {
        DomPool::setInt(*document, "/selectedProfileIndex", profileIndex);
        DomPool::setInt(*document, "/selectedDpiIndex", dpiIndex);
    }
}

rapidjson::Document* MouseHelper::generateCapabilities(const MouseDeviceCapabilities& caps,
                                                       MouseDevice* mouse) {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;

    unsigned char count = 0, maximum = 0;
    // The mouse is needed for this one member. With a null pointer, or if the count cannot be
    // read, the member is left out and the rest is built from `caps` alone.
    if (mouse != nullptr && mouse->getProfileCount(count, maximum))
        DomPool::setInt(d, "/maxProfileCount", maximum < kMaxProfileCount ? maximum : kMaxProfileCount);

    std::size_t j = 0;
    for (std::size_t slot = 0; slot < MouseDeviceCapabilities::kButtonSlots; ++slot) {
        const uint8_t id = caps.buttonIds[slot];
        // Closes up the gaps, because j advances for present buttons only: ids in slots 0 and 2
        // become entries 0 and 1. The profile's "buttonValues" keeps the slot positions instead.
        if (id < kButtonIdCount)
            DomPool::setString(d, indexed("/buttons/ids", j++), kButtonWords[id].json);
    }

    // One counter runs through all three groups, since the position of a name is its option
    // number. A skipped group must take up no numbers, which is what shortcutBase() assumes.
    std::size_t n = 0;
    for (const Word& word : kActionWords)
        DomPool::setString(d, indexed("/buttons/options", n++), word.json);
    if (caps.mediaKeys != 0) {
        for (const char* name : mediaOptions)
            DomPool::setString(d, indexed("/buttons/options", n++), name);
    }
    if (caps.keyboardShortcuts != 0) {
        for (const KeyboardOption& option : keyboardOptions)
            DomPool::setString(d, indexed("/buttons/options", n++), option.name);
    }

    DomPool::setBool(d, "/heartratesensor", caps.heartRateSensor != 0);
    DomPool::setBool(d, "/mediakeys", caps.mediaKeys != 0);
    DomPool::setBool(d, "/keyboardshortcuts", caps.keyboardShortcuts != 0);

    DomPool::setInt(d, "/dpi/range/from", caps.dpiFrom);
    DomPool::setInt(d, "/dpi/range/to", caps.dpiTo);
    DomPool::setInt(d, "/dpi/range/step", caps.dpiStep);
    DomPool::setInt(d, "/dpi/maxLevel", caps.dpiMaxLevel);

    bool anyLed = false;
    for (std::size_t k = 0; k < MouseDeviceCapabilities::kLedSlots; ++k) {
        if (caps.ledPresent[k] == 0)
            continue;
        anyLed = true;
        // The LED's name is used both as the key and as the value, so "id" is an object keyed by
        // name rather than a list.
        std::string path = "/leds/id";
        DomPool::appendToken(path, ledName(k));
        DomPool::setString(d, path, ledName(k));
    }
    if (anyLed) {
        // The index is the effect's place in the table, not a running count. An effect that is not
        // offered leaves a gap before later ones, so the remaining effects keep their positions.
        for (std::size_t m = 0; m < std::size(kLedEffects); ++m) {
            const LedEffectWord& effect = kLedEffects[m];
            if (!effectOffered(caps, effect.id))
                continue;
            const std::string path = indexed("/leds/effectOptions", m);
            DomPool::setString(d, path + "/name", effect.json);
            DomPool::setBool(d, path + "/color", effect.usesColor);
        }
    }

    auto writeRange = [&](const SettingField& field, const Bounds& range) {
        const std::string path = std::string("/") + field.rangeKey;
        DomPool::setInt(d, path + "/from", range.from);
        DomPool::setInt(d, path + "/to", range.to);
        DomPool::setInt(d, path + "/step", range.step);
    };
    // Ranges reported by the mouse are written only for settings it supports, so a client can take
    // a missing range as a missing setting.
    for (const SettingField& field : kSettings) {
        if (field.rangeKey != nullptr && field.capability != nullptr && supported(field, caps))
            writeRange(field, capabilityBounds(field, caps));
    }
    // The capability reads the other way round from its name: 1 means that X and Y are set
    // together, as applyDpi() also takes it.
    DomPool::setBool(d, "/independentDpiSupported", caps.independentDpi != 1);
    // The ranges no capability gives, as fixed values.
    for (const SettingField& field : kSettings) {
        // The fixed ranges go out whether or not the mouse supports the setting, always in steps
        // of 1.
        if (field.rangeKey != nullptr && field.capability == nullptr)
            writeRange(field, {field.fixedFrom, field.fixedTo, 1});
    }
    // What a polling period is stored as, for a client to offer only those.
    for (std::size_t i = 0; i < std::size(kPollingPeriodsKept); ++i)
        DomPool::setInt(d, indexed("/pollingPeriods", i), kPollingPeriodsKept[i]);
    // The same comparison with 1 as in applyMacroObject(), so that a client is offered fast
    // playback exactly where it would be accepted.
    DomPool::setBool(d, "/macro/fastPlayback", caps.fastPlayback == 1);
    DomPool::setInt(d, "/macro/maxEventCount", kMaxMacroEvents);
    return dom;
}

rapidjson::Document* MouseHelper::generateProfile(const MouseDeviceProfile& profile) {
    Document* dom = DomPool::allocDom();
    writeProfile(*dom, profile);
    return dom;
}

rapidjson::Document* MouseHelper::generateStoredWords(const MouseDeviceProfile& profile) {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;
    // Makes the result an object even if no word needs storing; a document left as null would not
    // read as an empty set of words.
    d.SetObject();
    // The whole pointer text becomes a single member name and is copied into the document, because
    // the strings passed in are temporaries.
    auto add = [&](const std::string& pointer, uint32_t word) {
        d.AddMember(Value(pointer.c_str(), d.GetAllocator()), Value(word), d.GetAllocator());
    };
    const MouseDeviceCapabilities& caps = profile.capabilities;
    // Visits the buttons by the same tests as writeProfile(), so that a word is stored just for
    // buttons that are also shown.
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t action = profile.actions[slot];
        const uint8_t buttonId = caps.buttonIds[slot];
        if (action == P::kUnsetByte || buttonId >= P::kButtonIds)
            continue;
        const std::string pointer = indexed("/buttonValues", slot);
        if (action & P::kActionMacroFlag) {
            // Keys without a name are written as "": their codes.
            const P::Macro& macro = profile.macros[action & P::kActionCodeMask];
            for (std::size_t i = 0; i < macro.events.size(); ++i) {
                if (!namedKey(macro.events[i].key))
                    add(pointer + "/macro/" + std::to_string(i) + "/key", macro.events[i].key);
            }
            // The events do not name the device's slot; a reader that
            // shows the button as the device holds it needs it.
            add(pointer + "/macro", action);
        } else if ((action & P::kActionCodeMask) == P::kActionKeyboardKey) {
            // Only words the visible value cannot give back are stored; an ordinary key with
            // left-hand modifiers goes without one.
            if (keyCommandHidden(profile.keyCommands[buttonId], caps))
                add(pointer + "/key", profile.keyCommands[buttonId]);
        } else if ((action & kSettingMark) != 0) {
            // The action code alone is shown to the client, so a marked action needs its byte here
            // to come back with the mark.
            add(pointer, action);
        }
    }
    for (std::size_t i = 0; i < P::kDpiLevels; ++i) {
        const uint16_t x = profile.dpiX[i], y = profile.dpiY[i];
        // A level not in use is the mark within the mouse's levels and unset
        // beyond them; the other of the two is said.
        if ((x == P::kUnsetWord && i < caps.dpiMaxLevel) || (dpiLevelNotInUse(x) && i >= caps.dpiMaxLevel))
            add(indexed("/dpi/x", i), x);
        // The two states without an X value have been dealt with above, and nothing is shown for
        // such a level that a Y word could belong to.
        if (dpiLevelNotInUse(x) || x == P::kUnsetWord)
            continue;
        if (x & kDpiMark)
            add(indexed("/dpi/x", i), x);
        // A Y that is unset looks like X in the output, and a Y with a mark looks like its bare
        // value; both need their word. A Y that is a mark alone goes out as 0 and is read back as
        // such.
        if (y == P::kUnsetWord || ((y & kDpiMark) != 0 && !dpiLevelNotInUse(y)))
            add(indexed("/dpi/y", i), y);
    }
    // The unset byte is shown as it is, so it needs no word even though it has the mark bit set as
    // well.
    if (profile.selectedDpi != P::kUnsetByte && (profile.selectedDpi & kSettingMark) != 0)
        add("/dpi/selectedDpi", profile.selectedDpi);
    std::size_t j = 0;
    for (std::size_t k = 0; k < P::kLedSlots; ++k) {
        if (caps.ledPresent[k] == 0)
            continue;
        const uint32_t word = profile.ledColors[k];
        // Rebuilds the word from its own effect and colour. A difference means bits the JSON does
        // not show, and an effect without a name could not be read back either.
        if (word != ledWord(ledEffectOf(word), word) ||
            ledEffect(static_cast<uint8_t>(ledEffectOf(word))) == nullptr)
            add(indexed("/leds/color", j), word);
        ++j;
    }
    for (const SettingField& field : kSettings) {
        const uint8_t byte = profile.*field.member;
        if (byte == P::kUnsetByte)
            continue;
        // Asks whether the displayed value leads back to this very byte: the heart-rate state
        // through its standard byte, other settings by adding the bias again.
        const bool plain = field.show == Show::HeartRateMode ? byte == heartRateModeOf(heartRateEnabled(byte))
                                                             : byte == settingValue(field, byte) + field.bias;
        if (!plain)
            add(std::string("/") + field.jsonKey, byte);
    }
    return dom;
}

rapidjson::Document* MouseHelper::generateAdjustments(const MouseDeviceProfile& asked,
                                                      const MouseDeviceProfile& stored) {
    Document* dom = Adjustments::create();
    auto add = [&](const std::string& name, int asking, int kept) {
        Adjustments::add(*dom, name, asking, kept);
    };
    // Only user values: a mark or all ones asks the device for its own.
    auto dpi = [&](const char* axis, std::size_t i, uint16_t want, uint16_t got) {
        // A requested value that the device kept exactly is no adjustment, and kDpiAllValue is
        // left out as well.
        if (want == P::kUnsetWord || (want & kDpiMark) != 0 || want == kDpiAllValue || got == want)
            return;
        // The mark is stripped from what the device holds, so that two plain DPI numbers are
        // compared in the report.
        add(at(std::string("dpi.") + axis, i), want, got & kDpiValueMask);
    };
    for (std::size_t i = 0; i < P::kDpiLevels; ++i) {
        dpi("x", i, asked.dpiX[i], stored.dpiX[i]);
        dpi("y", i, asked.dpiY[i], stored.dpiY[i]);
    }
    for (const SettingField& field : kSettings) {
        // Reported as displayed values, with the bias taken off, since the client knows the
        // settings in that form.
        const uint8_t want = asked.*field.member, got = stored.*field.member;
        if (want == P::kUnsetByte || (want & kSettingMark) != 0 || want == got ||
            field.show == Show::HeartRateMode)
            continue;
        add(field.jsonKey, settingValue(field, want), settingValue(field, got));
    }
    // Pauses of a macro written: over the USB pipe the last pause of each
    // part of an upload does not reach the mouse.
    const MouseDeviceCapabilities& caps = asked.capabilities;
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t want = asked.actions[slot], got = stored.actions[slot];
        // Both sides must hold a macro before the code bits may be used as a macro number.
        if (want == P::kUnsetByte || got == P::kUnsetByte || (want & P::kActionMacroFlag) == 0 ||
            (got & P::kActionMacroFlag) == 0 || caps.buttonIds[slot] >= P::kButtonIds)
            continue;
        // The two numbers may differ, as a macro can be stored under another slot than the one
        // asked for, so each side is looked up by its own.
        const auto& sent = asked.macros[want & P::kActionCodeMask].events;
        const auto& kept = stored.macros[got & P::kActionCodeMask].events;
        // With different event counts there is no telling which pauses belong together.
        if (sent.size() != kept.size())
            continue;
        // The record keeps the pause after an event; the member is the pause before the next.
        for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
            if (sent[i].delay != kept[i].delay)
                add(at(at("buttonValues", slot) + ".macro", i + 1) + ".delay", sent[i].delay, kept[i].delay);
        }
    }
    return dom;
}

bool MouseHelper::applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                  const rapidjson::Value& json, MouseDevice* mouse) {
    // For callers that need no reason: a default context is used and the text is discarded.
    std::string problem;
    return applyProfileDom(current, target, json, mouse, Context{}, problem);
}

bool MouseHelper::applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                  const rapidjson::Value& json, MouseDevice* mouse, const Context& context,
                                  std::string& problem) {
    // Renders the current profile before anything is written to `target`, which the comparisons
    // with the shown state depend on.
    Apply a(current, target, mouse, context);
    if (!json.IsObject()) {
        problem = "the profile is " + quoted(json) + "; it is an object";
        return false;
    }
    // The values are checked before the buttons, whose macros are uploaded.
    applyDpi(a, json);
    // Runs even if the DPI part refused something; since the first reason is kept, a DPI message
    // takes precedence over one about an LED or a setting.
    applyLeds(a, json);
    applySettings(a, json);
    if (!a.refused())
        applyButtons(a, json);
    // Empty after success. After a refusal `target` is not rolled back: parts accepted before the
    // refused value are already in it, so the caller has to treat it as incomplete when the result
    // is false.
    problem = a.problem;
    return !a.refused();
}
