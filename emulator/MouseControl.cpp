// The control interface's view of a mouse: what "emu.state" shows and what
// "emu.set" changes, each member described once in kStateMembers.
#include "MouseModel.h"

#include "zelvar/common/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zvremu {

using namespace mouse;

// An object of named numbers, each of at least 0: the table gives the
// members in the order they are shown.
template <typename S> struct NumberMember {
    const char* key;
    // A pointer to a member and not to a value, so one constant table serves any object of S, for
    // writing and for reading.
    double S::*number;
};

namespace {

// Computes the common reflected CRC-32, lowest bit first. It starts with all ones and inverts the
// result, so an empty image gives 0 and the text "123456789" gives 0xCBF43926.
uint32_t crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in only for a set bit, without a branch.
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Members of a JSON object, checked as the control interface reads them.
bool readUint(const rapidjson::Value& value, const char* name, uint64_t max, uint64_t& out,
              std::string& error) {
    // IsUint64 refuses negative numbers and also values written as fractions, such as 5.0. On
    // failure out keeps its old value, so callers can pass a live setting.
    if (!value.IsUint64() || value.GetUint64() > max) {
        error = std::string("\"") + name + "\" must be an integer from 0 to " + std::to_string(max);
        return false;
    }
    out = value.GetUint64();
    return true;
}

bool readNumber(const rapidjson::Value& value, const char* name, double& out, std::string& error) {
    // Whole numbers pass as well, since IsNumber covers both integers and fractions.
    if (!value.IsNumber() || value.GetDouble() < 0) {
        error = std::string("\"") + name + "\" must be a number of at least 0";
        return false;
    }
    out = value.GetDouble();
    return true;
}

bool readBool(const rapidjson::Value& value, const char* name, bool& out, std::string& error) {
    if (!value.IsBool()) {
        error = std::string("\"") + name + "\" must be true or false";
        return false;
    }
    out = value.GetBool();
    return true;
}

// Reads a 64-bit value first and narrows it afterwards. The cast itself checks nothing, so max
// must fit T, as 0xFFFF does for a uint16_t. A refused value never reaches out.
template <typename T>
bool readSmall(const rapidjson::Value& value, const char* name, T& out, std::string& error, uint64_t max) {
    uint64_t v = 0;
    if (!readUint(value, name, max, v, error))
        return false;
    out = static_cast<T>(v);
    return true;
}

// An empty text is accepted, and out is replaced only when the length fits.
bool readText(const rapidjson::Value& value, const char* name, std::string& out, std::string& error) {
    if (!value.IsString() || value.GetStringLength() > 40) {
        error = std::string("\"") + name + "\" must be a text of at most 40 characters";
        return false;
    }
    out = value.GetString();
    return true;
}

// A block number to arm a one-shot flash fault with, or -1 to disarm it.
bool readBlockFault(const rapidjson::Value& value, const char* name, int& out, std::string& error) {
    if (!value.IsInt() || value.GetInt() < -1 || value.GetInt() > 0xFFFF) {
        error = std::string("\"") + name + "\" must be a block number from 0 to 65535, or -1";
        return false;
    }
    out = value.GetInt();
    return true;
}

// The table comes in as an array reference, so its length is part of the type and cannot get out
// of step with the rows.
template <typename S, std::size_t N>
void writeNumbers(JsonWriter& w, const S& object, const NumberMember<S> (&members)[N]) {
    w.StartObject();
    for (const NumberMember<S>& member : members) {
        w.Key(member.key);
        w.Double(object.*member.number);
    }
    w.EndObject();
}

// Changes only the members named in value; the others keep their numbers. Each one is stored as it
// is read, so a bad member leaves those before it changed.
template <typename S, std::size_t N>
bool readNumbers(const rapidjson::Value& value, const char* name, S& object,
                 const NumberMember<S> (&members)[N], std::string& error) {
    if (!value.IsObject()) {
        error = std::string("\"") + name + "\" must be an object";
        return false;
    }
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string key = it->name.GetString();
        const NumberMember<S>* found = nullptr;
        for (const NumberMember<S>& member : members)
            if (key == member.key)
                found = &member;
        if (found == nullptr) {
            error = std::string("unknown ") + name + " member \"" + key + "\"";
            return false;
        }
        if (!readNumber(it->value, found->key, object.*found->number, error))
            return false;
    }
    return true;
}

// The pulse generator's settings under "heartRate", besides bpm, status and contact.
constexpr const char* kPulseMembers[] = {"amplitude",    "noise",       "variability",    "baseline",
                                         "breathing",    "wander",      "perfusionDrift", "motion",
                                         "motionBursts", "contactDrops"};

// Returns a pointer into p, or null for an unknown key. The list must follow the order of
// kPulseMembers: the static_assert compares only the counts, so two swapped entries would still
// compile and, for example, store noise as amplitude.
double* pulseMember(PulseSensor& p, const std::string& key) {
    double* const members[] = {&p.amplitude,    &p.noise,       &p.variability,    &p.baseline,
                               &p.breathing,    &p.wander,      &p.perfusionDrift, &p.motion,
                               &p.motionBursts, &p.contactDrops};
    static_assert(std::size(members) == std::size(kPulseMembers));
    for (std::size_t i = 0; i < std::size(kPulseMembers); ++i) {
        if (key == kPulseMembers[i])
            return members[i];
    }
    return nullptr;
}

void writeVersion(JsonWriter& w, int major, int minor) {
    w.StartObject();
    w.Key("major");
    w.Int(major);
    w.Key("minor");
    w.Int(minor);
    w.EndObject();
}

// Both parts must be given, each from 0 to 99. They are read in turn, so major is already stored
// when minor turns out to be wrong.
bool readVersion(const rapidjson::Value& value, const char* name, int& major, int& minor,
                 std::string& error) {
    if (!value.IsObject() || !value.HasMember("major") || !value.HasMember("minor")) {
        error = std::string("\"") + name + "\" must be {\"major\":n,\"minor\":n}";
        return false;
    }
    return readSmall(value["major"], "major", major, error, 99) &&
           readSmall(value["minor"], "minor", minor, error, 99);
}

} // namespace

// Returns the first row with exactly this name, or null. The caller decides what null means:
// applyMembers turns it into an error, while applyFlashAlias counts on a match.
const MouseModel::StateMember* MouseModel::findMember(const StateMember* table, std::size_t count,
                                                      const std::string& key) {
    for (std::size_t i = 0; i < count; ++i)
        if (key == table[i].key)
            return &table[i];
    return nullptr;
}

void MouseModel::writeMembers(const StateMember* table, std::size_t count, JsonWriter& w,
                              bool withImage) const {
    for (std::size_t i = 0; i < count; ++i) {
        // A row without a write function can be set but is not shown, such as "generate" or
        // "script".
        if (table[i].write == nullptr)
            continue;
        w.Key(table[i].key);
        table[i].write(*this, w, withImage);
    }
}

// Applies the members in the order the object lists them and stops at the first failure without
// undoing earlier ones. The order can matter: to add profiles beyond the maximum and select a new
// one, "profileMaximum" must come before "profiles", and "profiles" before "selectedProfile".
bool MouseModel::applyMembers(const StateMember* table, std::size_t count, const char* what,
                              const rapidjson::Value& object, std::string& error) {
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        const StateMember* member = findMember(table, count, name);
        // A row without an apply function is shown only and gets the same error as an unknown
        // name. A complete state read from writeState is therefore refused when sent back whole.
        if (member == nullptr || member->apply == nullptr) {
            error = std::string("unknown ") + what + " member \"" + name + "\"";
            return false;
        }
        if (!member->apply(*this, it->value, member->key, error))
            return false;
    }
    return true;
}

// The boot loader's flashing state, shown under "flash".
const MouseModel::StateMember MouseModel::kFlashMembers[] = {
    {"state", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_flashState); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         // Failed is the upper limit, so a state numbered above it would be refused here.
         return readSmall(v, key, m.m_flashState, error, Failed);
     }},
    {"expectedBlock", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_expectedBlock); }, nullptr},
    {"received",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_staging.size())); },
     nullptr},
    {"flashCount", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_flashCount); }, nullptr},
    {"imageSize",
     [](const MouseModel& m, JsonWriter& w, bool) {
         w.Uint(static_cast<unsigned>(m.m_firmwareImage.size()));
     },
     nullptr},
    {"imageCrc32", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(crc32(m.m_firmwareImage)); },
     nullptr},
    {"checkFails", [](const MouseModel& m, JsonWriter& w, bool) { w.Bool(m.m_flashCheckFails); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readBool(v, key, m.m_flashCheckFails, error);
     }},
    {"refuseBlock", [](const MouseModel& m, JsonWriter& w, bool) { w.Int(m.m_flashRefuseBlock); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readBlockFault(v, key, m.m_flashRefuseBlock, error);
     }},
    {"stopAfterBlock", [](const MouseModel& m, JsonWriter& w, bool) { w.Int(m.m_flashStopAfterBlock); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readBlockFault(v, key, m.m_flashStopAfterBlock, error);
     }},
    {"image", [](const MouseModel& m, JsonWriter& w, bool) { w.String(toHex(m.m_firmwareImage).c_str()); },
     nullptr},
};

// The flat names the flash members were first set by; they set the member of
// "flash" whose key follows the prefix.
template <std::size_t N>
bool MouseModel::applyFlashAlias(MouseModel& m, const rapidjson::Value& v, const char* key,
                                 std::string& error) {
    // The apply signature has no room for an index, so each alias gets its own instance of this
    // template. The lookup is used without a test: each kFlashAliases entry must name a
    // kFlashMembers row that has an apply function. The alias is passed on as key, so an error
    // names the member as the sender wrote it.
    const StateMember* member = findMember(kFlashMembers, std::size(kFlashMembers), kFlashAliases[N].member);
    return member->apply(m, v, key, error);
}

// writeNumbers and readNumbers share this table, so a number added here can be shown and set
// without further code.
const NumberMember<MouseModel::Usage> MouseModel::kUsageMembers[] = {
    {"distancePerSecond", &Usage::distancePerSecond},
    {"halfClicksPerSecond", &Usage::halfClicksPerSecond},
    {"scrollsPerSecond", &Usage::scrollsPerSecond},
};

// Each row holds a name, a write function and an apply function. Null for the first function makes
// a member that can only be set, null for the second one that can only be shown. Row order is
// output order. LegacyModel appends these members to its own, so a new name must not equal one
// written there unless it is also skipped there.
const MouseModel::StateMember MouseModel::kStateMembers[] = {
    {"model", [](const MouseModel& m, JsonWriter& w, bool) { w.String(m.word()); }, nullptr},
    {"product", [](const MouseModel& m, JsonWriter& w, bool) { w.String(m.productName()); }, nullptr},
    {"mode", [](const MouseModel& m, JsonWriter& w, bool) { w.String(modeName(m.m_mode)); }, nullptr},
    {"vid", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.vendorId()); }, nullptr},
    {"pid", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.productId()); }, nullptr},
    {"firmwareVersion",
     [](const MouseModel& m, JsonWriter& w, bool) {
         writeVersion(w, m.m_firmware.major, m.m_firmware.minor);
     },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readVersion(v, key, m.m_firmware.major, m.m_firmware.minor, error);
     }},
    {"bootloaderVersion",
     [](const MouseModel& m, JsonWriter& w, bool) {
         writeVersion(w, m.m_bootloader.major, m.m_bootloader.minor);
     },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readVersion(v, key, m.m_bootloader.major, m.m_bootloader.minor, error);
     }},
    {"testFirmwareVersion",
     [](const MouseModel& m, JsonWriter& w, bool) {
         writeVersion(w, m.m_testFirmware.major, m.m_testFirmware.minor);
     },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readVersion(v, key, m.m_testFirmware.major, m.m_testFirmware.minor, error);
     }},
    {"revision", [](const MouseModel& m, JsonWriter& w, bool) { w.String(m.m_revision.c_str()); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readText(v, key, m.m_revision, error);
     }},
    {"bootloaderRevision",
     [](const MouseModel& m, JsonWriter& w, bool) { w.String(m.m_bootRevision.c_str()); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readText(v, key, m.m_bootRevision, error);
     }},
    {"unitId",
     [](const MouseModel& m, JsonWriter& w, bool) {
         w.StartArray();
         for (uint32_t v : m.m_unitId)
             w.Uint(v);
         w.EndArray();
     },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         if (!v.IsArray() || v.Size() != 3) {
             error = "\"unitId\" must be an array of three integers";
             return false;
         }
         // The numbers go straight into m_unitId, so when the second one is bad the first has
         // already changed.
         for (rapidjson::SizeType i = 0; i < 3; ++i)
             if (!readSmall(v[i], key, m.m_unitId[i], error, 0xFFFFFFFF))
                 return false;
         return true;
     }},
    {"serial", [](const MouseModel& m, JsonWriter& w, bool) { w.String(m.serial().c_str()); }, nullptr},
    {"capabilities",
     [](const MouseModel& m, JsonWriter& w, bool) {
         w.String(toHex(m.m_capabilities.data(), m.m_capabilities.size()).c_str());
     },
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         // The hex is decoded into a separate buffer first, so bad input changes nothing and
         // cannot run past the array.
         Bytes bytes;
         if (!v.IsString() || !fromHex(v.GetString(), bytes) || bytes.size() > caps::Size) {
             error = "\"capabilities\" must be hex of at most 60 bytes";
             return false;
         }
         // Fewer bytes than the full size overwrite only the front: "0102" sets two bytes and the
         // others keep their values.
         std::copy(bytes.begin(), bytes.end(), m.m_capabilities.begin());
         return true;
     }},
    {"capabilitiesLength",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_capabilitiesLength)); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         // The limit is the model's own payload size and not a fixed number, so the length cannot
         // be set to more than maxPayload().
         return readSmall(v, key, m.m_capabilitiesLength, error, m.maxPayload());
     }},
    {"errorMask", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_errorMask); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readSmall(v, key, m.m_errorMask, error, 0xFFFFFFFF);
     }},
    {"color", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_color); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readSmall(v, key, m.m_color, error, 255);
     }},
    {"surfaceQuality", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_surfaceQuality); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readSmall(v, key, m.m_surfaceQuality, error, 255);
     }},
    {"lifted", [](const MouseModel& m, JsonWriter& w, bool) { w.Bool(m.m_lifted); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readBool(v, key, m.m_lifted, error);
     }},
    {"profileCount",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_profiles.size())); },
     nullptr},
    {"profileMaximum",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_profileMaximum)); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         // The maximum must not fall below the number of existing profiles. Asking for 2 while 5
         // exist stores 5 and still succeeds.
         if (!readSmall(v, key, m.m_profileMaximum, error, 32))
             return false;
         if (m.m_profileMaximum < m.m_profiles.size())
             m.m_profileMaximum = m.m_profiles.size();
         return true;
     }},
    {"selectedProfile",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_selected)); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         // Read into a local first, so that an index past the end leaves the selection alone.
         // m_selected has to name an existing profile.
         size_t selected = 0;
         if (!readSmall(v, key, selected, error, 255))
             return false;
         if (selected >= m.m_profiles.size()) {
             error = "\"selectedProfile\" must name an existing profile";
             return false;
         }
         m.m_selected = selected;
         return true;
     }},
    {"profiles",
     [](const MouseModel& m, JsonWriter& w, bool) {
         w.StartArray();
         for (const Profile& p : m.m_profiles) {
             w.StartObject();
             w.Key("block");
             // Only the first profileBlockSize() bytes of the block are shown, as that size
             // depends on the model.
             w.String(toHex(p.block.data(), m.profileBlockSize()).c_str());
             w.Key("keyCommands");
             w.StartArray();
             for (uint16_t k : p.keyCommands)
                 w.Uint(k);
             w.EndArray();
             w.EndObject();
         }
         w.EndArray();
     },
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         return m.applyProfiles(v, error);
     }},
    {"macroSlots",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_macros.size())); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         size_t slots = 0;
         if (!readSmall(v, key, slots, error, 32))
             return false;
         // Shrinking drops the highest slots together with their macros; growing adds default
         // slots behind the existing ones, which keep their contents. The profiles' button actions
         // are not changed here.
         m.m_macros.resize(slots);
         return true;
     }},
    {"macros", [](const MouseModel& m, JsonWriter& w, bool) { m.writeMacros(w); }, nullptr},
    {"generate", nullptr,
     [](MouseModel& m, const rapidjson::Value& v, const char*,
        std::string& error) { return m.applyGenerate(v, error); }},
    {"fillMacros", nullptr,
     [](MouseModel& m, const rapidjson::Value& v, const char*,
        std::string& error) { return m.fillMacros(v, error); }},
    {"inUse", [](const MouseModel& m, JsonWriter& w, bool) { w.Bool(m.m_inUse); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         bool inUse = false;
         if (!readBool(v, key, inUse, error))
             return false;
         // The old value is compared before it is overwritten, so sending true twice does not
         // reset a streak that is already running.
         if (inUse && !m.m_inUse)
             m.startStreak(); // a new streak starts whenever the mouse is picked up again
         m.m_inUse = inUse;
         return true;
     }},
    {"usage", [](const MouseModel& m, JsonWriter& w, bool) { writeNumbers(w, m.m_usage, kUsageMembers); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readNumbers(v, key, m.m_usage, kUsageMembers, error);
     }},
    {"metrics", [](const MouseModel& m, JsonWriter& w, bool) { m.writeMetrics(w); },
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         return m.applyMetrics(v, error);
     }},
    {"heartRate",
     [](const MouseModel& m, JsonWriter& w, bool) {
         w.StartObject();
         w.Key("bpm");
         w.Double(m.m_pulse.bpm);
         w.Key("status");
         w.Uint(m.m_heartRateStatus);
         w.Key("contact");
         w.Bool(m.m_fingerOnSensor);
         // pulseMember hands out writable pointers, which a const model cannot provide, so the
         // values are read from a local copy.
         PulseSensor pulse = m.m_pulse;
         for (const char* key : kPulseMembers) {
             w.Key(key);
             w.Double(*pulseMember(pulse, key));
         }
         w.EndObject();
     },
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         return m.applyHeartRate(v, error);
     }},
    {"gsrLevel",
     [](const MouseModel& m, JsonWriter& w, bool) {
         // The level is shown as a whole number, so 511.6 appears as 512, while the noise below
         // keeps its fraction.
         w.Uint(static_cast<unsigned>(std::lround(m.m_skin.level)));
     },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         uint16_t level = 0;
         if (!readSmall(v, key, level, error, 4095))
             return false;
         m.m_skin.level = level;
         return true;
     }},
    {"gsrNoise", [](const MouseModel& m, JsonWriter& w, bool) { w.Double(m.m_skin.noise); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readNumber(v, key, m.m_skin.noise, error);
     }},
    {"gsrResponse", nullptr,
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         // This is an event and not a setting: the response is started at the model's current
         // time, and no member of this name is shown.
         double counts = 0;
         if (!readNumber(v, key, counts, error))
             return false;
         m.m_skin.respond(m.m_now, counts);
         return true;
     }},
    {"script", nullptr,
     [](MouseModel& m, const rapidjson::Value& v, const char*,
        std::string& error) { return m.applyScript(v, error); }},
    {"scriptSteps",
     [](const MouseModel& m, JsonWriter& w,
        bool) { w.Uint(static_cast<unsigned>(m.m_script.pendingSteps())); },
     nullptr},
    {"gsrSamples", nullptr,
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         if (!v.IsArray()) {
             error = "\"gsrSamples\" must be an array";
             return false;
         }
         for (const auto& s : v.GetArray()) {
             uint16_t sample = 0;
             if (!readSmall(s, key, sample, error, 0xFFFF))
                 return false;
             // Samples join the end of those still waiting. A bad entry stops the loop with the
             // earlier ones queued; "gsrPending" shows how many are left.
             m.m_gsrQueue.push_back(sample);
         }
         return true;
     }},
    {"gsrPending",
     [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(static_cast<unsigned>(m.m_gsrQueue.size())); },
     nullptr},
    {"ambientLight", [](const MouseModel& m, JsonWriter& w, bool) { w.Uint(m.m_ambientLight); },
     [](MouseModel& m, const rapidjson::Value& v, const char* key, std::string& error) {
         return readSmall(v, key, m.m_ambientLight, error, 255);
     }},
    {"trace", [](const MouseModel& m, JsonWriter& w, bool) { w.String(m.m_trace.c_str()); },
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         if (!v.IsString()) {
             error = "\"trace\" must be a text";
             return false;
         }
         // Setting the trace adds to it and does not replace it, so two texts sent one after the
         // other both show.
         m.appendTrace(v.GetString());
         return true;
     }},
    {"sensorRegisters", nullptr,
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         return m.applySensorRegisters(v, error);
     }},
    {"flash",
     [](const MouseModel& m, JsonWriter& w, bool withImage) {
         // Taking one off the count leaves out the last row, 9 of 10 being written. "image" must
         // therefore stay last in kFlashMembers, or another member would vanish and the long image
         // would always show.
         w.StartObject();
         // The image is long: it is shown only when asked for.
         m.writeMembers(kFlashMembers, std::size(kFlashMembers) - (withImage ? 0 : 1), w, withImage);
         w.EndObject();
     },
     [](MouseModel& m, const rapidjson::Value& v, const char*, std::string& error) {
         if (!v.IsObject()) {
             error = "\"flash\" must be an object";
             return false;
         }
         return m.applyMembers(kFlashMembers, std::size(kFlashMembers), "flash", v, error);
     }},
    {kFlashAliases[0].alias, nullptr, &MouseModel::applyFlashAlias<0>},
    {kFlashAliases[1].alias, nullptr, &MouseModel::applyFlashAlias<1>},
    {kFlashAliases[2].alias, nullptr, &MouseModel::applyFlashAlias<2>},
    {kFlashAliases[3].alias, nullptr, &MouseModel::applyFlashAlias<3>},
};

// LegacyModel::writeState parses this output again and merges its members, so it must be one
// complete JSON object.
void MouseModel::writeState(JsonWriter& w, bool withImage) const {
    w.StartObject();
    writeMembers(kStateMembers, std::size(kStateMembers), w, withImage);
    w.EndObject();
}

// The object check has to come first, because applyMembers walks over the members without looking
// at the type.
bool MouseModel::applyState(const rapidjson::Value& state, std::string& error) {
    if (!state.IsObject()) {
        error = "\"state\" must be an object";
        return false;
    }
    return applyMembers(kStateMembers, std::size(kStateMembers), "state", state, error);
}

// Fills every free macro slot and points the buttons of the named profiles
// at them, one slot per button in slot order, until the slots run out: the
// state of a mouse whose macro memory its profiles use up.
bool MouseModel::fillMacros(const rapidjson::Value& value, std::string& error) {
    // The indexes are gathered and checked before any macro or profile is touched, so a bad list
    // has no effect.
    std::vector<size_t> indexes;
    if (value.IsArray()) {
        for (const auto& entry : value.GetArray()) {
            // Leaving the loop early makes the list shorter than the array, which the test below
            // catches: [0, 9] with three profiles gives one index for two entries. An empty array
            // passes and changes nothing.
            if (!entry.IsUint() || entry.GetUint() >= m_profiles.size())
                break;
            indexes.push_back(entry.GetUint());
        }
    }
    if (!value.IsArray() || indexes.size() != value.Size()) {
        error = "\"fillMacros\" must be an array of existing profile indexes";
        return false;
    }
    // next runs on across the profiles, so no two buttons get the same slot. A profile named twice
    // has its buttons pointed at later slots the second time.
    size_t next = 0;
    for (size_t index : indexes) {
        Profile& p = m_profiles[index];
        for (size_t s = 0; s < profile::ButtonSlots; ++s) {
            // A button slot whose ID in the capabilities is not below ButtonSlots gets no macro
            // and uses up no slot.
            if (m_capabilities[caps::ButtonIds + s] >= profile::ButtonSlots)
                continue;
            // Steps over slots in use. The slot filled in the previous round counts as stored by
            // now, which is why next is not raised after use.
            while (next < m_macros.size() && m_macros[next].stored)
                ++next;
            // Running out of slots is the expected end and counts as success; the remaining
            // buttons keep the actions they had.
            if (next >= m_macros.size())
                return true;
            MacroSlot& slot = m_macros[next];
            slot.stored = true;
            slot.header = 0;
            // Key down and up of a key of its own (A, B, ...), 10 ms apart.
            const uint8_t key = static_cast<uint8_t>(0x04 + next);
            // An event is type, key and a two-byte delay, low byte first, so 10, 0 means 10 ms.
            // Key 4 is A in HID usage numbers: slot 25 gets Z and slot 26 goes on with the digit
            // 1.
            slot.events = {{1, key, 10, 0}, {2, key, 0, 0}};
            // The slot number sits in the low bits beside MacroAction. "macroSlots" allows at most
            // 32 slots, so an index set up that way needs no more than five bits.
            p.block[profile::Actions + s] = static_cast<uint8_t>(profile::MacroAction | next);
        }
    }
    return true;
}

// Empty slots are left out, so each entry carries its slot number. With slots 0 and 3 in use the
// array has two entries, marked 0 and 3.
void MouseModel::writeMacros(JsonWriter& w) const {
    w.StartArray();
    for (size_t i = 0; i < m_macros.size(); ++i) {
        const MacroSlot& slot = m_macros[i];
        if (!slot.stored)
            continue;
        w.StartObject();
        w.Key("slot");
        w.Uint(static_cast<unsigned>(i));
        w.Key("state");
        w.Uint(macroState(i));
        w.Key("header");
        w.Uint(slot.header);
        w.Key("events");
        w.StartArray();
        for (const auto& e : slot.events) {
            w.StartObject();
            w.Key("type");
            w.Uint(e[macro::Type]);
            w.Key("key");
            w.Uint(e[macro::Key]);
            w.Key("delay");
            // The delay is two bytes, low byte first: 0xF4, 0x01 shows as 500.
            w.Uint(readLe16(&e[macro::Delay]));
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
}

// The metrics members after saveCount, in the order emu.state shows them:
// a number, or the two axes of a distance.
struct MouseModel::MetricsMember {
    const char* key;
    // Each row sets either number or axes and leaves the other null. Readers of the table test
    // number and take null to mean a pair, so a row with both null would break them.
    double Metrics::*number;
    double (Metrics::*axes)[2];
};

// writeMetrics and applyMetrics share this table. saveCount is missing because it is a whole
// number and not a double, so both handle it by hand.
const MouseModel::MetricsMember MouseModel::kMetricsMembers[] = {
    {"totalTime", &Metrics::totalTime, nullptr},
    {"totalDistance", nullptr, &Metrics::totalDistance},
    {"totalScrolls", &Metrics::totalScrolls, nullptr},
    {"totalHalfClicks", &Metrics::totalHalfClicks, nullptr},
    {"streakTime", &Metrics::streakTime, nullptr},
    {"streakScrolls", &Metrics::streakScrolls, nullptr},
    {"streakHalfClicks", &Metrics::streakHalfClicks, nullptr},
    {"streakDistance", nullptr, &Metrics::streakDistance},
    {"sinceSave", &Metrics::sinceSave, nullptr},
};

void MouseModel::writeMetrics(JsonWriter& w) const {
    const Metrics& m = m_metrics;
    w.StartObject();
    w.Key("saveCount");
    w.Uint(m.saveCount);
    for (const MetricsMember& member : kMetricsMembers) {
        w.Key(member.key);
        if (member.number != nullptr) {
            w.Double(m.*member.number);
            continue;
        }
        w.StartArray();
        w.Double((m.*member.axes)[0]);
        w.Double((m.*member.axes)[1]);
        w.EndArray();
    }
    w.EndObject();
}

// Clears only the streak figures; the totals and sinceSave run on. It is called when "inUse" turns
// on or a script picks the mouse up.
void MouseModel::startStreak() {
    m_metrics.streakTime = m_metrics.streakScrolls = m_metrics.streakHalfClicks = 0;
    m_metrics.streakDistance[0] = m_metrics.streakDistance[1] = 0;
}

bool MouseModel::applyScript(const rapidjson::Value& value, std::string& error) {
    if (!value.IsArray()) {
        error = "\"script\" must be an array of steps";
        return false;
    }
    // An empty array cancels the steps still waiting, whereas a filled one is added behind them.
    if (value.Empty()) {
        m_script.clear();
        return true;
    }
    // All steps are read before the first is appended, so an error in the last one leaves the
    // running script as it was.
    std::vector<UsageScript::Step> steps;
    for (const auto& s : value.GetArray()) {
        if (!s.IsObject() || !s.HasMember("ms")) {
            error = "a script step must be an object with \"ms\"";
            return false;
        }
        // A new step for each entry, so members left out take the default and not the value of the
        // step before. Only "ms" is required.
        UsageScript::Step step;
        // Clicks are read here because a step stores half clicks. The limit of 0x7FFFFFFF leaves
        // room for the doubling in 32 bits: the largest value gives 0xFFFFFFFE.
        uint32_t clicks = 0;
        for (auto m = s.MemberBegin(); m != s.MemberEnd(); ++m) {
            const std::string key = m->name.GetString();
            // ok stays false for an unknown key, so the single test after the chain covers both a
            // bad value and a bad name.
            bool ok = false;
            if (key == "ms")
                ok = readNumber(m->value, "ms", step.millis, error);
            else if (key == "distance")
                ok = readNumber(m->value, "distance", step.distance, error);
            else if (key == "clicks")
                ok = readSmall(m->value, "clicks", clicks, error, 0x7FFFFFFF);
            else if (key == "scrolls")
                ok = readSmall(m->value, "scrolls", step.scrolls, error, 0xFFFFFFFF);
            else
                error = "unknown script member \"" + key + "\"";
            if (!ok)
                return false;
        }
        // A click is a press and a release.
        step.halfClicks = 2 * clicks;
        steps.push_back(step);
    }
    // This is asked before the steps are appended, so that the new script itself cannot affect the
    // result. With a hand already on the mouse the streak goes on.
    if (!handOnMouse())
        startStreak(); // picking the mouse up for the script starts a new streak
    for (const UsageScript::Step& step : steps)
        m_script.append(step);
    return true;
}

// Writes straight into m_metrics, one member at a time. Members not named keep their values, and a
// failure does not undo those already stored.
bool MouseModel::applyMetrics(const rapidjson::Value& value, std::string& error) {
    if (!value.IsObject()) {
        error = "\"metrics\" must be an object";
        return false;
    }
    Metrics& m = m_metrics;
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        const rapidjson::Value& v = it->value;
        if (name == "saveCount") {
            if (!readSmall(v, "saveCount", m.saveCount, error, 0xFFFFFFFF))
                return false;
            continue;
        }
        const MetricsMember* member = nullptr;
        for (const MetricsMember& known : kMetricsMembers)
            if (name == known.key)
                member = &known;
        if (member == nullptr) {
            error = "unknown metrics member \"" + name + "\"";
            return false;
        }
        if (member->number != nullptr) {
            if (!readNumber(v, member->key, m.*member->number, error))
                return false;
            continue;
        }
        // A distance must give both axes, and both are checked before either is stored, so a bad
        // pair changes nothing. No lower limit applies here, unlike in readNumber.
        if (!v.IsArray() || v.Size() != 2 || !v[0].IsNumber() || !v[1].IsNumber()) {
            error = "\"" + name + "\" must be an array of two numbers";
            return false;
        }
        (m.*member->axes)[0] = v[0].GetDouble();
        (m.*member->axes)[1] = v[1].GetDouble();
    }
    return true;
}

bool MouseModel::applyHeartRate(const rapidjson::Value& v, std::string& error) {
    if (!v.IsObject()) {
        error = "\"heartRate\" must be an object";
        return false;
    }
    for (auto h = v.MemberBegin(); h != v.MemberEnd(); ++h) {
        const std::string key = h->name.GetString();
        // bpm is matched by hand because kPulseMembers lists only the settings shown after it. A
        // null target means the key may still be status or contact, which are not numbers in
        // m_pulse.
        double* target = key == "bpm" ? &m_pulse.bpm : pulseMember(m_pulse, key);
        bool ok = false;
        if (target)
            ok = readNumber(h->value, key.c_str(), *target, error);
        else if (key == "status")
            ok = readSmall(h->value, "status", m_heartRateStatus, error, 255);
        else if (key == "contact")
            ok = readBool(h->value, "contact", m_fingerOnSensor, error);
        else
            error = "unknown heartRate member \"" + key + "\"";
        if (!ok)
            return false;
    }
    return true;
}

bool MouseModel::applySensorRegisters(const rapidjson::Value& v, std::string& error) {
    if (!v.IsArray()) {
        error = "\"sensorRegisters\" must be an array of {bank, address, value}";
        return false;
    }
    for (const auto& r : v.GetArray()) {
        uint64_t bank = 0, address = 0, value = 0;
        if (!r.IsObject() || !r.HasMember("bank") || !r.HasMember("address") || !r.HasMember("value")) {
            error = "each sensor register needs bank, address and value";
            return false;
        }
        if (!readUint(r["bank"], "bank", 255, bank, error) ||
            !readUint(r["address"], "address", 0xFFFFFFFF, address, error) ||
            !readUint(r["value"], "value", 0xFFFFFFFF, value, error))
            return false;
        // The key puts the bank above the 32-bit address: bank 2, address 0x10 becomes
        // 0x200000010. bank is 64 bits wide, so the shift keeps its bits. Naming a register again
        // replaces its value, and entries before a bad one stay.
        m_sensorOverrides[bank << 32 | address] = static_cast<uint32_t>(value);
    }
    return true;
}

// Replaces the whole list, but only after each entry has been read, so an error leaves the old
// profiles in place. An empty array is refused because m_selected must have a profile to name.
bool MouseModel::applyProfiles(const rapidjson::Value& value, std::string& error) {
    if (!value.IsArray() || value.Empty() || value.Size() > m_profileMaximum) {
        error = "\"profiles\" must be an array of 1 to profileMaximum profiles";
        return false;
    }
    std::vector<Profile> profiles;
    for (const auto& entry : value.GetArray()) {
        // Each entry starts as the factory profile for its position, so {} is a valid entry. A
        // short block changes only its first bytes, and missing keyCommands stay at the factory
        // values.
        Profile p = factoryProfile(profiles.size());
        if (!entry.IsObject()) {
            error = "each profile must be an object";
            return false;
        }
        if (entry.HasMember("block")) {
            Bytes bytes;
            if (!entry["block"].IsString() || !fromHex(entry["block"].GetString(), bytes) ||
                bytes.size() > profile::Size) {
                error = "\"block\" must be hex of at most 60 bytes";
                return false;
            }
            std::copy(bytes.begin(), bytes.end(), p.block.begin());
        }
        if (entry.HasMember("keyCommands")) {
            const auto& k = entry["keyCommands"];
            // Unlike the block, the key commands cannot be given in part: one number is needed for
            // each button slot.
            if (!k.IsArray() || k.Size() != profile::ButtonSlots) {
                error = "\"keyCommands\" must be an array of 10 integers";
                return false;
            }
            for (rapidjson::SizeType i = 0; i < k.Size(); ++i)
                if (!readSmall(k[i], "keyCommands", p.keyCommands[i], error, 0xFFFF))
                    return false;
        }
        profiles.push_back(p);
    }
    m_profiles = std::move(profiles);
    // The old selection may lie past the new end: with 4 selected and two new profiles it becomes
    // 1. The list is never empty here, so size() - 1 does not wrap.
    m_selected = std::min(m_selected, m_profiles.size() - 1);
    return true;
}

// Keeps the newest kTraceLimit bytes by cutting the oldest from the front. A text longer than the
// limit leaves only its own end.
void MouseModel::appendTrace(const std::string& text) {
    m_trace += text;
    if (m_trace.size() > kTraceLimit)
        m_trace.erase(0, m_trace.size() - kTraceLimit);
}

} // namespace zvremu
