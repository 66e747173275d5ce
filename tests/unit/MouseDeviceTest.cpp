/*
 * Runs the mouse device classes against a scripted connection. A test queues replies in the order
 * the code will ask for them, calls a method, then checks the recorded requests for bytes, length
 * and transfer type. A reply consists of the length the transfer returns, two result bytes and an
 * optional payload, and the methods judge it largely by that length measured against the header
 * size of the framing. Replies are used up in order, so a method that makes one exchange more or
 * less throws off what follows. The mode switch tests also replace the platform's sleep with a
 * recorder.
 */
#include "devices/MouseDevice.h"

#include "Platform.h"
#include "common/ByteOrder.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Header sizes of the two framings. Byte 1 is the command in both; on USB, bytes 2 and 3 carry the
// two parameters or results and the payload starts at byte 4.
constexpr int kUsbH = 4;
constexpr int kPelagoH = 6;

using TT = ZelvarDeviceConnection::TransferType;

// Counts up from start and wraps after 255, because the sum is cut to a byte. The length must not
// be negative, as it would turn into a huge vector size.
std::vector<uint8_t> pattern(int length, uint8_t start = 1) {
    std::vector<uint8_t> bytes(length);
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(start + i);
    return bytes;
}

// Both framings side by side, so a table can pick one per case.
struct Rig {
    // Both devices exist in each Rig. Replies have to be queued with the same flag that picks the
    // device, or they land on the connection the tested device does not use.
    ScriptedDevice<TarvikMouse> usb;
    ScriptedDevice<PelagoMouse> pelago;

    // The casts give both arms of the conditional the same type, the base class, as the operator
    // requires.
    MouseDevice& device(bool isPelago) {
        return isPelago ? static_cast<MouseDevice&>(pelago.device) : static_cast<MouseDevice&>(usb.device);
    }
    ScriptedConnection& connection(bool isPelago) { return isPelago ? *pelago.connection : *usb.connection; }
    static int header(bool isPelago) { return isPelago ? kPelagoH : kUsbH; }
};

// ---------------------------------------------------------------------------

TEST(MousePoke, ChunksPayloadAndStopsAtFirstRefusal) {
    struct Case {
        const char* name;
        bool pelago;
        int size;
        std::vector<int> chunks; // payload length of each request
        int refuseAt;            // index of the request answered wrongly, -1 none
        bool expected;
    };
    // 130 bytes split into 60, 60 and 10 on USB, and into 56, 56 and 18 on Pelago. Size 0 makes
    // one exchange of the header alone, while a negative size makes none and counts as success.
    const Case cases[] = {
        {"usb size 0: one header-only exchange", false, 0, {0}, -1, true},
        {"usb 130: 60 60 10", false, 130, {60, 60, 10}, -1, true},
        {"usb 60: exactly one full chunk", false, 60, {60}, -1, true},
        {"usb negative: nothing sent", false, -1, {}, -1, true},
        {"usb 130 second refused", false, 130, {60, 60}, 1, false},
        {"pelago size 0", true, 0, {0}, -1, true},
        // A request must fit the 62 message bytes of a report: 6 + 56.
        {"pelago 130: bounded to 56", true, 130, {56, 56, 18}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const int h = Rig::header(c.pelago);
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const int length = h + c.chunks[i];
            // A reply one byte shorter than the request is enough to count as a refusal.
            rig.connection(c.pelago).queue(static_cast<int>(i) == c.refuseAt ? length - 1 : length);
        }
        EXPECT_EQ(static_cast<bool>(
                      rig.device(c.pelago).poke(c.size, ZelvarDeviceConnection::TransferType_FlushFirst)),
                  c.expected);
        const auto& requests = rig.connection(c.pelago).requests();
        // Where the second chunk is refused, two requests are expected, so the remaining 10 bytes
        // must not be sent.
        ASSERT_EQ(requests.size(), c.chunks.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].length, h + c.chunks[i]);
            // Full chunks meet these limits exactly: 6 + 56 = 62 and 4 + 60 = 64.
            EXPECT_LE(requests[i].length, c.pelago ? 62 : 64);
            EXPECT_EQ(requests[i].type, ZelvarDeviceConnection::TransferType_FlushFirst);
            EXPECT_EQ(requests[i].bytes[1], 0x01);
        }
    }
}

TEST(MousePoke, HeaderOnlyMessageOnUsbPipe) {
    ScriptedDevice<TarvikMouse> rig;
    rig.connection->queue(kUsbH);
    ASSERT_TRUE(rig.device.poke(0, ZelvarDeviceConnection::TransferType_Normal));
    EXPECT_EQ(rig.connection->requests()[0].bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00}));
}

// ---------------------------------------------------------------------------

TEST(MouseMemory, ReadsInChunksAndReportsPartialReads) {
    struct Case {
        const char* name;
        std::vector<int> replyPayloads; // payload length the device answers with, per request
        unsigned int expected;
    };
    // A short chunk is dropped whole. With 60 and then 59 bytes answered the result is 60, not
    // 119, and no third request goes out.
    const Case cases[] = {
        {"all answered", {60, 60, 30}, 150},
        {"second short", {60, 59}, 60},
        {"first refused", {0}, 0},
    };
    constexpr unsigned int kAddress = 0x12345678;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        // The start value 60 * i carries the count on from chunk to chunk, so once the chunks are
        // joined buffer[i] has to equal i.
        for (std::size_t i = 0; i < c.replyPayloads.size(); ++i)
            rig.connection->queue(kUsbH + c.replyPayloads[i], 0, 0,
                                  pattern(c.replyPayloads[i], static_cast<uint8_t>(60 * i)));
        // 0xEE is 238, above the largest pattern value of 149, so an untouched byte cannot pass
        // for a copied one.
        std::vector<uint8_t> buffer(150, 0xEE);
        EXPECT_EQ(rig.device.readMemory(buffer.data(), MemoryOffset_Firmware, kAddress, 150), c.expected);

        const auto& requests = rig.connection->requests();
        ASSERT_EQ(requests.size(), c.replyPayloads.size());
        const uint8_t chunks[] = {60, 60, 30};
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // The four bytes after the header are the address.
            EXPECT_EQ(requests[i].length, kUsbH + 4);
            EXPECT_EQ(requests[i].bytes[1], 0x0E);
            EXPECT_EQ(requests[i].bytes[2], MemoryOffset_Firmware);
            EXPECT_EQ(requests[i].bytes[3], chunks[i]);
            // The address moves on by 0, 60 and 120, in step with the place in the buffer, and
            // travels low byte first.
            EXPECT_EQ(readLe32(requests[i].bytes.data() + 4), kAddress + 60 * i);
        }
        for (unsigned int i = 0; i < c.expected; ++i)
            ASSERT_EQ(buffer[i], static_cast<uint8_t>(i)) << i;
        // Covers the short chunk too: its 59 bytes must not have reached the buffer.
        for (unsigned int i = c.expected; i < 150; ++i)
            ASSERT_EQ(buffer[i], 0xEE) << i;
    }
}

TEST(MouseRegistry, SendsTypeBankAndAddress) {
    ScriptedDevice<TarvikMouse> rig;
    uint8_t value[4];
    writeLe32(value, 0xCAFEF00D);
    // The two pointers act as a range here, so the payload is the four bytes of value.
    rig.connection->queue(kUsbH + 4, 0, 0, {value, value + 4});
    unsigned int read = 0;
    ASSERT_TRUE(rig.device.readRegistry(RegistryType_Sensor, 3, 0x42, read));
    EXPECT_EQ(read, 0xCAFEF00Du);
    const auto& request = rig.connection->requests()[0];
    EXPECT_EQ(request.length, kUsbH + 4);
    EXPECT_EQ(request.bytes[2], 1);
    EXPECT_EQ(request.bytes[3], 3);
    EXPECT_EQ(readLe32(request.bytes.data() + 4), 0x42u);

    // A bare header lacks the four value bytes, so the read has to fail.
    rig.connection->queue(kUsbH);
    EXPECT_FALSE(rig.device.readRegistry(RegistryType_Sensor, 3, 0x42, read));
}

// ---------------------------------------------------------------------------

TEST(MouseVersions, FirmwareRevisionTakesWhatTheDeviceSent) {
    struct Case {
        const char* name;
        int revisionReply; // reply length minus H; -1: no reply
        bool expected;
        std::size_t revisionLength;
    };
    // At most 40 characters of the revision are kept, so a reply of 45 gives 40. An empty revision
    // counts as a failure, the same as no reply.
    const Case cases[] = {
        {"40 bytes", 40, true, 40},   {"7 bytes", 7, true, 7},    {"more than 40", 45, true, 40},
        {"header only", 0, false, 0}, {"no reply", -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->queue(kUsbH, /*minor*/ 11, /*major*/ 1);
        if (c.revisionReply >= 0) {
            std::vector<uint8_t> text(c.revisionReply, 'a');
            for (int i = 0; i < c.revisionReply; ++i)
                text[i] = static_cast<uint8_t>('a' + i % 26);
            rig.connection->queue(kUsbH + c.revisionReply, 0, 0, text);
        }
        DeviceBase::FirmwareVersion version;
        // Marks the caller's struct. When the revision step fails, the 1 that already arrived as
        // the major version must not have been stored.
        version.major = 99;
        EXPECT_EQ(static_cast<bool>(rig.device.getFirmwareVersion(version)), c.expected);
        if (!c.expected) {
            EXPECT_EQ(version.major, 99);
            continue;
        }
        EXPECT_EQ(version.major, 1);
        EXPECT_EQ(version.minor, 11);
        // With 40 characters kept, strlen gives 40 only if a terminating zero follows them.
        EXPECT_EQ(std::strlen(version.revision), c.revisionLength);
        EXPECT_EQ(version.revision[0], 'a');
        // The revision request reuses the version reply's buffer.
        const auto& second = rig.connection->requests()[1];
        EXPECT_EQ(second.bytes[1], 0x03);
        EXPECT_EQ(second.bytes[2], 11);
        EXPECT_EQ(second.bytes[3], 1);
        EXPECT_EQ(second.length, kUsbH);
    }
}

TEST(MouseVersions, FirmwareVersionNeedsHeaderOnlyFirstReply) {
    ScriptedDevice<TarvikMouse> rig;
    // One byte too many spoils the version reply, and the revision must then not be asked for.
    rig.connection->queue(kUsbH + 1);
    DeviceBase::FirmwareVersion version;
    EXPECT_FALSE(rig.device.getFirmwareVersion(version));
    EXPECT_EQ(rig.connection->requests().size(), 1u);
}

TEST(MouseVersions, DeviceVersionReadsThreeStepsAndToleratesMissingUnitId) {
    uint8_t unit[12];
    writeLe32(unit, 0x11111111);
    writeLe32(unit + 4, 0x22222222);
    writeLe32(unit + 8, 0x33333333);
    {
        ScriptedDevice<TarvikMouse> rig;
        // The first result byte is the low one: 0x5A and 0x3E make the vendor id 0x3E5A.
        rig.connection->queue(kUsbH, 0x5A, 0x3E);
        rig.connection->queue(kUsbH, 0x21, 0x13);
        rig.connection->queue(kUsbH + 12, 0, 0, {unit, unit + 12});
        DeviceBase::DeviceVersion version;
        ASSERT_TRUE(rig.device.getDeviceVersion(version));
        EXPECT_EQ(version.vendorId, 0x3E5Au);
        EXPECT_EQ(version.productId, 0x1321u);
        EXPECT_EQ(version.uniqueId[0], 0x11111111u);
        EXPECT_EQ(version.uniqueId[2], 0x33333333u);
        const auto& requests = rig.connection->requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].bytes[1], 0x06);
        EXPECT_EQ(requests[1].bytes[1], 0x07);
        EXPECT_EQ(requests[2].bytes[1], 0x05);
        EXPECT_EQ(requests[2].bytes[2], 0x21); // carries the product reply's bytes
    }
    {
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->queue(kUsbH, 0x5A, 0x3E);
        rig.connection->queue(kUsbH, 0x21, 0x13);
        // Eleven bytes cannot hold three 32-bit words. The id is then zeroed and not filled in
        // part, and the call succeeds because vendor and product are known.
        rig.connection->queue(kUsbH + 11);
        DeviceBase::DeviceVersion version;
        // Preset to show that an old id is cleared and does not pass for this device's own.
        version.uniqueId[1] = 7;
        ASSERT_TRUE(rig.device.getDeviceVersion(version));
        EXPECT_EQ(version.uniqueId[0], 0u);
        EXPECT_EQ(version.uniqueId[1], 0u);
        EXPECT_EQ(version.uniqueId[2], 0u);
    }
    {
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->queue(kUsbH, 0x5A, 0x3E);
        // Unlike a short unit id, a product reply of the wrong length fails the call, and the
        // vendor id received before it is not stored.
        rig.connection->queue(kUsbH + 2, 0x21, 0x13);
        DeviceBase::DeviceVersion version;
        EXPECT_FALSE(rig.device.getDeviceVersion(version));
        EXPECT_EQ(version.vendorId, 0u);
    }
}

// ---------------------------------------------------------------------------

TEST(MouseCapabilities, CopiesOnlyThePayloadTheDeviceSent) {
    struct Case {
        int payload;
        bool expected;
    };
    // The sizes are matched exactly, not as a minimum: 59 fails although 58 and 60 both pass.
    const Case cases[] = {{35, true}, {58, true}, {60, true}, {34, false}, {59, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->queue(kUsbH + c.payload, 0, 0, pattern(c.payload));
        MouseDeviceCapabilities capabilities;
        std::vector<uint8_t> before(MouseDeviceCapabilities::kWireSize, 0xAA);
        // Puts 0xAA in all fields by way of the wire form. The pattern ends at 60, so bytes the
        // reply did not cover can be told apart.
        capabilities.fromWire(before.data());

        EXPECT_EQ(static_cast<bool>(rig.device.getCapabilities(capabilities)), c.expected);
        std::vector<uint8_t> after(MouseDeviceCapabilities::kWireSize);
        capabilities.toWire(after.data());
        const int copied = c.expected ? c.payload : 0;
        // For a 35-byte reply, bytes 0 to 34 become 1 to 35 and the rest keep 0xAA. After a
        // refused reply the whole record keeps it.
        for (int i = 0; i < static_cast<int>(after.size()); ++i)
            ASSERT_EQ(after[i], i < copied ? static_cast<uint8_t>(i + 1) : 0xAA) << i;

        const auto& request = rig.connection->requests()[0];
        // The first byte is 0x02 for this request, where poke and the mode switch send 0x01.
        EXPECT_EQ(request.bytes[0], 0x02);
        EXPECT_EQ(request.bytes[1], 0x08);
        EXPECT_EQ(request.length, kUsbH);
    }
}

TEST(MouseCapabilities, DecodesLittleEndianFields) {
    ScriptedDevice<PelagoMouse> rig;
    std::vector<uint8_t> wire(60, 0);
    // Offsets are written out because the test above goes through both fromWire and toWire, and
    // would not notice a field that moved in both.
    wire[0] = 3;
    wire[9] = 255;
    wire[12] = 1;
    wire[14] = 5;
    // The three 16-bit DPI values sit at the odd offsets 15, 17 and 19, so the wire form is packed
    // without padding.
    writeLe16(wire.data() + 15, 100);
    writeLe16(wire.data() + 17, 12000);
    writeLe16(wire.data() + 19, 50);
    wire[33] = 1;
    wire[34] = 200;
    wire[35] = 1;
    wire[36] = 2;
    wire[47] = 1;
    rig.connection->queue(kPelagoH + 60, 0, 0, wire);
    const MouseDeviceCapabilities caps = rig.device.getCapabilities();
    EXPECT_EQ(caps.buttonIds[0], 3);
    EXPECT_EQ(caps.buttonIds[9], 255);
    EXPECT_EQ(caps.ledPresent[0], 1);
    EXPECT_EQ(caps.dpiMaxLevel, 5);
    EXPECT_EQ(caps.dpiFrom, 100);
    EXPECT_EQ(caps.dpiTo, 12000);
    EXPECT_EQ(caps.dpiStep, 50);
    EXPECT_EQ(caps.surfaceQualitySupported, 1);
    EXPECT_EQ(caps.surfaceQualityMax, 200);
    EXPECT_EQ(caps.heartRateSensor, 1);
    EXPECT_EQ(caps.ledEffects[0], 2);
    EXPECT_EQ(caps.keyboardShortcuts, 1);
}

// ---------------------------------------------------------------------------

TEST(MouseTrace, ReturnsPayloadLengthOrZero) {
    struct Case {
        int replyLength; // -1: no reply
        int expected;
    };
    // Payloads from 0 to 60 bytes are accepted. 61 gives 0 and is not cut to 60, and a reply of 2
    // bytes, shorter than the header, must not come out as -2.
    const Case cases[] = {{kUsbH, 0}, {kUsbH + 10, 10}, {kUsbH + 60, 60}, {kUsbH + 61, 0}, {2, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyLength);
        ScriptedDevice<TarvikMouse> rig;
        if (c.replyLength >= 0)
            rig.connection->queue(c.replyLength, 0, 0, pattern(60));
        std::vector<uint8_t> buffer(60, 0);
        EXPECT_EQ(rig.device.readTraceBuffer(buffer.data()), c.expected);
        if (c.expected > 0) {
            // The pattern starts at 1, so the last copied byte equals the length.
            EXPECT_EQ(buffer[c.expected - 1], c.expected);
        }
    }
}

TEST(MouseErrorCodes, ReadsMaskFromPayload) {
    ScriptedDevice<TarvikMouse> rig;
    // The mask is sent low byte first, so 21 00 10 80 reads as 0x80100021.
    rig.connection->queue(kUsbH + 4, 0, 0, {0x21, 0x00, 0x10, 0x80});
    unsigned int mask = 0;
    ASSERT_TRUE(rig.device.getErrorCodes(mask));
    EXPECT_EQ(mask, 0x80100021u);
    rig.connection->queue(kUsbH);
    EXPECT_FALSE(rig.device.getErrorCodes(mask));
    // The failed second call must leave the earlier mask as it was.
    EXPECT_EQ(mask, 0x80100021u);
}

// ---------------------------------------------------------------------------

TEST(MouseMetrics, AcceptsExactly57PayloadBytes) {
    struct Case {
        const char* name;
        bool pelago;
        int replyLength;
        bool expected;
    };
    // One byte less or more than 57 is refused. On Pelago the good length is 6 + 57 = 63; a reply
    // of 61, right for USB, would leave 55 bytes behind the longer header.
    const Case cases[] = {
        {"usb 57", false, kUsbH + 57, true},
        {"usb 56", false, kUsbH + 56, false},
        {"usb 58", false, kUsbH + 58, false},
        {"pelago 57 at length 63", true, 63, true},
        {"pelago usb-length", true, kUsbH + 57, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.connection(c.pelago).queue(c.replyLength, 0, 0, pattern(57));
        bool ok = false;
        if (c.pelago) {
            ZvMouseMetricsHID metrics;
            ok = static_cast<bool>(rig.pelago.device.readMouseMetricsHID(metrics));
        } else {
            ZvMouseMetrics metrics;
            ok = static_cast<bool>(rig.usb.device.readMouseMetrics(metrics));
        }
        EXPECT_EQ(ok, c.expected);
        const auto& request = rig.connection(c.pelago).requests()[0];
        EXPECT_EQ(request.length, Rig::header(c.pelago));
        EXPECT_EQ(request.bytes[1], 0x1F);
    }
}

TEST(MouseMetrics, DecodesBothVariants) {
    // Bytes not written below stay zero. Offsets are given as numbers so that the test does not
    // lean on the structs' own layout.
    std::vector<uint8_t> wire(57, 0);
    writeLe32(wire.data() + 0, 7);
    writeLeFloat(wire.data() + 4, 1234.5f);
    writeLeFloat(wire.data() + 12, -2.25f);
    writeLe16(wire.data() + 30, 513);
    writeLe32(wire.data() + 40, 16);
    // The second of two floats that start at 48.
    writeLeFloat(wire.data() + 52, 0.75f);
    wire[56] = 99;

    ScriptedDevice<OlrenSenseMouse> usb;
    usb.connection->queue(kUsbH + 57, 0, 0, wire);
    ZvMouseMetrics metrics;
    ASSERT_TRUE(usb.device.readMouseMetrics(metrics));
    EXPECT_EQ(metrics.saveCount, 7u);
    EXPECT_FLOAT_EQ(metrics.totalTime, 1234.5f);
    EXPECT_FLOAT_EQ(metrics.totalDistance[1], -2.25f);
    EXPECT_EQ(metrics.streakHalfClicks, 513);
    EXPECT_EQ(metrics.intervalMillis, 16u);
    EXPECT_FLOAT_EQ(metrics.distanceDelta[1], 0.75f);
    EXPECT_EQ(metrics.autosaveProgress, 99);

    // Reuses the same bytes with two fields rewritten. The HID variant keeps total time at 4 and
    // the distance deltas from 48 on, but as whole numbers instead of floats, while the 16-bit
    // field at 30 reads the same in both.
    writeLe32(wire.data() + 4, 4000);
    writeLe32(wire.data() + 48, 12);
    ScriptedDevice<PelagoMouse> pelago;
    pelago.connection->queue(kPelagoH + 57, 0, 0, wire);
    ZvMouseMetricsHID hid;
    ASSERT_TRUE(pelago.device.readMouseMetricsHID(hid));
    EXPECT_EQ(hid.totalTime, 4000u);
    EXPECT_EQ(hid.distanceDelta[0], 12u);
    EXPECT_EQ(hid.streakHalfClicks, 513);
}

// ---------------------------------------------------------------------------

TEST(MouseProductColor, WritesOrReadsAndRefusesNone) {
    struct Case {
        const char* name;
        unsigned char in;
        int replyLength; // -1: no reply
        unsigned char replied;
        bool expected;
        unsigned char out;
    };
    // An input of 255 asks for the colour without setting one. 255 is also the output of each
    // failed case, so the 3 or 4 the caller passed in does not survive a refusal, even when a
    // reply of the wrong length repeats it.
    const Case cases[] = {
        {"set red", 3, kUsbH, 3, true, 3},
        {"read only", 255, kUsbH, 2, true, 2},
        {"device has none", 255, kUsbH, 255, false, 255},
        {"wrong length", 3, kUsbH + 1, 3, false, 255},
        {"no reply", 4, -1, 0, false, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        if (c.replyLength >= 0)
            rig.connection->queue(c.replyLength, c.replied);
        unsigned char colour = c.in;
        EXPECT_EQ(static_cast<bool>(rig.device.getProductColor(colour)), c.expected);
        EXPECT_EQ(colour, c.out);
        // Compared with c.in, because colour has been overwritten by the reply at this point.
        EXPECT_EQ(rig.connection->requests()[0].bytes[2], c.in);
    }
}

TEST(MouseSurfaceQuality, NeedsNonzeroSecondResult) {
    struct Case {
        int replyLength;
        unsigned char r1, r2;
        bool expected;
    };
    // The second result byte decides: with 0 there the value 120 is not handed out. Extra payload
    // is tolerated, as the case with three more bytes shows, while a reply shorter than the header
    // fails.
    const Case cases[] = {
        {kUsbH, 120, 0, false}, {kUsbH, 120, 1, true}, {kUsbH + 3, 7, 1, true}, {kUsbH - 1, 120, 1, false}};
    for (const Case& c : cases) {
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->queue(c.replyLength, c.r1, c.r2);
        // No result byte can give -1, so it shows that a failed read left the value alone.
        int value = -1;
        EXPECT_EQ(static_cast<bool>(rig.device.readSurfaceQuality(value)), c.expected);
        EXPECT_EQ(value, c.expected ? c.r1 : -1);
    }
}

TEST(MouseHeartRate, SetsModeFromTheReplyEvenOnFailure) {
    struct Case {
        const char* name;
        int replyLength; // -1: no reply
        bool expected;
        ZvHeartRateSensorMode mode;
    };
    // The mode starts as On and is replaced in all three cases. It comes from the second result
    // byte even when the length is wrong, and becomes Unknown when nothing was received. Status
    // and block are filled on success alone.
    const Case cases[] = {
        {"block", kUsbH + 13, true, HeartRateSensorMode_Auto},
        {"wrong length", kUsbH + 12, false, HeartRateSensorMode_Auto},
        {"no reply", -1, false, HeartRateSensorMode_Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<OlrenSenseMouse> rig;
        if (c.replyLength >= 0)
            rig.connection->queue(c.replyLength, /*status*/ 9, HeartRateSensorMode_Auto, pattern(13, 0x30));
        unsigned char block[13] = {};
        ZvHeartRateSensorMode mode = HeartRateSensorMode_On;
        unsigned char status = 0;
        EXPECT_EQ(static_cast<bool>(rig.device.readHeartRateData(block, mode, status)), c.expected);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(status, c.expected ? 9 : 0);
        // The last of the 13 bytes shows that the copy reached the end of the block.
        EXPECT_EQ(block[12], c.expected ? 0x30 + 12 : 0);
    }
}

TEST(MouseGsr, CopiesWholeSamples) {
    struct Case {
        int replyLength;
        bool expected;
        unsigned char count;
    };
    // A sample takes two bytes, and an odd byte at the end is dropped, so 7 bytes give 3 samples.
    // 60 bytes give 30, all the array below can hold; 62 bytes are refused and not cut. A refusal
    // leaves count at 0xEE.
    const Case cases[] = {{kUsbH + 8, true, 4},   {kUsbH + 7, true, 3},      {kUsbH, true, 0},
                          {kUsbH + 60, true, 30}, {kUsbH + 62, false, 0xEE}, {kUsbH - 1, false, 0xEE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replyLength);
        ScriptedDevice<OlrenSenseMouse> rig;
        std::vector<uint8_t> payload(60);
        for (int i = 0; i < 30; ++i)
            writeLe16(payload.data() + 2 * i, static_cast<uint16_t>(0x0F00 + i));
        rig.connection->queue(c.replyLength, 0, 0, payload);
        unsigned short samples[30] = {};
        unsigned char count = 0xEE;
        EXPECT_EQ(static_cast<bool>(rig.device.readGSR(samples, count)), c.expected);
        EXPECT_EQ(count, c.count);
        if (c.expected && c.count > 0) {
            // Each sample is 0x0F00 plus its index, so the last one shows a wrong count as well as
            // swapped bytes.
            EXPECT_EQ(samples[c.count - 1], 0x0F00 + c.count - 1);
        }
    }
}

TEST(MouseLighting, PassesParametersAndReturnsResults) {
    ScriptedDevice<TarvikMouse> rig;
    rig.connection->queue(kUsbH, 40, 90);
    unsigned char a = 0, t = 0;
    // The inputs 5 and 6 go out in header bytes 2 and 3, and the two results come back in the same
    // places of the reply.
    ASSERT_TRUE(rig.device.readLighting(a, t, 5, 6));
    EXPECT_EQ(a, 40);
    EXPECT_EQ(t, 90);
    EXPECT_EQ(rig.connection->requests()[0].bytes, (std::vector<uint8_t>{0x01, 0x23, 5, 6}));
}

// ---------------------------------------------------------------------------

std::vector<unsigned long> g_sleeps;
// Notes the requested time and returns at once, so the tests do not spend real seconds waiting.
// The list is at file level because a plain function has no object to write to.
void recordSleep(unsigned long millis) {
    g_sleeps.push_back(millis);
}

class MouseModeSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        g_sleeps.clear();
        Platform::setTestClock(nullptr, recordSleep);
    }
    // Without this the recorder would stay in place for tests that run later in the same process.
    void TearDown() override { Platform::setTestClock(nullptr, nullptr); }
};

TEST_F(MouseModeSwitch, SkipReopenLeavesTheConnectionToTheCaller) {
    ScriptedDevice<TarvikMouse> rig;
    // For a write-only request the queued number stands for what the write itself returns, here
    // the header length, and not for an answer from the mouse.
    rig.connection->queue(kUsbH);
    ASSERT_TRUE(rig.device.switchCurrentApp(Application_Boot, 10, true));
    const auto& request = rig.connection->requests()[0];
    EXPECT_EQ(request.bytes, (std::vector<uint8_t>{0x01, 0x11, 0x01, 0x00}));
    EXPECT_EQ(request.type, ZelvarDeviceConnection::TransferType_WriteOnly);
    // One reconnect call is expected even though the reopening is skipped; closing and waiting are
    // what is left to the caller.
    EXPECT_EQ(rig.connection->reconnectCalls(), 1);
    EXPECT_EQ(rig.connection->closeCalls(), 0);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(MouseModeSwitch, WaitsForTheDeviceToComeBack) {
    struct Case {
        const char* name;
        int opensNeeded;
        int attempts;
        bool expected;
        std::vector<unsigned long> sleeps;
    };
    // The first wait is 2000 ms, and each attempt to open adds 1000 ms before it. A device that
    // opens at the third try thus gives 2000 and three times 1000. With no attempts allowed the
    // first wait remains and the result is a failure, although the device would have opened at
    // once.
    const Case cases[] = {
        {"back on third open", 3, 10, true, {2000, 1000, 1000, 1000}},
        {"never back", -1, 2, false, {2000, 1000, 1000}},
        {"no attempts", 1, 0, false, {2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test and not for each case, so the list has to be emptied
        // here.
        g_sleeps.clear();
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->setOpensNeeded(c.opensNeeded);
        rig.connection->queue(kUsbH);
        EXPECT_EQ(static_cast<bool>(rig.device.switchCurrentApp(Application_Normal, c.attempts)), c.expected);
        // The old connection is closed once in each case, even if no attempt to reopen follows.
        EXPECT_EQ(rig.connection->closeCalls(), 1);
        EXPECT_EQ(g_sleeps, c.sleeps);
    }
}

TEST_F(MouseModeSwitch, UnsentSwitchTouchesNothing) {
    ScriptedDevice<PelagoMouse> rig;
    rig.connection->queue(kUsbH); // a Pelago write-only request returns 6
    EXPECT_FALSE(rig.device.switchCurrentApp(Application_Test, 10, false));
    EXPECT_EQ(rig.connection->requests()[0].length, kPelagoH);
    // The write returned 4 where 6 was due, so the switch counts as not sent. The connection must
    // then stay open, with no reconnect and no wait.
    EXPECT_EQ(rig.connection->reconnectCalls(), 0);
    EXPECT_EQ(rig.connection->closeCalls(), 0);
    EXPECT_TRUE(g_sleeps.empty());
}

// ---------------------------------------------------------------------------

TEST(MouseState, MapsRunningApplication) {
    struct Case {
        const char* name;
        bool open;
        int replyLength;
        unsigned char app;
        DeviceBase::DeviceState state;
        bool normal;
    };
    // The first result byte names the application. A reply of the wrong length is not believed
    // even if it names the normal one, and gives NotResponding. A closed connection gives NotOpen
    // although replies are queued.
    const Case cases[] = {
        {"boot", true, kUsbH, 1, DeviceBase::DeviceState_BootMode, false},
        {"normal", true, kUsbH, 2, DeviceBase::DeviceState_NormalMode, true},
        {"test", true, kUsbH, 3, DeviceBase::DeviceState_TestMode, false},
        {"unknown", true, kUsbH, 4, DeviceBase::DeviceState_UnknownMode, false},
        {"wrong length", true, kUsbH + 1, 2, DeviceBase::DeviceState_NotResponding, false},
        {"closed", false, kUsbH, 2, DeviceBase::DeviceState_NotOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        rig.connection->setOpen(c.open);
        // Queued twice, one reply for each of the two calls below.
        rig.connection->queue(c.replyLength, c.app);
        rig.connection->queue(c.replyLength, c.app);
        EXPECT_EQ(rig.device.evaluateState(), c.state);
        EXPECT_EQ(rig.device.isRunningNormalMode(), c.normal);
    }
}

TEST(MouseSimpleCommands, AcceptOnlyHeaderOnlyReplies) {
    struct Case {
        const char* name;
        // Takes the base class, so that one table serves both framings. The lambdas capture
        // nothing and therefore convert to this pointer.
        ZvStatus (*run)(MouseDevice&);
        unsigned char command;
    };
    const Case cases[] = {
        {"reset", [](MouseDevice& d) { return d.reset(); }, 0x0A},
        {"reset errors", [](MouseDevice& d) { return d.resetErrorCodes(); }, 0x0C},
        {"save metrics", [](MouseDevice& d) { return d.saveMouseMetrics(); }, 0x1D},
        {"reset metrics", [](MouseDevice& d) { return d.resetMouseMetrics(); }, 0x1E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool isPelago : {false, true}) {
            Rig rig;
            const int h = Rig::header(isPelago);
            rig.connection(isPelago).queue(h);
            // One byte more than the header makes the second call fail. The third finds the queue
            // empty.
            rig.connection(isPelago).queue(h + 1);
            EXPECT_TRUE(c.run(rig.device(isPelago)));
            EXPECT_FALSE(c.run(rig.device(isPelago)));
            EXPECT_FALSE(c.run(rig.device(isPelago))); // no reply
            const auto& request = rig.connection(isPelago).requests()[0];
            EXPECT_EQ(request.length, h);
            EXPECT_EQ(request.bytes[1], c.command);
        }
    }
}

// ---------------------------------------------------------------------------

std::vector<std::pair<int, int>> g_progress;

TEST(MouseFlash, WritesFullBlocksThenTail) {
    struct Case {
        const char* name;
        unsigned int size;
        std::vector<int> blockLengths;
        std::vector<std::pair<int, int>> progress;
    };
    // Progress counts full blocks of 60 bytes and leaves out the tail. 130 bytes have two full
    // blocks and report 0, 1 and 2 of 2, the same as 120 bytes. 50 bytes are all tail and report
    // nothing.
    const Case cases[] = {
        {"130 bytes", 130, {60, 60, 10}, {{0, 2}, {1, 2}, {2, 2}}},
        {"50 bytes", 50, {50}, {}},
        {"120 bytes", 120, {60, 60}, {{0, 2}, {1, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        auto& conn = *rig.connection;
        // The script follows the order in which flash talks: two opening exchanges, then for each
        // block the write and a state query answered with Flashing, then the end marker and a last
        // query answered with Succeeded.
        conn.queue(kUsbH, FlashState_Ready);
        conn.queue(kUsbH, FlashState_Ready);
        for (std::size_t i = 0; i < c.blockLengths.size(); ++i) {
            conn.queue(kUsbH);
            conn.queue(kUsbH, FlashState_Flashing);
        }
        conn.queue(kUsbH);
        conn.queue(kUsbH, FlashState_Succeeded);

        std::vector<uint8_t> image = pattern(static_cast<int>(c.size));
        // Shared by the cases, so it has to be emptied before each run.
        g_progress.clear();
        EXPECT_EQ(rig.device.flash(image.data(), c.size,
                                   [](int done, int total) {
                                       g_progress.push_back({done, total});
                                   }),
                  DeviceBase::FlashResult_Succeeded);
        EXPECT_EQ(g_progress, c.progress);

        const auto& requests = conn.requests();
        // Two opening requests, two per block and two at the end: three blocks make 10.
        ASSERT_EQ(requests.size(), 2 + 2 * c.blockLengths.size() + 2);
        for (std::size_t i = 0; i < c.blockLengths.size(); ++i) {
            // Block i is request 2 + 2 * i, and its state query is the one after it.
            const auto& block = requests[2 + 2 * i];
            EXPECT_EQ(block.bytes[1], 0x12);
            // Bytes 2 and 3 hold the block number, counted from 0, and not an offset in bytes.
            EXPECT_EQ(block.bytes[2], i);
            EXPECT_EQ(block.bytes[3], 0);
            EXPECT_EQ(block.length, 4 + c.blockLengths[i]);
            EXPECT_EQ(block.type, ZelvarDeviceConnection::TransferType_Long);
            EXPECT_EQ(block.bytes[4], image[60 * i]);
            EXPECT_EQ(requests[3 + 2 * i].bytes[1], 0x13);
        }
        // The end marker uses the block command with 0xFFFF as its number and no payload, so that
        // number cannot stand for a real block.
        const auto& end = requests[requests.size() - 2];
        EXPECT_EQ(end.bytes, (std::vector<uint8_t>{0x01, 0x12, 0xFF, 0xFF}));
    }
}

TEST(MouseFlash, EmptyImageIsRefusedWithoutAnExchange) {
    ScriptedDevice<TarvikMouse> rig;
    // A valid pointer, so that the size of 0 is the sole cause of the refusal.
    const uint8_t image[1] = {};
    EXPECT_EQ(rig.device.flash(image, 0, nullptr), DeviceBase::FlashResult_FileFailed);
    EXPECT_EQ(rig.device.verifyFlash(image, 0, nullptr), DeviceBase::FlashResult_FileFailed);
    EXPECT_TRUE(rig.connection->requests().empty());
}

TEST(MouseFlash, StopsOnDeviceState) {
    struct Case {
        const char* name;
        std::vector<ScriptedConnection::Reply> replies;
        DeviceBase::FlashResult expected;
        std::size_t requests;
    };
    using S = ScriptedConnection;
    // The request counts show that flash sends nothing more once a step has failed. A Ready in a
    // reply of the wrong length counts as NotReady. A state other than Flashing after a block
    // means the device left the update, which is told apart from a failed block write and from a
    // Failed at the final check.
    const Case cases[] = {
        {"not ready", {S::reply(kUsbH, FlashState_NotReady)}, DeviceBase::FlashResult_NotReady, 1},
        {"no state", {S::reply(kUsbH + 1, FlashState_Ready)}, DeviceBase::FlashResult_NotReady, 1},
        {"already flashing",
         {S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH, FlashState_Flashing)},
         DeviceBase::FlashResult_AlreadyStarted,
         2},
        {"block refused",
         {S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH + 1)},
         DeviceBase::FlashResult_TransferFailed,
         3},
        {"left flashing",
         {S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH),
          S::reply(kUsbH, FlashState_Failed)},
         DeviceBase::FlashResult_UnexpectedlyStopped,
         4},
        {"final check",
         {S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH, FlashState_Ready), S::reply(kUsbH),
          S::reply(kUsbH, FlashState_Flashing), S::reply(kUsbH), S::reply(kUsbH, FlashState_Failed)},
         DeviceBase::FlashResult_Failed,
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        for (const auto& reply : c.replies)
            rig.connection->queue(reply);
        // 40 bytes make a single tail block, so a run to the end takes six requests, as in the
        // last case.
        std::vector<uint8_t> image = pattern(40);
        EXPECT_EQ(rig.device.flash(image.data(), 40, nullptr), c.expected);
        EXPECT_EQ(rig.connection->requests().size(), c.requests);
    }
}

TEST(MouseFlash, CompareFailsOnFirstDifferingBlock) {
    ScriptedDevice<TarvikMouse> rig;
    // A result of 0 means the block matches and 1 that it differs. At 60 bytes a block, 200 bytes
    // make four blocks, and the third reply reports the difference. The fourth reply must stay in
    // the queue: comparing on to the end would let its 0 hide the mismatch.
    rig.connection->queue(kUsbH, 0);
    rig.connection->queue(kUsbH, 0);
    rig.connection->queue(kUsbH, 1);
    rig.connection->queue(kUsbH, 0);
    std::vector<uint8_t> image = pattern(200);
    EXPECT_EQ(rig.device.verifyFlash(image.data(), 200, nullptr), DeviceBase::FlashResult_Failed);
    const auto& requests = rig.connection->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].bytes[1], 0x14);
    // Blocks are numbered from 0, so the third request asks about block 2.
    EXPECT_EQ(requests[2].bytes[2], 2);
}

} // namespace
