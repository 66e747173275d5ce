#pragma once

#include "MouseModel.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zvremu {

// The two mice of the older generation.
enum class LegacyKind { OldTarvik, OlrenClassic };

// Wire layout of the older mice's own firmware and boot loaders, written from
// the protocol description on its own (nothing here is shared with zvr's
// device layer).
namespace legacy {

// Report IDs: the normal firmware's, and a short and a data report for each
// of the two boot-loader types.
constexpr uint8_t kNormalReport = 0x60;
constexpr uint8_t kBoot1Report = 0x50;
constexpr uint8_t kBoot1Data = 0x51;
constexpr uint8_t kBoot2Report = 0x80;
constexpr uint8_t kBoot2Data = 0x81;

// A report whose ID ends in 1 is long; every other one is short. Both counts
// include the report ID byte.
constexpr size_t kShortReport = 64;
constexpr size_t kLongReport = 1041;

constexpr size_t kReportId = 0;
constexpr size_t kCommand = 1; // in an answer: the status
constexpr size_t kCounter = 2;
constexpr size_t kBlockSum = 3;
constexpr size_t kAckSum = 6;
constexpr size_t kVersion = 16;
constexpr size_t kChipId = 16;
constexpr size_t kBeginMagic = 16;
constexpr size_t kBeginChecksum = 17;
constexpr size_t kBlockData = 16;
constexpr size_t kBlockBytes = 1024;
static_assert(kBlockData + kBlockBytes <= kLongReport);
static_assert(kAckSum + 2 <= kShortReport && kBeginChecksum + 3 <= kShortReport);

enum Command : uint8_t {
    Status = 0x02,
    BeginUpdate = 0x03,
    FirmwareData = 0x06,
    StartFirmware = 0x09,
    Identify = 0x1A,
    StartBootLoader = 0x3A,
};

constexpr uint8_t kAnswerAck = 1;
constexpr uint8_t kAnswerRejected = 2;
constexpr uint8_t kAnswerBusy = 4;
constexpr uint8_t kAnswerUnknown = 0xFF;
constexpr uint8_t kBeginMagicValue = 0x5D;
constexpr uint8_t kFirstCounter = 20;

// The image the boot loader accepts: the check word at a fixed place.
constexpr size_t kMarkerOffset = 94208;
constexpr uint32_t kMarkerValue = 0x12345678;
constexpr size_t kMaxImage = 0x1B000;

// Product IDs: the HID forms, and the current generation's boot loader that
// the firmware of this generation restarts into.
constexpr uint16_t kOldTarvikProductId = 0x1316;
constexpr uint16_t kOldTarvikBootProductId = 0x1315;
constexpr uint16_t kOlrenClassicProductId = 0x130C;
constexpr uint16_t kOlrenClassicBootProductId = 0x130B;
constexpr uint16_t kCurrentBootProductId = 0x1320;

} // namespace legacy

// An older mouse in each of its forms: its old firmware and its boot loader
// (type 1 or 2) as HID devices with 64- and 1041-byte feature reports, or the
// current generation's firmware on the vendor USB interface, which the mouse
// model plays.
class LegacyModel : public MouseModel {
public:
    explicit LegacyModel(LegacyKind kind);

    const char* word() const override;
    const char* productName() const override;
    Bus bus() const override;
    uint16_t productId() const override;
    uint16_t release() const override;
    std::vector<HidInterface> hidInterfaces() const override;

    bool setMode(Mode mode) override;
    void advanceTo(uint64_t now) override;
    void onAttach(uint64_t now) override;

    bool usbWrite(const Bytes& data, Exchange& exchange) override;
    bool hidWrite(int interfaceNumber, const Bytes& data, Exchange& exchange) override;
    bool hidSetFeature(int interfaceNumber, const Bytes& data, Exchange& exchange) override;
    bool hidGetFeature(int interfaceNumber, uint8_t reportId, size_t max, Bytes& report) override;

    bool addFault(const FaultSpec& fault, std::vector<Bytes>& queueNow, std::string& error) override;
    void clearFaults() override;

    void writeState(JsonWriter& writer, bool withImage) const override;
    bool applyState(const rapidjson::Value& state, std::string& error) override;

    static constexpr int kCommandInterface = 1;

private:
    // What the boot loader has taken of the update since the last begin.
    struct Update {
        bool begun = false;
        uint32_t announced = 0; // low 24 bits of the image sum
        uint8_t nextCounter = legacy::kFirstCounter;
        unsigned blocks = 0;
        uint32_t sum = 0;
        unsigned blockSumFails = 0;
        unsigned counterFails = 0;
        Bytes data;
        bool checksumOk() const { return begun && (sum & 0xFFFFFF) == announced; }
        bool markerOk() const;
        bool verified() const {
            return checksumOk() && markerOk() && blockSumFails == 0 && counterFails == 0;
        }
    };

    bool onHid() const { return bus() == Bus::Hid; }
    bool currentFirmware() const { return m_currentFirmware; }
    uint8_t bootReport() const { return m_bootType == 2 ? legacy::kBoot2Report : legacy::kBoot1Report; }
    uint8_t bootData() const { return m_bootType == 2 ? legacy::kBoot2Data : legacy::kBoot1Data; }
    bool acceptsReport(uint8_t reportId) const;
    static size_t reportSize(uint8_t reportId);
    uint16_t legacyVersionWord() const { return static_cast<uint16_t>(m_legacyMajor * 100 + m_legacyMinor); }

    // Builds the answer into m_answer; false: the request is refused.
    bool handle(const Bytes& request, Exchange& exchange);
    void handleNormal(const Bytes& request, Bytes& answer, Exchange& exchange);
    void handleBoot(const Bytes& request, Bytes& answer, Exchange& exchange);
    void handleData(const Bytes& request, Bytes& answer);
    void spoilAcknowledgement(uint8_t command);
    void switchTo(Mode mode);
    // The first legacy fault of `kind` for `command`; counts it down.
    bool takeFault(const char* kind, uint8_t command, FaultSpec& taken);

    LegacyKind m_kind;
    uint64_t m_now = 0;

    bool m_currentFirmware = false; // the firmware in flash is of the current generation
    bool m_usbBootLoader = false;   // the boot loader is the current generation's
    int m_bootType = 1;
    int m_legacyMajor = 1;
    int m_legacyMinor = 23;
    unsigned m_eraseBusy = 2; // busy answers while the begin command erases

    uint8_t m_answerId = 0;
    Bytes m_answer;
    unsigned m_busyLeft = 0;
    bool m_cutAnswer = false;

    Update m_update;
    Bytes m_image; // the last image a verified update left in flash
    unsigned m_flashCount = 0;
    unsigned m_refusedStarts = 0;

    std::vector<FaultSpec> m_faults;
};

} // namespace zvremu
