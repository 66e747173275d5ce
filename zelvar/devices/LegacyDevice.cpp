/*
 * Drives two older mouse models through fixed-size reports, and hands over to MouseDevice when the
 * connection is a WinUSB one. On the legacy path each exchange goes through runCommand(), which
 * sends a request and polls into the same buffer until the mouse is no longer busy.
 * m_bootloaderType holds which boot loader the mouse has, with 0 for unknown, and bootReportId()
 * picks report IDs from it. flash() pads and marks the image, announces its checksum, then sends
 * it in blocks, each of which must be acknowledged before the next.
 */
#include "devices/LegacyDevice.h"

#include "Platform.h"
#include "common/ByteOrder.h"
#include "transport/LegacyConnection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

using TransferType = ZelvarDeviceConnection::TransferType;

enum ReportId : unsigned char {
    Report_Normal = 0x60,
    Report_BootType1 = 0x50,
    Report_BootType1Data = 0x51,
    Report_BootType2 = 0x80,
    Report_BootType2Data = 0x81,
};

enum Command : unsigned char {
    Command_Status = 0x02,
    Command_BeginUpdate = 0x03,
    Command_FirmwareData = 0x06,
    Command_StartFirmware = 0x09,
    Command_Identify = 0x1A,
    Command_StartBootLoader = 0x3A,
};

constexpr int kShortReportLength = 64;
constexpr int kLongReportLength = LegacyConnection::kFeatureReportLength;
// One buffer size serves short and long reports alike, so it has to match the longest.
static_assert(kLongReportLength == LegacyDevice::kReportBufferSize);

// Request and answer fields.
constexpr int kOffsetReportId = 0;
constexpr int kOffsetCommand = 1;
// The answer overwrites the command byte, so a buffer must be built anew before it is sent again.
constexpr int kOffsetAnswer = kOffsetCommand; // the answer's status byte
constexpr int kOffsetBlockCounter = 2;
constexpr int kOffsetBlockSum = 3;
constexpr int kOffsetAckSum = 6;
constexpr int kOffsetVersion = 16;
// Several fields share offset 16 because they belong to different commands or directions; no
// report carries two of them.
constexpr int kOffsetChipId = 16;
constexpr int kOffsetBeginMarker = 16;
constexpr int kOffsetBeginChecksum = 17;
constexpr int kOffsetBlockData = 16;
constexpr int kChipIdLength = 4;
constexpr int kChecksumLength = 3;
constexpr unsigned int kBlockDataSize = 1024;
// The checksum echo is checked against the short length: a data block goes out in a long report,
// but its answer is a short one.
static_assert(kOffsetAckSum + 2 <= kShortReportLength);
static_assert(kOffsetChipId + kChipIdLength <= kShortReportLength);
static_assert(kOffsetBeginChecksum + kChecksumLength <= kShortReportLength);
static_assert(kOffsetBlockData + kBlockDataSize <= static_cast<unsigned int>(kLongReportLength));

constexpr unsigned char kAnswerBusy = 4;
constexpr unsigned char kAnswerAcknowledged = 1;
constexpr unsigned char kBeginMarker = 0x5D;
constexpr unsigned char kChipBootType1[kChipIdLength] = {'L', '1', '0', '0'};
constexpr unsigned char kChipBootType2[kChipIdLength] = {'F', '1', '0', '3'};

// With the pauses below, a mouse that stays busy is given up after about 1 second in normal mode
// (20 polls of 50 ms) and about 7 seconds in the boot loader (20 of 350 ms), plus the time of the
// transfers.
constexpr int kMaxPolls = 20;
constexpr unsigned long kNormalPauseMillis = 10;
constexpr unsigned long kBootPauseMillis = 70;
constexpr unsigned long kBusyPauseFactor = 5;
// Waited between closing and reopening the connection, while the mouse leaves the bus and returns
// in its other form.
constexpr unsigned long kSwitchSettleMillis = 2000;

// Image layout the boot loader expects: the data is never shorter than the
// marker's end, and the marker word sits at a fixed place.
constexpr unsigned int kMaxImageSize = 0x1B000;
// A multiple of the block size: 94208 / 1024 = 92, so the marker opens the 93rd block. The
// shortest image, 94212 bytes, therefore takes 93 blocks, the last holding just the marker.
constexpr unsigned int kMarkerOffset = 94208;
constexpr uint32_t kMarkerValue = 0x12345678;
constexpr unsigned int kMinDataLength = kMarkerOffset + 4;
// Padding of a short image reads as erased flash.
constexpr unsigned char kImageFill = 0xFF;
static_assert(kMinDataLength <= kMaxImageSize);

// Optional file header: u16 header length, 24-bit payload length.
constexpr unsigned int kFileHeaderLengthOffset = 0;
constexpr unsigned int kFilePayloadLengthOffset = 2;
constexpr unsigned int kFileHeaderFields = 5;

constexpr unsigned char kFirstBlockCounter = 20;

// The low digit of the ID decides the length: 0x51 and 0x81 are long, while 0x50, 0x60 and 0x80
// are short. A new report ID has to follow this pattern.
int reportLength(unsigned char reportId) {
    return (reportId & 0x0F) == 1 ? kLongReportLength : kShortReportLength;
}

// Firmware data sent under 0x51 is answered under 0x50, and under 0x81 by 0x80. Other requests are
// answered under their own ID. Reads the request, so it must be called before the answer
// overwrites the buffer.
unsigned char answerIdFor(const unsigned char* request) {
    const unsigned char id = request[kOffsetReportId];
    if ((id == Report_BootType1Data || id == Report_BootType2Data) &&
        request[kOffsetCommand] == Command_FirmwareData)
        return id == Report_BootType1Data ? Report_BootType1 : Report_BootType2;
    return id;
}

void beginReport(unsigned char* report, unsigned char reportId, unsigned char command) {
    // Clears the whole buffer whatever the report's length, so the caller must pass one of
    // kReportBufferSize bytes. Fields not set afterwards go out as zero.
    std::memset(report, 0, LegacyDevice::kReportBufferSize);
    report[kOffsetReportId] = reportId;
    report[kOffsetCommand] = command;
}

// The image part of a firmware file: without the header when the header's
// lengths account for the whole file.
void skipFileHeader(const unsigned char*& image, unsigned int& size) {
    // Too short to hold the length fields, so the file is left as it is.
    if (size < kFileHeaderFields)
        return;
    const unsigned int headerLength = readLe16(image + kFileHeaderLengthOffset);
    const unsigned int payloadLength = image[kFilePayloadLengthOffset] |
                                       image[kFilePayloadLengthOffset + 1] << 8 |
                                       image[kFilePayloadLengthOffset + 2] << 16;
    // A file starting with 20 00 A0 86 01 gives header length 32 and payload length 100000; it
    // counts as a header only if the file has exactly 100032 bytes. The match also keeps the moved
    // pointer and new size inside the file. The sum cannot overflow, as the parts have 16 and 24
    // bits.
    if (headerLength + payloadLength != size)
        return;
    image += headerLength;
    size = payloadLength;
}

} // namespace

LegacyDevice::LegacyDevice(LegacyModel legacyModel)
    : MouseDevice(legacyModel == LegacyModel_Tarvik ? DeviceModel_OldTarvik : DeviceModel_OlrenClassic),
      m_legacyModel(legacyModel) {}

LegacyConnection* LegacyDevice::legacyConnection() {
    // Gives null both without a connection and with one of another kind, so callers test the
    // result before use.
    return dynamic_cast<LegacyConnection*>(connection());
}

// For the Olren Classic the answer depends on m_bootloaderType, so it is false until
// checkBootLoaderType() has found type 1, and again after poke() resets the type.
bool LegacyDevice::supported() const {
    // The Olren Classic's type-2 boot loader cannot take our images.
    return m_legacyModel == LegacyModel_Tarvik || m_bootloaderType == 1;
}

bool LegacyDevice::isWinUsbConnection() {
    LegacyConnection* conn = legacyConnection();
    return conn != nullptr && conn->isWinConnection();
}

unsigned char LegacyDevice::bootReportId(bool data) const {
    // An unknown type, 0, falls through to the type 1 IDs; flash() relies on this when the check
    // fails.
    if (m_bootloaderType == 2)
        return data ? Report_BootType2Data : Report_BootType2;
    return data ? Report_BootType1Data : Report_BootType1;
}

ZvStatus LegacyDevice::noTransport() const {
    return {ZvError::Kind_Unsupported,
            std::string("no transport for the ") + modelName() + " on this platform"};
}

// Sends the request in report and leaves the answer there. The buffer must have kReportBufferSize
// bytes, because it is cleared in full before each read.
ZvStatus LegacyDevice::runCommand(unsigned char* report) {
    LegacyConnection* conn = legacyConnection();
    if (conn == nullptr)
        return noTransport();
    // The answer's ID and both lengths are worked out first, since polling wipes the request they
    // come from.
    const unsigned char answerId = answerIdFor(report);
    const int requestLength = reportLength(report[kOffsetReportId]);
    const int answerLength = reportLength(answerId);
    const unsigned long pause = conn->getConnectionMode() == LegacyConnection::ConnectionMode_Normal
                                    ? kNormalPauseMillis
                                    : kBootPauseMillis;

    if (ZvStatus sent = conn->setCommand(report, static_cast<unsigned long>(requestLength)); !sent)
        return sent;
    Platform::sleep(pause);
    for (int poll = 0; poll < kMaxPolls; ++poll) {
        // Cleared for each poll so that the status byte comes from this read and not from the
        // request or an earlier answer. The ID is set again because the read needs it.
        std::memset(report, 0, kReportBufferSize);
        report[kOffsetReportId] = answerId;
        if (ZvStatus got = conn->getCommand(report, static_cast<unsigned long>(answerLength)); !got)
            return got;
        // Any status other than busy ends the polling and counts as success here. A caller that
        // needs a particular status, as flash() does for its blocks, checks it itself.
        if (report[kOffsetAnswer] != kAnswerBusy) {
            // A pause after the answer keeps the next request from following too closely.
            Platform::sleep(pause);
            return {};
        }
        Platform::sleep(kBusyPauseFactor * pause);
    }
    return {ZvError::Kind_Timeout, "the mouse stayed busy after " + std::to_string(kMaxPolls) + " polls"};
}

ZvStatus LegacyDevice::sendStatus(unsigned char reportId, unsigned char* report) {
    beginReport(report, reportId, Command_Status);
    return runCommand(report);
}

ZvStatus LegacyDevice::checkBootLoaderType() {
    LegacyConnection* conn = legacyConnection();
    if (conn == nullptr)
        return noTransport();
    unsigned char report[kReportBufferSize];
    switch (conn->getConnectionMode()) {
    case LegacyConnection::ConnectionMode_BootLoader: {
        // The boot loader is recognised by the report ID it answers to. A failed type 1 attempt is
        // not an error yet; only the type 2 failure is reported. If both fail, m_bootloaderType
        // keeps its earlier value.
        if (sendStatus(Report_BootType1, report)) {
            m_bootloaderType = 1;
            return {};
        }
        ZvStatus second = sendStatus(Report_BootType2, report);
        if (second)
            m_bootloaderType = 2;
        return second.addContext("could not tell the boot loader's type");
    }
    case LegacyConnection::ConnectionMode_Normal: {
        // While the firmware runs, the type comes from the chip name in the answer, so it is known
        // before any switch to the boot loader.
        beginReport(report, Report_Normal, Command_Identify);
        if (ZvStatus identified = runCommand(report); !identified)
            return identified.addContext("could not identify the mouse");
        if (std::memcmp(report + kOffsetChipId, kChipBootType1, kChipIdLength) == 0)
            m_bootloaderType = 1;
        else if (std::memcmp(report + kOffsetChipId, kChipBootType2, kChipIdLength) == 0)
            m_bootloaderType = 2;
        else
            return {ZvError::Kind_BadReply, "the mouse names a chip of no known boot loader"};
        return {};
    }
    default:
        return {ZvError::Kind_NoDevice, "the mouse is not open"};
    }
}

// The size and type matter only to the WinUSB path; the legacy path sends a status request of
// fixed form.
ZvStatus LegacyDevice::poke(int size, TransferType type) {
    if (isWinUsbConnection())
        return MouseDevice::poke(size, type);
    LegacyConnection* conn = legacyConnection();
    if (conn == nullptr)
        return noTransport();
    // After a reconnect the known type may no longer hold, so it is forgotten and determined again
    // just below.
    if (conn->hasReconnected())
        m_bootloaderType = 0;
    if (m_bootloaderType == 0) {
        if (ZvStatus checked = checkBootLoaderType(); !checked)
            return checked;
    }
    // The firmware and the boot loader listen to different report IDs, so the request follows the
    // mode the connection is in.
    const unsigned char reportId = conn->getConnectionMode() == LegacyConnection::ConnectionMode_Normal
                                       ? static_cast<unsigned char>(Report_Normal)
                                       : bootReportId(false);
    unsigned char report[kReportBufferSize];
    return sendStatus(reportId, report).addContext("could not read the mouse's status");
}

ZvStatus LegacyDevice::readCurrentApp(int& app) {
    if (isWinUsbConnection())
        return MouseDevice::readCurrentApp(app);
    // The mouse must answer before the connection's mode is reported as the running application.
    // Success also means that the legacy connection exists, which is why it is used below without
    // a null test.
    if (ZvStatus poked = poke(0, ZelvarDeviceConnection::TransferType_Normal); !poked)
        return poked;
    switch (legacyConnection()->getConnectionMode()) {
    case LegacyConnection::ConnectionMode_BootLoader:
        app = Application_Boot;
        return {};
    case LegacyConnection::ConnectionMode_Normal:
        app = Application_Normal;
        return {};
    default:
        return {ZvError::Kind_NoDevice, "the mouse is not open"};
    }
}

ZvStatus LegacyDevice::getDeviceVersion(DeviceVersion& version) {
    if (isWinUsbConnection())
        return MouseDevice::getDeviceVersion(version);
    if (connection() == nullptr)
        return noTransport();
    // Filled from the device table and the connection without sending a report, so it also works
    // before the mouse is opened.
    version = DeviceVersion{};
    version.vendorId = entry().vendorId;
    // The product ID of the form the mouse shows now; a fixed one named the
    // boot loader even while the firmware ran. Before any form is seen, the
    // one the old firmware's description gives for both models.
    LegacyConnection* conn = legacyConnection();
    version.productId = conn != nullptr && conn->getConnectionMode() != LegacyConnection::ConnectionMode_None
                            ? conn->productId()
                            : DeviceTable::entry(DeviceModel_OldTarvik).bootProductId;
    return {};
}

ZvStatus LegacyDevice::getFirmwareVersion(FirmwareVersion& version) {
    if (isWinUsbConnection())
        return MouseDevice::getFirmwareVersion(version);
    LegacyConnection* conn = legacyConnection();
    if (conn == nullptr)
        return noTransport();
    // Reset first, so in boot loader mode the caller gets an empty version together with success.
    version = FirmwareVersion{};
    switch (conn->getConnectionMode()) {
    case LegacyConnection::ConnectionMode_BootLoader:
        // The boot loader reports no version of its own.
        return {};
    case LegacyConnection::ConnectionMode_Normal: {
        unsigned char report[kReportBufferSize];
        if (ZvStatus read = sendStatus(Report_Normal, report); !read)
            return read.addContext("could not read the firmware version");
        const unsigned int packed = readLe16(report + kOffsetVersion);
        // The version is packed as major times 100 plus minor: 123 gives 1 and 23, and 105 gives 1
        // and 5. The two minor digits recorded below let the latter be shown as 1.05.
        version.major = static_cast<int>(packed / 100);
        version.minor = static_cast<int>(packed % 100);
        version.minorDigits = 2;
        return {};
    }
    default:
        return {ZvError::Kind_NoDevice, "the mouse is not open"};
    }
}

// The attempts count is used only on the WinUSB path; the legacy path sends its command once.
ZvStatus LegacyDevice::switchCurrentApp(int app, int attempts) {
    LegacyConnection* conn = legacyConnection();
    if (conn == nullptr)
        return noTransport();
    if (conn->isWinConnection()) {
        // The device may come back in either form, so the legacy connection
        // rather than the USB pipe looks for it.
        if (ZvStatus sent = MouseDevice::switchCurrentApp(app, attempts, true); !sent)
            return sent;
        conn->close();
        Platform::sleep(kSwitchSettleMillis);
        return conn->open().addContext("could not open the mouse after its switch");
    }
    int running = 0;
    // Besides telling what runs, this goes through poke(), which settles m_bootloaderType before
    // bootReportId() needs it below.
    if (ZvStatus read = readCurrentApp(running); !read)
        return read;
    // Nothing to switch, so the two-second wait and the reopening are skipped.
    if (running == app)
        return {};
    unsigned char report[kReportBufferSize];
    // Each command goes to the application now running: the boot loader is told to start the
    // firmware under its own report ID, and the firmware to start the boot loader under the normal
    // one.
    if (app == Application_Normal)
        beginReport(report, bootReportId(false), Command_StartFirmware);
    else if (app == Application_Boot)
        beginReport(report, Report_Normal, Command_StartBootLoader);
    else
        return {ZvError::Kind_Unsupported,
                std::string("the ") + modelName() + " runs no application " + std::to_string(app)};
    if (ZvStatus sent = runCommand(report); !sent)
        return sent.addContext("could not switch the running application");
    // The mouse comes back as a different device, so the old connection cannot be kept. A failure
    // to reopen is returned even though the command itself was accepted.
    conn->close();
    Platform::sleep(kSwitchSettleMillis);
    return conn->open().addContext("could not open the mouse after its switch");
}

DeviceBase::FlashResult LegacyDevice::flash(const unsigned char* image, unsigned int size,
                                            ProgressFunction progress) {
    // Cleared so that the reason for an earlier failure is not taken for this one's. Failures
    // before the first command leave it empty.
    m_flashError = ZvError();
    if (image == nullptr || size == 0)
        return FlashResult_FileFailed;
    LegacyConnection* conn = legacyConnection();
    if (conn == nullptr)
        return FlashResult_Failed;
    if (conn->isWinConnection())
        return MouseDevice::flash(image, size, progress);
    // Keeps the cause in m_flashError, because the result value alone carries no reason.
    const auto failed = [this](const ZvStatus& why) {
        m_flashError = why.error();
        return FlashResult_Failed;
    };

    skipFileHeader(image, size);
    // A header that announces no payload leaves nothing but padding to write.
    if (size == 0)
        return FlashResult_FileFailed;
    // An image of 50000 bytes gives count 50000 and length 94212, so 44212 bytes of fill follow
    // it. Bytes beyond kMaxImageSize are not sent.
    const unsigned int count = std::min(size, kMaxImageSize);
    const unsigned int length = std::max(count, kMinDataLength);
    // The nothrow form turns a lack of memory into a failed result instead of an exception.
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[length]);
    if (!data)
        return FlashResult_Failed;
    std::memcpy(data.get(), image, count);
    std::memset(data.get() + count, kImageFill, length - count);
    // Written after the padding, which would overwrite it in a short image, and before the
    // checksum, which must cover the bytes as sent. In a longer image it replaces the four bytes
    // at that place.
    writeLe32(data.get() + kMarkerOffset, kMarkerValue);
    uint32_t checksum = 0;
    for (unsigned int i = 0; i < length; ++i)
        checksum += data[i];

    // An unknown type is taken as type 1, the boot loader every Tarvik and
    // most Olren Classics have; the begin command's answer tells.
    (void)checkBootLoaderType();

    unsigned char report[kReportBufferSize];
    beginReport(report, bootReportId(false), Command_BeginUpdate);
    report[kOffsetBeginMarker] = kBeginMarker;
    // Only the low 24 bits are sent, lowest byte first: 0x123456 goes out as 56 34 12. The full
    // sum can exceed that, up to 0x1AE5000 for the largest image.
    report[kOffsetBeginChecksum] = static_cast<unsigned char>(checksum);
    report[kOffsetBeginChecksum + 1] = static_cast<unsigned char>(checksum >> 8);
    report[kOffsetBeginChecksum + 2] = static_cast<unsigned char>(checksum >> 16);
    if (ZvStatus begun = runCommand(report); !begun)
        return failed(begun);

    const unsigned char answerId = bootReportId(false);
    // The counter does not wrap: the largest image has 108 blocks, so it ends at 20 + 108 = 128.
    unsigned char counter = kFirstBlockCounter;
    // Starts from the same base as the counter, so progress values run from 21 and not from 0. For
    // the largest image they go from 21 to 128 of 128.
    const int total = static_cast<unsigned char>(length / kBlockDataSize + kFirstBlockCounter);
    for (unsigned int offset = 0; offset < length; offset += kBlockDataSize) {
        // The last block may be shorter; the rest of its data field stays zero from beginReport().
        const unsigned int run = std::min(kBlockDataSize, length - offset);
        // Wraps at 16 bits by intent, hence the casts: a full block of 0xFF adds up to 261120,
        // which is kept as 0xFC00.
        uint16_t sum = 0;
        for (unsigned int i = 0; i < run; ++i)
            sum = static_cast<uint16_t>(sum + data[offset + i]);
        // Rebuilt for each block, because the buffer still holds the answer to the previous
        // command.
        beginReport(report, bootReportId(true), Command_FirmwareData);
        report[kOffsetBlockCounter] = counter;
        writeLe16(report + kOffsetBlockSum, sum);
        std::memcpy(report + kOffsetBlockData, data.get() + offset, run);
        if (ZvStatus sent = runCommand(report); !sent)
            return failed(sent);
        // The answer must come under the short ID, report acknowledgement, and repeat this block's
        // counter and sum. The sum is at a different offset than in the request. The first
        // mismatch ends the update, and no block is sent twice.
        if (report[kOffsetReportId] != answerId || report[kOffsetAnswer] != kAnswerAcknowledged ||
            report[kOffsetBlockCounter] != counter || readLe16(report + kOffsetAckSum) != sum)
            return failed(ZvError(ZvError::Kind_Refused, "ACK failed for firmware data.").setOwnLine());
        // Advanced only after the acknowledgement, so progress counts just the blocks the mouse
        // has confirmed.
        counter = static_cast<unsigned char>(counter + 1);
        if (progress)
            progress(counter, total);
    }
    // The boot loader is not told to start the new firmware here; switchCurrentApp() does that.
    return FlashResult_Succeeded;
}

DeviceBase::DeviceState LegacyDevice::evaluateState() {
    DeviceState state;
    int app = 0;
    // When no application could be read, the state that readStateApp() left is returned as it is.
    if (!readStateApp(state, app))
        return state;
    switch (app) {
    case Application_Boot:
        return DeviceState_BootMode;
    case Application_Normal:
        return DeviceState_NormalMode;
    default:
        return DeviceState_UnknownMode;
    }
}
