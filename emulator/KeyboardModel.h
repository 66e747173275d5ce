#pragma once

#include "DeviceModel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zvremu {

// Wire layout of the keyboard firmware, written from the protocol
// description on its own (nothing here is shared with zvr's device layer).
namespace keyboard {

// Every command is a 64-byte feature report with ID 7: [07, command, fields].
constexpr uint8_t kReportId = 0x07;
constexpr size_t kReportSize = 64;
constexpr size_t kReportIdOffset = 0;
constexpr size_t kCommand = 1;

enum Command : uint8_t {
    WriteStatus = 0x01,
    WriteProfilePart = 0x02,
    WriteLedPart = 0x04,
    WriteMacroPart = 0x05,
    SwitchApp = 0x30,
    StartUpdate = 0x32,
    UpdateBlock = 0x34,
    ReadStatus = 0x81,
    ReadProfilePart = 0x82,
    ReadLedPart = 0x84,
    ReadMacroPart = 0x85,
};

// Status: selected profile number (1-5), one flag per slot (0 holds a
// profile, 1 free), firmware version in BCD.
constexpr size_t kSelected = 2;
constexpr size_t kFlags = 3;
constexpr size_t kVersion = 9;
constexpr uint8_t kFlagPresent = 0;
constexpr uint8_t kFlagFree = 1;
constexpr size_t kSlots = 5;
static_assert(kFlags + kSlots < kVersion);

// Profile-block and LED parts: [07, cmd, profile number, part, data...].
constexpr size_t kProfileNumber = 2;
constexpr size_t kPart = 3;
constexpr size_t kPartData = 4;
constexpr size_t kPartBytes = 60;
constexpr size_t kBlockSize = 240;
constexpr size_t kBlockParts = 4;
static_assert(kBlockParts * kPartBytes == kBlockSize && kPartData + kPartBytes == kReportSize);

// LED matrix: red, green and blue planes of 128, each in parts of 60, 60, 8.
constexpr size_t kPlane = 128;
constexpr size_t kLedSize = 3 * kPlane;
constexpr size_t kLedParts = 9;
constexpr size_t kLedTail = 8;
static_assert(2 * kPartBytes + kLedTail == kPlane);

// Macro parts: [07, cmd, profile number, key, part, data...]: 59 bytes a part.
constexpr size_t kMacroKey = 3;
constexpr size_t kMacroPart = 4;
constexpr size_t kMacroData = 5;
constexpr size_t kMacroPartBytes = 59;
constexpr size_t kMacroSize = 242;
constexpr size_t kMacroParts = 5;
constexpr size_t kKeys = 128;
static_assert(kMacroData + kMacroPartBytes == kReportSize);
static_assert((kMacroParts - 1) * kMacroPartBytes + 6 == kMacroSize);

// Update blocks: [07, 34, block high, block low, 60 image bytes].
constexpr size_t kBlockNumber = 2;
constexpr size_t kBlockData = 4;
constexpr size_t kBlockBytes = 60;
constexpr size_t kUpdateBlocks = 956;
constexpr size_t kIdentity = 40; // in the last block: vendor ID and product ID, high byte first
static_assert(kBlockData + kBlockBytes == kReportSize);

// Profile block offsets the factory profiles fill in.
constexpr size_t kEffect = 2;
constexpr size_t kIntensity = 3;
constexpr size_t kEffectColor = 6;
constexpr size_t kKeyCodes = 112;
static_assert(kKeyCodes + kKeys == kBlockSize);

} // namespace keyboard

// The Lumo keyboard: a HID keyboard collection and a vendor collection whose
// 64-byte feature reports carry the commands. Its release number tells the
// host which application runs; the product ID stays the same.
class KeyboardModel : public DeviceModel {
public:
    static constexpr uint16_t kProductId = 0x1411;
    static constexpr int kKeyboardInterface = 0;
    static constexpr int kCommandInterface = 1;

    KeyboardModel();

    const char* word() const override { return "lumo"; }
    const char* productName() const override { return "Lumo"; }
    Bus bus() const override { return Bus::Hid; }
    uint16_t vendorId() const override { return ZVR_KEYBOARD_VENDOR_ID; }
    uint16_t productId() const override { return kProductId; }
    uint16_t release() const override;
    std::string serial() const override { return ""; }
    int usbInterfaceCount() const override { return 2; }
    std::vector<HidInterface> hidInterfaces() const override;

    Mode mode() const override { return m_mode; }
    bool setMode(Mode mode) override;

    void advanceTo(uint64_t now) override { m_now = now; }
    void onAttach(uint64_t now) override;

    bool usbWrite(const Bytes&, Exchange&) override { return false; }
    bool hidWrite(int, const Bytes&, Exchange&) override { return false; }
    bool hidSetFeature(int interfaceNumber, const Bytes& data, Exchange& exchange) override;
    bool hidGetFeature(int interfaceNumber, uint8_t reportId, size_t max, Bytes& report) override;

    bool addFault(const FaultSpec& fault, std::vector<Bytes>& queueNow, std::string& error) override;
    void clearFaults() override { m_faults.clear(); }

    void writeState(JsonWriter& writer, bool withImage) const override;
    bool applyState(const rapidjson::Value& state, std::string& error) override;
    // Draws every slot's profile, LEDs and macros from `seed`; all slots hold one.
    void generateState(uint64_t seed);

private:
    using Report = std::array<uint8_t, keyboard::kReportSize>;

    struct Slot {
        bool present = false;
        std::array<uint8_t, keyboard::kBlockSize> block{};
        std::array<uint8_t, keyboard::kLedSize> leds{};
        std::array<std::array<uint8_t, keyboard::kMacroSize>, keyboard::kKeys> macros{};
    };

    // What the boot loader has received of a firmware update.
    struct Update {
        unsigned starts = 0;
        unsigned blocks = 0; // block reports taken since the last start
        bool inOrder = true;
        bool complete = false; // the last block arrived after all others in order
        Bytes image;
    };

    void setFactoryDefaults();
    Slot factorySlot(size_t index) const;
    // Profile number on the wire to slot index; false outside 1-5.
    static bool slotOf(uint8_t number, size_t& index);
    void handle(const Report& request, Report& answer, Exchange& exchange);
    void handleStatusWrite(const Report& request);
    void handleUpdate(const Report& request);
    // The fault that takes this command, if any; counts it down.
    bool takeFault(uint8_t command, const char* kind, FaultSpec& taken);

    Mode m_mode = Mode::Normal;
    uint64_t m_now = 0;
    uint16_t m_bootRelease = 0x0007;
    uint16_t m_normalRelease = 0x0112;
    int m_firmwareVersion = 17; // minor version; the status carries it in BCD

    std::array<Slot, keyboard::kSlots> m_slots;
    size_t m_selected = 0;
    Report m_answer{}; // what the next get-feature returns
    bool m_cutAnswer = false;
    Update m_update;

    std::vector<FaultSpec> m_faults;
};

} // namespace zvremu
