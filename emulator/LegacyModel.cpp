/*
 * Plays the two older mice as HID devices driven by feature reports, and hands over to MouseModel
 * when the firmware or boot loader in use is the USB one. hidSetFeature checks a report and gives
 * it to handle, which builds one answer in m_answer through the normal, boot or data handler; the
 * host then polls it through hidGetFeature. An update runs as BeginUpdate, blocks with rising
 * counters, then StartFirmware, and its image is kept only if it verifies. bus() picks the active
 * form from the mode and two flags, so a change by applyState works at once.
 */
#include "LegacyModel.h"

#include "zelvar/common/ByteOrder.h"

#include <algorithm>

#include <rapidjson/document.h>

namespace zvremu {

using namespace legacy;

namespace {

struct LegacyIdentity {
    const char* word;
    const char* name;
    uint16_t normalProductId;
    uint16_t bootProductId;
    int bootType;
    int major;
    int minor;
};

// Row order must match LegacyKind, because identity() uses the enum value as the index. Boot type
// and version are only starting values that applyState may change later.
constexpr LegacyIdentity kIdentities[] = {
    {"old_tarvik", "Tarvik", kOldTarvikProductId, kOldTarvikBootProductId, 1, 1, 23},
    {"olren_classic", "Olren Classic", kOlrenClassicProductId, kOlrenClassicBootProductId, 1, 1, 5},
};

const LegacyIdentity& identity(LegacyKind kind) {
    return kIdentities[static_cast<int>(kind)];
}

// Packs the last two decimal digits into one byte, tens in the high half: 23 becomes 0x23.
// Hundreds are dropped, so 655 gives 0x55.
uint8_t toBcd(int value) {
    return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

// Adds the bytes modulo 65536. A block of 1024 bytes of 0xFF sums to 261120, which wraps to 64512.
uint16_t blockSum(const uint8_t* data, size_t size) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = static_cast<uint16_t>(sum + data[i]);
    return sum;
}

bool readInt(const rapidjson::Value& v, const char* name, int64_t low, int64_t high, int64_t& out,
             std::string& error) {
    if (!v.IsInt64() || v.GetInt64() < low || v.GetInt64() > high) {
        error = std::string("\"") + name + "\" must be an integer from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    out = v.GetInt64();
    return true;
}

bool readChoice(const rapidjson::Value& v, const char* name, const char* first, const char* second,
                bool& isSecond, std::string& error) {
    if (!v.IsString() || (std::string(v.GetString()) != first && std::string(v.GetString()) != second)) {
        error = std::string("\"") + name + "\" must be \"" + first + "\" or \"" + second + "\"";
        return false;
    }
    isSecond = std::string(v.GetString()) == second;
    return true;
}

} // namespace

// The size test comes first so that the read stays inside the image. Offset 94208 is 92 blocks of
// 1024 bytes, so the check word opens the 93rd block and a shorter image fails.
bool LegacyModel::Update::markerOk() const {
    return data.size() >= kMarkerOffset + 4 && readLe32(data.data() + kMarkerOffset) == kMarkerValue;
}

LegacyModel::LegacyModel(LegacyKind kind) : MouseModel(MouseKind::Tarvik), m_kind(kind) {
    m_bootType = identity(kind).bootType;
    m_legacyMajor = identity(kind).major;
    m_legacyMinor = identity(kind).minor;
}

const char* LegacyModel::word() const {
    return identity(m_kind).word;
}

const char* LegacyModel::productName() const {
    return identity(m_kind).name;
}

// In boot mode the boot loader's flag counts, otherwise the firmware's. The flags are independent,
// so a mode switch can move the mouse from HID to USB or back.
Bus LegacyModel::bus() const {
    if (mode() == Mode::Boot)
        return m_usbBootLoader ? Bus::UsbPipe : Bus::Hid;
    return m_currentFirmware ? Bus::UsbPipe : Bus::Hid;
}

uint16_t LegacyModel::productId() const {
    if (mode() == Mode::Boot)
        return m_usbBootLoader ? kCurrentBootProductId : identity(m_kind).bootProductId;
    return identity(m_kind).normalProductId;
}

// The old firmware's version goes out as binary-coded decimal: 1.23 becomes 0x0123 and 1.5 becomes
// 0x0105. The HID boot loader gives 0x0100 whatever the firmware version is.
uint16_t LegacyModel::release() const {
    if (!onHid())
        return MouseModel::release();
    if (mode() == Mode::Boot)
        return 0x0100;
    return static_cast<uint16_t>(toBcd(m_legacyMajor) << 8 | toBcd(m_legacyMinor));
}

std::vector<HidInterface> LegacyModel::hidInterfaces() const {
    std::vector<HidInterface> interfaces = MouseModel::hidInterfaces();
    if (onHid())
        interfaces.push_back({kCommandInterface, 0xFF00, 0x0001, 0, 0, static_cast<int>(kLongReport)});
    return interfaces;
}

bool LegacyModel::setMode(Mode mode) {
    // The old firmware has no test variant.
    if (mode == Mode::Test && !m_currentFirmware)
        return false;
    return MouseModel::setMode(mode);
}

void LegacyModel::advanceTo(uint64_t now) {
    m_now = std::max(m_now, now);
    MouseModel::advanceTo(now);
}

// A real attach drops the pending answer and ends the update, so StartFirmware no longer asks for
// a verified image. The received data and fail counts stay visible in writeState until the next
// BeginUpdate; m_image and queued faults stay too.
void LegacyModel::onAttach(uint64_t now) {
    MouseModel::onAttach(now);
    m_answerId = 0;
    m_answer.clear();
    m_busyLeft = 0;
    m_cutAnswer = false;
    m_update.begun = false;
}

bool LegacyModel::usbWrite(const Bytes& data, Exchange& exchange) {
    return !onHid() && MouseModel::usbWrite(data, exchange);
}

bool LegacyModel::hidWrite(int, const Bytes&, Exchange&) {
    return false;
}

// The low half of the ID decides: 0x51 and 0x81 give 1041 bytes; 0x50, 0x80 and 0x60 give 64.
size_t LegacyModel::reportSize(uint8_t reportId) {
    return (reportId & 0x0F) == 1 ? kLongReport : kShortReport;
}

bool LegacyModel::acceptsReport(uint8_t reportId) const {
    if (mode() == Mode::Boot)
        return reportId == bootReport() || reportId == bootData();
    return reportId == kNormalReport;
}

bool LegacyModel::takeFault(const char* kind, uint8_t command, FaultSpec& taken) {
    return zvremu::takeFault(m_faults, kind, command, taken);
}

bool LegacyModel::hidSetFeature(int interfaceNumber, const Bytes& data, Exchange& exchange) {
    if (!onHid() || interfaceNumber != kCommandInterface || data.empty())
        return false;
    exchange.message = data;
    const uint8_t reportId = data[kReportId];
    // Another boot-loader type's reports, or a report of the wrong size, the
    // device does not take at all.
    if (!acceptsReport(reportId) || data.size() != reportSize(reportId))
        return false;
    // The exact size check leaves at least 64 bytes here, so the handlers read header fields at
    // fixed offsets without testing again.
    const uint8_t command = data[kCommand];
    exchange.command = command;
    FaultSpec fault;
    // Returning before handle() means the request has no effect, and an earlier answer stays ready
    // to be polled.
    if (takeFault("no-reply", command, fault))
        return false;
    return handle(data, exchange);
}

bool LegacyModel::handle(const Bytes& request, Exchange& exchange) {
    const uint8_t reportId = request[kReportId];
    const uint8_t command = request[kCommand];
    const bool data = reportId == bootData() && mode() == Mode::Boot;
    // Firmware data is acknowledged on the boot loader's short report.
    m_answerId = data && command == FirmwareData ? bootReport() : reportId;
    // The start of the request is copied in, so an answer echoes the command in its status byte
    // unless a handler overwrites it. A 1041-byte firmware block is cut to the 64 bytes of the
    // short answer.
    m_answer.assign(reportSize(m_answerId), 0);
    std::copy_n(request.begin(), std::min(request.size(), m_answer.size()), m_answer.begin());
    m_answer[kReportId] = m_answerId;
    // This must be cleared before the handlers run, because BeginUpdate sets its own number of
    // busy polls.
    m_busyLeft = 0;
    m_cutAnswer = false;

    if (data) {
        if (command == FirmwareData) {
            handleData(request, m_answer);
            spoilAcknowledgement(command);
        } else
            m_answer[kCommand] = kAnswerUnknown;
    } else if (mode() == Mode::Boot) {
        handleBoot(request, m_answer, exchange);
    } else {
        handleNormal(request, m_answer, exchange);
    }

    // A busy fault holds back the next matching answer for `count` polls.
    auto busy = std::find_if(m_faults.begin(), m_faults.end(), [command](const FaultSpec& f) {
        return f.kind == "busy-reply" && (f.command < 0 || f.command == command);
    });
    if (busy != m_faults.end()) {
        // The fault is used up as a whole: its count becomes the busy polls of this one answer and
        // replaces those set by an erase. A count of 0 or less means about four billion polls.
        m_busyLeft = busy->count > 0 ? static_cast<unsigned>(busy->count) : UINT32_MAX;
        m_faults.erase(busy);
    }
    FaultSpec fault;
    if (takeFault("wrong-length", command, fault))
        m_cutAnswer = true;
    exchange.replies.push_back(m_answer);
    return true;
}

void LegacyModel::handleNormal(const Bytes& request, Bytes& answer, Exchange&) {
    switch (request[kCommand]) {
    case Status:
        // The word is major * 100 + minor, low byte first: 1.23 gives 123, stored as 0x7B 0x00.
        writeLe16(answer.data() + kVersion, legacyVersionWord());
        break;
    case Identify: {
        // The chip tells which boot loader sits in front of the firmware.
        const char* chip = m_bootType == 2 ? "F103" : "L100";
        std::copy_n(chip, 4, answer.begin() + kChipId);
        break;
    }
    case StartBootLoader:
        switchTo(Mode::Boot);
        break;
    default:
        answer[kCommand] = kAnswerUnknown;
        break;
    }
}

void LegacyModel::handleBoot(const Bytes& request, Bytes& answer, Exchange&) {
    switch (request[kCommand]) {
    case Status:
        break;
    case BeginUpdate:
        if (request[kBeginMagic] != kBeginMagicValue) {
            answer[kCommand] = kAnswerRejected;
            break;
        }
        // A fresh Update empties the data and sets the next counter back to 20. Nothing else
        // clears the fail counts, so a failed update has to begin again here.
        m_update = Update{};
        m_update.begun = true;
        // The low byte comes first: 0x10 0x32 0x54 announces the sum 0x543210.
        m_update.announced = static_cast<uint32_t>(
            request[kBeginChecksum] | request[kBeginChecksum + 1] << 8 | request[kBeginChecksum + 2] << 16);
        // Erasing the flash keeps the boot loader busy for a while.
        m_busyLeft = m_eraseBusy;
        break;
    case StartFirmware:
        // After an update only an image that checked out may run.
        if (m_update.begun && !m_update.verified()) {
            // The update stays open after a refusal: missing blocks can still follow, but after a
            // counted failure only a new BeginUpdate helps.
            ++m_refusedStarts;
            answer[kCommand] = kAnswerRejected;
            break;
        }
        // Without a begun update the mode just changes. begun may be reset only after verified()
        // was asked, since verified() is false without it.
        if (m_update.begun) {
            m_image = m_update.data;
            ++m_flashCount;
            m_update.begun = false;
        }
        switchTo(Mode::Normal);
        break;
    default:
        answer[kCommand] = kAnswerUnknown;
        break;
    }
}

void LegacyModel::handleData(const Bytes& request, Bytes& answer) {
    std::fill(answer.begin() + 1, answer.end(), 0);
    const uint8_t counter = request[kCounter];
    answer[kCounter] = counter;
    // Counters start at 20 and rise by one for each stored block. The limit of 110592 bytes is 108
    // blocks, so the last one carries 127 and the byte does not wrap within an update.
    if (!m_update.begun || counter != m_update.nextCounter ||
        m_update.data.size() + kBlockBytes > kMaxImage) {
        ++m_update.counterFails;
        answer[kCommand] = kAnswerRejected;
        return;
    }
    // The whole data field counts: the boot loader cannot tell a short last
    // run from one that ends in zeros.
    const uint8_t* block = request.data() + kBlockData;
    const uint16_t sum = blockSum(block, kBlockBytes);
    writeLe16(answer.data() + kAckSum, sum);
    answer[kCommand] = kAnswerAck;
    // The answer still says acknowledged, with the sum worked out here, so the host finds the
    // failure by comparing sums. The counter does not move and the block is not stored.
    if (readLe16(request.data() + kBlockSum) != sum) {
        ++m_update.blockSumFails;
        return;
    }
    m_update.data.insert(m_update.data.end(), block, block + kBlockBytes);
    // The running sum can outgrow the announced 24 bits: 108 blocks of 0xFF reach 28200960.
    // checksumOk() therefore compares the low 24 bits only.
    for (size_t i = 0; i < kBlockBytes; ++i)
        m_update.sum += block[i];
    ++m_update.blocks;
    m_update.nextCounter = static_cast<uint8_t>(counter + 1);
}

// Runs after handleData, so a stored block stays stored and only the answer changes. m_answerId is
// left alone, so an answer with the wrong ID inside is still collected on the short report.
void LegacyModel::spoilAcknowledgement(uint8_t command) {
    // A boot loader that answers for another block, with another sum or on
    // another report: the host must not take any of them as an acknowledgement.
    FaultSpec fault;
    if (takeFault("ack-counter", command, fault))
        ++m_answer[kCounter];
    if (takeFault("ack-checksum", command, fault))
        m_answer[kAckSum] ^= 0xFF;
    if (takeFault("ack-report-id", command, fault))
        m_answer[kReportId] = bootData();
}

// The base versions are called by name because this class's onAttach would clear m_answer, which a
// handler is still filling through a reference.
void LegacyModel::switchTo(Mode mode) {
    // The answer must still be collected on the open handle, so the new
    // identity shows at once and the device keeps its bus generation.
    MouseModel::setMode(mode);
    MouseModel::onAttach(m_now);
}

// Polling does not use the answer up: it can be read again until the next request replaces it or a
// real attach clears it.
bool LegacyModel::hidGetFeature(int interfaceNumber, uint8_t reportId, size_t max, Bytes& report) {
    if (interfaceNumber != kCommandInterface)
        return false;
    const size_t size = reportSize(reportId);
    // The answer to a switch is still collected after the new application
    // took over.
    const bool answering = reportId == m_answerId && !m_answer.empty();
    if (!answering && (!onHid() || !acceptsReport(reportId)))
        return false;
    if (!answering) {
        report.assign(size, 0);
        report[kReportId] = reportId;
    } else if (m_busyLeft > 0) {
        --m_busyLeft;
        report.assign(size, 0);
        report[kReportId] = reportId;
        report[kCommand] = kAnswerBusy;
    } else {
        report = m_answer;
        // Only one poll gets the answer a byte short, and busy polls before it do not count.
        if (m_cutAnswer) {
            report.pop_back();
            m_cutAnswer = false;
        }
    }
    report.resize(std::min(report.size(), max));
    return true;
}

// A busy-reply fault is queued here on either bus and waits for a matching HID request. The other
// kinds are taken here only in the HID form; on USB the base model gets them.
bool LegacyModel::addFault(const FaultSpec& fault, std::vector<Bytes>& queueNow, std::string& error) {
    const bool acknowledgement =
        fault.kind == "ack-counter" || fault.kind == "ack-checksum" || fault.kind == "ack-report-id";
    if (fault.kind == "busy-reply" ||
        (onHid() && (acknowledgement || fault.kind == "no-reply" || fault.kind == "wrong-length"))) {
        m_faults.push_back(fault);
        return true;
    }
    if (onHid()) {
        error = "unknown fault kind for an older mouse in its HID form: " + fault.kind;
        return false;
    }
    return MouseModel::addFault(fault, queueNow, error);
}

void LegacyModel::clearFaults() {
    m_faults.clear();
    MouseModel::clearFaults();
}

void LegacyModel::writeState(JsonWriter& w, bool withImage) const {
    // The mouse model's members follow ours, except those we answer for.
    rapidjson::StringBuffer inner;
    JsonWriter innerWriter(inner);
    MouseModel::writeState(innerWriter, withImage);
    rapidjson::Document current;
    current.Parse(inner.GetString());

    w.StartObject();
    w.Key("model");
    w.String(word());
    w.Key("product");
    w.String(productName());
    w.Key("mode");
    w.String(modeName(mode()));
    w.Key("bus");
    w.String(onHid() ? "hid" : "usb");
    w.Key("vid");
    w.Uint(vendorId());
    w.Key("pid");
    w.Uint(productId());
    w.Key("firmware");
    w.String(m_currentFirmware ? "current" : "legacy");
    w.Key("bootloader");
    w.String(m_usbBootLoader ? "usb" : "hid");
    w.Key("bootloaderType");
    w.Int(m_bootType);
    w.Key("legacyVersion");
    w.StartObject();
    w.Key("major");
    w.Int(m_legacyMajor);
    w.Key("minor");
    w.Int(m_legacyMinor);
    w.EndObject();
    w.Key("eraseBusy");
    w.Uint(m_eraseBusy);
    w.Key("update");
    w.StartObject();
    w.Key("begun");
    w.Bool(m_update.begun);
    w.Key("announcedChecksum");
    w.Uint(m_update.announced);
    w.Key("blocks");
    w.Uint(m_update.blocks);
    w.Key("received");
    w.Uint64(m_update.data.size());
    w.Key("sum");
    w.Uint(m_update.sum);
    w.Key("checksumOk");
    w.Bool(m_update.checksumOk());
    w.Key("markerOk");
    w.Bool(m_update.markerOk());
    w.Key("blockSumFails");
    w.Uint(m_update.blockSumFails);
    w.Key("counterFails");
    w.Uint(m_update.counterFails);
    w.Key("verified");
    w.Bool(m_update.verified());
    if (withImage) {
        w.Key("data");
        w.String(toHex(m_update.data).c_str());
    }
    w.EndObject();
    w.Key("legacyFlash");
    w.StartObject();
    w.Key("flashCount");
    w.Uint(m_flashCount);
    w.Key("imageSize");
    w.Uint64(m_image.size());
    w.Key("refusedStarts");
    w.Uint(m_refusedStarts);
    if (withImage) {
        w.Key("image");
        w.String(toHex(m_image).c_str());
    }
    w.EndObject();
    // Base members already written above are skipped so that no key appears twice in the object.
    if (current.IsObject()) {
        for (auto it = current.MemberBegin(); it != current.MemberEnd(); ++it) {
            const std::string name = it->name.GetString();
            if (name == "model" || name == "product" || name == "mode" || name == "vid" || name == "pid")
                continue;
            w.Key(name.c_str());
            it->value.Accept(w);
        }
    }
    w.EndObject();
}

// Applies this class's members in the order given and collects the others for the base model,
// which therefore runs last. A failure keeps what was applied before it. Members that are only
// shown, such as "bus", are refused by the base model as unknown.
bool LegacyModel::applyState(const rapidjson::Value& state, std::string& error) {
    if (!state.IsObject()) {
        error = "\"state\" must be an object";
        return false;
    }
    // Members of the current-generation firmware go to the mouse model.
    rapidjson::Document rest;
    rest.SetObject();
    for (auto it = state.MemberBegin(); it != state.MemberEnd(); ++it) {
        const std::string name = it->name.GetString();
        const rapidjson::Value& v = it->value;
        int64_t number = 0;
        if (name == "firmware") {
            if (!readChoice(v, "firmware", "legacy", "current", m_currentFirmware, error))
                return false;
            // The old firmware has no test mode, so the mouse must leave it when that firmware is
            // chosen.
            if (!m_currentFirmware && mode() == Mode::Test)
                MouseModel::setMode(Mode::Normal);
        } else if (name == "bootloader") {
            if (!readChoice(v, "bootloader", "hid", "usb", m_usbBootLoader, error))
                return false;
        } else if (name == "bootloaderType") {
            if (!readInt(v, "bootloaderType", 1, 2, number, error))
                return false;
            m_bootType = static_cast<int>(number);
        } else if (name == "legacyVersion") {
            int64_t major = 0, minor = 0;
            if (!v.IsObject() || !v.HasMember("major") || !v.HasMember("minor")) {
                error = "\"legacyVersion\" must be {major, minor}";
                return false;
            }
            // The firmware reports major * 100 + minor in 16 bits.
            if (!readInt(v["major"], "major", 0, 655, major, error) ||
                !readInt(v["minor"], "minor", 0, 99, minor, error) || major * 100 + minor > 0xFFFF) {
                // An empty error here means that both numbers were in range but too large
                // together: 655 and 35 give 65535 and fit, 655 and 36 do not. This needs an empty
                // error on entry.
                if (error.empty())
                    error = "\"legacyVersion\" does not fit 16 bits";
                return false;
            }
            m_legacyMajor = static_cast<int>(major);
            m_legacyMinor = static_cast<int>(minor);
        } else if (name == "eraseBusy") {
            if (!readInt(v, "eraseBusy", 0, 1000, number, error))
                return false;
            m_eraseBusy = static_cast<unsigned>(number);
        } else {
            rest.AddMember(rapidjson::Value(name.c_str(), rest.GetAllocator()),
                           rapidjson::Value(v, rest.GetAllocator()), rest.GetAllocator());
        }
    }
    return rest.MemberCount() == 0 || MouseModel::applyState(rest, error);
}

} // namespace zvremu
