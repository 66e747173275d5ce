// The emulator itself: the socket protocol, bus presence and the mouse
// firmware on both framings, driven in process through request lines.
#include "EmulatorServer.h"
#include "support/EmulatorProcess.h"

#include "zelvar/common/ByteOrder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

using zvremu::Bytes;
using zvremu::EmulatorServer;

namespace {

class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ok(R"({"op":"hello","protocol":1})")); }

    rapidjson::Document ask(const std::string& line) {
        rapidjson::Document answer;
        answer.Parse(server.handleLine(session, line).c_str());
        EXPECT_TRUE(answer.IsObject()) << line;
        return answer;
    }

    bool ok(const std::string& line) {
        rapidjson::Document answer = ask(line);
        return answer.IsObject() && answer["ok"].GetBool();
    }

    std::string error(const std::string& line) {
        rapidjson::Document answer = ask(line);
        return answer["ok"].GetBool() ? "" : answer["error"].GetString();
    }

    void attach(const std::string& model, const std::string& mode = "normal") {
        ASSERT_TRUE(ok(R"({"op":"emu.attach","model":")" + model + R"(","mode":")" + mode + R"("})"));
    }

    int64_t openUsb(int pid) {
        rapidjson::Document answer =
            ask(R"({"op":"usb.open","vid":15962,"pid":)" + std::to_string(pid) + "}");
        EXPECT_TRUE(answer["ok"].GetBool());
        return answer["ok"].GetBool() ? answer["handle"].GetInt64() : 0;
    }

    int64_t openPelago() {
        rapidjson::Document list = ask(R"({"op":"hid.enumerate","vid":15962,"pid":0})");
        for (const auto& entry : list["devices"].GetArray())
            if (entry["usagePage"].GetUint() == 0xFF00 && entry["usage"].GetUint() == 0xFF00)
                return ask(R"({"op":"hid.open","path":")" + std::string(entry["path"].GetString()) +
                           "\"}")["handle"]
                    .GetInt64();
        ADD_FAILURE() << "no vendor collection";
        return 0;
    }

    // One request on the pipe and its reply ("" when none is waiting).
    std::string usb(int64_t handle, const std::string& hex) {
        std::string h = std::to_string(handle);
        EXPECT_TRUE(ok(R"({"op":"usb.write","handle":)" + h + R"(,"pipe":2,"data":")" + hex +
                       R"(","timeout":5000})"));
        rapidjson::Document reply =
            ask(R"({"op":"usb.read","handle":)" + h + R"(,"pipe":1,"max":64,"timeout":5000})");
        return reply["ok"].GetBool() ? reply["data"].GetString() : "";
    }

    // One Pelago output report [04, length, message] and the input report.
    std::string hid(int64_t handle, const std::string& message, int length) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "04%02x", length);
        std::string data = prefix + message;
        data.resize(128, '0');
        std::string h = std::to_string(handle);
        EXPECT_TRUE(ok(R"({"op":"hid.write","handle":)" + h + R"(,"data":")" + data + "\"}"));
        return ask(R"({"op":"hid.read","handle":)" + h + R"(,"max":64,"timeout":1000})")["data"].GetString();
    }

    rapidjson::Document state(const std::string& device) {
        rapidjson::Document answer = ask(R"({"op":"emu.state","device":")" + device + "\"}");
        rapidjson::Document out;
        out.CopyFrom(answer["state"], out.GetAllocator());
        return out;
    }

    static Bytes bytes(const std::string& hex) {
        Bytes out;
        EXPECT_TRUE(zvremu::fromHex(hex, out));
        return out;
    }

    EmulatorServer server;
    EmulatorServer::Session session;
};

TEST(EmulatorHelloTest, HelloComesFirstAndNamesVersionOne) {
    EmulatorServer server;
    EmulatorServer::Session session;
    EXPECT_NE(server.handleLine(session, R"({"op":"usb.find","vid":1,"pid":2})").find("bad-request"),
              std::string::npos);
    std::string refused = server.handleLine(session, R"({"op":"hello","protocol":2})");
    EXPECT_NE(refused.find(R"("ok":false)"), std::string::npos);
    EXPECT_NE(refused.find(R"("protocol":1)"), std::string::npos);
    std::string greeted = server.handleLine(session, R"({"op":"hello","protocol":1})");
    EXPECT_EQ(greeted.rfind(R"({"ok":true,"protocol":1,"emulator":")", 0), 0u) << greeted;
}

TEST_F(EmulatorTest, ErrorsNameTheProtocolCodes) {
    attach("tarvik");
    struct Case {
        const char* line;
        const char* code;
    } cases[] = {
        {"{nope", "bad-request"},
        {"[1,2]", "bad-request"},
        {R"({"op":"usb.frobnicate"})", "bad-request"},
        {R"({"op":"usb.open","vid":15962})", "bad-request"},
        {R"({"op":"usb.open","vid":"15962","pid":4897})", "bad-request"},
        {R"({"op":"usb.write","handle":1,"pipe":2,"data":"0g","timeout":5})", "bad-request"},
        {R"({"op":"usb.open","vid":15962,"pid":4896})", "not-found"},
        {R"({"op":"usb.read","handle":99,"pipe":1,"max":64,"timeout":5})", "closed"},
        {R"({"op":"hid.open","path":"emu:nothing:1:1"})", "not-found"},
        {R"({"op":"emu.attach","model":"mouse"})", "bad-request"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error(c.line), c.code) << c.line;
    // Nesting this deep overflowed the stack of a recursive parser.
    EXPECT_EQ(error(R"({"op":"usb.find","vid":)" + std::string(200000, '[')), "bad-request");
    // The connection stays usable after all of them.
    EXPECT_TRUE(ok(R"({"op":"usb.find","vid":15962,"pid":4897})"));
}

TEST_F(EmulatorTest, HandlesAreExclusiveNeverReusedAndDieWithTheDevice) {
    attach("tarvik");
    int64_t first = openUsb(0x1321);
    EXPECT_EQ(error(R"({"op":"usb.open","vid":15962,"pid":4897})"), "busy");
    EXPECT_TRUE(ok(R"({"op":"usb.close","handle":)" + std::to_string(first) + "}"));
    EXPECT_TRUE(ok(R"({"op":"usb.close","handle":12345})"));
    EXPECT_EQ(
        error(R"({"op":"usb.read","handle":)" + std::to_string(first) + R"(,"pipe":1,"max":64,"timeout":0})"),
        "closed");
    int64_t second = openUsb(0x1321);
    EXPECT_GT(second, first);

    ASSERT_TRUE(ok(R"({"op":"emu.detach","device":"tarvik"})"));
    std::string h = std::to_string(second);
    EXPECT_EQ(error(R"({"op":"usb.write","handle":)" + h + R"(,"pipe":2,"data":"01100000","timeout":5})"),
              "disconnected");
    EXPECT_TRUE(ok(R"({"op":"usb.close","handle":)" + h + "}"));
    EXPECT_EQ(error(R"({"op":"usb.open","vid":15962,"pid":4897})"), "not-found");

    // Plugged in again it keeps what it stored; a busy fault refuses one open.
    ASSERT_TRUE(ok(R"({"op":"emu.set","device":"tarvik","state":{"errorMask":5}})"));
    attach("tarvik");
    EXPECT_EQ(state("tarvik")["errorMask"].GetUint(), 5u);
    ASSERT_TRUE(ok(R"({"op":"emu.fault","device":"tarvik","fault":"busy"})"));
    EXPECT_EQ(error(R"({"op":"usb.open","vid":15962,"pid":4897})"), "busy");
    EXPECT_GT(openUsb(0x1321), second);
}

TEST_F(EmulatorTest, ModeSwitchReEnumeratesUnderTheOtherProductId) {
    attach("tarvik");
    int64_t handle = openUsb(0x1321);
    EXPECT_EQ(usb(handle, "01100000"), "01100200");
    // Write-only: no reply, the device leaves the bus and comes back booted.
    std::string h = std::to_string(handle);
    ASSERT_TRUE(ok(R"({"op":"usb.write","handle":)" + h + R"(,"pipe":2,"data":"01110100","timeout":5000})"));
    EXPECT_EQ(error(R"({"op":"usb.read","handle":)" + h + R"(,"pipe":1,"max":64,"timeout":5})"),
              "disconnected");
    EXPECT_EQ(error(R"({"op":"usb.reenumerate","handle":)" + h + "}"), "disconnected");
    EXPECT_FALSE(ask(R"({"op":"usb.find","vid":15962,"pid":4897})")["found"].GetBool());
    int64_t boot = openUsb(0x1320);
    EXPECT_EQ(usb(boot, "01100000"), "01100100");
    EXPECT_EQ(usb(boot, "01130000"), "01130100"); // the boot loader is ready for an image
    EXPECT_EQ(usb(boot, "011f0000"), "011fffff"); // metrics are the firmware's business

    // The Pelago drops off by itself: HID has no re-enumerate request.
    attach("pelago");
    int64_t pelago = openPelago();
    ASSERT_TRUE(
        ok(R"({"op":"hid.write","handle":)" + std::to_string(pelago) + R"(,"data":"0406011101000000"})"));
    EXPECT_EQ(state("pelago")["pid"].GetUint(), 0x1322u);
    EXPECT_EQ(error(R"({"op":"hid.read","handle":)" + std::to_string(pelago) + R"(,"max":64,"timeout":5})"),
              "disconnected");
}

TEST_F(EmulatorTest, PelagoRepliesAreLaidOutForTheHostsReading) {
    attach("pelago");
    int64_t handle = openPelago();
    // [04, 01, n, command, r1, r2, payload]: n counts two more than the message.
    std::string version = hid(handle, "010200000000", 6);
    EXPECT_EQ(version.substr(0, 12), "04010602"
                                     "0c00");
    EXPECT_EQ(version.size(), 128u);

    Bytes caps = bytes(hid(handle, "020800000000", 6));
    EXPECT_EQ(caps[2], 6 + 58);
    EXPECT_EQ(caps[3], 0x08);

    // setProfile as the host sends it: 58 bytes in a message counted H + 56.
    Bytes profile = bytes(hid(handle, "014000000000", 6));
    ASSERT_EQ(profile[2], 6 + 58);
    std::string block = zvremu::toHex(profile.data() + 6, 58);
    block.replace(2 * 40, 2, "01"); // angle snapping 1, a user value
    Bytes stored = bytes(hid(handle, "01410000" + block, 6 + 56));
    EXPECT_EQ(stored[2], 6 + 58);
    EXPECT_EQ(stored[6 + 40], 0x01);
    EXPECT_EQ(stored[6 + 41], profile[6 + 41]) << "other settings keep their value";
}

TEST_F(EmulatorTest, MacroUploadTakesTheShortPartsTheHostSends) {
    attach("tarvik");
    int64_t handle = openUsb(0x1321);
    // Two events go up as H - 2 + 8 = 10 bytes: the last delay never arrives.
    EXPECT_EQ(usb(handle, "014600000104"
                          "0a00"
                          "0204"),
              "01460000");
    std::string closing = "014600"
                          "ff"
                          "01";
    closing.resize(2 * (4 + 56), '0');
    EXPECT_EQ(usb(handle, closing), "01460000");

    EXPECT_EQ(usb(handle, "01480000"), "014800000104"
                                       "0a00"
                                       "02040000");
    std::string last = usb(handle, "01480001");
    EXPECT_EQ(last.substr(0, 10), "01480"
                                  "0ff01");
    EXPECT_EQ(last.size(), 2u * (4 + 56));
    EXPECT_EQ(usb(handle, "0149ffff").substr(0, 12), "014910000200")
        << "16 slots, slot 0 stored, unreferenced";
    EXPECT_EQ(usb(handle, "014700ff").substr(0, 6), "014700");
    EXPECT_EQ(usb(handle, "01480000"), "0148ffff");
}

TEST_F(EmulatorTest, MetricsAdvanceWhileInUseOnTheDrivenClock) {
    attach("tarvik");
    attach("pelago");
    ASSERT_TRUE(ok(R"({"op":"emu.clock","frozen":true})"));
    int64_t usbHandle = openUsb(0x1321);
    int64_t hidHandle = openPelago();
    usb(usbHandle, "011f0000"); // the interval starts at this read
    hid(hidHandle, "011f00000000", 6);
    for (const char* device : {"tarvik", "pelago"})
        ASSERT_TRUE(ok(
            std::string(R"({"op":"emu.set","device":")") + device +
            R"(","state":{"inUse":true,"usage":{"distancePerSecond":100,"halfClicksPerSecond":4,"scrollsPerSecond":2}}})"));
    ASSERT_TRUE(ok(R"({"op":"emu.advance","ms":2000})"));

    Bytes reply = bytes(usb(usbHandle, "011f0000"));
    ASSERT_EQ(reply.size(), 4u + 57);
    const uint8_t* m = reply.data() + 4;
    EXPECT_FLOAT_EQ(readLeFloat(m + 4), 2000.0f);
    EXPECT_NEAR(readLeFloat(m + 8) + readLeFloat(m + 12), 200.0f, 0.01);
    EXPECT_EQ(readLe32(m + 20), 8u);
    EXPECT_EQ(readLe32(m + 40), 2000u);
    EXPECT_EQ(readLe16(m + 44), 4u);
    EXPECT_EQ(readLe16(m + 46), 8u);
    EXPECT_NEAR(readLeFloat(m + 48) + readLeFloat(m + 52), 200.0f, 0.01);

    Bytes report = bytes(hid(hidHandle, "011f00000000", 6));
    ASSERT_EQ(report[2], 6 + 57);
    const uint8_t* h = report.data() + 6;
    EXPECT_EQ(readLe32(h + 4), 2000u);
    EXPECT_EQ(readLe32(h + 8) + readLe32(h + 12), 200u);
    EXPECT_EQ(readLe32(h + 40), 2000u);

    // Nothing moves while the mouse rests.
    ASSERT_TRUE(ok(R"({"op":"emu.set","device":"tarvik","state":{"inUse":false}})"));
    ASSERT_TRUE(ok(R"({"op":"emu.advance","ms":500})"));
    reply = bytes(usb(usbHandle, "011f0000"));
    EXPECT_EQ(readLe32(reply.data() + 4 + 40), 500u);
    EXPECT_EQ(readLe16(reply.data() + 4 + 46), 0u);
}

TEST_F(EmulatorTest, FaultsBendRepliesAsAsked) {
    attach("tarvik");
    int64_t handle = openUsb(0x1321);
    std::string h = std::to_string(handle);
    ASSERT_TRUE(ok(R"({"op":"emu.fault","device":"tarvik","fault":"no-reply","command":16})"));
    EXPECT_EQ(usb(handle, "01100000"), "");
    EXPECT_EQ(usb(handle, "01100000"), "01100200") << "a fault applies once by default";

    ASSERT_TRUE(ok(R"({"op":"emu.fault","device":"tarvik","fault":"wrong-length","command":31})"));
    EXPECT_EQ(usb(handle, "011f0000").size(), 2u * (4 + 56));
    ASSERT_TRUE(ok(R"({"op":"emu.fault","device":"tarvik","fault":"other-command","replyCommand":2})"));
    EXPECT_EQ(usb(handle, "01100000"), "01020200");

    ASSERT_TRUE(ok(R"({"op":"emu.fault","device":"tarvik","fault":"stale","count":3})"));
    EXPECT_EQ(ask(R"({"op":"emu.state","device":"tarvik"})")["pending"].GetUint(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ask(R"({"op":"usb.read","handle":)" + h + R"(,"pipe":1,"max":64,"timeout":1})")["data"],
                  "01010000");
    EXPECT_EQ(error(R"({"op":"usb.read","handle":)" + h + R"(,"pipe":1,"max":64,"timeout":1})"), "timeout");
    EXPECT_EQ(error(R"({"op":"emu.fault","device":"tarvik","fault":"gremlins"})"), "bad-request");
}

// A flash member is set under the name emu.state shows it by, and under the
// older flat name; read-only members stay refused.
TEST_F(EmulatorTest, FlashStateIsSetUnderTheNamesItIsShownBy) {
    attach("tarvik");
    // A copy: the answer's document ends with the call.
    auto flash = [&] {
        rapidjson::Document state = ask(R"({"op":"emu.state","device":"tarvik"})");
        rapidjson::Document copy;
        copy.CopyFrom(state["state"]["flash"], copy.GetAllocator());
        return copy;
    };
    ASSERT_TRUE(
        ok(R"({"op":"emu.set","device":"tarvik","state":{"flash":{"checkFails":true,"refuseBlock":7}}})"));
    EXPECT_TRUE(flash()["checkFails"].GetBool());
    EXPECT_EQ(flash()["refuseBlock"].GetInt(), 7);
    ASSERT_TRUE(ok(R"({"op":"emu.set","device":"tarvik","state":{"flashCheckFails":false}})"));
    EXPECT_FALSE(flash()["checkFails"].GetBool());
    EXPECT_FALSE(flash().HasMember("image"));

    rapidjson::Document refused =
        ask(R"({"op":"emu.set","device":"tarvik","state":{"flash":{"imageSize":1}}})");
    EXPECT_STREQ(refused["message"].GetString(), "unknown flash member \"imageSize\"");
    refused = ask(R"({"op":"emu.set","device":"tarvik","state":{"flashCheckFails":1}})");
    EXPECT_STREQ(refused["message"].GetString(), "\"flashCheckFails\" must be true or false");
    EXPECT_EQ(error(R"({"op":"emu.set","device":"tarvik","state":{"serial":"x"}})"), "bad-request");
}

TEST(EmulatorProcessTest, StartsOnAPrivateSocketAndCleansUp) {
    EmulatorProcess emulator;
    ASSERT_TRUE(emulator.start({"olrensense:boot"}));
    std::string path = emulator.socketPath();
    rapidjson::Document state;
    ASSERT_TRUE(emulator.state("olrensense", state));
    EXPECT_STREQ(state["mode"].GetString(), "boot");
    EXPECT_EQ(state["pid"].GetUint(), 0x131Eu);
    EXPECT_TRUE(emulator.setMode("olrensense", "normal"));

    EmulatorClient zvr;
    ASSERT_TRUE(zvr.connect(path));
    EXPECT_TRUE(zvr.ok(R"({"op":"usb.open","vid":15962,"pid":4895})"));
    rapidjson::Document log;
    ASSERT_TRUE(emulator.log("olrensense", log));
    ASSERT_EQ(log.Size(), 1u);
    EXPECT_STREQ(log[0]["op"].GetString(), "usb.open");

    emulator.stop();
    struct stat info {};
    EXPECT_NE(::stat(path.c_str(), &info), 0);
}

} // namespace
