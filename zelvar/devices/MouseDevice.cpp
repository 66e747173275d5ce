/*
 * Speaks to the mouse in short messages: begin lays out a cleared request, exchange sends it and
 * receives the answer in the same buffer, and the caller checks the answer's length before using
 * it. The framing picked in the constructor decides how lengths are counted, while the payload
 * stays at one offset. exchange also remembers the reply length, from which failure builds its
 * reason, so an error must be built before the next exchange. Flashing sends numbered blocks and,
 * when writing, polls the state after each. Macros added during an edit stay held until setProfile
 * or discardHeldMacros releases them.
 */
#include "devices/MouseDevice.h"

#include "Platform.h"
#include "common/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using TransferType = ZelvarDeviceConnection::TransferType;

// Second byte of a message. The reply's length and result bytes mean something different for each
// command, so each method checks its own.
enum Command : unsigned char {
    Command_Poke = 0x01,
    Command_FirmwareVersion = 0x02,
    Command_FirmwareRevision = 0x03,
    Command_UniqueId = 0x05,
    Command_VendorId = 0x06,
    Command_ProductId = 0x07,
    Command_Capabilities = 0x08,
    Command_ProductColor = 0x09,
    Command_Reset = 0x0A,
    Command_ErrorCodes = 0x0B,
    Command_ResetErrorCodes = 0x0C,
    Command_TraceBuffer = 0x0D,
    Command_ReadMemory = 0x0E,
    Command_ReadRegistry = 0x0F,
    Command_CurrentApp = 0x10,
    Command_SwitchApp = 0x11,
    Command_FlashBlock = 0x12,
    Command_FlashState = 0x13,
    Command_CompareBlock = 0x14,
    Command_PrepareFlash = 0x15,
    Command_SurfaceQuality = 0x18,
    Command_SaveMetrics = 0x1D,
    Command_ResetMetrics = 0x1E,
    Command_ReadMetrics = 0x1F,
    Command_ReadGsr = 0x20,
    Command_HeartRate = 0x21,
    Command_Lighting = 0x23,
    Command_ProfileCount = 0x3B,
    Command_GetSelectedProfile = 0x3C,
    Command_SetSelectedProfile = 0x3D,
    Command_AddProfile = 0x3E,
    Command_DeleteProfile = 0x3F,
    Command_GetProfile = 0x40,
    Command_SetProfile = 0x41,
    Command_GetKeyCommands = 0x42,
    Command_SetKeyCommands = 0x43,
    Command_UploadMacro = 0x46,
    Command_RemoveMacro = 0x47,
    Command_GetMacro = 0x48,
    Command_MacroStates = 0x49,
    Command_PurgeMacros = 0x4A,
};

// Message bytes before the payload; a reply carries its two result bytes
// where the request had its parameters.
constexpr int kOffsetFrame = 0;
constexpr int kOffsetCommand = 1;
constexpr int kOffsetParam1 = 2;
constexpr int kOffsetParam2 = 3;
// Results overlay the parameters, so a reply destroys the request's p1 and p2. A method that sends
// the same buffer again sends those result bytes as parameters unless it sets them.
constexpr int kOffsetResult1 = kOffsetParam1;
constexpr int kOffsetResult2 = kOffsetParam2;

constexpr unsigned char kFrameRequest = 0x01;
constexpr unsigned char kFrameCapabilities = 0x02;
// The meaning depends on the place: in addProfile's result it is a refusal, in the p2 of a macro
// upload it marks the closing message.
constexpr unsigned char kNone = 0xFF; // "no such item" in a result, "all" or "closing" in a parameter

constexpr int kUsbMaxPayload = 60;
constexpr int kPelagoMaxPayload = 58;
// Header lengths are for counting, not for finding the payload: an empty reply counts as 4 on USB
// and as 6 with HID reports, yet the payload starts at byte 4 of the message in both.
constexpr int kUsbHeaderLength = 4;
constexpr int kPelagoHeaderLength = 6;
constexpr int kPelagoMaxRequestLength = 62; // a 64-byte report less its ID and length bytes

// Where the payload starts for both framings. The assertions below keep the largest payload of
// either one inside a message.
constexpr int kDataOffset = 4;
static_assert(kDataOffset + kUsbMaxPayload <= MouseDevice::kMessageSize);
static_assert(kDataOffset + kPelagoMaxPayload <= MouseDevice::kMessageSize);

// Reply payloads the firmware sends.
constexpr int kUniqueIdLength = 12;
constexpr int kErrorCodesLength = 4;
constexpr int kAddressLength = 4;
constexpr int kRegistryValueLength = 4;
constexpr int kCapabilitiesShort = 35;
constexpr int kCapabilitiesPelago = 58;
constexpr unsigned char kNoColour = 255;

// Key-command block: ten flag bytes, two filler bytes, ten key codes, filler.
constexpr int kKeyCommandBlockLength = 48;
constexpr int kKeyCommandFlags = 0;
constexpr int kKeyCommandCodes = 12;
static_assert(kKeyCommandCodes + MouseDeviceProfile::kButtonIds <= kKeyCommandBlockLength);

// Macro transfer: at most this many parts of events, then a closing message
// with a 56-byte payload whose first byte is the macro's header byte.
constexpr int kMacroMaxParts = 4;
// One more than the four parts of events, to leave room for the closing message.
constexpr int kMacroReadParts = 5;
constexpr int kMacroClosingPayload = 56;
constexpr int kMacroClosingHeader = 0;
constexpr int kEventSize = static_cast<int>(ZvMacroEvent::kWireSize);
// Macro slot states of command 49; any other value is a free slot.
constexpr unsigned char kMacroStateReferenced = 1;
constexpr unsigned char kMacroStateStored = 2;
// Both states mean that the slot is occupied. The difference matters when room is made: addMacro
// may remove a stored macro but leaves a referenced one alone.
constexpr bool isStoredMacroState(unsigned char state) {
    return state == kMacroStateReferenced || state == kMacroStateStored;
}

// Flash messages: block number in p1 (low) and p2 (high); 0xFFFF ends the image.
constexpr unsigned int kEndOfImage = 0xFFFF;
// Block data follows the block number directly on both framings, so this is 4 even where
// m_headerLength is 6. A full HID block is then 4 + 58 = 62 bytes, exactly
// kPelagoMaxRequestLength.
constexpr int kFlashHeaderLength = 4;

// Mode switch: the device drops off the bus and comes back.
constexpr unsigned long kSwitchSettleMillis = 2000;
constexpr unsigned long kSwitchRetryMillis = 1000;

} // namespace

// The model's table entry fixes the framing, and with it all the limits the methods below count
// with. They compare against these members, not against USB or HID constants, so one method serves
// both framings.
MouseDevice::MouseDevice(ZelvarDeviceModel model)
    : m_entry(DeviceTable::entry(model)), m_dataOffset(kDataOffset),
      m_maxPayload(m_entry.framing == Framing_HidReport ? kPelagoMaxPayload : kUsbMaxPayload),
      m_headerLength(m_entry.framing == Framing_HidReport ? kPelagoHeaderLength : kUsbHeaderLength),
      m_maxRequestLength(m_entry.framing == Framing_HidReport ? kPelagoMaxRequestLength : kMessageSize) {}

// --- framing ---------------------------------------------------------------

int MouseDevice::transfer(unsigned char* buffer, int length, TransferType type) {
    // Without a connection this returns 0, which no length check accepts as a reply; replyError
    // then finds the connection missing and reports that as the reason.
    ZelvarDeviceConnection* conn = connection();
    if (conn == nullptr)
        return 0;
    return conn->transfer(buffer, length, type);
}

// Explains the last exchange, so it must run before another one replaces m_lastReply. A positive
// length means that something arrived but was not what the caller wanted; with zero or less the
// reason is the connection's own error.
ZvError MouseDevice::replyError() {
    if (m_lastReply > 0)
        return {ZvError::Kind_BadReply,
                "the mouse sent an unexpected reply of " + std::to_string(m_lastReply) + " bytes"};
    ZelvarDeviceConnection* conn = connection();
    if (conn == nullptr)
        return {ZvError::Kind_Unsupported, "no transport for this device on this platform"};
    return conn->lastError();
}

// For an exchange that failed or brought the wrong length. An answer that arrived properly but
// says no goes to refusal, which does not look at the last reply.
ZvStatus MouseDevice::failure(const std::string& what) {
    return ZvStatus(replyError()).addContext("could not " + what);
}

ZvStatus MouseDevice::refusal(const std::string& what) {
    return ZvStatus(ZvError::Kind_Refused, "the mouse refused it").addContext("could not " + what);
}

// Clears the whole message first, so payload bytes that a caller does not set go out as zero and
// nothing from the stack reaches the device.
void MouseDevice::begin(Message& message, unsigned char command, unsigned char p1, unsigned char p2) const {
    std::memset(message.bytes, 0, sizeof message.bytes);
    message.bytes[kOffsetFrame] = kFrameRequest;
    message.bytes[kOffsetCommand] = command;
    message.bytes[kOffsetParam1] = p1;
    message.bytes[kOffsetParam2] = p2;
}

// The reply overwrites the request in place. Transfers go through here so that m_lastReply matches
// the exchange that replyError is asked about.
int MouseDevice::exchange(Message& message, int length, TransferType type) {
    m_lastReply = transfer(message.bytes, length, type);
    return m_lastReply;
}

// For commands whose answer has no payload: even a longer reply counts as failure. Callers that
// need the result bytes pass a message; the others leave it null and learn only whether the device
// answered.
bool MouseDevice::simpleCommand(unsigned char command, unsigned char p1, unsigned char p2, Message* reply) {
    Message local;
    Message& message = reply ? *reply : local;
    begin(message, command, p1, p2);
    return exchange(message, m_headerLength) == m_headerLength;
}

// --- maintenance -----------------------------------------------------------

ZvStatus MouseDevice::poke(int size, TransferType type) {
    // A negative size does nothing and succeeds. A size of 0 still sends one bare header, because
    // the loop below tests its condition at the end.
    if (size < 0)
        return {};
    // The request limit can be tighter than the payload limit: with HID reports it is 62 - 6 = 56,
    // not 58, so 100 bytes go as 56 and 44. On USB the chunk is 60, and 130 bytes go as 60, 60 and
    // 10. The device must echo each length exactly, or the loop stops.
    const int chunk = std::min(m_maxPayload, m_maxRequestLength - m_headerLength);
    int remaining = size;
    bool ok = false;
    do {
        const int k = std::min(chunk, remaining);
        Message message;
        begin(message, Command_Poke);
        ok = exchange(message, m_headerLength + k, type) == m_headerLength + k;
        remaining -= k;
    } while (remaining > 0 && ok);
    return ok ? ZvStatus() : failure("poke the device");
}

// Takes two exchanges and writes version only after both have succeeded, so a failure leaves the
// caller's record as it was.
ZvStatus MouseDevice::getFirmwareVersion(FirmwareVersion& version) {
    Message message;
    if (!simpleCommand(Command_FirmwareVersion, 0, 0, &message))
        return failure("read the firmware version");
    const int minor = message.bytes[kOffsetResult1];
    const int major = message.bytes[kOffsetResult2];

    // The revision request goes out in the version reply's buffer.
    message.bytes[kOffsetCommand] = Command_FirmwareRevision;
    const int n = exchange(message, m_headerLength);
    // A reply with no text after the header is a failure too. Longer text is cut to
    // kRevisionLength, with the terminator placed right after the copied bytes.
    if (n <= m_headerLength)
        return failure("read the firmware revision");
    const int length = std::min(n - m_headerLength, kRevisionLength);
    std::memcpy(version.revision, payload(message), length);
    version.revision[length] = '\0';
    version.major = major;
    version.minor = minor;
    return {};
}

// The vendor and product IDs are required, the unique ID is not: if its reply is not 12 bytes
// long, the three words stay 0 and the call still succeeds. Callers must not take a unique ID of
// zeros for a real one.
ZvStatus MouseDevice::getDeviceVersion(DeviceVersion& version) {
    Message message;
    if (!simpleCommand(Command_VendorId, 0, 0, &message))
        return failure("read the vendor ID");
    const uint32_t vendorId = readLe16(message.bytes + kOffsetResult1);

    message.bytes[kOffsetCommand] = Command_ProductId;
    if (exchange(message, m_headerLength) != m_headerLength)
        return failure("read the product ID");
    const uint32_t productId = readLe16(message.bytes + kOffsetResult1);

    message.bytes[kOffsetCommand] = Command_UniqueId;
    uint32_t uniqueId[3] = {0, 0, 0};
    if (exchange(message, m_headerLength) == m_headerLength + kUniqueIdLength) {
        for (int i = 0; i < 3; ++i)
            uniqueId[i] = readLe32(payload(message) + 4 * i);
    }

    version.vendorId = vendorId;
    version.productId = productId;
    for (int i = 0; i < 3; ++i)
        version.uniqueId[i] = uniqueId[i];
    return {};
}

ZvStatus MouseDevice::getCapabilities(MouseDeviceCapabilities& capabilities) {
    Message message;
    begin(message, Command_Capabilities);
    // This request carries its own frame byte, so the one set by begin is replaced.
    message.bytes[kOffsetFrame] = kFrameCapabilities;
    // A failed transfer makes k negative, which matches none of the accepted lengths. The length
    // that arrived is passed on, since a short reply fills only part of the record.
    const int k = exchange(message, m_headerLength) - m_headerLength;
    if (k != kCapabilitiesShort && k != kCapabilitiesPelago &&
        k != static_cast<int>(MouseDeviceCapabilities::kWireSize))
        return failure("read the capabilities");
    capabilities.overwriteFromWire(payload(message), static_cast<std::size_t>(k));
    return {};
}

MouseDeviceCapabilities MouseDevice::getCapabilities() {
    MouseDeviceCapabilities capabilities;
    // Callers of this form take the defaults a failed read leaves; those
    // that need to know use the other.
    (void)getCapabilities(capabilities);
    return capabilities;
}

// colour works both ways: its value on entry is sent as p1, so the caller must set it before the
// call. It ends as 255 both when the read fails and when the mouse reports no colour; the status
// tells the two apart.
ZvStatus MouseDevice::getProductColor(unsigned char& colour) {
    Message message;
    if (!simpleCommand(Command_ProductColor, colour, 0, &message)) {
        colour = kNoColour;
        return failure("read the product colour");
    }
    colour = message.bytes[kOffsetResult1];
    if (colour == kNoColour)
        return {ZvError::Kind_Unsupported, "the mouse has no product colour"};
    return {};
}

ZvStatus MouseDevice::reset() {
    return simpleCommand(Command_Reset) ? ZvStatus() : failure("reset the device");
}

ZvStatus MouseDevice::getErrorCodes(unsigned int& mask) {
    Message message;
    begin(message, Command_ErrorCodes);
    // The four mask bytes come on top of the header, so the expected count is 8 on USB and 10 with
    // HID reports.
    if (exchange(message, m_headerLength) != m_headerLength + kErrorCodesLength)
        return failure("read the error codes");
    mask = readLe32(payload(message));
    return {};
}

ZvStatus MouseDevice::resetErrorCodes() {
    return simpleCommand(Command_ResetErrorCodes) ? ZvStatus() : failure("reset the error codes");
}

// Returns the number of bytes copied. 0 means an empty buffer as well as a failed read, so a
// caller that drains the trace cannot tell the two apart.
int MouseDevice::readTraceBuffer(unsigned char* buffer) {
    Message message;
    begin(message, Command_TraceBuffer);
    const int k = exchange(message, m_headerLength) - m_headerLength;
    // The caller's buffer holds one payload; a longer claim is not a reply.
    if (k <= 0 || k > m_maxPayload)
        return 0;
    std::memcpy(buffer, payload(message), k);
    return k;
}

// Reads piece by piece and returns how many bytes arrived; less than size means that a piece
// failed, and the bytes before it are valid. On USB, 150 bytes are read as 60, 60 and 30. Each
// piece carries its own address, so the device need not remember a position.
unsigned int MouseDevice::readMemory(unsigned char* buffer, ZvMemoryOffset area, unsigned int address,
                                     unsigned int size) {
    unsigned int done = 0;
    while (done < size) {
        const unsigned int c = std::min(static_cast<unsigned int>(m_maxPayload), size - done);
        Message message;
        begin(message, Command_ReadMemory, static_cast<unsigned char>(area), static_cast<unsigned char>(c));
        writeLe32(payload(message), address);
        if (exchange(message, m_headerLength + kAddressLength) != m_headerLength + static_cast<int>(c))
            break;
        std::memcpy(buffer + done, payload(message), c);
        address += c;
        done += c;
    }
    return done;
}

ZvStatus MouseDevice::readRegistry(ZvRegistryType type, unsigned char bank, unsigned int address,
                                   unsigned int& value) {
    Message message;
    begin(message, Command_ReadRegistry, static_cast<unsigned char>(type), bank);
    writeLe32(payload(message), address);
    if (exchange(message, m_headerLength + kAddressLength) != m_headerLength + kRegistryValueLength)
        return failure("read the registry");
    value = readLe32(payload(message));
    return {};
}

ZvStatus MouseDevice::readCurrentApp(int& app) {
    Message message;
    if (!simpleCommand(Command_CurrentApp, 0, 0, &message))
        return failure("read the running application");
    app = message.bytes[kOffsetResult1];
    return {};
}

ZvStatus MouseDevice::switchCurrentApp(int app, int attempts) {
    return switchCurrentApp(app, attempts, false);
}

// The switch is sent before the connection is closed, then the device gets time to leave the bus
// and return. With skipReopen the caller takes over from there, and the connection is neither
// closed nor reopened here.
ZvStatus MouseDevice::switchCurrentApp(int app, int attempts, bool skipReopen) {
    ZelvarDeviceConnection* conn = connection();
    if (conn == nullptr)
        return {ZvError::Kind_Unsupported, "no transport for this device on this platform"};
    Message message;
    begin(message, Command_SwitchApp, static_cast<unsigned char>(app));
    // The device resets at once and never answers.
    if (exchange(message, m_headerLength, ZelvarDeviceConnection::TransferType_WriteOnly) != m_headerLength)
        return failure("switch the running application");
    // Asking the bus to enumerate the device again only hurries it along:
    // it drops off by itself, and the reopen below waits for it either way.
    (void)conn->reconnect();
    if (skipReopen)
        return {};
    // Closed first because the loop below runs only while the connection is not open; a handle
    // left over from before the switch would look like success.
    conn->close();
    Platform::sleep(kSwitchSettleMillis);
    ZvStatus opened(ZvError::Kind_NoDevice, "the device did not come back");
    // The pause comes before each try, so three attempts take up to 2 + 3 seconds of sleep. With
    // attempts at 0 or below nothing is opened, and the initial "did not come back" error is
    // returned.
    for (int attempt = 0; attempt < attempts && !conn->isOpen(); ++attempt) {
        Platform::sleep(kSwitchRetryMillis);
        opened = conn->open();
    }
    if (conn->isOpen())
        return {};
    return opened.addContext("could not open the device after its switch");
}

bool MouseDevice::isRunningNormalMode() {
    ZelvarDeviceConnection* conn = connection();
    int app = 0;
    // The order matters: the device is asked only once a connection exists and is open. A failed
    // read counts as "not in normal mode".
    return conn && conn->isOpen() && readCurrentApp(app) && app == Application_Normal;
}

DeviceBase::DeviceState MouseDevice::evaluateState() {
    DeviceState state;
    int app = 0;
    // When the application cannot be read, readStateApp has already put the reason into state.
    if (!readStateApp(state, app))
        return state;
    switch (app) {
    case Application_Boot:
        return DeviceState_BootMode;
    case Application_Normal:
        return DeviceState_NormalMode;
    case Application_Test:
        return DeviceState_TestMode;
    default:
        return DeviceState_UnknownMode;
    }
}

// --- sensors and metrics ---------------------------------------------------

ZvStatus MouseDevice::readSurfaceQuality(int& value) {
    Message message;
    begin(message, Command_SurfaceQuality);
    // Only a reply shorter than the header fails; extra bytes are accepted here, unlike in
    // simpleCommand.
    if (exchange(message, m_headerLength) < m_headerLength)
        return failure("read the surface quality");
    // r2 = 0 means the sensor has no valid frame yet.
    if (message.bytes[kOffsetResult2] == 0)
        return {ZvError::Kind_Refused, "the sensor has no valid frame yet"};
    value = message.bytes[kOffsetResult1];
    return {};
}

ZvStatus MouseDevice::saveMouseMetrics() {
    return simpleCommand(Command_SaveMetrics) ? ZvStatus() : failure("save the metrics");
}

ZvStatus MouseDevice::resetMouseMetrics() {
    return simpleCommand(Command_ResetMetrics) ? ZvStatus() : failure("reset the metrics");
}

ZvStatus MouseDevice::readMouseMetrics(ZvMouseMetrics& metrics) {
    Message message;
    begin(message, Command_ReadMetrics);
    // The same command serves readMouseMetricsHID below, and only the reply's length says which
    // record came. A caller that asks for the wrong one gets a bad-reply error, and metrics stays
    // untouched.
    if (exchange(message, m_headerLength) != m_headerLength + static_cast<int>(ZvMouseMetrics::kWireSize))
        return failure("read the metrics");
    metrics.fromWire(payload(message));
    return {};
}

ZvStatus MouseDevice::readMouseMetricsHID(ZvMouseMetricsHID& metrics) {
    Message message;
    begin(message, Command_ReadMetrics);
    if (exchange(message, m_headerLength) != m_headerLength + static_cast<int>(ZvMouseMetricsHID::kWireSize))
        return failure("read the metrics");
    metrics.fromWire(payload(message));
    return {};
}

ZvStatus MouseDevice::readGSR(unsigned short* samples, unsigned char& count) {
    Message message;
    begin(message, Command_ReadGsr);
    const int k = exchange(message, m_headerLength) - m_headerLength;
    // The caller's buffer holds P / 2 samples; a longer claim is not a reply.
    if (k < 0 || k > m_maxPayload)
        return failure("read the skin response");
    // An odd last byte is dropped: 7 bytes give 3 samples. At most 30 samples come over USB and 29
    // with HID reports, so the count fits its byte. An empty reply succeeds with a count of 0.
    const int n = k / 2;
    for (int i = 0; i < n; ++i)
        samples[i] = readLe16(payload(message) + 2 * i);
    count = static_cast<unsigned char>(n);
    return {};
}

ZvStatus MouseDevice::readHeartRateData(unsigned char* block, ZvHeartRateSensorMode& mode,
                                        unsigned char& status) {
    Message message;
    begin(message, Command_HeartRate);
    const int n = exchange(message, m_headerLength);
    // Callers watch the sensor mode even when the block is refused.
    mode = static_cast<ZvHeartRateSensorMode>(message.bytes[kOffsetResult2]);
    if (n != m_headerLength + kHeartRateBlockSize)
        return failure("read the heart-rate data");
    // block and status are written only for a complete reply; mode alone changes on failure.
    std::memcpy(block, payload(message), kHeartRateBlockSize);
    status = message.bytes[kOffsetResult1];
    return {};
}

ZvStatus MouseDevice::readLighting(unsigned char& valueA, unsigned char& valueT, unsigned char p1,
                                   unsigned char p2) {
    Message message;
    begin(message, Command_Lighting, p1, p2);
    if (exchange(message, m_headerLength) < m_headerLength)
        return failure("read the lighting");
    valueA = message.bytes[kOffsetResult1];
    valueT = message.bytes[kOffsetResult2];
    return {};
}

// --- flashing --------------------------------------------------------------

ZvFlashState MouseDevice::getFlashState() {
    Message message;
    // A failed query looks the same as a device that is not ready, so callers see no transfer
    // error here.
    if (!simpleCommand(Command_FlashState, 0, 0, &message))
        return FlashState_NotReady;
    return static_cast<ZvFlashState>(message.bytes[kOffsetResult1]);
}

ZvFlashState MouseDevice::prepareFlash() {
    Message message;
    if (!simpleCommand(Command_PrepareFlash, 0, 0, &message))
        return FlashState_NotReady;
    return static_cast<ZvFlashState>(message.bytes[kOffsetResult1]);
}

DeviceBase::FlashResult MouseDevice::flash(const unsigned char* image, unsigned int size,
                                           ProgressFunction progress) {
    return flashCommand(Command_FlashBlock, image, size, progress);
}

// Sends the same blocks as flash but with the compare command: nothing is written, and the device
// answers for each block whether it matches.
DeviceBase::FlashResult MouseDevice::verifyFlash(const unsigned char* image, unsigned int size,
                                                 ProgressFunction progress) {
    return flashCommand(Command_CompareBlock, image, size, progress);
}

// Returns whether the device acknowledged the message; what it answered goes to result, for the
// caller to judge. The number is split low byte first: block 300 is 0x012C, so p1 is 0x2C and p2
// is 0x01. length must not exceed one payload.
bool MouseDevice::flashBlock(unsigned char command, unsigned int block, const unsigned char* data,
                             unsigned int length, TransferType type, unsigned char& result) {
    Message message;
    begin(message, command, static_cast<unsigned char>(block), static_cast<unsigned char>(block >> 8));
    if (length > 0)
        std::memcpy(payload(message), data, length);
    // A data message is measured to the end of its data; the closing one, with no data, is a plain
    // header in the framing's own count.
    const int requestLength = length > 0 ? kFlashHeaderLength + static_cast<int>(length) : m_headerLength;
    if (exchange(message, requestLength, type) != m_headerLength)
        return false;
    result = message.bytes[kOffsetResult1];
    return true;
}

DeviceBase::FlashResult MouseDevice::flashCommand(unsigned char command, const unsigned char* image,
                                                  unsigned int size, ProgressFunction progress) {
    // Cleared first, so the refusals just below, which happen before any transfer, do not show the
    // reason of an earlier run.
    m_flashError = ZvError();
    // Without a block the firmware would only see the end of an image.
    if (image == nullptr || size == 0)
        return FlashResult_FileFailed;
    const bool writing = command == Command_FlashBlock;
    // Each block is one payload, and only the last may be shorter. On USB an image of 130 bytes
    // makes two full blocks and a tail of 10, sent as numbers 0, 1 and 2.
    const unsigned int blockSize = static_cast<unsigned int>(m_maxPayload);
    const unsigned int fullBlocks = size / blockSize;
    const unsigned int tail = size % blockSize;
    // Block numbers are 16-bit and the last number marks the end of the image.
    if (fullBlocks + (tail > 0 ? 1 : 0) >= kEndOfImage)
        return FlashResult_Failed;

    // Why, for the caller: the failed transfer's reason, or the reply's.
    const auto failed = [this](FlashResult result) {
        // Runs right after the exchange that went wrong, while m_lastReply still belongs to it.
        m_flashError = replyError();
        return result;
    };
    Message probe;
    // A write begins only from a state that accepts an image. A compare changes nothing in the
    // device, so it skips these questions.
    if (writing) {
        if (!simpleCommand(Command_FlashState, 0, 0, &probe) ||
            probe.bytes[kOffsetResult1] == FlashState_NotReady)
            return failed(FlashResult_NotReady);
        if (simpleCommand(Command_FlashState, 0, 0, &probe) &&
            probe.bytes[kOffsetResult1] == FlashState_Flashing)
            return failed(FlashResult_AlreadyStarted);
    }

    // Sends one block and decides at once whether to go on. A write must find the device still
    // flashing after the block, otherwise it has given up on the image; a compare takes any
    // nonzero result byte as a difference. The image offset is the block number times the full
    // block size, which holds for the tail as well.
    auto sendBlock = [&](unsigned int block, unsigned int length) -> FlashResult {
        unsigned char result = 0;
        if (!flashBlock(command, block, image + static_cast<std::size_t>(block) * blockSize, length,
                        ZelvarDeviceConnection::TransferType_Long, result))
            return failed(FlashResult_TransferFailed);
        if (writing) {
            if (!simpleCommand(Command_FlashState, 0, 0, &probe) ||
                probe.bytes[kOffsetResult1] != FlashState_Flashing)
                return failed(FlashResult_UnexpectedlyStopped);
        } else if (result != 0) {
            return failed(FlashResult_Failed);
        }
        return FlashResult_Succeeded;
    };

    // Progress counts full blocks only and is reported before each is sent. The 130-byte image
    // gives 0 of 2 and 1 of 2 here, then 2 of 2 after the tail. An image smaller than one block
    // reports nothing.
    for (unsigned int block = 0; block < fullBlocks; ++block) {
        if (progress)
            progress(static_cast<int>(block), static_cast<int>(fullBlocks));
        const FlashResult result = sendBlock(block, blockSize);
        if (result != FlashResult_Succeeded)
            return result;
    }
    if (tail > 0) {
        const FlashResult result = sendBlock(fullBlocks, tail);
        if (result != FlashResult_Succeeded)
            return result;
    }
    if (fullBlocks > 0 && progress)
        progress(static_cast<int>(fullBlocks), static_cast<int>(fullBlocks));
    // A compare has no closing message: its blocks have all matched by now.
    if (!writing)
        return FlashResult_Succeeded;

    // The end marker's result byte is not used. Whether the image was accepted shows only in the
    // state read afterwards.
    unsigned char ignored = 0;
    if (!flashBlock(command, kEndOfImage, nullptr, 0, ZelvarDeviceConnection::TransferType_Normal, ignored))
        return failed(FlashResult_TransferFailed);
    // The device has to report success itself; that every block was acknowledged is not enough.
    if (!simpleCommand(Command_FlashState, 0, 0, &probe) ||
        probe.bytes[kOffsetResult1] != FlashState_Succeeded)
        return failed(FlashResult_Failed);
    return FlashResult_Succeeded;
}

// --- profiles --------------------------------------------------------------

ZvStatus MouseDevice::getProfileCount(unsigned char& count, unsigned char& maximum) {
    Message message;
    if (!simpleCommand(Command_ProfileCount, 0, 0, &message))
        return failure("read the profile count");
    // Both values come from the same reply, the profiles present first and the most the mouse can
    // hold second.
    count = message.bytes[kOffsetResult1];
    maximum = message.bytes[kOffsetResult2];
    return {};
}

ZvStatus MouseDevice::getSelectedProfile(unsigned char& profileIndex, unsigned char& dpiIndex) {
    Message message;
    if (!simpleCommand(Command_GetSelectedProfile, 0, 0, &message))
        return failure("read the selected profile");
    profileIndex = message.bytes[kOffsetResult1];
    // The top bit is not part of the index: an answer of 0x82 gives 2.
    dpiIndex = message.bytes[kOffsetResult2] & 0x7F;
    return {};
}

ZvStatus MouseDevice::setSelectedProfile(unsigned char profileIndex, unsigned char dpiIndex) {
    Message message;
    const std::string what = "select profile " + std::to_string(profileIndex);
    if (!simpleCommand(Command_SetSelectedProfile, profileIndex, dpiIndex, &message))
        return failure(what);
    // The device answers with the selection now in force. Both numbers must match the request,
    // otherwise it kept or chose something else and the call counts as refused.
    if (message.bytes[kOffsetResult1] != profileIndex || message.bytes[kOffsetResult2] != dpiIndex)
        return refusal(what);
    return {};
}

ZvStatus MouseDevice::addProfile(unsigned char index) {
    Message message;
    const std::string what = "add profile " + std::to_string(index);
    if (!simpleCommand(Command_AddProfile, index, 0, &message))
        return failure(what);
    // 0xFF in place of a profile index means that the device did not do it. deleteProfile reads
    // its answer the same way.
    return message.bytes[kOffsetResult1] != kNone ? ZvStatus() : refusal(what);
}

ZvStatus MouseDevice::deleteProfile(unsigned char index) {
    Message message;
    const std::string what = "delete profile " + std::to_string(index);
    if (!simpleCommand(Command_DeleteProfile, index, 0, &message))
        return failure(what);
    return message.bytes[kOffsetResult1] != kNone ? ZvStatus() : refusal(what);
}

// Success means that the profile's block was read. Key commands and macros are extra: if they fail
// the call still succeeds, and a caller that depends on them has to pass parts and look at it. The
// profile is not changed if the block itself fails.
ZvStatus MouseDevice::getProfile(unsigned char index, MouseDeviceProfile& profile, ProfileParts* parts) {
    // An edit starts from a read: a reason left by an earlier edit is not this one's.
    m_macroProblem.clear();
    Message message;
    begin(message, Command_GetProfile, index);
    const int k = exchange(message, m_headerLength) - m_headerLength;
    if (k != static_cast<int>(MouseDeviceProfile::kBlockSize) &&
        k != static_cast<int>(MouseDeviceProfile::kPelagoBlockSize))
        return failure("read profile " + std::to_string(index));
    profile.blockFromWire(payload(message), static_cast<std::size_t>(k));
    readProfileParts(index, profile, parts);
    return {};
}

// Shared by getProfile and setProfile, so that both report the parts alike. parts may be null when
// the caller does not care.
void MouseDevice::readProfileParts(unsigned char index, MouseDeviceProfile& profile, ProfileParts* parts) {
    ProfileParts read;
    // A part that cannot be read keeps what the record held; `parts` says
    // which came, and callers that need both say so themselves.
    read.keyCommands = static_cast<bool>(getProfileKeyCommands(index, profile));
    read.macros = static_cast<bool>(getProfileMacroCommands(index, profile));
    if (parts != nullptr)
        *parts = read;
}

ZvStatus MouseDevice::setProfile(unsigned char index, MouseDeviceProfile& profile, ProfileParts* parts) {
    // From here on the profile refers to what it was given, or the write failed.
    m_heldMacros.reset();
    // Key commands go first, and if they fail the block is not sent. A failure of the block
    // afterwards leaves the new key commands in the device.
    if (ZvStatus keys = setProfileKeyCommands(index, profile); !keys)
        return keys.addContext("could not write profile " + std::to_string(index));

    // The two framings carry blocks of different length, and both the request and the expected
    // reply follow from this one.
    const int block =
        static_cast<int>(m_entry.framing == Framing_HidReport ? MouseDeviceProfile::kPelagoBlockSize
                                                              : MouseDeviceProfile::kBlockSize);
    // Written as the message bytes exactly; the reply is counted in the framing's own way.
    const int requestLength = m_dataOffset + block;

    Message message;
    begin(message, Command_SetProfile, index);
    // blockToWire fills a full-size block whatever the framing; only the first `block` bytes are
    // sent.
    uint8_t wire[MouseDeviceProfile::kBlockSize];
    profile.blockToWire(wire);
    std::memcpy(payload(message), wire, block);
    // The request was counted from the data offset, the reply from the header length. With HID
    // reports these are 4 and 6, so the two lengths differ by 2 for the same block; on USB they
    // are equal.
    if (exchange(message, requestLength) != m_headerLength + block)
        return failure("write profile " + std::to_string(index));
    // The device answers with the profile as it stored it.
    profile.blockFromWire(payload(message), static_cast<std::size_t>(block));
    // The parts are read here directly and not through getProfile, which would fetch the block
    // again and clear m_macroProblem. They replace what the caller had in profile, so it ends up
    // holding what the device stored.
    readProfileParts(index, profile, parts);
    return {};
}

// Each button's command is a 16-bit value split over two tables in the block: flags in the high
// byte, key code in the low one. For button 3 these are bytes 3 and 15; flags 0x02 and code 0x04
// give 0x0204. The profile is not touched unless the full 48 bytes arrive.
ZvStatus MouseDevice::getProfileKeyCommands(unsigned char index, MouseDeviceProfile& profile) {
    Message message;
    begin(message, Command_GetKeyCommands, index);
    std::memset(payload(message), kNone, kMessageSize - m_dataOffset);
    if (exchange(message, m_headerLength) != m_headerLength + kKeyCommandBlockLength)
        return failure("read the key commands of profile " + std::to_string(index));
    const unsigned char* block = payload(message);
    for (std::size_t i = 0; i < MouseDeviceProfile::kButtonIds; ++i)
        profile.keyCommands[i] =
            static_cast<uint16_t>(block[kKeyCommandFlags + i] << 8 | block[kKeyCommandCodes + i]);
    return {};
}

// The reverse of getProfileKeyCommands: the high byte goes into the flags table, the low byte into
// the codes table, and the filler between and after them stays 0xFF.
ZvStatus MouseDevice::setProfileKeyCommands(unsigned char index, MouseDeviceProfile& profile) {
    Message message;
    begin(message, Command_SetKeyCommands, index);
    unsigned char* block = payload(message);
    std::memset(block, kNone, kKeyCommandBlockLength);
    bool any = false;
    for (std::size_t i = 0; i < MouseDeviceProfile::kButtonIds; ++i) {
        block[kKeyCommandFlags + i] = static_cast<unsigned char>(profile.keyCommands[i] >> 8);
        block[kKeyCommandCodes + i] = static_cast<unsigned char>(profile.keyCommands[i]);
        any = any || block[kKeyCommandFlags + i] != kNone;
    }
    // A flag byte of 0xFF means that the button has no key command. If that is so for all buttons,
    // no message is sent and the call succeeds.
    if (!any)
        return {};
    if (exchange(message, m_headerLength + kKeyCommandBlockLength) != m_headerLength)
        return failure("write the key commands");
    return {};
}

// --- macros ----------------------------------------------------------------

// The macros in use are read whatever fails on the way (a failed read still
// stores the events it got); the result says whether all of them came.
ZvStatus MouseDevice::getProfileMacroCommands(unsigned char, MouseDeviceProfile& profile) {
    // The profile index is not used, as the slot states come for the macro memory as a whole. If
    // they cannot be read, count is 0, the loop does not run and that failure is returned.
    unsigned char states[kMessageSize];
    unsigned char count = 0;
    ZvStatus complete = getMacroStates(states, count);
    for (unsigned int id = 0; id < count && id < MouseDeviceProfile::kMacroCount; ++id) {
        // Free slots are passed over, and so are stored macros that are not referenced; their
        // entries in profile keep what they held.
        if (states[id] != kMacroStateReferenced)
            continue;
        MouseDeviceProfile::Macro macro;
        // The first failure is the one told; the rest are still read.
        if (ZvStatus read = getMacro(static_cast<unsigned char>(id), macro); !read && complete)
            complete = read;
        profile.macros[id] = std::move(macro);
    }
    return complete;
}

// Fills states with one byte per slot and sets count to the number of slots. On failure count is
// 0, so a loop over the slots does nothing even if the caller goes on.
ZvStatus MouseDevice::getMacroStates(unsigned char* states, std::size_t capacity, unsigned char& count) {
    Message message;
    begin(message, Command_MacroStates, kNone, kNone);
    const int n = exchange(message, m_headerLength);
    const int stored = message.bytes[kOffsetResult1];
    // The count comes from the device, so it is held against both the payload and the caller's
    // buffer before it is used as a copy length.
    if (n <= m_headerLength || stored > m_maxPayload || static_cast<std::size_t>(stored) > capacity) {
        count = 0;
        return failure("read the macro memory");
    }
    std::memcpy(states, payload(message), stored);
    count = static_cast<unsigned char>(stored);
    return {};
}

// Collects parts until the closing message. The events are cleared at the start and kept on
// failure, so after an error macro may hold the first parts; fast is set only when the closing
// message arrives.
ZvStatus MouseDevice::getMacro(unsigned char id, MouseDeviceProfile::Macro& macro) {
    const std::string what = "read macro " + std::to_string(id);
    macro.events.clear();
    for (int part = 0; part < kMacroReadParts; ++part) {
        Message message;
        begin(message, Command_GetMacro, id, static_cast<unsigned char>(part));
        const int k = exchange(message, m_headerLength) - m_headerLength;
        // A failed transfer shows as a negative k. A length that is not a whole number of events
        // would make the loop below read past the last one.
        if (k < 0 || k % kEventSize != 0)
            return failure(what);
        if (message.bytes[kOffsetResult1] == kNone)
            return refusal(what);
        // The length alone does not end the macro: it also takes 0xFF in the second result byte,
        // where the upload puts its closing mark as well.
        if (k == kMacroClosingPayload && message.bytes[kOffsetResult2] == kNone) {
            macro.fast = payload(message)[kMacroClosingHeader];
            return {};
        }
        // A part longer than one payload does not fit the message.
        if (k > m_maxPayload)
            return failure(what);
        for (int offset = 0; offset < k; offset += kEventSize)
            macro.events.push_back(ZvMacroEvent::fromWire(payload(message) + offset));
    }
    return ZvStatus(ZvError::Kind_BadReply,
                    "the macro did not end after " + std::to_string(kMacroReadParts) + " parts")
        .addContext("could not " + what);
}

// id works both ways: on entry it goes into each message, and on success it becomes the slot the
// device reports. It is left alone on failure. A macro without events would send just the closing
// message; addMacro rules that out.
ZvStatus MouseDevice::uploadMacro(const MouseDeviceProfile::Macro& macro, unsigned char& id,
                                  unsigned char header) {
    const int events = static_cast<int>(macro.events.size());
    const int perPart = m_maxPayload / kEventSize;

    int sent = 0;
    // Parts are numbered from 0 and filled one after another, so just the last one can be short.
    // Each must be acknowledged before the next is sent.
    for (int part = 0; sent < events; ++part) {
        const int e = std::min(perPart, events - sent);
        Message message;
        begin(message, Command_UploadMacro, id, static_cast<unsigned char>(part));
        for (int i = 0; i < e; ++i)
            macro.events[sent + i].toWire(payload(message) + i * kEventSize);
        // What the firmware expects: on the USB pipe the last two event bytes of a part are not sent.
        if (exchange(message, m_headerLength - 2 + kEventSize * e) != m_headerLength)
            return failure("store the macro");
        sent += e;
    }

    Message closing;
    begin(closing, Command_UploadMacro, id, kNone);
    // The header byte is the caller's parameter and not macro.fast, so a caller who wants the
    // macro's own setting has to pass it.
    payload(closing)[kMacroClosingHeader] = header;
    if (exchange(closing, m_headerLength + kMacroClosingPayload) != m_headerLength)
        return failure("store the macro");
    // A refusal shows only here: for the earlier parts no more than the reply's length is checked.
    if (closing.bytes[kOffsetResult1] == kNone)
        return refusal("store the macro");
    id = closing.bytes[kOffsetResult1];
    return {};
}

// Uploads the macro and, if that fails, frees stored macros that nobody needs and tries once more.
// On success id is the new slot, which is then held so that a later call in the same edit does not
// remove it. On failure id has its old value, and m_macroProblem holds a reason worded for the
// user.
ZvStatus MouseDevice::addMacro(const MouseDeviceProfile::Macro& macro, unsigned char& id,
                               unsigned char header) {
    m_macroProblem.clear();
    const auto problem = [this](ZvError::Kind kind, std::string text) {
        m_macroProblem = text;
        return ZvStatus(kind, std::move(text));
    };
    // A macro that can never fit is refused before anything is sent.
    const std::size_t events = macro.events.size();
    // The division comes first on purpose: an event is not split between parts, so the bytes left
    // over in each part cannot be added up to make room for more events.
    const auto most = static_cast<std::size_t>(m_maxPayload / kEventSize * kMacroMaxParts);
    if (events == 0 || events > most)
        return problem(ZvError::Kind_Invalid,
                       "the mouse takes macros of 1 to " + std::to_string(most) + " events");
    const unsigned char asked = id;
    // The macro is in the device now, but no profile there refers to it until setProfile writes
    // one. Until then its slot looks just like an unused one, and this mark is the difference.
    const auto hold = [this](unsigned char slot) {
        if (slot < m_heldMacros.size())
            m_heldMacros.set(slot);
        return ZvStatus();
    };
    ZvStatus uploaded = uploadMacro(macro, id, header);
    if (uploaded)
        return hold(id);
    // A full memory refuses the upload. Room is made from macros no profile
    // uses only: purging every slot would leave the other profiles' buttons
    // playing nothing, or the new macro.
    unsigned char states[kMessageSize];
    unsigned char count = 0;
    if (ZvStatus read = getMacroStates(states, count); !read) {
        m_macroProblem = "could not read the mouse's macro memory";
        return read;
    }
    bool freed = false;
    for (unsigned int slot = 0; slot < count && slot < sizeof states; ++slot) {
        // Three conditions protect macros still needed: referenced slots have another state, and
        // slots added in this edit are held. freed is set only by a removal that worked, since
        // without one a second upload would meet the same memory.
        const bool held = slot < m_heldMacros.size() && m_heldMacros.test(slot);
        if (states[slot] == kMacroStateStored && !held && removeMacro(static_cast<unsigned char>(slot)))
            freed = true;
    }
    // The second try starts from the id the caller asked for. If it fails too, the states are read
    // again, because the removals have made the old ones stale.
    if (freed) {
        id = asked;
        uploaded = uploadMacro(macro, id, header);
        if (uploaded)
            return hold(id);
        if (!getMacroStates(states, count))
            count = 0;
    }
    id = asked;
    // Tells a full memory from other refusals. With 16 slots, all of them referenced or stored,
    // the message says 16 of 16 in use; a single free slot, or a failed read that left count at 0,
    // leads to the general message below.
    const auto used = static_cast<int>(
        std::count_if(states, states + count, [](unsigned char s) { return isStoredMacroState(s); }));
    if (count > 0 && used == count)
        return problem(ZvError::Kind_Refused, "the mouse's macro memory is full (" + std::to_string(used) +
                                                  " of " + std::to_string(count) + " in use)");
    const ZvStatus refused = problem(ZvError::Kind_Refused, "the mouse did not take the macro");
    // A transfer that failed says more than the refusal it looks like.
    return uploaded.error().ownLine() ? uploaded : refused;
}

// For an edit given up before its profile was written: removes what addMacro put into the device
// meanwhile. With nothing held it sends nothing.
void MouseDevice::discardHeldMacros() {
    if (m_heldMacros.none())
        return;
    unsigned char states[kMessageSize];
    unsigned char count = 0;
    // The states are read afresh, and a held slot goes only if it is still stored but
    // unreferenced. One that a profile has come to use is kept.
    if (getMacroStates(states, count)) {
        for (unsigned int slot = 0; slot < count && slot < sizeof states && slot < m_heldMacros.size();
             ++slot) {
            // Best effort: a slot that stays is only memory, reclaimed by
            // the next write that needs room.
            if (m_heldMacros.test(slot) && states[slot] == kMacroStateStored)
                (void)removeMacro(static_cast<unsigned char>(slot));
        }
    }
    // Forgotten even when the states could not be read or a removal failed, so the next edit does
    // not take over these marks.
    m_heldMacros.reset();
}

// Whether more than one profile has a button that plays this macro. A failed read answers true, so
// a caller about to change or remove the macro leaves it in place when in doubt. It reads the
// profiles through getProfile, which costs many exchanges and clears m_macroProblem.
bool MouseDevice::macroShared(unsigned char id) {
    unsigned char count = 0, maximum = 0;
    if (!getProfileCount(count, maximum))
        return true;
    int users = 0;
    for (unsigned char index = 0; index < count; ++index) {
        MouseDeviceProfile profile(MouseDeviceCapabilities{});
        if (!getProfile(index, profile))
            return true;
        // A button that plays a macro holds the slot number with the macro flag set. Two buttons
        // of one profile count as one user, because the search stops at the first match.
        const uint8_t macro = MouseDeviceProfile::kActionMacroFlag | id;
        if (std::find(std::begin(profile.actions), std::end(profile.actions), macro) !=
            std::end(profile.actions))
            ++users;
    }
    return users > 1;
}

// Removes the slot without asking whether a profile still uses it; callers check the states first,
// as addMacro and discardHeldMacros do.
ZvStatus MouseDevice::removeMacro(unsigned char id) {
    Message message;
    const std::string what = "remove macro " + std::to_string(id);
    if (!simpleCommand(Command_RemoveMacro, id, kNone, &message))
        return failure(what);
    return message.bytes[kOffsetResult1] != kNone ? ZvStatus() : refusal(what);
}

ZvStatus MouseDevice::purgeMacros() {
    // 0xFF in both parameters addresses all slots, referenced ones included. Only the reply's
    // length is checked, not its result bytes.
    return simpleCommand(Command_PurgeMacros, kNone, kNone) ? ZvStatus() : failure("remove the macros");
}
