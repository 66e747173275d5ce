/*
 * Turns keyboard profiles into JSON and applies such JSON to a profile again. The generate
 * functions build each part in a pool document and move it into its parent, so the pool may be
 * freed only after the message has been serialised. applyProfileDom leaves alone whatever is
 * absent or has the wrong type, and for several groups also what equals the present state, because
 * the profile can hold more than the JSON shows. The stored-words pair carries the LED colours
 * that a name shared by several LEDs hides, and generateAdjustments compares the pauses asked for
 * with those kept.
 */
#include "json/KeyboardHelper.h"

#include "json/Adjustments.h"
#include "json/DomPool.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

namespace {

using rapidjson::Document;
using rapidjson::Value;
using Action = KeyboardDeviceMacroData::Action;

constexpr std::string_view kZelvarDataPrefix = "ZelvarData";
// A slow macro whose delays all fit one step would read back as fast
// playback; a longer last pause keeps it slow.
constexpr int kSlowMacroLastDelay = 40;

std::string indexed(const char* prefix, std::size_t index) {
    std::string path = prefix;
    DomPool::appendIndex(path, index);
    return path;
}

// For names that come from a table of keys rather than from this code: the name is escaped, so a
// slash in it does not split the path.
std::string named(const char* prefix, std::string_view name) {
    std::string path = prefix;
    DomPool::appendToken(path, name);
    return path;
}

// Names of LED-matrix positions that carry no LED: unnamed ones and those
// whose colour bytes hold the custom effect block.
bool isLedName(std::string_view name) {
    return !name.empty() && name.substr(0, kZelvarDataPrefix.size()) != kZelvarDataPrefix;
}

// Gives null for a missing member and also for a non-object, on which FindMember may not be
// called. The read functions below accept that null, so lookups can be chained without checks in
// between.
const Value* member(const Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool readString(const Value* value, std::string& out) {
    if (value == nullptr || !value->IsString())
        return false;
    out.assign(value->GetString(), value->GetStringLength());
    return true;
}

// Negative numbers and numbers written with a fraction, such as -1 or 5.0, are refused. On failure
// `out` keeps its old value, so callers must test the result before they use it.
bool readUnsigned(const Value* value, uint64_t& out) {
    if (value == nullptr || !value->IsUint64())
        return false;
    out = value->GetUint64();
    return true;
}

// Whether `keys` and `macros` (as read from a profile object) are what
// `profile` shows: the same action per key name and the same macro bytes.
bool sameRemapping(const KeyboardDeviceProfile& profile,
                   const std::vector<KeyboardDeviceProfile::MappedKey>& keys,
                   const std::vector<KeyboardDeviceMacroData>& macros) {
    // Maps make the comparison independent of order, and of two entries for one key the later
    // counts. A key that the profile remaps but the object leaves out makes the two differ, so
    // leaving a key out is a change.
    std::map<std::string, std::string> held, given;
    for (const KeyboardDeviceProfile::MappedKey& mapped : profile.getRemappedKeys())
        held[mapped.key] = mapped.action;
    for (const KeyboardDeviceProfile::MappedKey& mapped : keys)
        given[mapped.key] = mapped.action;
    if (held != given)
        return false;
    // Macros are compared in their raw form, after parseMacroData has adjusted the delays. Two
    // requests that end in the same bytes therefore count as equal even if their JSON differed.
    auto bytes = [](const std::vector<KeyboardDeviceMacroData>& list) {
        std::map<std::string, std::vector<uint8_t>> byKey;
        for (const KeyboardDeviceMacroData& macro : list) {
            std::vector<uint8_t> raw(KeyboardDeviceMacroData::kSize);
            macro.getRawData(raw.data());
            byKey[macro.getKeyByName()] = raw;
        }
        return byKey;
    };
    return bytes(profile.getMacroData()) == bytes(macros);
}

} // namespace

void KeyboardHelper::generateKeyboardInfo(KeyboardDevice* keyboard, rapidjson::Document* document) {
    if (keyboard == nullptr || document == nullptr)
        return;
    // Reads the device into a snapshot first and hands that to the overload below, so both entry
    // points produce the same JSON.
    KeyboardSnapshot snapshot;
    snapshot.readAll(*keyboard);
    generateKeyboardInfo(snapshot, document);
}

void KeyboardHelper::generateKeyboardInfo(const KeyboardSnapshot& snapshot, rapidjson::Document* document) {
    if (document == nullptr)
        return;
    DomPool::setRoot(*document, "/capabilities", generateCapabilities());
    // The index in the list is the profile's number, so a gap must stay visible. With profiles 0
    // and 2 present, writing index 2 pads index 1 with null; a missing profile at the end adds no
    // element at all.
    for (std::size_t i = 0; i < snapshot.profiles.size(); ++i) {
        if (snapshot.profiles[i])
            DomPool::setRoot(*document, indexed("/profiles", i), generateProfile(*snapshot.profiles[i]));
    }
    // Left out when the snapshot has no selection, so that a reader does not take a default number
    // for a real one.
    if (snapshot.hasSelectedProfile)
        DomPool::setInt(*document, "/selectedProfileIndex", snapshot.selectedProfile);
}

rapidjson::Document* KeyboardHelper::generateCapabilities() {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;
    // The position in each option list matters: generateProfile and applyProfileDom translate a
    // custom effect's subMode to and from its index in m_customEffectOptions.
    for (std::size_t i = 0; i < effectOptions.size(); ++i)
        DomPool::setString(d, indexed("/effectOptions", i), effectOptions[i]);
    for (std::size_t i = 0; i < m_customEffectOptions.size(); ++i)
        DomPool::setString(d, indexed("/customEffectOptions", i), m_customEffectOptions[i]);
    DomPool::setInt(d, "/ledIntensityRange/from", 0);
    DomPool::setInt(d, "/ledIntensityRange/to", kIntensityMax);
    DomPool::setInt(d, "/ledIntensityRange/step", 1);
    DomPool::setInt(d, "/maxProfileCount", kMaxProfileCount);
    for (std::size_t i = 0; i < mediaFunctions.size(); ++i)
        DomPool::setString(d, indexed("/mediaFunctions", i), mediaFunctions[i]);
    DomPool::setInt(d, "/macro/maxEventCount", kMaxMacroEvents);
    // The pauses a macro keeps: whole steps (see generateAdjustments).
    DomPool::setInt(d, "/macro/delayRange/from", KeyboardDeviceMacroData::kDelayStep);
    DomPool::setInt(d, "/macro/delayRange/to", kMaxMacroDelay);
    DomPool::setInt(d, "/macro/delayRange/step", KeyboardDeviceMacroData::kDelayStep);
    return dom;
}

rapidjson::Document* KeyboardHelper::generateProfile(const KeyboardDeviceProfile& profile) {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;
    DomPool::setBool(d, "/nKey", profile.getNkey());
    DomPool::setBool(d, "/gameMode", profile.getGameMode());
    DomPool::setInt(d, "/ledEffect", profile.getEffect());
    DomPool::setInt(d, "/ledIntensity", profile.getIntensity());
    DomPool::setString(d, "/effectColor", profile.getEffectColor());

    const KeyboardDeviceProfile::CustomEffectData custom = profile.getCustomEffectData();
    // A stored subMode beyond the table is shown as the first option, which keeps the lookup
    // inside the array.
    DomPool::setString(d, "/customEffectData/subMode",
                       custom.subMode < m_customEffectOptions.size() ? m_customEffectOptions[custom.subMode]
                                                                     : m_customEffectOptions[0]);
    DomPool::setInt(d, "/customEffectData/gradientAngle", custom.gradientAngle);
    DomPool::setString(d, "/customEffectData/gradientStartColor", custom.gradientStartColor);
    DomPool::setString(d, "/customEffectData/gradientEndColor", custom.gradientEndColor);

    // buildMacroDom returns null for a key without a macro and setRoot ignores null, so such a key
    // gets an "action" but no "macroData" member.
    for (const KeyboardDeviceProfile::MappedKey& mapped : profile.getRemappedKeys()) {
        const std::string path = named("/remapped", mapped.key);
        DomPool::setString(d, path + "/action", mapped.action);
        DomPool::setRoot(d, path + "/macroData", buildMacroDom(profile, mapped.key));
    }

    std::vector<std::string> colors;
    profile.getLedColors(colors);
    // Positions are written in ascending order under their LED name. Where several LEDs share a
    // name, each write replaces the one before and the highest position is what the JSON shows;
    // generateStoredWords exists for the colours lost this way.
    for (std::size_t p = 0; p < colors.size(); ++p) {
        const std::string name = KeyboardDeviceProfile::getLedMatrixKeyName(static_cast<int>(p));
        if (isLedName(name))
            DomPool::setString(d, named("/ledColors", name), colors[p]);
    }
    return dom;
}

namespace {

// The positions of each LED name several LEDs share.
std::map<std::string, std::vector<std::size_t>> sharedLedNames() {
    // Positions are collected in ascending order, so the k-th entry of a name means the same LED
    // when the words are written and when they are applied. That index becomes part of the member
    // name, so the order must not change.
    std::map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t p = 0; p < KeyboardDeviceProfile::kPositions; ++p) {
        const std::string name = KeyboardDeviceProfile::getLedMatrixKeyName(static_cast<int>(p));
        if (isLedName(name))
            positions[name].push_back(p);
    }
    // A name with a single LED is already fully described by the "ledColors" object.
    std::erase_if(positions, [](const auto& entry) { return entry.second.size() < 2; });
    return positions;
}

} // namespace

rapidjson::Document* KeyboardHelper::generateStoredWords(const KeyboardDeviceProfile& profile) {
    Document* dom = DomPool::allocDom();
    Document& d = *dom;
    // Makes the result an empty object rather than null when no shared name has differing colours.
    d.SetObject();
    std::vector<std::string> colors;
    profile.getLedColors(colors);
    for (const auto& [name, positions] : sharedLedNames()) {
        // Indexing by position relies on getLedColors giving one colour for each matrix position.
        const std::string& first = colors[positions[0]];
        const bool differ = std::any_of(positions.begin(), positions.end(),
                                        [&colors, &first](std::size_t p) { return colors[p] != first; });
        // `differ` stands in the loop condition, so a name whose LEDs all agree writes nothing.
        // Otherwise all its LEDs are written, including those that equal the first.
        for (std::size_t k = 0; differ && k < positions.size(); ++k) {
            const std::string pointer = "/ledColors/" + name + "/" + std::to_string(k);
            // Skips the leading character and reads the rest as hexadecimal: a text such as
            // "#0A0B0C" becomes 0x0A0B0C, which is 658188.
            const auto word =
                static_cast<uint32_t>(std::strtoul(colors[positions[k]].c_str() + 1, nullptr, 16));
            // The whole pointer text is one member name in a flat object, with its slashes.
            // DomPool::set would take it as a path and build nested containers, and
            // applyStoredWords would then not find it.
            d.AddMember(Value(pointer.c_str(), d.GetAllocator()), Value(word), d.GetAllocator());
        }
    }
    return dom;
}

// Takes the object that generateStoredWords builds and sets the LEDs one by one by position. Its
// member names must be put together exactly as they are there.
void KeyboardHelper::applyStoredWords(KeyboardDeviceProfile& profile, const rapidjson::Value* stored) {
    if (stored == nullptr || !stored->IsObject())
        return;
    for (const auto& [name, positions] : sharedLedNames()) {
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const std::string pointer = "/ledColors/" + name + "/" + std::to_string(k);
            const Value* word = member(*stored, pointer.c_str());
            // A missing word leaves its LED as it is, and so does one that is not an unsigned
            // integer or needs more than 24 bits.
            if (word != nullptr && word->IsUint() && word->GetUint() <= 0xFFFFFFu)
                profile.setLedColorAt(positions[k], word->GetUint());
        }
    }
}

rapidjson::Document* KeyboardHelper::buildMacroDom(const KeyboardDeviceProfile& profile,
                                                   const std::string& keyName) {
    const std::vector<KeyboardDeviceMacroData> macros = profile.getMacroData();
    // The first macro whose key name matches is used. Null means that the key has no macro, which
    // differs from a macro without actions: that one gives a document without an "actions" member.
    for (const KeyboardDeviceMacroData& macro : macros) {
        if (macro.getKeyByName() != keyName)
            continue;
        Document* dom = DomPool::allocDom();
        Document& d = *dom;
        DomPool::setInt(d, "/repeatCount", macro.getRepeatCount());
        DomPool::setBool(d, "/fastPlayback", macro.getFastPlayback());
        std::vector<Action> actions;
        macro.getActions(actions);
        for (std::size_t c = 0; c < actions.size(); ++c) {
            const std::string path = indexed("/actions", c);
            DomPool::setString(d, path + "/action", actions[c].down ? "down" : "up");
            DomPool::setInt(d, path + "/delay", actions[c].delay);
            DomPool::setString(d, path + "/key", actions[c].key);
        }
        return dom;
    }
    return nullptr;
}

// Applies a possibly partial object. Each member is handled by itself, so one that is missing or
// of the wrong type does not stop the others, and nothing is reported back to the caller.
void KeyboardHelper::applyProfileDom(KeyboardDeviceProfile& profile, const rapidjson::Value& json) {
    uint64_t number;
    std::string text;
    if (readUnsigned(member(json, "ledEffect"), number))
        profile.setEffect(static_cast<int>(number & KeyboardDeviceProfile::kMaxEffect));
    if (readString(member(json, "effectColor"), text))
        profile.setEffectColor(text);
    // Only the low two bits count, so larger numbers wrap instead of stopping at the top: 5
    // becomes 1, not 3.
    if (readUnsigned(member(json, "ledIntensity"), number))
        profile.setIntensity(static_cast<int>(number & 3));
    // A member given as the keyboard holds it stays as it is: its byte may
    // say more than the member shows.
    if (const Value* nKey = member(json, "nKey");
        nKey != nullptr && nKey->IsBool() && nKey->GetBool() != profile.getNkey())
        profile.setNkey(nKey->GetBool());

    if (const Value* custom = member(json, "customEffectData"); custom != nullptr && custom->IsObject()) {
        // Starting from the held data lets a partial object change one field and keep the rest.
        KeyboardDeviceProfile::CustomEffectData data = profile.getCustomEffectData();
        if (readString(member(*custom, "subMode"), text)) {
            // A name that matches no option leaves subMode as it was.
            for (std::size_t i = 0; i < m_customEffectOptions.size(); ++i) {
                if (text == m_customEffectOptions[i])
                    data.subMode = static_cast<uint8_t>(i);
            }
        }
        // Keeps the low 16 bits and reads them as signed: -90 stays -90, 65535 becomes -1 and
        // 70000 becomes 4464.
        if (const Value* angle = member(*custom, "gradientAngle"); angle != nullptr && angle->IsInt64())
            data.gradientAngle = static_cast<int16_t>(static_cast<uint16_t>(angle->GetInt64()));
        if (readString(member(*custom, "gradientStartColor"), text))
            data.gradientStartColor = text;
        if (readString(member(*custom, "gradientEndColor"), text))
            data.gradientEndColor = text;
        // Written only when it changes: a keyboard without a valid block
        // shows the defaults, and keeps its bytes when they come back.
        const KeyboardDeviceProfile::CustomEffectData held = profile.getCustomEffectData();
        if (data.subMode != held.subMode || data.gradientAngle != held.gradientAngle ||
            data.gradientStartColor != held.gradientStartColor ||
            data.gradientEndColor != held.gradientEndColor)
            profile.setCustomEffectData(data);
    }

    if (const Value* remapped = member(json, "remapped"); remapped != nullptr && remapped->IsObject()) {
        // Both lists are gathered completely before anything is written, because sameRemapping has
        // to judge the object as a whole. An entry with a macro but no action adds to `macros`
        // only.
        std::vector<KeyboardDeviceProfile::MappedKey> keys;
        std::vector<KeyboardDeviceMacroData> macros;
        for (const auto& entry : remapped->GetObject()) {
            if (!entry.value.IsObject())
                continue;
            const std::string key(entry.name.GetString(), entry.name.GetStringLength());
            if (readString(member(entry.value, "action"), text))
                keys.push_back({key, text});
            if (const Value* macro = member(entry.value, "macroData"); macro != nullptr && macro->IsObject())
                macros.push_back(parseMacroData(key, *macro));
        }
        // Remappings and macros given as the keyboard holds them are left as
        // they are: a key with two positions, or a position without a name,
        // may hold more than the object shows.
        if (!sameRemapping(profile, keys, macros)) {
            // Keys and macros are written together even if only one of them differs.
            // setMacroChanged is called in this branch alone, so an object sent back unchanged
            // does not trigger it.
            profile.setRemappedKeys(keys);
            profile.setMacroData(macros);
            KeyboardDeviceProfile::setMacroChanged();
        }
    }

    if (const Value* leds = member(json, "ledColors"); leds != nullptr && leds->IsObject()) {
        // The colour each name shows: the last of its positions (some keys
        // have more than one LED).
        std::vector<std::string> colors;
        profile.getLedColors(colors);
        std::map<std::string, std::string> shown;
        // Later positions overwrite earlier ones, as in generateProfile. If a name has a red LED
        // and then a blue one, it shows blue; blue coming back writes nothing and the red LED
        // stays red.
        for (std::size_t p = 0; p < colors.size(); ++p)
            shown[KeyboardDeviceProfile::getLedMatrixKeyName(static_cast<int>(p))] = colors[p];
        for (const auto& entry : leds->GetObject()) {
            const std::string name(entry.name.GetString(), entry.name.GetStringLength());
            // A colour for a position without an LED would overwrite the
            // custom effect block or the unused positions.
            if (!entry.value.IsString() || !isLedName(name))
                continue;
            // A name that the matrix does not have finds an empty text in `shown`, so any
            // non-empty colour for it still reaches setLedColor.
            const std::string color(entry.value.GetString(), entry.value.GetStringLength());
            // As shown, the LEDs of the name keep their own colours.
            if (shown[name] != color)
                profile.setLedColor(name, color);
        }
    }
}

// Compares the request with the profile as stored and lists each macro pause that came out
// different. Nothing else in the request is compared. The result is a list even when there is
// nothing to report.
rapidjson::Document* KeyboardHelper::generateAdjustments(const rapidjson::Value& asked,
                                                         const KeyboardDeviceProfile& stored) {
    Document* dom = Adjustments::create();
    const Value* remapped = member(asked, "remapped");
    if (remapped == nullptr || !remapped->IsObject())
        return dom;
    const std::vector<KeyboardDeviceMacroData> macros = stored.getMacroData();
    for (const auto& entry : remapped->GetObject()) {
        const Value* json = member(entry.value, "macroData");
        if (json == nullptr || !json->IsObject())
            continue;
        const std::string key(entry.name.GetString(), entry.name.GetStringLength());
        const auto macro = std::find_if(macros.begin(), macros.end(), [&](const KeyboardDeviceMacroData& m) {
            return m.getKeyByName() == key;
        });
        // Without a stored macro for the key there is nothing to compare with, so it yields no
        // entry.
        if (macro == macros.end())
            continue;
        const std::string path = "remapped." + key + ".macroData";
        uint64_t number = 0;
        std::vector<Action> actions;
        macro->getActions(actions);
        const Value* list = member(*json, "actions");
        if (list == nullptr || !list->IsArray())
            continue;
        // The stored actions are the given ones that parseMacroData took, in order.
        std::size_t taken = 0;
        // `i` counts the given elements and `taken` the stored ones. If the second of three
        // elements lacks a key, the third is compared with the second stored action but reported
        // as "actions[2]", its place in the request. Given actions beyond the stored ones are not
        // listed.
        for (rapidjson::SizeType i = 0; i < list->Size() && taken < actions.size(); ++i) {
            const Value& element = (*list)[i];
            std::string text;
            // This condition has to accept the same elements as the one in parseMacroData. If only
            // one of them changes, requested and stored pauses are paired wrongly from the first
            // skipped element on.
            if (!readString(member(element, "action"), text) ||
                !readUnsigned(member(element, "delay"), number) || !readString(member(element, "key"), text))
                continue;
            const int kept = actions[taken++].delay;
            if (number != static_cast<uint64_t>(kept))
                Adjustments::add(*dom, path + ".actions[" + std::to_string(i) + "].delay",
                                 static_cast<int64_t>(number), kept);
        }
    }
    return dom;
}

// Builds a macro from the members it can read; what is missing or of the wrong type is passed
// over. applyProfileDom compares the result with the held macros before it stores anything.
KeyboardDeviceMacroData KeyboardHelper::parseMacroData(const std::string& keyName,
                                                       const rapidjson::Value& json) {
    KeyboardDeviceMacroData macro;
    macro.setKeyByName(keyName);
    uint64_t number;
    if (readUnsigned(member(json, "repeatCount"), number))
        macro.setRepeatCount(static_cast<unsigned>(number));
    const Value* fastValue = member(json, "fastPlayback");
    // Only a literal true makes a macro fast. A missing member, or a 1 in its place, means slow.
    const bool fast = fastValue != nullptr && fastValue->IsTrue();

    std::vector<Action> actions;
    if (const Value* list = member(json, "actions"); list != nullptr && list->IsArray()) {
        for (const Value& element : list->GetArray()) {
            std::string action, key;
            uint64_t delay;
            // An element that lacks one of the three members is dropped whole, and the actions
            // after it move up.
            if (!readString(member(element, "action"), action) ||
                !readUnsigned(member(element, "delay"), delay) || !readString(member(element, "key"), key))
                continue;
            Action taken;
            // Any text other than "down" counts as a release.
            taken.down = action == "down";
            // A fast macro drops the pauses it was given. Otherwise the delay is capped at INT_MAX
            // before the cast, since a larger number would not fit an int.
            taken.delay = fast ? 0 : static_cast<int>(delay < INT_MAX ? delay : INT_MAX);
            taken.key = key;
            actions.push_back(std::move(taken));
        }
    }
    // Only the last pause is lengthened, so the timing between the actions stays as asked: two
    // actions with delay 0 become 0 and 40. One pause of two steps or more is enough to leave the
    // whole macro untouched.
    if (!fast && !actions.empty()) {
        bool allShort = true;
        for (const Action& action : actions)
            // Stored in whole steps, rounded down: under two steps reads back as one.
            allShort = allShort && action.delay < 2 * KeyboardDeviceMacroData::kDelayStep;
        if (allShort)
            actions.back().delay = kSlowMacroLastDelay;
    }
    macro.setActions(actions);
    return macro;
}
