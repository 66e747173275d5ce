#pragma once

#include "DeviceModel.h"
#include "SensorSignals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zvremu {

template <typename S> struct NumberMember;

// The current generation of mice. The Tarvik and the Olren Sense speak over a
// vendor USB pipe, the Pelago packs the same messages into HID reports.
enum class MouseKind { Tarvik, OlrenSense, Pelago };

// Wire layout of the mouse firmware, written from the protocol description on
// its own (nothing here is shared with zvr's device layer).
namespace mouse {

// Message: marker, command, two parameter / result bytes, payload.
constexpr size_t kMarker = 0;
constexpr size_t kCommand = 1;
constexpr size_t kParam1 = 2;
constexpr size_t kParam2 = 3;
constexpr size_t kPayload = 4;
constexpr size_t kHeaderSize = 4;
constexpr uint8_t kRequestMarker = 0x01;
constexpr uint8_t kCapabilitiesMarker = 0x02;
constexpr uint8_t kReplyMarker = 0x01;
// r1 / r2 of a request the firmware refuses.
constexpr uint8_t kRefused = 0xFF;

enum Command : uint8_t {
    Poke = 0x01,
    FirmwareVersion = 0x02,
    FirmwareRevision = 0x03,
    UnitId = 0x05,
    VendorId = 0x06,
    ProductId = 0x07,
    Capabilities = 0x08,
    ProductColor = 0x09,
    Reset = 0x0A,
    ErrorCodes = 0x0B,
    ResetErrorCodes = 0x0C,
    TraceBuffer = 0x0D,
    ReadMemory = 0x0E,
    ReadRegister = 0x0F,
    CurrentApp = 0x10,
    SwitchApp = 0x11,
    FlashBlock = 0x12,
    FlashState = 0x13,
    CompareBlock = 0x14,
    PrepareFlash = 0x15,
    SurfaceQuality = 0x18,
    SaveMetrics = 0x1D,
    ResetMetrics = 0x1E,
    ReadMetrics = 0x1F,
    ReadGsr = 0x20,
    ReadHeartRate = 0x21,
    ReadLighting = 0x23,
    ProfileCount = 0x3B,
    SelectedProfile = 0x3C,
    SelectProfile = 0x3D,
    AddProfile = 0x3E,
    DeleteProfile = 0x3F,
    GetProfile = 0x40,
    SetProfile = 0x41,
    GetKeyCommands = 0x42,
    SetKeyCommands = 0x43,
    UploadMacro = 0x46,
    RemoveMacro = 0x47,
    GetMacro = 0x48,
    MacroStates = 0x49,
    PurgeMacros = 0x4A,
};

// USB pipe: the message is the transfer.
constexpr size_t kUsbMaxMessage = 64;
constexpr size_t kUsbMaxPayload = 60;
constexpr size_t kUsbHeaderLength = 4;

// Pelago vendor collection: 64-byte reports with ID 4, counted with the ID.
// Output [04, L, message...]; input [04, kHidReplyTag, n, command, r1, r2,
// payload...]. Every length is counted two bytes longer than the message.
constexpr uint8_t kHidReportId = 0x04;
constexpr size_t kHidReportSize = 64;
constexpr size_t kHidOutLength = 1;
constexpr size_t kHidOutMessage = 2;
constexpr size_t kHidMaxMessage = kHidReportSize - kHidOutMessage;
constexpr uint8_t kHidReplyTag = 0x01;
constexpr size_t kHidInTag = 1;
constexpr size_t kHidInLength = 2;
constexpr size_t kHidInCommand = 3;
constexpr size_t kHidInResult1 = 4;
constexpr size_t kHidInResult2 = 5;
constexpr size_t kHidInPayload = 6;
constexpr size_t kHidMaxPayload = kHidReportSize - kHidInPayload;
constexpr size_t kHidHeaderLength = 6;
static_assert(kHidMaxPayload == 58);
static_assert(kHidOutMessage + kHeaderSize + kHidMaxPayload == kHidReportSize);

// Capabilities record.
namespace caps {
constexpr size_t ButtonIds = 0;
constexpr size_t LedPresent = 12;
constexpr size_t DpiMaxLevel = 14;
constexpr size_t DpiFrom = 15;
constexpr size_t DpiTo = 17;
constexpr size_t DpiStep = 19;
constexpr size_t SnappingSupported = 21;
constexpr size_t SnappingFrom = 22;
constexpr size_t SnappingTo = 23;
constexpr size_t SnappingStep = 24;
constexpr size_t AngleTuningSupported = 25;
constexpr size_t AngleTuningFrom = 26;
constexpr size_t AngleTuningTo = 27;
constexpr size_t AngleTuningStep = 28;
constexpr size_t LiftSupported = 29;
constexpr size_t LiftFrom = 30;
constexpr size_t LiftTo = 31;
constexpr size_t LiftStep = 32;
constexpr size_t SurfaceQualitySupported = 33;
constexpr size_t SurfaceQualityMax = 34;
constexpr size_t HeartRateSensor = 35;
constexpr size_t LedEffects = 36;
constexpr size_t LedEffectCount = 8;
constexpr size_t IndependentDpi = 44;
constexpr size_t FastPlayback = 45;
constexpr size_t MediaKeys = 46;
constexpr size_t KeyboardShortcuts = 47;
constexpr size_t Size = 60;
constexpr size_t ShortSize = 35;
constexpr size_t HidSize = 58;
static_assert(LedEffects + LedEffectCount == IndependentDpi);
static_assert(KeyboardShortcuts + 1 + 12 == Size);
} // namespace caps

// Profile block as stored.
namespace profile {
constexpr size_t ButtonSlots = 10;
constexpr size_t DpiLevels = 5;
constexpr size_t Leds = 2;
constexpr size_t Actions = 0;
constexpr size_t DpiX = 12;
constexpr size_t DpiY = 22;
constexpr size_t LedColors = 32;
constexpr size_t AngleSnapping = 40;
constexpr size_t AngleTuning = 41;
constexpr size_t LiftDistance = 42;
constexpr size_t PollingPeriod = 43;
constexpr size_t ClickThreshold = 44;
constexpr size_t HeartRateMode = 45;
constexpr size_t SelectedDpi = 46;
constexpr size_t Reserved = 47;
constexpr size_t Size = 60;
constexpr size_t HidSize = 58;
constexpr uint8_t UnsetByte = 0xFF;
constexpr uint16_t UnsetWord = 0xFFFF;
constexpr uint32_t UnsetColor = 0xFFFFFFFF;
constexpr uint8_t DefaultMark = 0x80;
constexpr uint8_t MacroAction = 0x40;
static_assert(Actions + ButtonSlots + 2 == DpiX);
static_assert(DpiX + 2 * DpiLevels == DpiY && DpiY + 2 * DpiLevels == LedColors);
static_assert(LedColors + 4 * Leds == AngleSnapping);
static_assert(Reserved + 13 == Size);
} // namespace profile

// Key-command block: flag bytes, two FF, key codes, FF to the end.
namespace keys {
constexpr size_t Flags = 0;
constexpr size_t Codes = 12;
constexpr size_t Size = 48;
constexpr uint8_t None = 0xFF;
static_assert(Codes + profile::ButtonSlots + 26 == Size);
} // namespace keys

// Macro events travel as 4 bytes: type, key, delay (u16).
namespace macro {
constexpr size_t EventSize = 4;
constexpr size_t Type = 0;
constexpr size_t Key = 1;
constexpr size_t Delay = 2;
constexpr size_t MaxParts = 4;
constexpr uint8_t ClosingPart = 0xFF;
constexpr size_t ClosingPayload = 56;
constexpr uint8_t AnySlot = 0xFF;
constexpr uint8_t StateReferenced = 1;
constexpr uint8_t StateStored = 2;
constexpr uint8_t StateFree = 0;
static_assert(Delay + 2 == EventSize);
} // namespace macro

// Usage-metrics block.
namespace metrics {
constexpr size_t SaveCount = 0;
constexpr size_t TotalTime = 4;
constexpr size_t TotalDistance = 8;
constexpr size_t TotalScrolls = 16;
constexpr size_t TotalHalfClicks = 20;
constexpr size_t StreakTime = 24;
constexpr size_t StreakScrolls = 28;
constexpr size_t StreakHalfClicks = 30;
constexpr size_t StreakDistance = 32;
constexpr size_t IntervalMillis = 40;
constexpr size_t ScrollsDelta = 44;
constexpr size_t HalfClicksDelta = 46;
constexpr size_t DistanceDelta = 48;
constexpr size_t AutosaveProgress = 56;
constexpr size_t Size = 57;
static_assert(TotalDistance + 8 == TotalScrolls && StreakDistance + 8 == IntervalMillis);
static_assert(DistanceDelta + 8 == AutosaveProgress && AutosaveProgress + 1 == Size);
} // namespace metrics

// Heart-rate block.
namespace heart {
constexpr size_t Counter = 0;
constexpr size_t Sample = 1;
constexpr size_t Ambient = 5;
constexpr size_t Elapsed = 9;
constexpr size_t Drive = 10;
constexpr size_t Contact = 11;
constexpr size_t Gain = 12;
constexpr size_t Size = 13;
static_assert(Sample + 4 == Ambient && Ambient + 4 == Elapsed && Gain + 1 == Size);
} // namespace heart

// Flash states as the boot loader reports them.
enum FlashStateValue : uint8_t { NotReady = 0, Ready = 1, Flashing = 2, Succeeded = 3, Failed = 4 };
constexpr uint16_t kEndOfImage = 0xFFFF;
// A committed image that holds this marker followed by major and minor makes
// those bytes the firmware version (the first occurrence counts).
constexpr char kVersionMarker[] = "ZVFW";
constexpr size_t kVersionMarkerSize = sizeof kVersionMarker - 1;

// Memory areas of readMemory (p1).
enum MemoryArea : uint8_t { Absolute = 0, Bootloader = 1, Firmware = 2, Filesystem = 3, Ram = 4 };
constexpr uint8_t kSensorRegisters = 1;
constexpr uint32_t kBootloaderBase = 0x08000000;
constexpr uint32_t kBootloaderSize = 0x4000;
constexpr uint32_t kFirmwareBase = 0x08004000;
constexpr uint32_t kFirmwareAreaSize = 0x2C000;
constexpr uint32_t kFactoryImageSize = 0x18000;
constexpr uint32_t kFilesystemBase = 0x08030000;
constexpr uint32_t kFilesystemSize = 0x10000;
constexpr uint32_t kRamBase = 0x20000000;
constexpr uint32_t kRamSize = 0x8000;
static_assert(kBootloaderBase + kBootloaderSize == kFirmwareBase);
static_assert(kFirmwareBase + kFirmwareAreaSize == kFilesystemBase);

} // namespace mouse

class MouseModel : public DeviceModel {
public:
    explicit MouseModel(MouseKind kind);

    const char* word() const override;
    const char* productName() const override;
    Bus bus() const override;
    uint16_t vendorId() const override;
    uint16_t productId() const override;
    uint16_t release() const override;
    std::string serial() const override;
    int usbInterfaceCount() const override { return 2; }
    std::vector<HidInterface> hidInterfaces() const override;

    Mode mode() const override { return m_mode; }
    bool setMode(Mode mode) override;

    void advanceTo(uint64_t now) override;
    void onAttach(uint64_t now) override;

    bool usbWrite(const Bytes& data, Exchange& exchange) override;
    bool hidWrite(int interfaceNumber, const Bytes& data, Exchange& exchange) override;
    bool hidSetFeature(int interfaceNumber, const Bytes& data, Exchange& exchange) override;
    bool hidGetFeature(int interfaceNumber, uint8_t reportId, size_t max, Bytes& report) override;

    bool addFault(const FaultSpec& fault, std::vector<Bytes>& queueNow, std::string& error) override;
    void clearFaults() override { m_faults.clear(); }

    void writeState(JsonWriter& writer, bool withImage) const override;
    bool applyState(const rapidjson::Value& state, std::string& error) override;
    // Draws the profiles, their key commands and the macros from `seed`
    // (MouseGenerator.cpp); the capabilities stay.
    void generateState(uint64_t seed);
    // The "generate" state member: a seed, else why not.
    bool applyGenerate(const rapidjson::Value& value, std::string& error);

    // The HID interface number of the vendor collection that carries commands.
    static constexpr int kVendorInterface = 1;
    static constexpr int kMouseInterface = 0;

private:
    struct Version {
        int major = 0;
        int minor = 0;
    };

    // A request as the firmware reads it: the message in a zeroed 64-byte
    // buffer, the payload length as the transport counts it, and how many
    // payload bytes are physically there.
    struct Request {
        std::array<uint8_t, 64> message{};
        size_t counted = 0;
        size_t present = 0;
        size_t lengthByte = 0; // the length the host gave (transfer size or HID length byte)
        uint8_t command() const { return message[mouse::kCommand]; }
        uint8_t p1() const { return message[mouse::kParam1]; }
        uint8_t p2() const { return message[mouse::kParam2]; }
        const uint8_t* payload() const { return message.data() + mouse::kPayload; }
    };

    struct Reply {
        uint8_t command = 0;
        uint8_t r1 = 0;
        uint8_t r2 = 0;
        Bytes payload;
    };

    struct Profile {
        std::array<uint8_t, mouse::profile::Size> block{};
        std::array<uint16_t, mouse::profile::ButtonSlots> keyCommands{};
    };

    struct MacroSlot {
        bool stored = false;
        uint8_t header = 0;
        std::vector<std::array<uint8_t, mouse::macro::EventSize>> events;
    };

    struct MacroUpload {
        bool active = false;
        uint8_t id = 0;
        unsigned nextPart = 0;
        std::vector<std::array<uint8_t, mouse::macro::EventSize>> events;
    };

    // Lifetime and streak counters, kept fractional; the block shows them
    // rounded the way each variant encodes them.
    struct Metrics {
        uint32_t saveCount = 0;
        double totalTime = 0;
        double totalDistance[2] = {0, 0};
        double totalScrolls = 0;
        double totalHalfClicks = 0;
        double streakTime = 0;
        double streakScrolls = 0;
        double streakHalfClicks = 0;
        double streakDistance[2] = {0, 0};
        double sinceSave = 0; // ms of use since the last save
        // Totals at the previous read, for the deltas.
        uint64_t lastReadAt = 0;
        double readDistance[2] = {0, 0};
        double readScrolls = 0;
        double readHalfClicks = 0;
    };

    struct Usage {
        double distancePerSecond = 150.0; // mm
        double halfClicksPerSecond = 3.0;
        double scrollsPerSecond = 1.0;
    };

    // Framing.
    size_t maxPayload() const;
    size_t headerLength() const;
    bool isHid() const { return m_kind == MouseKind::Pelago; }
    Bytes frame(const Reply& reply) const;
    void process(Request& request, Exchange& exchange);
    bool applyFault(uint8_t command, Reply& reply, Bytes& framed);

    // Commands; false: the firmware sends no reply.
    bool handle(const Request& request, Reply& reply, Exchange& exchange);
    bool handleBoot(const Request& request, Reply& reply, Exchange& exchange);
    bool handleCommon(const Request& request, Reply& reply, Exchange& exchange);
    bool handleProfiles(const Request& request, Reply& reply);
    bool handleMacros(const Request& request, Reply& reply);
    void refuse(Reply& reply) const;

    // State and defaults (MouseState.cpp).
    void setFactoryDefaults();
    void setFactoryProfiles();
    Profile factoryProfile(size_t index) const;
    size_t profileBlockSize() const;
    size_t capabilitiesLength() const { return m_capabilitiesLength; }
    uint16_t capsWord(size_t offset) const;
    uint8_t storeAction(size_t slot, uint8_t incoming, uint8_t stored) const;
    uint16_t storeDpi(uint16_t incoming, uint16_t stored) const;
    uint8_t storeSetting(size_t offset, uint8_t incoming, uint8_t stored) const;
    void storeProfile(Profile& target, const uint8_t* block);
    Bytes keyCommandBlock(const Profile& profile) const;
    int resolveProfile(uint8_t index) const;
    uint8_t macroState(size_t slot) const;
    void addUse(double millis, double distance, double halfClicks, double scrolls);
    bool handOnMouse() const { return m_inUse || m_script.active(); }
    bool applyScript(const rapidjson::Value& value, std::string& error);
    Bytes metricsBlock();
    Bytes heartRateBlock();
    Bytes gsrSamples();
    bool readMemory(uint8_t area, uint32_t address, size_t size, Bytes& out) const;
    void commitImage();
    uint8_t memoryByte(uint32_t absolute) const;
    uint32_t sensorRegister(uint8_t bank, uint32_t address) const;
    const Version& runningVersion() const;
    std::string runningRevision() const;

    // The control interface: each state member once, with how "emu.state"
    // shows it (null: set only) and how "emu.set" takes it (null: shown only).
    struct StateMember {
        const char* key;
        void (*write)(const MouseModel& model, JsonWriter& writer, bool withImage);
        bool (*apply)(MouseModel& model, const rapidjson::Value& value, const char* key, std::string& error);
    };
    // Flat names that set a member of "flash"; tests and tools use them.
    struct FlashAlias {
        const char* alias;
        const char* member;
    };
    static constexpr FlashAlias kFlashAliases[] = {{"flashCheckFails", "checkFails"},
                                                   {"flashState", "state"},
                                                   {"flashRefuseBlock", "refuseBlock"},
                                                   {"flashStopAfterBlock", "stopAfterBlock"}};
    static const StateMember kStateMembers[];
    static const StateMember kFlashMembers[];
    static const StateMember* findMember(const StateMember* table, std::size_t count, const std::string& key);
    template <std::size_t N>
    static bool applyFlashAlias(MouseModel& model, const rapidjson::Value& value, const char* key,
                                std::string& error);
    void writeMembers(const StateMember* table, std::size_t count, JsonWriter& writer, bool withImage) const;
    bool applyMembers(const StateMember* table, std::size_t count, const char* what,
                      const rapidjson::Value& object, std::string& error);
    void writeMacros(JsonWriter& writer) const;
    struct MetricsMember;
    static const MetricsMember kMetricsMembers[];
    static const NumberMember<Usage> kUsageMembers[3];
    void writeMetrics(JsonWriter& writer) const;
    bool applyMetrics(const rapidjson::Value& value, std::string& error);
    bool applyProfiles(const rapidjson::Value& value, std::string& error);
    bool fillMacros(const rapidjson::Value& value, std::string& error);
    bool applyHeartRate(const rapidjson::Value& value, std::string& error);
    bool applySensorRegisters(const rapidjson::Value& value, std::string& error);
    void startStreak();
    void appendTrace(const std::string& text);

    static constexpr size_t kTraceLimit = 4096;

    MouseKind m_kind;
    Mode m_mode = Mode::Normal;
    uint64_t m_now = 0;

    Version m_firmware;
    Version m_bootloader;
    Version m_testFirmware;
    std::string m_revision;
    std::string m_bootRevision;
    std::array<uint32_t, 3> m_unitId{};
    std::array<uint8_t, mouse::caps::Size> m_capabilities{};
    size_t m_capabilitiesLength = mouse::caps::Size;
    uint32_t m_errorMask = 0;
    uint8_t m_color = 1;
    uint8_t m_surfaceQuality = 0;
    bool m_lifted = false;

    std::vector<Profile> m_profiles;
    size_t m_profileMaximum = 5;
    size_t m_selected = 0;
    std::vector<MacroSlot> m_macros;
    MacroUpload m_upload;

    Metrics m_metrics;
    Usage m_usage;
    bool m_inUse = false;

    UsageScript m_script;
    uint8_t m_heartRateStatus = 0;
    bool m_fingerOnSensor = true; // a finger rests on the optical sensor while the mouse is held
    PulseSensor m_pulse;
    SkinSensor m_skin;
    uint64_t m_lastGsrAt = 0;
    std::deque<uint16_t> m_gsrQueue;
    uint8_t m_ambientLight = 24;
    std::string m_trace;
    std::map<uint64_t, uint32_t> m_sensorOverrides;

    uint8_t m_flashState = mouse::NotReady;
    uint16_t m_expectedBlock = 0;
    Bytes m_staging;
    Bytes m_firmwareImage; // the last image the boot loader committed
    unsigned m_flashCount = 0;
    bool m_flashCheckFails = false;
    // One-shot faults of the boot loader, -1 when unarmed: block n (0xFFFF
    // the end of the image) gets no acknowledgement, or the boot loader stores
    // block n and then leaves the flashing state.
    int m_flashRefuseBlock = -1;
    int m_flashStopAfterBlock = -1;

    std::vector<FaultSpec> m_faults;
};

} // namespace zvremu
