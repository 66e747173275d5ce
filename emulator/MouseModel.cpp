/*
 * Answers host messages the way the firmware of a mouse would, over either a USB pipe or HID
 * reports. usbWrite and hidWrite reduce their transport to one Request; process passes it to the
 * command handlers, frames the Reply for the same transport and lets an armed fault alter or drop
 * it before it is queued in the Exchange. The handlers split by mode: the boot loader takes a
 * short list of commands plus flashing, other modes the full set with profiles and macros.
 * Flashing and macro upload keep progress in the model between messages, so their blocks and parts
 * must arrive in order.
 */
#include "MouseModel.h"

#include "zelvar/common/ByteOrder.h"

#include <algorithm>

namespace zvremu {

using namespace mouse;

namespace {

struct MouseIdentity {
    const char* word;
    const char* name;
    uint16_t normalProductId;
    uint16_t bootProductId;
};

// Indexed by the numeric value of MouseKind, so the rows must keep the order of that enum, and a
// new kind needs a row here.
constexpr MouseIdentity kIdentities[] = {
    {"tarvik", "Tarvik", 0x1321, 0x1320},
    {"olrensense", "Olren Sense", 0x131F, 0x131E},
    {"pelago", "Pelago", 0x1323, 0x1322},
};

const MouseIdentity& identity(MouseKind kind) {
    return kIdentities[static_cast<int>(kind)];
}

// Packs the last two decimal digits into one byte: 12 becomes 0x12. Hundreds are dropped, so 123
// becomes 0x23.
uint8_t toBcd(int value) {
    return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10);
}

} // namespace

MouseModel::MouseModel(MouseKind kind) : m_kind(kind) {
    setFactoryDefaults();
}

const char* MouseModel::word() const {
    return identity(m_kind).word;
}
const char* MouseModel::productName() const {
    return identity(m_kind).name;
}
Bus MouseModel::bus() const {
    return isHid() ? Bus::Hid : Bus::UsbPipe;
}
uint16_t MouseModel::vendorId() const {
    return ZVR_VENDOR_ID;
}

uint16_t MouseModel::productId() const {
    return m_mode == Mode::Boot ? identity(m_kind).bootProductId : identity(m_kind).normalProductId;
}

// Major goes in the high byte and minor in the low byte, both BCD: version 1.12 gives 0x0112. The
// value follows the running application, so it can change with the mode.
uint16_t MouseModel::release() const {
    const Version& v = runningVersion();
    return static_cast<uint16_t>(toBcd(v.major) << 8 | toBcd(v.minor));
}

std::string MouseModel::serial() const {
    std::string text;
    for (uint32_t word : m_unitId) {
        uint8_t bytes[4];
        writeLe32(bytes, word);
        // Reversing the little-endian bytes puts the most significant one first, so each word
        // reads as an ordinary hexadecimal number: 0x0012ABCD contributes 0012ABCD.
        std::reverse(bytes, bytes + 4);
        text += toHex(bytes, 4);
    }
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return text;
}

std::vector<HidInterface> MouseModel::hidInterfaces() const {
    // Every mouse shows its pointer collection; only the Pelago carries the
    // command channel in a vendor collection as well.
    std::vector<HidInterface> interfaces;
    interfaces.push_back({kMouseInterface, 0x0001, 0x0002, 8, 0, 0});
    if (isHid())
        interfaces.push_back({kVendorInterface, 0xFF00, 0xFF00, static_cast<int>(kHidReportSize),
                              static_cast<int>(kHidReportSize), 0});
    return interfaces;
}

bool MouseModel::setMode(Mode mode) {
    m_mode = mode;
    return true;
}

size_t MouseModel::maxPayload() const {
    return isHid() ? kHidMaxPayload : kUsbMaxPayload;
}
size_t MouseModel::headerLength() const {
    return isHid() ? kHidHeaderLength : kUsbHeaderLength;
}

// ---------------------------------------------------------------------------
// Transports

bool MouseModel::usbWrite(const Bytes& data, Exchange& exchange) {
    // The size test must come before the copy below, which has no bound of its own and writes into
    // the 64-byte message buffer.
    if (isHid() || data.size() > kUsbMaxMessage)
        return false;
    exchange.message = data;
    if (data.size() < kHeaderSize)
        return true; // too short to be a command: the firmware drops it
    Request request;
    std::copy(data.begin(), data.end(), request.message.begin());
    // A 12-byte transfer gives lengthByte 12 and counted and present 8. On the pipe the last two
    // are equal because the transfer itself is the message.
    request.lengthByte = data.size();
    request.counted = data.size() - kHeaderSize;
    request.present = request.counted;
    process(request, exchange);
    return true;
}

bool MouseModel::hidWrite(int interfaceNumber, const Bytes& data, Exchange& exchange) {
    if (!isHid() || interfaceNumber != kVendorInterface || data.empty() || data.size() > kHidReportSize ||
        data[0] != kHidReportId)
        return false;
    // A report shorter than 64 bytes is padded with zeros, so every field below can be read
    // whatever length the host wrote.
    std::array<uint8_t, kHidReportSize> report{};
    std::copy(data.begin(), data.end(), report.begin());
    size_t length = report[kHidOutLength];
    // The length byte counts two bytes more than the message; the message
    // itself is whatever the report carries.
    exchange.message.assign(report.begin() + kHidOutMessage,
                            report.begin() + kHidOutMessage + std::min(length, kHidMaxMessage));
    if (length < kHeaderSize)
        return true;
    Request request;
    std::copy(report.begin() + kHidOutMessage, report.end(), request.message.begin());
    request.lengthByte = length;
    // L = 10 gives a counted payload of 4 bytes. L of 4 or 5 would go below zero in unsigned
    // arithmetic, so it counts as no payload and the command still runs.
    request.counted = length > kHidHeaderLength ? length - kHidHeaderLength : 0;
    // All 58 payload bytes exist in the padded report, whatever the length byte says, so the
    // handlers' checks on present can only reject short messages from the pipe.
    request.present = kHidMaxPayload;
    process(request, exchange);
    return true;
}

bool MouseModel::hidSetFeature(int, const Bytes&, Exchange&) {
    return false;
}
bool MouseModel::hidGetFeature(int, uint8_t, size_t, Bytes&) {
    return false;
}

// Payload beyond the transport's maximum is cut here, so handlers may return more than fits. A
// pipe reply is 4 bytes plus payload; a HID reply is 64 bytes, zero-filled, and only its length
// byte tells how much counts: 12 payload bytes give 18.
Bytes MouseModel::frame(const Reply& reply) const {
    size_t k = std::min(reply.payload.size(), maxPayload());
    if (!isHid()) {
        Bytes message(kHeaderSize + k, 0);
        message[kMarker] = kReplyMarker;
        message[kCommand] = reply.command;
        message[kParam1] = reply.r1;
        message[kParam2] = reply.r2;
        std::copy(reply.payload.begin(), reply.payload.begin() + k, message.begin() + kPayload);
        return message;
    }
    Bytes report(kHidReportSize, 0);
    report[0] = kHidReportId;
    report[kHidInTag] = kHidReplyTag;
    report[kHidInLength] = static_cast<uint8_t>(kHidHeaderLength + k);
    report[kHidInCommand] = reply.command;
    report[kHidInResult1] = reply.r1;
    report[kHidInResult2] = reply.r2;
    std::copy(reply.payload.begin(), reply.payload.begin() + k, report.begin() + kHidInPayload);
    return report;
}

void MouseModel::process(Request& request, Exchange& exchange) {
    uint8_t command = request.command();
    exchange.command = command;
    Reply reply;
    reply.command = command;
    // No reply means no fault is looked up either, so a fault armed for this command stays armed.
    if (!handle(request, reply, exchange))
        return;
    Bytes framed = frame(reply);
    // The handler has already run by now. A fault changes only what the host sees; a profile
    // change or stored block stays in effect even when its reply is lost.
    if (!applyFault(command, reply, framed))
        return;
    exchange.replies.push_back(std::move(framed));
}

// Returns false when the fault swallows the reply.
bool MouseModel::applyFault(uint8_t command, Reply& reply, Bytes& framed) {
    FaultSpec fault;
    if (!takeFault(m_faults, nullptr, command, fault))
        return true;

    if (fault.kind == "no-reply")
        return false;
    if (fault.kind == "other-command") {
        // Without a chosen reply command the next number is used: 0x08 is answered as 0x09, and
        // 0xFF wraps to 0x00.
        uint8_t other = static_cast<uint8_t>(fault.replyCommand >= 0 ? fault.replyCommand : command + 1);
        framed[isHid() ? kHidInCommand : kCommand] = other;
        return true;
    }
    if (fault.kind == "wrong-length") {
        // On the pipe the message itself is cut or padded; on the Pelago the
        // length byte changes and the report keeps its size.
        size_t natural = isHid() ? framed[kHidInLength] : framed.size();
        // The default is one byte less than the real length: a bare 4-byte pipe reply becomes 3
        // bytes, and a HID length byte of 18 becomes 17.
        size_t wanted =
            fault.length >= 0 ? static_cast<size_t>(fault.length) : (natural > 0 ? natural - 1 : 0);
        if (!isHid()) {
            framed.resize(std::min(wanted, kUsbMaxMessage), 0);
        } else {
            wanted = std::min<size_t>(wanted, 0xFF);
            framed[kHidInLength] = static_cast<uint8_t>(wanted);
            // Clears the payload bytes that the new length no longer covers. With 17, keep is 6 +
            // 11 = 17, so zeros start at offset 17. A length above 64 is reported as asked, but
            // the min keeps the loop inside the report.
            size_t keep =
                wanted > kHidHeaderLength ? kHidInPayload + (wanted - kHidHeaderLength) : kHidInPayload;
            for (size_t i = std::min(keep, kHidReportSize); i < kHidReportSize; ++i)
                framed[i] = 0;
        }
        return true;
    }
    (void)reply;
    return true;
}

// A stale fault takes effect at once by putting framed replies with zero results into queueNow.
// The other accepted kinds wait in m_faults until a command produces a reply.
bool MouseModel::addFault(const FaultSpec& fault, std::vector<Bytes>& queueNow, std::string& error) {
    if (fault.kind == "stale") {
        // Replies left over from requests the host never collected.
        int count = fault.count > 0 ? fault.count : 1;
        Reply stale;
        stale.command = static_cast<uint8_t>(fault.command >= 0 ? fault.command : Poke);
        for (int i = 0; i < count; ++i)
            queueNow.push_back(frame(stale));
        return true;
    }
    if (fault.kind != "no-reply" && fault.kind != "wrong-length" && fault.kind != "other-command") {
        error = "unknown fault kind for a mouse: " + fault.kind;
        return false;
    }
    m_faults.push_back(fault);
    return true;
}

// ---------------------------------------------------------------------------
// Commands

void MouseModel::refuse(Reply& reply) const {
    reply.r1 = kRefused;
    reply.r2 = kRefused;
    reply.payload.clear();
}

bool MouseModel::handle(const Request& request, Reply& reply, Exchange& exchange) {
    uint8_t marker = request.message[kMarker];
    // Capabilities is the one command with its own marker, 0x02. Sending it with 0x01, or another
    // command with 0x02, is refused before the command is looked at.
    uint8_t expected = request.command() == Capabilities ? kCapabilitiesMarker : kRequestMarker;
    if (marker != expected) {
        refuse(reply);
        return true;
    }
    // Only the boot loader has a separate command set; any other mode uses the full one.
    if (m_mode == Mode::Boot)
        return handleBoot(request, reply, exchange);
    return handleCommon(request, reply, exchange);
}

bool MouseModel::handleBoot(const Request& request, Reply& reply, Exchange& exchange) {
    switch (request.command()) {
    case Poke:
    case FirmwareVersion:
    case FirmwareRevision:
    case UnitId:
    case VendorId:
    case ProductId:
    case ReadMemory:
    case CurrentApp:
    case SwitchApp:
        return handleCommon(request, reply, exchange);
    case PrepareFlash:
        // Preparing is accepted in any flash state, and it is the way out of Failed: it drops the
        // staged bytes and expects block 0 again.
        m_staging.clear();
        m_expectedBlock = 0;
        m_flashState = Ready;
        reply.r1 = m_flashState;
        return true;
    case FlashState:
        reply.r1 = m_flashState;
        return true;
    case FlashBlock: {
        uint16_t block = static_cast<uint16_t>(request.p1() | request.p2() << 8);
        // The -1 of an unarmed fault can't equal an unsigned 16-bit block number. When it fires,
        // the block is neither stored nor acknowledged and m_expectedBlock stays put, so sending
        // the same block again succeeds.
        if (m_flashRefuseBlock == block) {
            m_flashRefuseBlock = -1;
            return false;
        }
        if (block == kEndOfImage) {
            // Flashing is reached only by storing a block, so ending an image directly after
            // PrepareFlash fails instead of committing an empty image.
            if (m_flashState != Flashing) {
                m_flashState = Failed;
                refuse(reply);
                return true;
            }
            // The acknowledgement carries zero results for both outcomes; the host has to ask
            // FlashState to learn whether the image succeeded.
            m_flashState = m_flashCheckFails ? Failed : Succeeded;
            if (m_flashState == Succeeded)
                commitImage();
            m_staging.clear();
            return true;
        }
        // The boot loader counts a block from the length the host gave,
        // less the 4-byte header, on both transports.
        size_t length =
            std::min(request.lengthByte > kHeaderSize ? request.lengthByte - kHeaderSize : 0, maxPayload());
        // A repeated or skipped block number breaks the sequence. The state becomes Failed, which
        // refuses every later block until PrepareFlash.
        bool inOrder = (m_flashState == Ready || m_flashState == Flashing) && block == m_expectedBlock;
        // The area limit is tested before anything is appended, so the staged image can reach
        // 0x2C000 bytes but not pass it.
        if (!inOrder || m_staging.size() + length > kFirmwareAreaSize) {
            m_flashState = Failed;
            refuse(reply);
            return true;
        }
        m_staging.insert(m_staging.end(), request.payload(), request.payload() + length);
        ++m_expectedBlock;
        m_flashState = Flashing;
        if (m_flashStopAfterBlock == block) {
            // Acknowledged, then given up: as when the flash cannot be written.
            m_flashStopAfterBlock = -1;
            m_flashState = Failed;
            m_staging.clear();
        }
        return true;
    }
    case CompareBlock: {
        uint16_t block = static_cast<uint16_t>(request.p1() | request.p2() << 8);
        size_t length =
            std::min(request.lengthByte > kHeaderSize ? request.lengthByte - kHeaderSize : 0, maxPayload());
        Bytes held;
        // The address assumes that all earlier blocks were full: block 3 starts at 180 on the pipe
        // and at 174 on the Pelago. A range that cannot be read counts as different, so r1 is 1
        // rather than a refusal.
        bool same = readMemory(Firmware, static_cast<uint32_t>(block * maxPayload()), length, held) &&
                    std::equal(held.begin(), held.end(), request.payload());
        reply.r1 = same ? 0 : 1;
        return true;
    }
    default:
        refuse(reply);
        return true;
    }
}

bool MouseModel::handleCommon(const Request& request, Reply& reply, Exchange& exchange) {
    const size_t P = maxPayload();
    switch (request.command()) {
    case Poke:
        // Returns as many zero bytes as the request counted, so the host can test message lengths
        // in both directions.
        reply.payload.assign(std::min(request.counted, P), 0);
        return true;
    case FirmwareVersion: {
        const Version& v = runningVersion();
        reply.r1 = static_cast<uint8_t>(v.minor);
        reply.r2 = static_cast<uint8_t>(v.major);
        return true;
    }
    case FirmwareRevision: {
        std::string revision = runningRevision();
        reply.payload.assign(revision.begin(), revision.end());
        return true;
    }
    case VendorId:
        // 16-bit ids are split low byte first: 0x1321 is sent as r1 = 0x21 and r2 = 0x13.
        reply.r1 = static_cast<uint8_t>(vendorId());
        reply.r2 = static_cast<uint8_t>(vendorId() >> 8);
        return true;
    case ProductId:
        reply.r1 = static_cast<uint8_t>(productId());
        reply.r2 = static_cast<uint8_t>(productId() >> 8);
        return true;
    case UnitId:
        reply.payload.assign(12, 0);
        for (size_t i = 0; i < 3; ++i)
            writeLe32(reply.payload.data() + 4 * i, m_unitId[i]);
        return true;
    case Capabilities:
        reply.payload.assign(m_capabilities.begin(), m_capabilities.begin() + capabilitiesLength());
        return true;
    case ProductColor:
        // A colour from 1 to 5 is stored; any other value leaves it alone, which makes 0 a plain
        // read. The reply shows the colour in force in both cases.
        if (request.p1() >= 1 && request.p1() <= 5)
            m_color = request.p1();
        reply.r1 = m_color;
        return true;
    case Reset:
        setFactoryProfiles();
        return true;
    case ErrorCodes:
        reply.payload.assign(4, 0);
        writeLe32(reply.payload.data(), m_errorMask);
        return true;
    case ResetErrorCodes:
        m_errorMask = 0;
        return true;
    case TraceBuffer: {
        size_t k = std::min(m_trace.size(), P);
        reply.payload.assign(m_trace.begin(), m_trace.begin() + k);
        // Reading consumes the text. The host repeats the command to collect a long trace, and an
        // empty payload means nothing is left.
        m_trace.erase(0, k);
        return true;
    }
    case ReadMemory: {
        size_t size = request.p2();
        Bytes bytes;
        // The 4 address bytes must be present before readLe32 looks at them, and the size may not
        // exceed one reply, so the host reads larger ranges in pieces.
        if (request.present < 4 || size > P ||
            !readMemory(request.p1(), readLe32(request.payload()), size, bytes)) {
            refuse(reply);
            return true;
        }
        reply.r1 = request.p1();
        reply.r2 = request.p2();
        reply.payload = std::move(bytes);
        return true;
    }
    case ReadRegister:
        if (request.present < 4 || request.p1() != kSensorRegisters) {
            refuse(reply);
            return true;
        }
        reply.r1 = request.p1();
        reply.r2 = request.p2();
        reply.payload.assign(4, 0);
        writeLe32(reply.payload.data(), sensorRegister(request.p2(), readLe32(request.payload())));
        return true;
    case CurrentApp:
        reply.r1 = static_cast<uint8_t>(m_mode);
        return true;
    case SwitchApp:
        // Write-only: the firmware restarts into the asked application and
        // the device re-enumerates; an unknown application is ignored.
        if (request.p1() >= static_cast<uint8_t>(Mode::Boot) &&
            request.p1() <= static_cast<uint8_t>(Mode::Test)) {
            // Asking for the application that already runs also sets reenumerate. The product id
            // follows m_mode, so the device can come back under the other id.
            m_mode = static_cast<Mode>(request.p1());
            exchange.reenumerate = true;
        }
        return false;
    case FlashState:
    case PrepareFlash:
        // Outside the boot loader flashing is reported as not ready, without touching
        // m_flashState; the host must first use SwitchApp to enter Boot.
        reply.r1 = NotReady;
        return true;
    case SurfaceQuality:
        reply.r1 = m_surfaceQuality;
        reply.r2 = m_lifted ? 0 : 1;
        return true;
    case SaveMetrics:
        ++m_metrics.saveCount;
        m_metrics.sinceSave = 0;
        return true;
    case ResetMetrics: {
        // The save count outlives the reset, and the last read time is set to now so that the next
        // interval starts here rather than at time 0.
        uint32_t saves = m_metrics.saveCount;
        m_metrics = Metrics{};
        m_metrics.saveCount = saves;
        m_metrics.lastReadAt = m_now;
        return true;
    }
    case ReadMetrics:
        reply.payload = metricsBlock();
        return true;
    case ReadGsr:
        reply.payload = gsrSamples();
        return true;
    case ReadHeartRate:
        if (m_capabilities[caps::HeartRateSensor] == 0) {
            refuse(reply);
            return true;
        }
        reply.r1 = m_heartRateStatus;
        reply.payload = heartRateBlock();
        {
            int index = resolveProfile(0xFF);
            // The mask removes the 0x80 default mark, so 0x83 reads as mode 3. An unset 0xFF
            // becomes 0x7F, which is outside 1 to 3 and is reported as 2, as is a missing profile.
            uint8_t mode = index < 0 ? 2 : m_profiles[index].block[profile::HeartRateMode] & 0x7F;
            reply.r2 = mode >= 1 && mode <= 3 ? mode : 2;
        }
        return true;
    case ReadLighting: {
        // The test drives the LEDs with p1 and p2; the light sensor sees the
        // ambient light plus half of the first and a quarter of the second.
        reply.r1 = m_ambientLight;
        // Ambient 24 with p1 = 100 and p2 = 100 gives 24 + 50 + 25 = 99. The sum is formed as an
        // int and capped at 255 so that bright settings don't wrap.
        reply.r2 = static_cast<uint8_t>(std::min(255, m_ambientLight + request.p1() / 2 + request.p2() / 4));
        return true;
    }
    case ProfileCount:
    case SelectedProfile:
    case SelectProfile:
    case AddProfile:
    case DeleteProfile:
    case GetProfile:
    case SetProfile:
    case GetKeyCommands:
    case SetKeyCommands:
        return handleProfiles(request, reply);
    case UploadMacro:
    case RemoveMacro:
    case GetMacro:
    case MacroStates:
    case PurgeMacros:
        return handleMacros(request, reply);
    default:
        refuse(reply);
        return true;
    }
}

bool MouseModel::handleProfiles(const Request& request, Reply& reply) {
    switch (request.command()) {
    case ProfileCount:
        reply.r1 = static_cast<uint8_t>(m_profiles.size());
        reply.r2 = static_cast<uint8_t>(m_profileMaximum);
        return true;
    case SelectedProfile:
        reply.r1 = static_cast<uint8_t>(m_selected);
        reply.r2 = m_profiles[m_selected].block[profile::SelectedDpi];
        return true;
    case SelectProfile: {
        int index = resolveProfile(request.p1());
        if (index < 0) {
            refuse(reply);
            return true;
        }
        m_selected = static_cast<size_t>(index);
        uint8_t& dpi = m_profiles[m_selected].block[profile::SelectedDpi];
        // A level outside the supported range, such as 0xFF, keeps the DPI level stored in the
        // profile. This lets the host switch profiles without changing it, and r2 returns the
        // level in force.
        if (request.p2() < m_capabilities[caps::DpiMaxLevel])
            dpi = request.p2();
        reply.r1 = static_cast<uint8_t>(m_selected);
        reply.r2 = dpi;
        return true;
    }
    case AddProfile: {
        // 0xFF appends. An explicit index may equal the current count, which also appends, but may
        // not leave a gap.
        size_t index = request.p1() == 0xFF ? m_profiles.size() : request.p1();
        if (m_profiles.size() >= m_profileMaximum || index > m_profiles.size()) {
            refuse(reply);
            return true;
        }
        m_profiles.insert(m_profiles.begin() + static_cast<long>(index), factoryProfile(index));
        // Keeps the same profile selected when the new one goes in at or before it: with 1
        // selected, inserting at 0 moves the selection to 2. The size test leaves the selection at
        // 0 when the list was empty.
        if (m_selected >= index && m_profiles.size() > 1)
            ++m_selected;
        reply.r1 = static_cast<uint8_t>(index);
        return true;
    }
    case DeleteProfile: {
        size_t index = request.p1() == 0xFF ? m_profiles.size() - 1 : request.p1();
        // The last remaining profile cannot be deleted, because SelectedProfile reads
        // m_profiles[m_selected] without a check. This test also catches the wrapped index that
        // 0xFF gives on an empty list.
        if (m_profiles.size() <= 1 || index >= m_profiles.size()) {
            refuse(reply);
            return true;
        }
        m_profiles.erase(m_profiles.begin() + static_cast<long>(index));
        // With three profiles and 2 selected, deleting 0 moves the selection to 1, the same
        // profile. Deleting 2 itself also gives 1, now the last one. Deleting a selected profile
        // in the middle leaves the index, which then names its successor.
        if (m_selected > index || m_selected >= m_profiles.size())
            --m_selected;
        reply.r1 = static_cast<uint8_t>(index);
        return true;
    }
    case GetProfile: {
        int index = resolveProfile(request.p1());
        if (index < 0) {
            refuse(reply);
            return true;
        }
        const auto& block = m_profiles[index].block;
        reply.r1 = static_cast<uint8_t>(index);
        reply.payload.assign(block.begin(), block.begin() + profileBlockSize());
        return true;
    }
    case SetProfile: {
        int index = resolveProfile(request.p1());
        // Fixed-size record: on the pipe it must all be there; the Pelago's
        // report always carries the whole 58 bytes.
        if (index < 0 || request.present < profileBlockSize()) {
            refuse(reply);
            return true;
        }
        storeProfile(m_profiles[index], request.payload());
        // The reply is built from the stored block, not from the request, so the host sees what
        // storeProfile made of its values.
        const auto& block = m_profiles[index].block;
        reply.r1 = static_cast<uint8_t>(index);
        reply.payload.assign(block.begin(), block.begin() + profileBlockSize());
        return true;
    }
    case GetKeyCommands: {
        int index = resolveProfile(request.p1());
        if (index < 0) {
            refuse(reply);
            return true;
        }
        reply.r1 = static_cast<uint8_t>(index);
        reply.payload = keyCommandBlock(m_profiles[index]);
        return true;
    }
    case SetKeyCommands: {
        int index = resolveProfile(request.p1());
        if (index < 0 || request.present < keys::Size) {
            refuse(reply);
            return true;
        }
        // A flag byte of FF leaves that button's key command as stored.
        Profile& target = m_profiles[index];
        for (size_t i = 0; i < profile::ButtonSlots; ++i) {
            uint8_t flags = request.payload()[keys::Flags + i];
            // The flag goes in the high byte and the key code in the low byte: flag 0x02 with code
            // 0x04 is stored as 0x0204.
            if (flags != keys::None)
                target.keyCommands[i] =
                    static_cast<uint16_t>(flags << 8 | request.payload()[keys::Codes + i]);
        }
        reply.r1 = static_cast<uint8_t>(index);
        return true;
    }
    default:
        refuse(reply);
        return true;
    }
}

bool MouseModel::handleMacros(const Request& request, Reply& reply) {
    // Whole events per message: 60 / 4 = 15 on the pipe and 58 / 4 = 14 on the Pelago, where the
    // last two bytes stay unused.
    const size_t perPart = maxPayload() / macro::EventSize;
    switch (request.command()) {
    case UploadMacro: {
        if (request.p2() == macro::ClosingPart) {
            // The closing part must name the id used by the earlier parts, and at least one event
            // must have arrived. An upload for any free slot therefore carries 0xFF as its id
            // throughout.
            bool complete = m_upload.active && m_upload.id == request.p1() && !m_upload.events.empty();
            int slot = -1;
            if (complete && request.p1() == macro::AnySlot) {
                for (size_t i = 0; i < m_macros.size() && slot < 0; ++i)
                    if (!m_macros[i].stored)
                        slot = static_cast<int>(i);
            } else if (complete && request.p1() < m_macros.size()) {
                slot = request.p1();
            }
            if (slot < 0) {
                m_upload = MacroUpload{};
                refuse(reply);
                return true;
            }
            MacroSlot& target = m_macros[static_cast<size_t>(slot)];
            target.stored = true;
            target.header = request.payload()[0];
            target.events = std::move(m_upload.events);
            m_upload = MacroUpload{};
            reply.r1 = static_cast<uint8_t>(slot);
            return true;
        }
        // Part 0 starts afresh at any time and silently discards an unfinished upload.
        if (request.p2() == 0)
            m_upload = MacroUpload{true, request.p1(), 0, {}};
        // Events: the counted payload rounded up to whole events. On the pipe
        // the host sends each part two bytes short, so the last event's delay
        // never arrives and reads as 0.
        size_t events = (request.counted + macro::EventSize - 1) / macro::EventSize;
        // Parts must follow each other without repeats or gaps. With at most 4 parts, a macro
        // holds up to 60 events on the pipe and 56 on the Pelago. A refusal drops the whole
        // upload, so the host has to begin again at part 0.
        if (!m_upload.active || m_upload.id != request.p1() || request.p2() != m_upload.nextPart ||
            request.p2() >= macro::MaxParts || events == 0 || events > perPart) {
            m_upload = MacroUpload{};
            refuse(reply);
            return true;
        }
        for (size_t e = 0; e < events; ++e) {
            std::array<uint8_t, macro::EventSize> event{};
            std::copy_n(request.payload() + e * macro::EventSize, macro::EventSize, event.begin());
            m_upload.events.push_back(event);
        }
        ++m_upload.nextPart;
        reply.r1 = request.p1();
        reply.r2 = request.p2();
        return true;
    }
    case RemoveMacro:
        if (request.p1() >= m_macros.size() || !m_macros[request.p1()].stored) {
            refuse(reply);
            return true;
        }
        m_macros[request.p1()] = MacroSlot{};
        reply.r1 = request.p1();
        return true;
    case GetMacro: {
        if (request.p1() >= m_macros.size() || !m_macros[request.p1()].stored) {
            refuse(reply);
            return true;
        }
        const MacroSlot& slot = m_macros[request.p1()];
        // Rounded up: 20 events on the pipe make 2 parts. The host reads parts 0 and 1, and part 2
        // then returns the closing part with the header byte; anything beyond is refused. A macro
        // without events closes at part 0.
        size_t parts = (slot.events.size() + perPart - 1) / perPart;
        size_t part = request.p2();
        reply.r1 = request.p1();
        if (part == parts) {
            reply.r2 = macro::ClosingPart;
            reply.payload.assign(macro::ClosingPayload, 0);
            reply.payload[0] = slot.header;
            return true;
        }
        if (part > parts) {
            refuse(reply);
            return true;
        }
        reply.r2 = request.p2();
        size_t first = part * perPart;
        size_t last = std::min(slot.events.size(), first + perPart);
        for (size_t e = first; e < last; ++e)
            reply.payload.insert(reply.payload.end(), slot.events[e].begin(), slot.events[e].end());
        return true;
    }
    case MacroStates:
        reply.r1 = static_cast<uint8_t>(m_macros.size());
        for (size_t i = 0; i < m_macros.size(); ++i)
            reply.payload.push_back(macroState(i));
        return true;
    case PurgeMacros:
        // Slots are emptied in place, so their number, which MacroStates reports and slot ids are
        // checked against, stays the same.
        for (MacroSlot& slot : m_macros)
            slot = MacroSlot{};
        m_upload = MacroUpload{};
        return true;
    default:
        refuse(reply);
        return true;
    }
}

} // namespace zvremu
