/*
 * Drives the profile and macro commands of two mouse devices against scripted connections, then
 * checks the requests recorded there and the state left in the caller's objects. A test queues its
 * replies in the order the device code should consume them, makes the call, and reads the requests
 * back by index. Queued lengths cover the whole message, header included, so a reply one byte off
 * stands for a refusal or a damaged answer. Many tests are tables that build a new rig per row,
 * which keeps request indexes starting at 0. Small builders supply blocks and events whose values
 * reveal their position.
 */
#include "devices/MouseDevice.h"

#include "common/ByteOrder.h"
#include "support/ScriptedConnection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// These header sizes enter only into message lengths. Recorded request bytes are indexed the same
// way for both devices: command at 1, parameters at 2 and 3, payload from 4.
constexpr int kUsbH = 4;
constexpr int kPelagoH = 6;

// Holds both devices, each with its own connection, so a table row can choose one with a flag.
// Build a new one per case: requests pile up in the connection, and the checks count from request
// 0.
struct Rig {
    ScriptedDevice<TarvikMouse> usb;
    ScriptedDevice<PelagoMouse> pelago;

    MouseDevice& device(bool isPelago) {
        // The two devices have different types, so both arms are cast to the base reference;
        // without that the conditional has no common type.
        return isPelago ? static_cast<MouseDevice&>(pelago.device) : static_cast<MouseDevice&>(usb.device);
    }
    ScriptedConnection& connection(bool isPelago) { return isPelago ? *pelago.connection : *usb.connection; }
    static int header(bool isPelago) { return isPelago ? kPelagoH : kUsbH; }
};

MouseDeviceCapabilities allButtons() {
    MouseDeviceCapabilities caps;
    // Slot and button id are equal here, so the index a test uses is the index it finds on the
    // wire: slot 3 shows up at key-command bytes 3 and 15.
    for (int slot = 0; slot < 10; ++slot)
        caps.buttonIds[slot] = static_cast<uint8_t>(slot);
    caps.dpiMaxLevel = 5;
    return caps;
}

std::vector<uint8_t> filled(int length, uint8_t value) {
    return std::vector<uint8_t>(length, value);
}

// Makes events that can be told apart: event i has key i and delay 0x100 + i, and the type
// alternates 1, 2. A lost, repeated or swapped event therefore shows up in a comparison, and the
// key alone tells which event begins a part.
std::vector<ZvMacroEvent> events(int count) {
    std::vector<ZvMacroEvent> list;
    for (int i = 0; i < count; ++i)
        list.push_back(
            {static_cast<uint8_t>(i % 2 ? 2 : 1), static_cast<uint8_t>(i), static_cast<uint16_t>(0x100 + i)});
    return list;
}

// A key-command reply: flags at payload 0..9, codes at 12..21.
std::vector<uint8_t> keyCommandBlock(uint8_t flags, uint8_t code) {
    // Bytes 10, 11 and 22 to 47 stay 0xFF. Codes count up from the given one, so code 0x10 gives
    // 0x10 for button 0 and 0x19 for button 9.
    std::vector<uint8_t> block(48, 0xFF);
    for (int i = 0; i < 10; ++i) {
        block[i] = flags;
        block[12 + i] = static_cast<uint8_t>(code + i);
    }
    return block;
}

// ---------------------------------------------------------------------------

TEST(MouseProfileSelection, ChecksReplies) {
    // One request and its reply: the command and parameters that must go out, the reply's length
    // and first two bytes, and what the two output arguments must hold afterwards.
    struct Case {
        const char* name;
        ZvStatus (*run)(MouseDevice&, unsigned char&, unsigned char&);
        unsigned char command, p1, p2;
        int replyOffset; // added to H
        unsigned char r1, r2;
        bool expected;
        unsigned char outA, outB;
    };
    // These lambdas capture nothing, which lets them convert to the plain function pointer in
    // Case. Those without outputs ignore the two references but keep the shared signature.
    auto count = [](MouseDevice& d, unsigned char& a, unsigned char& b) { return d.getProfileCount(a, b); };
    auto selected = [](MouseDevice& d, unsigned char& a, unsigned char& b) {
        return d.getSelectedProfile(a, b);
    };
    auto select = [](MouseDevice& d, unsigned char&, unsigned char&) { return d.setSelectedProfile(2, 1); };
    auto add = [](MouseDevice& d, unsigned char&, unsigned char&) { return d.addProfile(4); };
    auto remove = [](MouseDevice& d, unsigned char&, unsigned char&) { return d.deleteProfile(4); };
    // Success is judged differently per command. Select needs both values repeated, so 2, 0 fails
    // for a request of 2, 1. Delete succeeds with 0 although it asked for 4, so it does not need
    // an echo. For the selected profile, the reply byte 0x82 must come out as 2.
    const Case cases[] = {
        {"count", count, 0x3B, 0, 0, 0, 3, 5, true, 3, 5},
        {"count wrong length", count, 0x3B, 0, 0, 1, 3, 5, false, 0xEE, 0xEE},
        {"selected masks dpi", selected, 0x3C, 0, 0, 0, 1, 0x82, true, 1, 2},
        {"select echoed", select, 0x3D, 2, 1, 0, 2, 1, true, 0xEE, 0xEE},
        {"select other dpi", select, 0x3D, 2, 1, 0, 2, 0, false, 0xEE, 0xEE},
        {"add", add, 0x3E, 4, 0, 0, 4, 0, true, 0xEE, 0xEE},
        {"add refused", add, 0x3E, 4, 0, 0, 0xFF, 0, false, 0xEE, 0xEE},
        {"add wrong length", add, 0x3E, 4, 0, 2, 4, 0, false, 0xEE, 0xEE},
        {"delete", remove, 0x3F, 4, 0, 0, 0, 0, true, 0xEE, 0xEE},
        {"delete refused", remove, 0x3F, 4, 0, 0, 0xFF, 0, false, 0xEE, 0xEE},
    };
    for (const Case& c : cases) {
        for (bool isPelago : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (isPelago ? " pelago" : " usb"));
            Rig rig;
            const int h = Rig::header(isPelago);
            rig.connection(isPelago).queue(h + c.replyOffset, c.r1, c.r2);
            // 0xEE is in none of the replies, so finding it afterwards proves that a failed call,
            // or one without outputs, left the variables alone.
            unsigned char a = 0xEE, b = 0xEE;
            EXPECT_EQ(static_cast<bool>(c.run(rig.device(isPelago), a, b)), c.expected);
            EXPECT_EQ(a, c.outA);
            EXPECT_EQ(b, c.outB);
            const auto& request = rig.connection(isPelago).requests()[0];
            EXPECT_EQ(request.length, h);
            EXPECT_EQ(request.bytes[1], c.command);
            EXPECT_EQ(request.bytes[2], c.p1);
            EXPECT_EQ(request.bytes[3], c.p2);
        }
    }
}

// ---------------------------------------------------------------------------

TEST(MouseProfileRead, TakesFullOrShortBlockThenKeysAndMacros) {
    // The payload is the number of bytes after the header in the reply to the block request; the
    // row decides whether that size is accepted.
    struct Case {
        const char* name;
        bool pelago;
        int payload;
        bool expected;
    };
    // Both block sizes, 58 and 60, are accepted from either device, so the size does not depend on
    // the header. 59 lies between them and must fail, which rules out a mere range check.
    const Case cases[] = {
        {"usb full", false, 60, true},          {"usb short block", false, 58, true},
        {"pelago short block", true, 58, true}, {"pelago full", true, 60, true},
        {"wrong length", false, 59, false},     {"header only", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto& conn = rig.connection(c.pelago);
        const int h = Rig::header(c.pelago);
        // The order is that of a profile read: block, key commands, macro states. When the block
        // is refused, the last two replies are not asked for.
        conn.queue(h + c.payload, 0, 0, filled(c.payload, 0x22));
        conn.queue(h + 48, 0, 0, keyCommandBlock(0x01, 0x10));
        conn.queue(h + 1, 0); // no macro slots

        MouseDeviceProfile profile(allButtons());
        EXPECT_EQ(static_cast<bool>(rig.device(c.pelago).getProfile(7, profile)), c.expected);
        uint8_t block[60];
        profile.blockToWire(block);
        // Bytes beyond the received block keep the 0xFF of a new profile. With a 58-byte reply,
        // bytes 0 to 57 are 0x22 while 58 and 59 stay 0xFF; after a refused reply all 60 do.
        const int copied = c.expected ? c.payload : 0;
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(block[i], i < copied ? 0x22 : 0xFF) << i;

        const auto& requests = conn.requests();
        // A bad block ends the read at once: one request, and the key commands still at 0xFFFF.
        if (!c.expected) {
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(profile.keyCommands[0], 0xFFFF);
            continue;
        }
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].bytes[1], 0x40);
        EXPECT_EQ(requests[0].bytes[2], 7);
        EXPECT_EQ(requests[0].length, h);
        EXPECT_EQ(requests[1].bytes[1], 0x42);
        EXPECT_EQ(requests[1].bytes[2], 7);
        EXPECT_EQ(requests[1].length, h);
        EXPECT_EQ(requests[2].bytes[1], 0x49);
        // The flag byte becomes the high half and the code the low half: 0x01 and 0x10 give
        // 0x0110.
        EXPECT_EQ(profile.keyCommands[0], 0x0110);
        EXPECT_EQ(profile.keyCommands[9], 0x0119);
    }
}

// Only the block decides whether the read succeeds. The key-command reply is one byte short of 48
// and the states reply has no payload, yet the call returns true and reports both losses through
// the parts argument.
TEST(MouseProfileRead, RefusedKeyCommandsKeepTheirValues) {
    ScriptedDevice<TarvikMouse> rig;
    rig.connection->queue(kUsbH + 60, 0, 0, filled(60, 0));
    rig.connection->queue(kUsbH + 47);
    rig.connection->queue(kUsbH);
    MouseDeviceProfile profile(allButtons());
    profile.keyCommands[2] = 0x0203;
    // Both start as true, so the false values checked below must have been written by the call.
    MouseDevice::ProfileParts parts{true, true};
    EXPECT_TRUE(rig.device.getProfile(0, profile, &parts));
    EXPECT_EQ(profile.keyCommands[2], 0x0203);
    // The block was read; the caller learns that the rest was not.
    EXPECT_FALSE(parts.keyCommands);
    EXPECT_FALSE(parts.macros);
}

TEST(MouseProfileRead, AMacroThatFailsToArriveIsReported) {
    ScriptedDevice<TarvikMouse> rig;
    auto& conn = *rig.connection;
    conn.queue(kUsbH + 60, 0, 0, filled(60, 0));
    conn.queue(kUsbH + 48, 0, 0, keyCommandBlock(0xFF, 0));
    // A states reply carries the number of slots in its first parameter and one state per slot in
    // the payload. Here a single slot has state 1, which makes the read go on to fetch that macro.
    conn.queue(kUsbH + 1, 1, 0, {1});
    conn.queue(kUsbH, 0xFF); // the macro's first part is refused
    MouseDeviceProfile profile(allButtons());
    MouseDevice::ProfileParts parts;
    EXPECT_TRUE(rig.device.getProfile(0, profile, &parts));
    EXPECT_TRUE(parts.keyCommands);
    EXPECT_FALSE(parts.macros);
}

// States 1, 2, 1 mean that slots 0 and 2 are fetched and slot 1 is skipped. Slots 1 and 2 are
// filled beforehand to show that a skipped macro keeps its events while a fetched one has them
// replaced.
TEST(MouseProfileRead, ReadsOnlyReferencedMacros) {
    ScriptedDevice<TarvikMouse> rig;
    auto& conn = *rig.connection;
    conn.queue(kUsbH + 60, 0, 0, filled(60, 0));
    conn.queue(kUsbH + 48, 0, 0, keyCommandBlock(0xFF, 0));
    conn.queue(kUsbH + 3, 3, 0, {1, 2, 1});
    std::vector<uint8_t> part(8);
    events(2)[0].toWire(part.data());
    events(2)[1].toWire(part.data() + 4);
    conn.queue(kUsbH + 8, 0, 0, part);
    // A closing reply is marked by 0xFF in its second parameter. The first payload byte is the
    // macro's fast value, so slot 0 ends with 1.
    conn.queue(kUsbH + 56, 0, 0xFF, {1});
    // One event in wire form: type 1, key 9, delay 0. It must replace the three events slot 2 held
    // before.
    conn.queue(kUsbH + 4, 0, 0, {1, 9, 0, 0});
    conn.queue(kUsbH + 56, 0, 0xFF, {0});

    MouseDeviceProfile profile(allButtons());
    profile.macros[1].events = events(3);
    profile.macros[2].events = events(3);
    MouseDevice::ProfileParts parts;
    ASSERT_TRUE(rig.device.getProfile(0, profile, &parts));
    EXPECT_TRUE(parts.keyCommands);
    EXPECT_TRUE(parts.macros);
    EXPECT_EQ(profile.macros[0].events, events(2));
    EXPECT_EQ(profile.macros[0].fast, 1);
    EXPECT_EQ(profile.macros[1].events, events(3)); // state 2: not read
    ASSERT_EQ(profile.macros[2].events.size(), 1u);
    EXPECT_EQ(profile.macros[2].events[0].key, 9);

    const auto& requests = conn.requests();
    // Seven requests: block, key commands, states, then two for each of the two macros, one for
    // the events and one for the closing reply.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[3].bytes[1], 0x48);
    EXPECT_EQ(requests[3].bytes[2], 0);
    // The second parameter counts the parts of one macro and starts again at 0 for the next slot.
    EXPECT_EQ(requests[4].bytes[3], 1);
    EXPECT_EQ(requests[5].bytes[2], 2);
    EXPECT_EQ(requests[5].bytes[3], 0);
}

// ---------------------------------------------------------------------------

TEST(MouseProfileWrite, SendsTheFramingsBlockAndTakesTheStoredOneBack) {
    struct Case {
        const char* name;
        bool pelago;
        int requestLength;
        int replyPayload;
        bool expected;
    };
    // Unlike a read, a write accepts just the device's own block size in the reply: 60 for USB, 58
    // for the Pelago. The other size fails even though a read would take it.
    const Case cases[] = {
        {"usb", false, 64, 60, true},
        {"usb short reply", false, 64, 58, false},
        {"pelago", true, 62, 58, true},
        {"pelago full reply", true, 62, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto& conn = rig.connection(c.pelago);
        const int h = Rig::header(c.pelago);
        // The reply holds the block as stored by the device. 0x33 differs from what is sent, so a
        // profile showing 0x33 afterwards must have been updated from the reply.
        conn.queue(h + c.replyPayload, 0, 0, filled(c.replyPayload, 0x33));
        conn.queue(h + 48, 0, 0, keyCommandBlock(0xFF, 0));
        conn.queue(h + 1, 0);

        MouseDeviceProfile profile(allButtons());
        // This value sits at block byte 12, little-endian, where the request is checked below.
        profile.dpiX[0] = 0x0320;
        profile.reserved2[12] = 0x5A; // block byte 59: outside the Pelago's block
        EXPECT_EQ(static_cast<bool>(rig.device(c.pelago).setProfile(1, profile)), c.expected);

        const auto& requests = conn.requests();
        ASSERT_GE(requests.size(), 1u);
        const auto& write = requests[0]; // no key commands set: no 43 message
        EXPECT_EQ(write.bytes[1], 0x41);
        EXPECT_EQ(write.bytes[2], 1);
        EXPECT_EQ(write.length, c.requestLength);
        EXPECT_EQ(readLe16(write.bytes.data() + 4 + 12), 0x0320);

        // With a refused reply nothing is copied back and nothing is re-read, so the caller still
        // has the values it tried to write.
        if (!c.expected) {
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(profile.dpiX[0], 0x0320);
            continue;
        }
        // After the block, key commands and macro states are read again, which makes three
        // requests in a successful write.
        EXPECT_EQ(requests.size(), 3u);
        EXPECT_EQ(profile.dpiX[0], 0x3333);
        EXPECT_EQ(profile.reserved2[12], c.pelago ? 0x5A : 0x33);
    }
}

TEST(MouseProfileWrite, KeyCommandsGoFirst) {
    ScriptedDevice<TarvikMouse> rig;
    auto& conn = *rig.connection;
    // The header-only reply accepts the key commands. Only then does the block go out, followed by
    // the re-read of keys and macro states.
    conn.queue(kUsbH);
    conn.queue(kUsbH + 60, 0, 0, filled(60, 0));
    conn.queue(kUsbH + 48, 0, 0, keyCommandBlock(0x80, 0xE2));
    conn.queue(kUsbH + 1, 0);

    MouseDeviceProfile profile(allButtons());
    // The second argument becomes the code and the third the flag, so slot 3 puts 0x01 at payload
    // byte 3 and 0x04 at byte 15.
    profile.setKeyboardAction(3, 0x04, 0x01);
    ASSERT_TRUE(rig.device.setProfile(2, profile));
    EXPECT_EQ(profile.keyCommands[0], 0x80E2); // re-read from the device

    const auto& keys = conn.requests()[0];
    EXPECT_EQ(keys.bytes[1], 0x43);
    EXPECT_EQ(keys.bytes[2], 2);
    EXPECT_EQ(keys.length, kUsbH + 48);
    std::vector<uint8_t> expected(48, 0xFF);
    expected[3] = 0x01;
    expected[12 + 3] = 0x04;
    // Comparing everything after the four header bytes also proves that the untouched slots and
    // the gaps are sent as 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(keys.bytes.begin() + 4, keys.bytes.end()), expected);
}

// One set key command is enough to trigger the key-command message. Its reply is a byte too long,
// which counts as a refusal, and the block must not be sent after it.
TEST(MouseProfileWrite, RefusedKeyCommandsStopTheWrite) {
    ScriptedDevice<PelagoMouse> rig;
    rig.connection->queue(kPelagoH + 1);
    MouseDeviceProfile profile(allButtons());
    profile.keyCommands[9] = 0x0004;
    EXPECT_FALSE(rig.device.setProfile(0, profile));
    ASSERT_EQ(rig.connection->requests().size(), 1u);
    EXPECT_EQ(rig.connection->requests()[0].length, kPelagoH + 48);
}

TEST(MouseProfileWrite, UnsetKeyCommandsSendNothing) {
    ScriptedDevice<TarvikMouse> rig;
    MouseDeviceProfile profile(allButtons());
    profile.keyCommands[4] = 0xFF04; // flag byte FF: no key command, whatever the code
    // No reply is queued because no exchange may happen; having nothing to send is a success.
    EXPECT_TRUE(rig.device.setProfileKeyCommands(0, profile));
    EXPECT_TRUE(rig.connection->requests().empty());
}

// ---------------------------------------------------------------------------

TEST(MouseMacroStates, BoundsCountByPayload) {
    struct Case {
        const char* name;
        bool pelago;
        int replyOffset;
        unsigned char r1;
        bool expected;
        unsigned char count;
    };
    // The count in the reply must fit the payload that came with it: 60 states in 60 bytes pass,
    // 61 in 60 fail, and so do 59 in 58 on the Pelago.
    const Case cases[] = {
        {"three", false, 3, 3, true, 3},        {"usb 60", false, 60, 60, true, 60},
        {"usb 61", false, 60, 61, false, 0},    {"pelago 59", true, 58, 59, false, 0},
        {"header only", false, 0, 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The data handed over is 60 bytes in every row while the stated length varies, so the
        // refusals must come from the length.
        rig.connection(c.pelago).queue(Rig::header(c.pelago) + c.replyOffset, c.r1, 0, filled(60, 2));
        unsigned char states[64] = {};
        // Goes in as the capacity of the buffer and comes back as the number of states, or 0 after
        // a failure.
        unsigned char count = 64;
        EXPECT_EQ(static_cast<bool>(rig.device(c.pelago).getMacroStates(states, count)), c.expected);
        EXPECT_EQ(count, c.count);
        if (c.expected) {
            EXPECT_EQ(states[c.count - 1], 2);
        }
        const auto& request = rig.connection(c.pelago).requests()[0];
        EXPECT_EQ(request.bytes[2], 0xFF);
        EXPECT_EQ(request.bytes[3], 0xFF);
    }
    // More states than the caller's buffer holds fail instead of overrunning it.
    Rig rig;
    rig.connection(false).queue(kUsbH + 20, 20, 0, filled(20, 2));
    unsigned char small[8] = {};
    unsigned char count = 8;
    EXPECT_FALSE(rig.device(false).getMacroStates(small, count));
    EXPECT_EQ(count, 0);
}

TEST(MouseMacroUpload, CutsEventsIntoParts) {
    struct Case {
        const char* name;
        bool pelago;
        int events;
        std::vector<int> parts; // events per part; empty: refused without an exchange
    };
    // A part holds 15 events on USB and 14 on the Pelago, and a macro may use four parts, which
    // gives limits of 60 and 56. One event more, or none, is refused before anything is sent.
    const Case cases[] = {
        {"usb 15", false, 15, {15}},
        {"usb 16", false, 16, {15, 1}},
        {"usb 60", false, 60, {15, 15, 15, 15}},
        {"usb 61", false, 61, {}},
        {"pelago 14", true, 14, {14}},
        {"pelago 15", true, 15, {14, 1}},
        {"pelago 56", true, 56, {14, 14, 14, 14}},
        {"pelago 57", true, 57, {}},
        {"empty", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto& conn = rig.connection(c.pelago);
        const int h = Rig::header(c.pelago);
        // One header-only reply accepts each part; the reply to the closing message then brings
        // the slot number.
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            conn.queue(h);
        conn.queue(h, /*assigned id*/ 12);

        MouseDeviceProfile::Macro macro;
        macro.events = events(c.events);
        // 255 goes out in the parts as it stands and is replaced by the assigned number on
        // success. A refused upload must leave it alone.
        unsigned char id = 255;
        const bool expected = !c.parts.empty();
        EXPECT_EQ(static_cast<bool>(rig.device(c.pelago).addMacro(macro, id, 1)), expected);
        EXPECT_EQ(id, expected ? 12 : 255);

        const auto& requests = conn.requests();
        if (!expected) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), c.parts.size() + 1);
        int sent = 0;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const auto& part = requests[i];
            EXPECT_EQ(part.bytes[1], 0x46);
            EXPECT_EQ(part.bytes[2], 255);
            EXPECT_EQ(part.bytes[3], i);
            // What the firmware speaks: two short of header and events on the USB pipe.
            EXPECT_EQ(part.length, h - 2 + 4 * c.parts[i]);
            // Keys equal event indexes, so with 16 USB events the second part must begin with key
            // 15.
            EXPECT_EQ(part.bytes[4 + 1], sent); // key of the part's first event
            sent += c.parts[i];
        }
        // The closing message has 0xFF in place of a part number, the last argument of addMacro as
        // its first payload byte, and a fixed 56-byte payload however many events were sent.
        const auto& closing = requests.back();
        EXPECT_EQ(closing.bytes[3], 0xFF);
        EXPECT_EQ(closing.bytes[4], 1);
        EXPECT_EQ(closing.length, h + 56);
    }
}

TEST(MouseMacroUpload, FifteenEventsOnUsbMakeA62ByteMessage) {
    ScriptedDevice<TarvikMouse> rig;
    rig.connection->queue(kUsbH);
    rig.connection->queue(kUsbH, 3);
    MouseDeviceProfile::Macro macro;
    macro.events = events(15);
    // A slot number other than 255 is sent as given, so the upload addresses that slot.
    unsigned char id = 3;
    ASSERT_TRUE(rig.device.addMacro(macro, id, 0));
    const auto& part = rig.connection->requests()[0];
    EXPECT_EQ(part.length, 62);
    EXPECT_EQ(part.bytes[2], 3);
    // Event wire form: type, key, delay little-endian.
    EXPECT_EQ(part.bytes[4 + 4 * 1 + 0], 2);
    EXPECT_EQ(part.bytes[4 + 4 * 1 + 1], 1);
    EXPECT_EQ(readLe16(part.bytes.data() + 4 + 4 * 1 + 2), 0x101);
}

// A refused upload frees only the slots no profile uses, never purges (4A),
// and says why it failed.
TEST(MouseMacroUpload, FreesUnusedSlotsAndRetriesOnce) {
    struct Case {
        const char* name;
        std::vector<ScriptedConnection::Reply> replies;
        bool expected;
        std::vector<std::pair<uint8_t, uint8_t>> commands; // command and p2 (or p1 for 47)
        const char* problem;
    };
    using S = ScriptedConnection;
    // State tables of 16 slots: all at 1; slot 5 at 2, which is the one that may be freed; slot 9
    // at 0, which is free already.
    const std::vector<uint8_t> full(16, 1);
    std::vector<uint8_t> oneStored(16, 1);
    oneStored[5] = 2;
    std::vector<uint8_t> oneFree(16, 1);
    oneFree[9] = 0;
    // In the first row the overlong reply refuses part 0, the states show slot 5 at 2, command 47
    // frees it, and the upload starts over from part 0 and gets slot 7. Refusal may also come at
    // the closing message, as 0xFF. After a failed retry the states are read again, and the reason
    // given reflects that newer table.
    const Case cases[] = {
        {"a stored-only slot freed, then ok",
         {S::reply(kUsbH + 1), S::reply(kUsbH + 16, 16, 0, oneStored), S::reply(kUsbH, 5), S::reply(kUsbH),
          S::reply(kUsbH, 7)},
         true,
         {{0x46, 0x00}, {0x49, 0xFF}, {0x47, 5}, {0x46, 0x00}, {0x46, 0xFF}},
         ""},
        {"every slot in use: nothing freed, nothing retried",
         {S::reply(kUsbH, 0), S::reply(kUsbH, 0xFF), S::reply(kUsbH + 16, 16, 0, full)},
         false,
         {{0x46, 0x00}, {0x46, 0xFF}, {0x49, 0xFF}},
         "the mouse's macro memory is full (16 of 16 in use)"},
        {"a free slot left: the device failed otherwise",
         {S::reply(kUsbH + 1), S::reply(kUsbH + 16, 16, 0, oneFree)},
         false,
         {{0x46, 0x00}, {0x49, 0xFF}},
         "the mouse did not take the macro"},
        {"retry refused",
         {S::reply(kUsbH + 1), S::reply(kUsbH + 16, 16, 0, oneStored), S::reply(kUsbH, 5), S::reply(kUsbH),
          S::reply(kUsbH, 0xFF), S::reply(kUsbH + 16, 16, 0, full)},
         false,
         {{0x46, 0x00}, {0x49, 0xFF}, {0x47, 5}, {0x46, 0x00}, {0x46, 0xFF}, {0x49, 0xFF}},
         "the mouse's macro memory is full (16 of 16 in use)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        for (const auto& reply : c.replies)
            rig.connection->queue(reply);
        MouseDeviceProfile::Macro macro;
        macro.events = events(4);
        unsigned char id = 255;
        EXPECT_EQ(static_cast<bool>(rig.device.addMacro(macro, id, 0)), c.expected);
        EXPECT_EQ(id, c.expected ? 7 : 255);
        EXPECT_EQ(rig.device.macroProblem(), c.problem);
        const auto& requests = rig.connection->requests();
        ASSERT_EQ(requests.size(), c.commands.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].bytes[1], c.commands[i].first);
            // Command 47 names its slot in the first parameter, while uploads and state requests
            // are told apart by the second.
            EXPECT_EQ(requests[i].bytes[c.commands[i].first == 0x47 ? 2 : 3], c.commands[i].second);
        }
    }
}

// A macro stored for the profile being written is not freed to make room
// for the same profile's next one.
TEST(MouseMacroUpload, KeepsTheSlotsOfTheWriteInProgress) {
    using S = ScriptedConnection;
    ScriptedDevice<TarvikMouse> rig;
    std::vector<uint8_t> states(16, 1);
    // State 2 is what makes a slot eligible for freeing in the test above, so only the device
    // object's own memory of the first upload can protect slot 3.
    states[3] = 2; // the first macro, not referenced until the profile is written
    // The first two replies store the first macro in slot 3. The next two accept the second
    // macro's part but refuse its closing message, which sends the code looking for slots to free.
    for (const auto& reply : {S::reply(kUsbH), S::reply(kUsbH, 3), S::reply(kUsbH), S::reply(kUsbH, 0xFF),
                              S::reply(kUsbH + 16, 16, 0, states), S::reply(kUsbH + 16, 16, 0, states)})
        rig.connection->queue(reply);
    MouseDeviceProfile::Macro macro;
    macro.events = events(2);
    unsigned char first = 255;
    ASSERT_TRUE(rig.device.addMacro(macro, first, 0));
    EXPECT_EQ(first, 3);
    unsigned char second = 255;
    EXPECT_FALSE(rig.device.addMacro(macro, second, 0));
    for (const auto& request : rig.connection->requests())
        EXPECT_NE(request.bytes[1], 0x47);
    // Given up, the write takes its macro back.
    rig.connection->queue(S::reply(kUsbH + 16, 16, 0, states));
    // The removal is accepted by repeating the slot number.
    rig.connection->queue(S::reply(kUsbH, 3));
    // Discarding lifts the protection: the slot that the failed upload had to spare is now
    // removed, and that is the last request sent.
    rig.device.discardHeldMacros();
    EXPECT_EQ(rig.connection->requests().back().bytes, (std::vector<uint8_t>{0x01, 0x47, 3, 0xFF}));
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> wireEvents(const std::vector<ZvMacroEvent>& list) {
    // Sized in advance because toWire writes through a bare pointer, four bytes per event; 15
    // events fill 60 bytes.
    std::vector<uint8_t> bytes(4 * list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].toWire(bytes.data() + 4 * i);
    return bytes;
}

TEST(MouseMacroRead, CollectsPartsUntilTheClosingReply) {
    // Twenty events do not fit one USB part, so they arrive as 15 and 5, or 60 and 20 bytes.
    const std::vector<ZvMacroEvent> all = events(20);
    const std::vector<ZvMacroEvent> first(all.begin(), all.begin() + 15);
    const std::vector<ZvMacroEvent> second(all.begin() + 15, all.end());
    using S = ScriptedConnection;
    struct Case {
        const char* name;
        std::vector<S::Reply> replies;
        bool expected;
        std::size_t events;
        std::size_t requests;
    };
    // A part must be a whole number of four-byte events, so 6 bytes fail, though the 15 events
    // already received stay. A 56-byte reply is still a part of 14 events unless its second
    // parameter is 0xFF. Reading stops after five requests, enough for four parts and a closing
    // reply, so the sixth queued reply is not used.
    const Case cases[] = {
        {"20 events",
         {S::reply(kUsbH + 60, 0, 0, wireEvents(first)), S::reply(kUsbH + 20, 0, 0, wireEvents(second)),
          S::reply(kUsbH + 56, 0, 0xFF, {1})},
         true,
         20,
         3},
        {"no such macro", {S::reply(kUsbH, 0xFF, 0xFF)}, false, 0, 1},
        {"ragged part", {S::reply(kUsbH + 60, 0, 0, wireEvents(first)), S::reply(kUsbH + 6)}, false, 15, 2},
        {"short reply", {S::reply(kUsbH - 1)}, false, 0, 1},
        {"56 bytes without closing mark",
         {S::reply(kUsbH + 56, 0, 0, wireEvents(events(14))), S::reply(kUsbH + 56, 0, 0xFF)},
         true,
         14,
         2},
        {"no closing in five parts",
         {S::reply(kUsbH + 4, 0, 0, wireEvents(events(1))), S::reply(kUsbH + 4, 0, 0, wireEvents(events(1))),
          S::reply(kUsbH + 4, 0, 0, wireEvents(events(1))), S::reply(kUsbH + 4, 0, 0, wireEvents(events(1))),
          S::reply(kUsbH + 4, 0, 0, wireEvents(events(1))), S::reply(kUsbH + 56, 0, 0xFF)},
         false,
         5,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice<TarvikMouse> rig;
        for (const auto& reply : c.replies)
            rig.connection->queue(reply);
        MouseDeviceProfile::Macro macro;
        // Old events are put in first: rows expecting 0 show that they are dropped even when the
        // read fails.
        macro.events = events(3);
        EXPECT_EQ(static_cast<bool>(rig.device.getMacro(6, macro)), c.expected);
        EXPECT_EQ(macro.events.size(), c.events);
        EXPECT_EQ(rig.connection->requests().size(), c.requests);
        // Requests name the same slot throughout and count the parts from 0.
        for (std::size_t i = 0; i < rig.connection->requests().size(); ++i) {
            EXPECT_EQ(rig.connection->requests()[i].bytes[2], 6);
            EXPECT_EQ(rig.connection->requests()[i].bytes[3], i);
        }
    }
}

// On the Pelago 20 events split into 14 and 6. The first part is exactly as long as a closing
// reply, so taking length as the end mark would lose the last six events.
TEST(MouseMacroRead, KeepsOrderAndHeader) {
    const std::vector<ZvMacroEvent> all = events(20);
    ScriptedDevice<PelagoMouse> rig;
    rig.connection->queue(kPelagoH + 56, 0, 0,
                          wireEvents(std::vector<ZvMacroEvent>(all.begin(), all.begin() + 14)));
    rig.connection->queue(kPelagoH + 24, 0, 0,
                          wireEvents(std::vector<ZvMacroEvent>(all.begin() + 14, all.end())));
    rig.connection->queue(kPelagoH + 56, 0, 0xFF, {1});
    MouseDeviceProfile::Macro macro;
    ASSERT_TRUE(rig.device.getMacro(0, macro));
    EXPECT_EQ(macro.events, all);
    EXPECT_EQ(macro.fast, 1);
}

TEST(MouseMacroCommands, RemoveAndPurge) {
    ScriptedDevice<TarvikMouse> rig;
    // Replies for the four calls in order: the slot repeated, a refusal by 0xFF, a bare header
    // that accepts the purge, and a reply one byte too long that fails it.
    rig.connection->queue(kUsbH, 5);
    rig.connection->queue(kUsbH, 0xFF);
    rig.connection->queue(kUsbH);
    rig.connection->queue(kUsbH + 1);
    EXPECT_TRUE(rig.device.removeMacro(5));
    EXPECT_FALSE(rig.device.removeMacro(5));
    EXPECT_TRUE(rig.device.purgeMacros());
    EXPECT_FALSE(rig.device.purgeMacros());
    const auto& requests = rig.connection->requests();
    // Unused parameters are sent as 0xFF: removal fills only the first with the slot, and a purge
    // leaves both at 0xFF.
    EXPECT_EQ(requests[0].bytes, (std::vector<uint8_t>{0x01, 0x47, 5, 0xFF}));
    EXPECT_EQ(requests[2].bytes, (std::vector<uint8_t>{0x01, 0x4A, 0xFF, 0xFF}));
}

} // namespace
