/*
 * Turns a mouse's capabilities and profiles into JSON for the client, and applies a client's JSON
 * to a profile record. Going out, generateMouseInfo reads the mouse and hangs one document for the
 * capabilities and one for each profile under the caller's document. Coming in, applyProfileDom
 * works through buttons, DPI, LEDs and settings; absent or mistyped members are skipped, while a
 * value that cannot be kept clears a shared `fits` flag. Both directions rest on one numbering of
 * the button options: action words, then media keys, then shortcuts, the last two only where the
 * capabilities offer them.
 */
#include "protocols/MouseHelper.h"

#include "KeyboardLayoutManager.h"
#include "devices/MouseProfileFields.h"
#include "protocols/DomPool.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace MouseProfileFields;
using rapidjson::Document;
using rapidjson::Value;

// An option's number is its position in the list generateCapabilities sends. These two bounds
// follow the order in which it writes that list, so a change there must be made here too.
constexpr int kFirstMediaOption = static_cast<int>(std::size(kActionWords));
constexpr int kShortcutsAfterMedia = kFirstMediaOption + static_cast<int>(MouseHelper::kMediaOptionCount);

// Key command flag byte.
constexpr uint8_t kFlagConsumer = 0x80;
constexpr uint8_t kFlagShortcut = 0x40;
// The part of a shortcut's flag byte that holds the four masks below. Control with shift is 1 | 2
// = 3, and with kFlagShortcut the byte is 0x43.
constexpr uint8_t kShortcutMaskBits = 0x0F;
constexpr uint8_t kMaskControl = 1;
constexpr uint8_t kMaskShift = 2;
constexpr uint8_t kMaskAlt = 4;
constexpr uint8_t kMaskMeta = 8;
// HID modifier byte: left and right variants of each modifier.
constexpr uint8_t kHidControl = 0x11;
constexpr uint8_t kHidShift = 0x22;
constexpr uint8_t kHidAlt = 0x44;
constexpr uint8_t kHidMeta = 0x88;

// Handed to addMacro in place of a macro number when the button has none of its own to offer.
constexpr uint8_t kMacroNew = 255;
constexpr int kOptionKeyCommand = MouseAction_KeyboardKey;
constexpr int kOptionMacro = MouseAction_MacroCommand;

// Without media keys the shortcuts move up into the numbers the media options would have had. Were
// there 20 action words and 10 media options, the first shortcut would be 30 with media keys and
// 20 without.
int shortcutBase(bool mediaKeys) {
    return mediaKeys ? kShortcutsAfterMedia : kFirstMediaOption;
}

std::string indexed(const char* prefix, std::size_t index) {
    std::string path = prefix;
    DomPool::appendIndex(path, index);
    return path;
}

// An LED word carries its effect beside the color, so the mask has to come off first. The buffer
// has room for "#", the eight digits a 32-bit value can need at most, and the end mark.
std::string colorText(uint32_t color) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06lX", static_cast<unsigned long>(color & kColorMask));
    return text;
}

// "#" and one to six hexadecimal digits; anything after them is ignored.
bool parseColor(std::string_view text, uint32_t& color) {
    if (text.empty() || text[0] != '#')
        return false;
    uint32_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 1; i < text.size() && digits < 6; ++i, ++digits) {
        const char c = text[i];
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            break;
        // Digits shift in from the right and short forms are not widened: "#F00" gives 0x000F00,
        // not 0xFF0000, and "#12G" stops at the G with 0x12.
        value = value << 4 | static_cast<uint32_t>(nibble);
    }
    // "#" alone, or "#G", holds no digit; `color` then stays as the caller had it.
    if (digits == 0)
        return false;
    color = value;
    return true;
}

// Null for anything but an object as well, because FindMember may only be called on one. Callers
// can therefore look into client data without checking its type first. The pointer leads into the
// document and is good only while that stays unchanged.
const Value* member(const Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// A number written with a fraction, even 3.0, is a double to rapidjson and is turned down. `out`
// is untouched on failure, here and in the readers below.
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

// The view points at the document's own characters, so it must not outlive the document.
bool readString(const Value* value, std::string_view& out) {
    if (value == nullptr || !value->IsString())
        return false;
    out = std::string_view(value->GetString(), value->GetStringLength());
    return true;
}

// An integer member within [from, to]. An absent or mistyped member is
// skipped; an integer outside the range clears `fits`, since storing it would
// change it.
bool readBounded(const Value* value, int64_t from, int64_t to, int64_t& out, bool& fits) {
    if (value == nullptr || !(value->IsInt64() || value->IsUint64()))
        return false;
    // IsInt64 is asked before GetInt64, which needs a value of that type. An unsigned number too
    // large for int64_t ends here as out of range, not as mistyped.
    if (!value->IsInt64() || value->GetInt64() < from || value->GetInt64() > to) {
        fits = false;
        return false;
    }
    out = value->GetInt64();
    return true;
}

// --- generating --------------------------------------------------------------

void writeMacro(Document& d, const std::string& slot, const P::Macro& macro) {
    DomPool::setInt(d, slot + "/action", kOptionMacro);
    DomPool::setBool(d, slot + "/fast", (macro.fast & 1) != 0);
    // The pauses move on by one event: 50, 20 and 0 in the record go out as 0, 50 and 20. The
    // pause after the last event is not sent.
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
    DomPool::setString(d, slot + "/key", key);
    DomPool::setBool(d, slot + "/control", control);
    DomPool::setBool(d, slot + "/shift", shift);
    DomPool::setBool(d, slot + "/alt", alt);
    DomPool::setBool(d, slot + "/meta", meta);
}

// Writes a listed option as a plain number, so the client can show it by name, and any other key
// as an object with its modifiers. The two flag bits decide how the code and the rest of the byte
// are read.
void writeKeyCommand(Document& d, const std::string& slot, uint16_t word,
                     const MouseDeviceCapabilities& caps) {
    // Starts the slot as an object. Where an option matches below, its number is set at the slot's
    // own path and takes the object's place.
    DomPool::setInt(d, slot + "/action", kOptionKeyCommand);
    const uint8_t code = static_cast<uint8_t>(word & 0xFF);
    const uint8_t flags = static_cast<uint8_t>(word >> 8);

    // Tested before the modifiers because 0x80 is also one of the bits in kHidMeta. With it set,
    // the code is looked up among the consumer names, not the ordinary keys.
    if (flags & kFlagConsumer) {
        const std::string name = KeyboardLayoutManager::codeToKeyConsumer(code);
        for (std::size_t i = 0; i < MouseHelper::kMediaOptionCount; ++i) {
            if (name == MouseHelper::mediaOptions[i]) {
                DomPool::setInt(d, slot, kFirstMediaOption + static_cast<int>(i));
                return;
            }
        }
        // A consumer code that is no media option leaves the object with its action alone, without
        // a key.
        return;
    }

    const std::string name = KeyboardLayoutManager::codeToKey(code);
    // This too comes before the HID masks, since 0x40 is part of kHidAlt.
    if (flags & kFlagShortcut) {
        // The number means something to the client only if the shortcuts are in the list it was
        // sent. Otherwise, or when no option matches, the key goes out with its four flags.
        if (caps.keyboardShortcuts != 0) {
            const int base = shortcutBase(caps.mediaKeys != 0);
            for (std::size_t i = 0; i < MouseHelper::kKeyboardOptionCount; ++i) {
                const MouseHelper::KeyboardOption& option = MouseHelper::keyboardOptions[i];
                // The modifiers must match exactly: a key held with control and shift (3) is not
                // the option for the same key with control alone (1).
                if (name == option.key && option.mask == (flags & kShortcutMaskBits)) {
                    DomPool::setInt(d, slot, base + static_cast<int>(i));
                    return;
                }
            }
        }
        writeKeyFlags(d, slot, name, flags & kMaskControl, flags & kMaskShift, flags & kMaskAlt,
                      flags & kMaskMeta);
        return;
    }
    writeKeyFlags(d, slot, name, flags & kHidControl, flags & kHidShift, flags & kHidAlt, flags & kHidMeta);
}

// --- applying ----------------------------------------------------------------

void applyKeyCommandObject(const Value& element, uint8_t buttonId, MouseDeviceProfile& target) {
    // A null key is accepted and becomes code 0 below. An absent key, or one of another type,
    // leaves the button as it is.
    const Value* key = member(element, "key");
    if (key == nullptr || !(key->IsString() || key->IsNull()))
        return;
    // All four flags are required; an object with one missing changes nothing, so a modifier is
    // not silently taken as released.
    bool control, shift, alt, meta;
    if (!readBool(member(element, "control"), control) || !readBool(member(element, "shift"), shift) ||
        !readBool(member(element, "alt"), alt) || !readBool(member(element, "meta"), meta))
        return;
    const uint8_t code =
        key->IsNull()
            ? 0
            : KeyboardLayoutManager::keyToCode(std::string_view(key->GetString(), key->GetStringLength()));
    // No kFlagShortcut is added. The bits 1, 2, 4 and 8 are also the low halves of the kHid masks,
    // by which writeKeyCommand reads a byte without that flag: control with alt is 5, and both 5 &
    // 0x11 and 5 & 0x44 are set.
    const uint8_t flags = static_cast<uint8_t>((control ? kMaskControl : 0) | (shift ? kMaskShift : 0) |
                                               (alt ? kMaskAlt : 0) | (meta ? kMaskMeta : 0));
    target.setKeyboardAction(buttonId, code, flags);
}

// Builds the macro from the client's list, uploads it, and only then makes it the button's action.
// `currentAction` is the slot's action in the profile before the edit and supplies the macro
// number to use again.
void applyMacroObject(const Value& element, uint8_t buttonId, uint8_t currentAction,
                      MouseDeviceProfile& target, MouseDevice* mouse, bool& fits) {
    const Value* list = member(element, "macro");
    if (list == nullptr || !list->IsArray())
        return;
    P::Macro macro;
    bool delaysFit = true;
    for (const Value& item : list->GetArray()) {
        std::string_view action, key;
        int64_t delay;
        // An item that lacks one of the three is left out, and its delay goes with it. A delay out
        // of range also clears `delaysFit`, which turns down the whole macro after the loop.
        if (!readString(member(item, "action"), action) ||
            !readBounded(member(item, "delay"), 0, UINT16_MAX, delay, delaysFit) ||
            !readString(member(item, "key"), key))
            continue;
        ZvMacroEvent event;
        // A word other than "down" and "up" gives an event of type 0, which is still added.
        event.type = action == "down" ? ZvMacroEvent::Type_KeyDown
                     : action == "up" ? ZvMacroEvent::Type_KeyUp
                                      : 0;
        event.key = KeyboardLayoutManager::keyToCode(key);
        // Undoes the shift made in writeMacro: delays of 0, 50 and 20 put 50 on the first event
        // and 20 on the second. The first item's delay has no event before it and is dropped; the
        // last event keeps its initial one.
        if (!macro.events.empty())
            macro.events.back().delay = static_cast<uint16_t>(delay);
        macro.events.push_back(event);
    }
    // A delay the 16-bit field cannot hold refuses the profile before the upload.
    if (!delaysFit) {
        fits = false;
        return;
    }
    bool fast = false;
    readBool(member(element, "fast"), fast);
    macro.fast = fast ? 1 : 0;

    // A button that already plays a macro offers that macro's number again; any other asks for a
    // new one.
    unsigned char number =
        (currentAction & P::kActionMacroFlag) ? (currentAction & P::kActionCodeMask) : kMacroNew;
    // A macro the device did not take must not become the slot's action:
    // the number would name some other macro, or none. Nor is the profile
    // written without it (the device's macroProblem() says why).
    if (mouse == nullptr)
        return;
    // A slot another profile plays too keeps its macro: the new one gets a slot of its own.
    if (number != kMacroNew && mouse->macroShared(number))
        number = kMacroNew;
    // This goes to the mouse at once, while the profile is still being put together, so everything
    // that can refuse the macro here has to be checked before it.
    if (!mouse->addMacro(macro, number, macro.fast)) {
        fits = false;
        return;
    }
    target.setMacroAction(buttonId, number, macro);
}

// Reads an option number back by the numbering writeKeyCommand uses. A number that names no option
// this mouse has leaves the button unchanged.
void applyNumericOption(int64_t value, uint8_t buttonId, MouseDeviceProfile& target, MouseDevice* mouse) {
    if (value < 0)
        return; // its low five bits would name an action nobody asked for
    if (value < kFirstMediaOption) {
        target.setAction(buttonId, static_cast<uint8_t>(value));
        return;
    }
    // Without a capabilities read nothing says these options exist.
    MouseDeviceCapabilities caps;
    if (mouse == nullptr || !mouse->getCapabilities(caps))
        return;
    const bool media = caps.mediaKeys != 0;
    // The same number can mean a media key on one mouse and a shortcut on another, so the
    // capabilities decide before it is used as an index.
    if (media && value < kShortcutsAfterMedia) {
        const uint8_t code = KeyboardLayoutManager::keyToCodeConsumer(
            MouseHelper::mediaOptions[static_cast<std::size_t>(value - kFirstMediaOption)]);
        target.setKeyboardAction(buttonId, code, kFlagConsumer);
        return;
    }
    const int64_t shortcut = value - shortcutBase(media);
    // Both ends are checked because `shortcut` indexes keyboardOptions directly.
    if (caps.keyboardShortcuts != 0 && shortcut >= 0 &&
        shortcut < static_cast<int64_t>(MouseHelper::kKeyboardOptionCount)) {
        const MouseHelper::KeyboardOption& option =
            MouseHelper::keyboardOptions[static_cast<std::size_t>(shortcut)];
        target.setKeyboardAction(buttonId, KeyboardLayoutManager::keyToCode(option.key),
                                 static_cast<uint8_t>(option.mask | kFlagShortcut));
    }
}

// Matches the client's list to the buttons by position. `current` decides which slots count and
// which macros they play; changes go into `target` alone.
void applyButtons(const MouseDeviceProfile& current, MouseDeviceProfile& target, const Value& json,
                  MouseDevice* mouse, bool& fits) {
    const Value* values = member(json, "buttonValues");
    if (values == nullptr || !values->IsArray())
        return;
    // Slots with an unset action take no place in the client's list. With slots 0, 1 and 3 in use
    // it must hold three values, and the third belongs to slot 3.
    std::vector<std::size_t> slots;
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        if (current.actions[slot] != P::kUnsetByte)
            slots.push_back(slot);
    }
    // With another count the positions no longer say which button is meant, so the whole list is
    // ignored and no value lands on the wrong button.
    if (values->Size() != slots.size())
        return;

    for (std::size_t j = 0; j < slots.size(); ++j) {
        const std::size_t slot = slots[j];
        const uint8_t buttonId = current.capabilities.buttonIds[slot];
        // Skips the slot but not its place in the list: `j` still moves on, so the values after it
        // keep their buttons.
        if (buttonId >= P::kButtonIds)
            continue;
        const Value& element = (*values)[static_cast<rapidjson::SizeType>(j)];
        int64_t number;
        // A bare number is an option from the list; an object carries its own "action" with the
        // details of a key or macro.
        if (readInteger(&element, number)) {
            applyNumericOption(number, buttonId, target, mouse);
            continue;
        }
        int64_t action;
        if (!readInteger(member(element, "action"), action))
            continue;
        if (action == kOptionKeyCommand)
            applyKeyCommandObject(element, buttonId, target);
        else if (action == kOptionMacro)
            applyMacroObject(element, buttonId, current.actions[slot], target, mouse, fits);
    }
}

void applyDpi(MouseDeviceProfile& target, const Value& json, bool& fits) {
    const Value* dpi = member(json, "dpi");
    if (dpi == nullptr)
        return;
    const MouseDeviceCapabilities& caps = target.capabilities;
    const Value* xs = member(*dpi, "x");
    const Value* ys = member(*dpi, "y");
    // Lists of different lengths are passed over as a whole, since their entries could not be
    // paired. The selected level below is still applied.
    if (xs != nullptr && ys != nullptr && xs->IsArray() && ys->IsArray() && xs->Size() == ys->Size()) {
        const std::size_t length = xs->Size();
        // Goes over the record's levels, not the client's entries: a list of three marks the
        // fourth level and those after it as not in use, and entries beyond kDpiLevels are
        // ignored.
        for (std::size_t i = 0; i < P::kDpiLevels; ++i) {
            if (i >= length) {
                target.dpiX[i] = kDpiMark; // not in use
                target.dpiY[i] = kDpiMark;
                continue;
            }
            // The top bit is the default mark, not part of a value; the
            // capabilities' range is the profile check's.
            int64_t x, y;
            const auto index = static_cast<rapidjson::SizeType>(i);
            // Both values are read before either is stored, so a number out of range in Y clears
            // `fits` even when X is mistyped. A level changes only as a pair.
            const bool haveX = readBounded(&(*xs)[index], 0, kDpiValueMask, x, fits);
            const bool haveY = readBounded(&(*ys)[index], 0, kDpiValueMask, y, fits);
            if (haveX && haveY) {
                target.dpiX[i] = static_cast<uint16_t>(x);
                target.dpiY[i] = static_cast<uint16_t>(y);
            }
        }
    }
    // An index of a level the device has; 255 is what an unset one is sent out as.
    const Value* selected = member(*dpi, "selectedDpi");
    int64_t index;
    // Must come before the range check, which would refuse 255 as an index. On a mouse that
    // reports no levels the upper bound below is -1, so no index fits.
    if (selected != nullptr && selected->IsInt64() && selected->GetInt64() == P::kUnsetByte)
        target.selectedDpi = P::kUnsetByte & kSettingValueMask;
    else if (readBounded(selected, 0, std::min<int64_t>(caps.dpiMaxLevel, P::kDpiLevels) - 1, index, fits))
        target.selectedDpi = static_cast<uint8_t>(index);
}

void applyLeds(MouseDeviceProfile& target, const Value& json, bool& fits) {
    const Value* leds = member(json, "leds");
    if (leds == nullptr)
        return;
    const Value* colors = member(*leds, "color");
    const Value* effects = member(*leds, "effect");
    if (colors == nullptr || effects == nullptr || !colors->IsArray() || !effects->IsArray() ||
        colors->Size() != effects->Size() || colors->Size() == 0)
        return;
    // A color and an effect belong together by position, but the LED they go to is found by name,
    // so the client may send them in any order.
    for (rapidjson::SizeType l = 0; l < colors->Size(); ++l) {
        std::string_view colorName, ledName, effectName;
        if (!readString(member((*colors)[l], "color"), colorName) ||
            !readString(member((*colors)[l], "name"), ledName) || !readString(&(*effects)[l], effectName))
            continue;
        const LedWord* led = byJsonWord(kLeds, ledName);
        const LedEffectWord* effect = byJsonWord(kLedEffects, effectName);
        uint32_t color;
        if (led == nullptr || effect == nullptr || !parseColor(colorName, color))
            continue;
        // A known effect this mouse does not offer refuses the profile, whereas an unknown LED or
        // effect word above is merely skipped.
        if (!effectOffered(target.capabilities, effect->id)) {
            fits = false;
            continue;
        }
        // Effect and color share one word, so they are always replaced together.
        target.ledColors[led->index] = ledWord(effect->id, color);
    }
}

void applySettings(MouseDeviceProfile& target, const Value& json, bool& fits) {
    const MouseDeviceCapabilities& caps = target.capabilities;
    // The table drives the work: each field brings its JSON key, its place in the record and its
    // bounds. An absent member leaves the target's byte alone.
    for (const SettingField& field : kSettings) {
        const Value* value = member(json, field.jsonKey);
        if (field.show == Show::HeartRateMode) {
            bool enabled;
            if (!readBool(value, enabled))
                continue;
            // A boolean has no range to fail, so a mouse without this setting has to be caught
            // here. Even a false refuses the profile then.
            if (!supported(field, caps))
                fits = false;
            else
                target.*field.member = heartRateModeOf(enabled);
            continue;
        }
        // The bounds apply to the client's number, before the bias is added: with a bias of 1, a 3
        // from the client would be stored as 4.
        const Bounds bounds = clientBounds(field, caps);
        int64_t number;
        if (readBounded(value, bounds.from, bounds.to, number, fits))
            target.*field.member = static_cast<uint8_t>(number + field.bias);
    }
}

} // namespace

// Null for an index that has no entry in kLeds.
const char* MouseHelper::ledName(std::size_t index) {
    for (const LedWord& led : kLeds) {
        if (led.index == index)
            return led.json;
    }
    return nullptr;
}

// Each part is added only if the mouse could be read for it, so a missing member tells the client
// that the read failed.
void MouseHelper::generateMouseInfo(MouseDevice* mouse, rapidjson::Document* document) {
    if (mouse == nullptr || document == nullptr)
        return;
    MouseDeviceCapabilities caps;
    const bool haveCaps = mouse->getCapabilities(caps);
    if (haveCaps)
        DomPool::setRoot(*document, "/capabilities", generateCapabilities(caps, mouse));

    // Profiles built against capabilities that were never read would describe
    // buttons and LEDs the mouse may not have.
    unsigned char count = 0, maximum = 0;
    if (haveCaps && mouse->getProfileCount(count, maximum)) {
        for (unsigned i = 0; i < count; ++i) {
            MouseDeviceProfile profile(caps);
            mouse->getProfile(static_cast<unsigned char>(i), profile);
            DomPool::setRoot(*document, indexed("/profiles", i), generateProfile(profile));
        }
    }

    unsigned char profileIndex = 0, dpiIndex = 0;
    // Needs no capabilities, so it is tried even when those could not be read.
    if (mouse->getSelectedProfile(profileIndex, dpiIndex)) {
        DomPool::setInt(*document, "/selectedProfileIndex", profileIndex);
        DomPool::setInt(*document, "/selectedDpiIndex", dpiIndex);
    }
}

rapidjson::Document* MouseHelper::generateCapabilities(const MouseDeviceCapabilities& caps,
                                                       MouseDevice* mouse) {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;

    // Without a mouse, or when the count cannot be read, this member is left out; the rest comes
    // from `caps` alone.
    unsigned char count = 0, maximum = 0;
    if (mouse != nullptr && mouse->getProfileCount(count, maximum))
        DomPool::setInt(d, "/maxProfileCount", maximum < kMaxProfileCount ? maximum : kMaxProfileCount);

    // Counts only the buttons written, so slots with an unknown ID leave no gap in the list.
    std::size_t j = 0;
    for (std::size_t slot = 0; slot < MouseDeviceCapabilities::kButtonSlots; ++slot) {
        const uint8_t id = caps.buttonIds[slot];
        if (id < kButtonIdCount)
            DomPool::setString(d, indexed("/buttons/ids", j++), kButtonWords[id].json);
    }

    // `n` runs on through all three groups, and its value is the number the client sends back for
    // the option. The order and the two conditions must stay in step with applyNumericOption and
    // writeKeyCommand.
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
        std::string path = "/leds/id";
        DomPool::appendToken(path, ledName(k));
        DomPool::setString(d, path, ledName(k));
    }
    if (anyLed) {
        // Numbered by place in kLedEffects, so an effect keeps the same index on every mouse, and
        // one not offered leaves its index unused.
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
    // Ranges that depend on the mouse are written only for settings it supports, so a missing
    // range tells the client not to offer the setting.
    for (const SettingField& field : kSettings) {
        if (field.rangeKey != nullptr && field.capability != nullptr && supported(field, caps))
            writeRange(field, capabilityBounds(field, caps));
    }
    DomPool::setBool(d, "/independentDpiSupported", caps.independentDpi != 1);
    // The ranges no capability gives, as fixed values.
    for (const SettingField& field : kSettings) {
        if (field.rangeKey != nullptr && field.capability == nullptr)
            writeRange(field, {field.fixedFrom, field.fixedTo, 1});
    }
    DomPool::setBool(d, "/macro/fastPlayback", caps.fastPlayback == 1);
    DomPool::setInt(d, "/macro/maxEventCount", kMaxMacroEvents);
    return dom;
}

// Describes the record without asking the mouse anything. Unset fields are left out, apart from
// the selected DPI level, which goes out as 255.
rapidjson::Document* MouseHelper::generateProfile(const MouseDeviceProfile& profile) {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;
    const MouseDeviceCapabilities& caps = profile.capabilities;

    // Three different indexes are at work: actions go by slot, key commands by button ID, and
    // macros by the number in the action's low bits.
    for (std::size_t slot = 0; slot < P::kButtonSlots; ++slot) {
        const uint8_t action = profile.actions[slot];
        const uint8_t buttonId = caps.buttonIds[slot];
        // The unset test has to come before the flag test below: 255 has every bit set and would
        // pass for a macro. The ID is checked because it indexes keyCommands.
        if (action == P::kUnsetByte || buttonId >= P::kButtonIds)
            continue;
        const std::string path = indexed("/buttonValues", slot);
        if (action & P::kActionMacroFlag)
            writeMacro(d, path, profile.macros[action & P::kActionCodeMask]);
        else if ((action & P::kActionCodeMask) == P::kActionKeyboardKey)
            writeKeyCommand(d, path, profile.keyCommands[buttonId], caps);
        else
            DomPool::setInt(d, path, action & P::kActionCodeMask);
    }

    for (std::size_t i = 0; i < P::kDpiLevels; ++i) {
        const uint16_t x = profile.dpiX[i];
        // A skipped level keeps its index, so the levels after it do not move up.
        if (dpiLevelNotInUse(x) || x == P::kUnsetWord)
            continue;
        // An unset Y follows X: 800 with no Y goes out as 800 for both.
        const uint16_t y = profile.dpiY[i] == P::kUnsetWord ? x : profile.dpiY[i];
        DomPool::setInt(d, indexed("/dpi/x", i), x & kDpiValueMask);
        DomPool::setInt(d, indexed("/dpi/y", i), y & kDpiValueMask);
    }
    // Without the default mark: the client reads an index, and what it sends
    // back is taken through the same mask.
    DomPool::setInt(d, "/dpi/selectedDpi",
                    profile.selectedDpi == P::kUnsetByte ? P::kUnsetByte
                                                         : profile.selectedDpi & kSettingValueMask);

    // Counts only the LEDs present: with slots 0 and 2 they become entries 0 and 1. The name sent
    // along tells applyLeds which slot is meant.
    std::size_t j = 0;
    for (std::size_t k = 0; k < P::kLedSlots; ++k) {
        if (caps.ledPresent[k] == 0)
            continue;
        const uint32_t word = profile.ledColors[k];
        const std::string path = indexed("/leds/color", j);
        DomPool::setString(d, path + "/color", colorText(word));
        DomPool::setString(d, path + "/name", ledName(k));
        if (const LedEffectWord* effect = ledEffect(static_cast<uint8_t>(ledEffectOf(word))))
            DomPool::setString(d, indexed("/leds/effect", j), effect->json);
        ++j;
    }

    for (const SettingField& field : kSettings) {
        const uint8_t byte = profile.*field.member;
        // Tested on the raw byte, before it is turned into the client's value, where an unset one
        // could no longer be told apart.
        if (byte == P::kUnsetByte)
            continue;
        const std::string path = std::string("/") + field.jsonKey;
        if (field.show == Show::HeartRateMode)
            DomPool::setBool(d, path, heartRateEnabled(byte));
        else
            DomPool::setInt(d, path, settingValue(field, byte));
    }
    return dom;
}

// False when a value was out of range, something was not offered, or the mouse did not take a
// macro. The parts that did fit are in `target` even then, so the caller must go by the result
// before writing it.
bool MouseHelper::applyProfileDom(const MouseDeviceProfile& current, MouseDeviceProfile& target,
                                  const rapidjson::Value& json, MouseDevice* mouse) {
    bool fits = true;
    // The four parts run whatever the earlier ones found, and `fits` is only ever cleared, so one
    // misfit anywhere decides the result.
    applyButtons(current, target, json, mouse, fits);
    applyDpi(target, json, fits);
    applyLeds(target, json, fits);
    applySettings(target, json, fits);
    return fits;
}
