/*
 * Emulates a keyboard's firmware in memory behind HID feature reports. hidSetFeature checks a
 * report, handle runs it against the profile slots or the update record and shapes the reply in
 * m_answer, and hidGetFeature hands that reply out, so a get has to follow the set whose answer it
 * wants. Boot and Normal mode share one object but obey different commands. Injected faults can
 * drop a request or shorten its reply. The slots can also be filled from JSON or from a seed,
 * bypassing the reports, and be written out as JSON.
 */
#include "KeyboardModel.h"

#include <algorithm>
#include <random>
#include <string>

namespace zvremu {

using namespace keyboard;

namespace {

// Factory contents of a profile: rainbow at full intensity in the slot's
// colour, the keys' printed functions, and the letter block lit.
constexpr uint8_t kFactoryEffect = 4;
constexpr uint8_t kFactoryIntensity = 3;
constexpr uint32_t kFactoryColors[kSlots] = {0xFFFFFF, 0xF0EC74, 0xB1E4E3, 0x5C88DA, 0xEF6079};

// Indexed by key position. factorySlot copies the whole table to block offset 112, where its 128
// entries exactly fill the block's remaining bytes.
constexpr uint8_t kFactoryKeyCodes[kKeys] = {
    0xB4, 0xA5, 0xA7, 0xA8, 0xE4, 0xA6, 0xE0, 0x3E, 0x14, 0x2B, 0x04, 0x29, 0x1D, 0x91, 0x35, 0x1E,
    0x1A, 0x39, 0x16, 0x64, 0x1B, 0x8A, 0x3A, 0x1F, 0x08, 0x3C, 0x07, 0x3D, 0x06, 0x90, 0x3B, 0x20,
    0x15, 0x17, 0x09, 0x0A, 0x19, 0x05, 0x22, 0x21, 0x18, 0x1C, 0x0D, 0x0B, 0x10, 0x11, 0x23, 0x24,
    0x0C, 0x30, 0x0E, 0x3F, 0x36, 0x87, 0x2E, 0x25, 0x12, 0x40, 0x0F, 0x89, 0x37, 0x65, 0x41, 0x26,
    0x13, 0x2F, 0x33, 0x34, 0x32, 0x38, 0x2D, 0x27, 0xDB, 0x00, 0xAA, 0xE2, 0xAB, 0xE6, 0x00, 0xD8,
    0x00, 0x2A, 0x31, 0x44, 0x28, 0x45, 0x42, 0x43, 0x5F, 0x5C, 0x59, 0x2C, 0x53, 0x51, 0x4C, 0xB3,
    0x60, 0x5D, 0x5A, 0x62, 0x54, 0x4F, 0x49, 0xB0, 0x61, 0x5E, 0x5B, 0x63, 0x55, 0x56, 0x4B, 0x4E,
    0x57, 0x85, 0x58, 0x52, 0x67, 0x50, 0x4A, 0x4D, 0x00, 0xE1, 0xE5, 0x8B, 0xE3, 0xAC, 0x88, 0x00,
};

// Indices within one colour plane, so each must stay below kPlane; factorySlot lights the same
// index in all three planes.
constexpr uint8_t kFactoryLitLeds[] = {2,  3,  4,  10, 11, 12, 15, 18, 19, 20, 22, 23,
                                       26, 27, 28, 30, 34, 35, 36, 51, 58, 59, 62, 65,
                                       66, 67, 68, 73, 74, 75, 76, 77, 78, 82, 83, 84};

// The release numbers up to this one belong to the boot loader.
constexpr uint16_t kLastBootRelease = 10;

// Keeps two decimal digits, one per nibble: 17 becomes 0x17. Hundreds are dropped, which is why
// applyState caps the version at 99.
uint8_t toBcd(int value) {
    return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

// Where LED part `part` lies in the matrix, and how many bytes it holds.
size_t ledOffset(size_t part) {
    // Three parts make up a plane. Part 4 is the second part of the green plane: 1 * 128 + 1 * 60
    // = 188.
    return part / 3 * kPlane + part % 3 * kPartBytes;
}
// The third part of a plane carries only the 8 bytes left after two full ones. Part 8 thus starts
// at 376 and ends at 384, the matrix size.
size_t ledBytes(size_t part) {
    return part % 3 == 2 ? kLedTail : kPartBytes;
}

// The last part is short: part 4 has 242 - 236 = 6 bytes. `part` must be below kMacroParts,
// because the unsigned subtraction wraps beyond that and min would then allow a full 59 bytes;
// handle checks this before calling.
size_t macroBytes(size_t part) {
    return std::min(kMacroPartBytes, kMacroSize - part * kMacroPartBytes);
}

// IsUint also turns away negative numbers and fractions, so GetUint is called on a fitting type
// only. `out` keeps its value on failure.
bool readUint(const rapidjson::Value& v, const char* name, unsigned max, unsigned& out, std::string& error) {
    if (!v.IsUint() || v.GetUint() > max) {
        error = std::string("\"") + name + "\" must be an integer from 0 to " + std::to_string(max);
        return false;
    }
    out = v.GetUint();
    return true;
}

// Decodes into a temporary and copies only once the length is exactly N, so a refused value leaves
// the target array as it was. The length in the message counts bytes, not hex digits.
template <size_t N>
bool readBytes(const rapidjson::Value& v, const char* name, std::array<uint8_t, N>& out, std::string& error) {
    Bytes bytes;
    if (!v.IsString() || !fromHex(v.GetString(), bytes) || bytes.size() != N) {
        error = std::string("\"") + name + "\" must be hex of " + std::to_string(N) + " bytes";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// A key position written as a decimal number, as writeState names them.
bool keyNumber(const std::string& text, size_t& number) {
    // Three digits at most keep the sum at 999 or less, so it cannot overflow. Leading zeros pass
    // ("007" is 7), while "128" fails the final range check.
    if (text.empty() || text.size() > 3)
        return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<size_t>(c - '0');
    }
    return number < kKeys;
}

template <size_t N> bool allZero(const std::array<uint8_t, N>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

} // namespace

KeyboardModel::KeyboardModel() {
    setFactoryDefaults();
}

// Derived from the mode on each call, so a mode change alters the reported release without any
// further bookkeeping.
uint16_t KeyboardModel::release() const {
    return m_mode == Mode::Boot ? m_bootRelease : m_normalRelease;
}

std::vector<HidInterface> KeyboardModel::hidInterfaces() const {
    // The boot keyboard collection (8-byte input, LED output) and the vendor
    // collection that alone has 64-byte feature reports.
    return {
        {kKeyboardInterface, 0x0001, 0x0006, 8, 1, 0},
        {kCommandInterface, 0xFF00, 0x0001, 0, 0, static_cast<int>(kReportSize)},
    };
}

bool KeyboardModel::setMode(Mode mode) {
    if (mode == Mode::Test)
        return false; // the keyboard has no test firmware
    m_mode = mode;
    return true;
}

// Drops the answer and the cut flag left from before the attach, so a get that comes first reads
// zeros behind the report ID. Profiles, pending faults and update progress are kept.
void KeyboardModel::onAttach(uint64_t now) {
    m_now = now;
    m_answer.fill(0);
    m_cutAnswer = false;
}

// Starts from a zeroed Slot, so the macros, the unlit LEDs and the block bytes not set here stay
// 0. `index` must be below kSlots; it selects the colour only.
KeyboardModel::Slot KeyboardModel::factorySlot(size_t index) const {
    Slot slot;
    const uint32_t color = kFactoryColors[index];
    const uint8_t rgb[3] = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                            static_cast<uint8_t>(color)};
    slot.block[kEffect] = kFactoryEffect;
    slot.block[kIntensity] = kFactoryIntensity;
    std::copy(std::begin(rgb), std::end(rgb), slot.block.begin() + kEffectColor);
    std::copy(std::begin(kFactoryKeyCodes), std::end(kFactoryKeyCodes), slot.block.begin() + kKeyCodes);
    // The planes lie one after another, so LED 2 gets its red at 2, green at 130 and blue at 258.
    for (uint8_t led : kFactoryLitLeds)
        for (size_t plane = 0; plane < 3; ++plane)
            slot.leds[plane * kPlane + led] = rgb[plane];
    return slot;
}

void KeyboardModel::setFactoryDefaults() {
    // One profile; the free slots already hold the profile a new one starts from.
    for (size_t i = 0; i < kSlots; ++i) {
        // Replaces the whole slot, which also wipes its macros and LED edits; `present` comes out
        // false and has to be set afterwards.
        m_slots[i] = factorySlot(i);
        m_slots[i].present = i == 0;
    }
    m_selected = 0;
}

// A drawn state (set member "generate"): every slot holds a profile drawn
// from the field descriptions, the same for the same seed on every machine.
void KeyboardModel::generateState(uint64_t seed) {
    // The standard fixes this engine's output sequence but not the results of its distributions,
    // hence the plain modulo below. Adding, removing or reordering a draw changes everything drawn
    // after it for the same seed.
    std::mt19937_64 engine(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(engine() % n); };
    auto byte = [&]() { return static_cast<uint8_t>(engine()); };
    constexpr uint8_t kMacroCode = 0xB2; // a macro key
    constexpr size_t kActions = 80, kActionBytes = 3;
    for (size_t i = 0; i < kSlots; ++i) {
        Slot slot = factorySlot(i);
        slot.present = true;
        auto& b = slot.block;
        b[0] = below(4) == 0 ? byte() : static_cast<uint8_t>(below(2)); // nKey: 1 on, anything else off
        b[1] = static_cast<uint8_t>(below(2));                          // Windows key lock
        // The field holds 0-7; the host names 0-4.
        b[kEffect] = static_cast<uint8_t>(below(8));
        b[kIntensity] = static_cast<uint8_t>(below(4));
        for (size_t k = 4; k < 6; ++k)
            b[k] = byte(); // not interpreted, kept as read
        for (size_t k = kEffectColor; k < kEffectColor + 3; ++k)
            b[k] = byte();
        b[9] = static_cast<uint8_t>(below(2)); // game mode
        for (size_t k = 10; k < kKeyCodes; ++k)
            b[k] = byte();
        // About one key in twenty becomes a macro key and one in twenty takes a code from
        // elsewhere in the table. That copy can itself bring in the macro code, so the macros are
        // drawn in a later loop, once all codes are settled.
        for (size_t key = 0; key < kKeys; ++key) {
            const uint32_t kind = below(20);
            if (kind == 0)
                b[kKeyCodes + key] = kMacroCode;
            else if (kind == 1)
                b[kKeyCodes + key] = b[kKeyCodes + below(kKeys)]; // another key's code
        }
        for (uint8_t& led : slot.leds)
            led = byte();
        // The macros of the macro keys: up to the 80 actions, pauses in 20 ms steps.
        for (size_t key = 0; key < kKeys; ++key) {
            auto& m = slot.macros[key];
            m.fill(0);
            if (b[kKeyCodes + key] != kMacroCode)
                continue;
            // The repeat count takes the first two bytes, high byte first. One time in three it
            // spans the full 16 bits, otherwise it is 0 to 4.
            const uint16_t repeat = static_cast<uint16_t>(below(3) == 0 ? engine() : below(5));
            m[0] = static_cast<uint8_t>(repeat >> 8);
            m[1] = static_cast<uint8_t>(repeat);
            // At most 80 actions, which fill the macro exactly: 2 + 80 * 3 = 242 bytes. A larger
            // kActions would write past the array.
            const size_t count = 1 + below(below(4) == 0 ? kActions : 10);
            const bool fast = below(3) == 0;
            for (size_t a = 0; a < count; ++a) {
                uint8_t* action = m.data() + 2 + a * kActionBytes;
                // Stays within 1 to 0x7FFF, because the top bit of the first action byte is taken
                // by the flag set below and only 15 bits remain for the steps.
                const uint32_t steps = fast ? 1 : 1 + (below(4) == 0 ? below(0x7FFF) : below(50));
                // Even-numbered actions carry the 0x80 flag and odd ones do not. With 300 steps
                // (0x012C), action 0 begins 81 2C and action 1 begins 01 2C.
                action[0] = static_cast<uint8_t>((a % 2 == 0 ? 0x80 : 0) | (steps >> 8 & 0x7F));
                action[1] = static_cast<uint8_t>(steps);
                action[2] = static_cast<uint8_t>(4 + below(0x62)); // a key code, never 0 or FF
            }
        }
        m_slots[i] = slot;
    }
    // Every slot was marked present above, so any index is a valid selection here.
    m_selected = below(kSlots);
}

// Wire numbers start at 1 and indices at 0, so 5 maps to 4. `index` is left untouched for 0 and
// for anything above 5.
bool KeyboardModel::slotOf(uint8_t number, size_t& index) {
    if (number < 1 || number > kSlots)
        return false;
    index = number - 1u;
    return true;
}

// The qualifier is needed: inside the class, the member's own name hides the free function.
bool KeyboardModel::takeFault(uint8_t command, const char* kind, FaultSpec& taken) {
    return zvremu::takeFault(m_faults, kind, command, taken);
}

// A report for another interface, with another ID, empty or over 64 bytes is refused before
// anything is recorded. A shorter one is padded with zeros, so handle can read every field without
// checking lengths.
bool KeyboardModel::hidSetFeature(int interfaceNumber, const Bytes& data, Exchange& exchange) {
    if (interfaceNumber != kCommandInterface || data.empty() || data.size() > kReportSize ||
        data[0] != kReportId)
        return false;
    Report request{};
    std::copy(data.begin(), data.end(), request.begin());
    exchange.message = data;
    exchange.command = request[kCommand];
    // The exchange is filled in before this point, so it names the command even when the fault
    // drops it. A dropped request changes no state and leaves the previous answer and cut flag in
    // place.
    FaultSpec fault;
    if (takeFault(request[kCommand], "no-reply", fault))
        return false; // the report never reaches the firmware
    // The answer starts as a copy of the request, so any path through handle that returns early
    // echoes the request back.
    Report answer = request;
    handle(request, answer, exchange);
    m_answer = answer;
    // Taken only after the command has run: the fault spoils the reply, not the effect. It is also
    // left unspent when "no-reply" fires first.
    m_cutAnswer = takeFault(request[kCommand], "wrong-length", fault);
    return true;
}

// Reading does not use the answer up; repeated gets return the same report, cut or not, until the
// next accepted request or attach.
bool KeyboardModel::hidGetFeature(int interfaceNumber, uint8_t reportId, size_t max, Bytes& report) {
    if (interfaceNumber != kCommandInterface || reportId != kReportId)
        return false;
    // A fault cuts the answer one byte short.
    const size_t length = m_cutAnswer ? kReportSize - 1 : kReportSize;
    // Needed after an attach, when the stored answer is all zeros and lacks its ID.
    m_answer[kReportIdOffset] = kReportId;
    report.assign(m_answer.begin(), m_answer.begin() + static_cast<long>(std::min(length, max)));
    return true;
}

// Accepts just the two kinds hidSetFeature asks for; any other would sit in the list without ever
// being matched.
bool KeyboardModel::addFault(const FaultSpec& fault, std::vector<Bytes>&, std::string& error) {
    if (fault.kind != "no-reply" && fault.kind != "wrong-length") {
        error = "unknown fault kind for the keyboard: " + fault.kind;
        return false;
    }
    m_faults.push_back(fault);
    return true;
}

// ---------------------------------------------------------------------------
// Commands

void KeyboardModel::handle(const Report& request, Report& answer, Exchange& exchange) {
    const uint8_t command = request[kCommand];
    // Handled ahead of the mode check because it must work in both directions. Only the mode flips
    // here; the profiles and the update record survive the switch.
    if (command == SwitchApp) {
        m_mode = m_mode == Mode::Boot ? Mode::Normal : Mode::Boot;
        exchange.reenumerate = true;
        return;
    }
    if (m_mode == Mode::Boot) {
        // The boot loader knows only the update; everything else comes back unchanged.
        if (command == StartUpdate || command == UpdateBlock)
            handleUpdate(request);
        return;
    }

    size_t slot = 0;
    // Worked out once for all commands, but the status commands ignore it, since byte 2 means
    // something else to them. The part commands do not look at `present`, so free slots can be
    // read and written too.
    const bool known = slotOf(request[kProfileNumber], slot);
    switch (command) {
    case ReadStatus:
        // Clears everything after the command byte, so no request bytes leak into the fields that
        // are not set below.
        std::fill(answer.begin() + kSelected, answer.end(), 0);
        answer[kSelected] = static_cast<uint8_t>(m_selected + 1);
        for (size_t i = 0; i < kSlots; ++i)
            answer[kFlags + i] = m_slots[i].present ? kFlagPresent : kFlagFree;
        answer[kVersion] = toBcd(m_firmwareVersion);
        return;
    case WriteStatus:
        handleStatusWrite(request);
        return;
    case ReadProfilePart:
    case WriteProfilePart: {
        const size_t part = request[kPart];
        // An unknown profile or a part past the end touches no storage and comes back as an echo.
        // The check must precede the pointer arithmetic.
        if (!known || part >= kBlockParts)
            return;
        uint8_t* stored = m_slots[slot].block.data() + part * kPartBytes;
        if (command == WriteProfilePart)
            std::copy_n(request.begin() + kPartData, kPartBytes, stored);
        else
            std::copy_n(stored, kPartBytes, answer.begin() + kPartData);
        return;
    }
    case ReadLedPart:
    case WriteLedPart: {
        const size_t part = request[kPart];
        if (!known || part >= kLedParts)
            return;
        uint8_t* stored = m_slots[slot].leds.data() + ledOffset(part);
        if (command == WriteLedPart) {
            std::copy_n(request.begin() + kPartData, ledBytes(part), stored);
        } else {
            // Parts 2, 5 and 8 carry 8 bytes only; without the fill, the other 52 would still hold
            // the request's data. Profile parts need no fill, as they are always 60 bytes long.
            std::fill(answer.begin() + kPartData, answer.end(), 0);
            std::copy_n(stored, ledBytes(part), answer.begin() + kPartData);
        }
        return;
    }
    case ReadMacroPart:
    case WriteMacroPart: {
        const size_t key = request[kMacroKey];
        const size_t part = request[kMacroPart];
        // All three indices come straight from the request. The bound on `part` also keeps
        // macroBytes from wrapping.
        if (!known || key >= kKeys || part >= kMacroParts)
            return;
        uint8_t* stored = m_slots[slot].macros[key].data() + part * kMacroPartBytes;
        if (command == WriteMacroPart) {
            std::copy_n(request.begin() + kMacroData, macroBytes(part), stored);
        } else {
            std::fill(answer.begin() + kMacroData, answer.end(), 0);
            std::copy_n(stored, macroBytes(part), answer.begin() + kMacroData);
        }
        return;
    }
    default:
        return; // unknown commands come back unchanged
    }
}

void KeyboardModel::handleStatusWrite(const Report& request) {
    // A status of nothing but zeros names no profile: the keyboard takes it
    // as the order to return to its factory profiles.
    if (std::all_of(request.begin() + kSelected, request.end(), [](uint8_t b) { return b == 0; })) {
        setFactoryDefaults();
        return;
    }
    // Any flag other than 0 frees the slot, not just 1. Freeing only clears the mark: block, LEDs
    // and macros stay and reappear when the slot is marked present again.
    for (size_t i = 0; i < kSlots; ++i)
        m_slots[i].present = request[kFlags + i] == kFlagPresent;
    // A selection outside the five slots is ignored; one of a free slot is
    // kept as given, as the firmware does not check it.
    size_t selected = 0;
    if (slotOf(request[kSelected], selected))
        m_selected = selected;
}

void KeyboardModel::handleUpdate(const Report& request) {
    if (request[kCommand] == StartUpdate) {
        // The count of starts has to outlive the reset, which empties the image and restores
        // inOrder and complete to their defaults. The image is sized in full at once, so blocks
        // can be copied to their place in any order.
        const unsigned starts = m_update.starts + 1;
        m_update = Update{};
        m_update.starts = starts;
        m_update.image.assign(kUpdateBlocks * kBlockBytes, 0);
        return;
    }
    if (m_update.starts == 0)
        return; // blocks without a start are dropped
    // High byte first: 03 BB is 3 * 256 + 187 = 955, the last valid block.
    const size_t block = static_cast<size_t>(request[kBlockNumber]) << 8 | request[kBlockNumber + 1];
    // Neither stored nor counted, since it has no place in the image, but it spoils the order
    // until the next start.
    if (block >= kUpdateBlocks) {
        m_update.inOrder = false;
        return;
    }
    // In an orderly run, the number of blocks taken so far equals the next block's number. After 0
    // and 1, block 3 meets a count of 2 and clears inOrder. The block is stored all the same, and
    // a repeated one is counted again.
    if (block != m_update.blocks)
        m_update.inOrder = false;
    std::copy_n(request.begin() + kBlockData, kBlockBytes, m_update.image.begin() + block * kBlockBytes);
    ++m_update.blocks;
    // Judged only when the last block arrives. After 0 to 954 in order, block 955 brings the count
    // to 956 and completes the update; sending it once more finds a count of 956 and turns
    // complete off again.
    if (block == kUpdateBlocks - 1)
        m_update.complete = m_update.inOrder && m_update.blocks == kUpdateBlocks;
}

// ---------------------------------------------------------------------------
// Control interface

void KeyboardModel::writeState(JsonWriter& w, bool withImage) const {
    w.StartObject();
    w.Key("model");
    w.String(word());
    w.Key("product");
    w.String(productName());
    w.Key("mode");
    w.String(modeName(m_mode));
    w.Key("vid");
    w.Uint(vendorId());
    w.Key("pid");
    w.Uint(productId());
    w.Key("release");
    w.Uint(release());
    w.Key("bootRelease");
    w.Uint(m_bootRelease);
    w.Key("normalRelease");
    w.Uint(m_normalRelease);
    w.Key("firmwareVersion");
    w.Int(m_firmwareVersion);
    w.Key("selected");
    // A slot index from 0, unlike the wire status, which carries this value plus one.
    w.Uint64(m_selected);
    w.Key("profiles");
    w.StartArray();
    for (const Slot& slot : m_slots) {
        w.StartObject();
        w.Key("present");
        w.Bool(slot.present);
        w.Key("block");
        w.String(toHex(slot.block.data(), slot.block.size()).c_str());
        w.Key("leds");
        w.String(toHex(slot.leds.data(), slot.leds.size()).c_str());
        // Only the keys whose macro holds anything.
        w.Key("macros");
        w.StartObject();
        for (size_t key = 0; key < kKeys; ++key) {
            // A macro left out here reads as all zeros. Feeding the result to applyState does not
            // clear it, because that changes only the keys listed.
            if (allZero(slot.macros[key]))
                continue;
            w.Key(std::to_string(key).c_str());
            w.String(toHex(slot.macros[key].data(), slot.macros[key].size()).c_str());
        }
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    w.Key("update");
    w.StartObject();
    w.Key("starts");
    w.Uint(m_update.starts);
    w.Key("blocks");
    w.Uint(m_update.blocks);
    w.Key("inOrder");
    w.Bool(m_update.inOrder);
    w.Key("complete");
    w.Bool(m_update.complete);
    w.Key("identity");
    // kIdentity counts from the start of the report, so the 4 header bytes come off: 955 * 60 + 36
    // = 57336 within the image.
    const size_t identityAt = (kUpdateBlocks - 1) * kBlockBytes + (kIdentity - kBlockData);
    // The image is empty until the first start, so the size test keeps the read in bounds. The
    // temporary string lives until the call ends, which keeps its c_str() valid.
    w.String(m_update.image.size() >= identityAt + 4 ? toHex(m_update.image.data() + identityAt, 4).c_str()
                                                     : "");
    if (withImage) {
        w.Key("image");
        w.String(toHex(m_update.image).c_str());
    }
    w.EndObject();
    w.EndObject();
}

// Members take effect in the order they are written, so "factory" or "generate" belongs before
// "profiles" and "selected", which it would otherwise overwrite. An error stops at the offending
// member; those applied before it stay applied. Members that writeState only reports, such as
// "mode" and "update", are refused as unknown.
bool KeyboardModel::applyState(const rapidjson::Value& state, std::string& error) {
    if (!state.IsObject()) {
        error = "\"state\" must be an object";
        return false;
    }
    for (auto it = state.MemberBegin(); it != state.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        const rapidjson::Value& v = it->value;
        unsigned number = 0;
        if (name == "bootRelease" || name == "normalRelease") {
            // Each must stay on its side of the line the host draws.
            const bool boot = name == "bootRelease";
            if (!readUint(v, name.c_str(), 0xFFFF, number, error))
                return false;
            // True when the number is on the wrong side of the line: 7 passes as bootRelease but
            // fails as normalRelease, and 11 the other way round.
            if (boot != (number <= kLastBootRelease)) {
                error = boot ? "\"bootRelease\" must be at most 10" : "\"normalRelease\" must be above 10";
                return false;
            }
            (boot ? m_bootRelease : m_normalRelease) = static_cast<uint16_t>(number);
        } else if (name == "firmwareVersion") {
            if (!readUint(v, "firmwareVersion", 99, number, error))
                return false;
            m_firmwareVersion = static_cast<int>(number);
        } else if (name == "selected") {
            if (!readUint(v, "selected", kSlots - 1, number, error))
                return false;
            m_selected = number;
        } else if (name == "generate") {
            if (!v.IsUint64()) {
                error = "\"generate\" must be a seed (an unsigned integer)";
                return false;
            }
            generateState(v.GetUint64());
        } else if (name == "factory") {
            if (!v.IsBool()) {
                error = "\"factory\" must be true or false";
                return false;
            }
            if (v.GetBool())
                setFactoryDefaults();
        } else if (name == "profiles") {
            if (!v.IsArray() || v.Size() > kSlots) {
                error = "\"profiles\" must be an array of at most five objects";
                return false;
            }
            // Entries match slots by position, and slots past the end of the array are untouched.
            // Within an entry, absent members keep their value, so an empty object skips a slot.
            for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
                const rapidjson::Value& p = v[i];
                Slot& slot = m_slots[i];
                if (!p.IsObject()) {
                    error = "every entry of \"profiles\" must be an object";
                    return false;
                }
                if (p.HasMember("present")) {
                    if (!p["present"].IsBool()) {
                        error = "\"present\" must be true or false";
                        return false;
                    }
                    slot.present = p["present"].GetBool();
                }
                if (p.HasMember("block") && !readBytes(p["block"], "block", slot.block, error))
                    return false;
                if (p.HasMember("leds") && !readBytes(p["leds"], "leds", slot.leds, error))
                    return false;
                if (p.HasMember("macros")) {
                    const rapidjson::Value& macros = p["macros"];
                    if (!macros.IsObject()) {
                        error = "\"macros\" must be an object of key numbers";
                        return false;
                    }
                    // Each macro is replaced whole and must be given in its full 242 bytes; keys
                    // not listed keep theirs.
                    for (auto m = macros.MemberBegin(); m != macros.MemberEnd(); ++m) {
                        const std::string key = m->name.GetString();
                        size_t number = 0;
                        if (!keyNumber(key, number)) {
                            error = "macro keys are numbers from 0 to 127";
                            return false;
                        }
                        if (!readBytes(m->value, "macros", slot.macros[number], error))
                            return false;
                    }
                }
            }
        } else {
            error = "unknown keyboard state member \"" + name + "\"";
            return false;
        }
    }
    return true;
}

} // namespace zvremu
