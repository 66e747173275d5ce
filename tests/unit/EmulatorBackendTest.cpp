#include "backend/EmulatorBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Responder = std::function<std::string(const std::string& request)>;

const std::string kHelloOk = R"({"ok":true,"protocol":1,"emulator":"test"})";

// A stand-in emulator on a private UNIX socket: answers every request line
// with what the test's responder returns, and records the lines.
class FakeEmulator {
public:
    explicit FakeEmulator(Responder responder) : m_responder(std::move(responder)) {
        char directory[] = "/tmp/zvr-emu-test-XXXXXX";
        m_directory = mkdtemp(directory);
        m_path = m_directory + "/emulator.sock";
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeEmulator() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
        ::unlink(m_path.c_str());
        ::rmdir(m_directory.c_str());
    }

    const std::string& path() const { return m_path; }
    int connections() const { return m_connections; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    // Waits in short slices so that the destructor can stop the thread.
    bool readable(int fd) {
        while (!m_stop) {
            pollfd descriptor{fd, POLLIN, 0};
            if (::poll(&descriptor, 1, 20) > 0) {
                return true;
            }
        }
        return false;
    }

    void serve() {
        while (readable(m_listener)) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            ++m_connections;
            std::string pending;
            char chunk[4096];
            while (readable(client)) {
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    break;
                }
                pending.append(chunk, static_cast<size_t>(n));
                for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                    const std::string request = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    {
                        std::lock_guard<std::mutex> lock(m_mutex);
                        m_requests.push_back(request);
                    }
                    const std::string answer = m_responder(request) + "\n";
                    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            ::close(client);
        }
    }

    Responder m_responder;
    std::string m_directory;
    std::string m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

bool has(const std::string& request, const char* op) {
    return request.find(std::string("\"op\":\"") + op + "\"") != std::string::npos;
}

TEST(EmulatorBackendTest, SpeaksTheDocumentedRequestsAfterTheHello) {
    FakeEmulator emulator([](const std::string& request) -> std::string {
        if (has(request, "hello")) {
            return kHelloOk;
        }
        if (has(request, "usb.find")) {
            return R"({"ok":true,"found":true})";
        }
        if (has(request, "usb.open")) {
            return R"({"ok":true,"handle":7})";
        }
        if (has(request, "usb.write")) {
            return R"({"ok":true,"written":4})";
        }
        if (has(request, "usb.read")) {
            return R"({"ok":true,"data":"01100200"})";
        }
        return R"({"ok":true})";
    });
    EmulatorBackend backend(emulator.path());

    EXPECT_TRUE(backend.usbFind(0x3E5A, 0x1321));
    DeviceBackend::Handle handle = 0;
    int error = 0;
    ASSERT_EQ(backend.usbOpen(0x3E5A, 0x1321, handle, error), DeviceBackend::UsbOpen_Opened);
    EXPECT_EQ(handle, 7);
    const uint8_t request[] = {0x01, 0x10, 0x00, 0x00};
    int transferred = 0;
    EXPECT_EQ(backend.usbWrite(handle, 2, request, 4, 5000, transferred), DeviceBackend::UsbError_None);
    EXPECT_EQ(transferred, 4);
    uint8_t reply[64] = {};
    EXPECT_EQ(backend.usbRead(handle, 1, reply, 64, 5000, transferred), DeviceBackend::UsbError_None);
    EXPECT_EQ(Bytes(reply, reply + transferred), (Bytes{0x01, 0x10, 0x02, 0x00}));
    EXPECT_EQ(backend.usbReenumerate(handle), DeviceBackend::UsbError_None);
    backend.usbClose(handle);

    const std::vector<std::string> expected = {
        R"({"op":"hello","protocol":1})",
        R"({"op":"usb.find","vid":15962,"pid":4897})",
        R"({"op":"usb.open","vid":15962,"pid":4897})",
        R"({"op":"usb.write","handle":7,"pipe":2,"data":"01100000","timeout":5000})",
        R"({"op":"usb.read","handle":7,"pipe":1,"max":64,"timeout":5000})",
        R"({"op":"usb.reenumerate","handle":7})",
        R"({"op":"usb.close","handle":7})",
    };
    EXPECT_EQ(emulator.requests(), expected);
    EXPECT_EQ(emulator.connections(), 1);
}

TEST(EmulatorBackendTest, UsbErrorsBecomeBackendResults) {
    std::string openAnswer;
    std::string readAnswer;
    FakeEmulator emulator([&](const std::string& request) -> std::string {
        if (has(request, "hello")) {
            return kHelloOk;
        }
        return has(request, "usb.open") ? openAnswer : readAnswer;
    });
    EmulatorBackend backend(emulator.path());

    struct OpenCase {
        std::string answer;
        DeviceBackend::UsbOpenResult result;
        int error;
    };
    const OpenCase opens[] = {
        {R"({"ok":false,"error":"busy"})", DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Busy},
        {R"({"ok":false,"error":"not-found"})", DeviceBackend::UsbOpen_NotFound,
         DeviceBackend::UsbError_None},
        {R"({"ok":false,"error":"no-interface"})", DeviceBackend::UsbOpen_NoInterface,
         DeviceBackend::UsbError_None},
        {R"({"ok":true,"handle":0})", DeviceBackend::UsbOpen_Refused, DeviceBackend::UsbError_Io},
    };
    for (const OpenCase& c : opens) {
        openAnswer = c.answer;
        DeviceBackend::Handle handle = 0;
        int error = 0;
        EXPECT_EQ(backend.usbOpen(1, 2, handle, error), c.result) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
    }

    struct ReadCase {
        std::string answer;
        int error;
    };
    const ReadCase reads[] = {
        {R"({"ok":false,"error":"timeout"})", DeviceBackend::UsbError_Timeout},
        {R"({"ok":false,"error":"disconnected"})", DeviceBackend::UsbError_NoDevice},
        {R"({"ok":true,"data":"0102030405"})", DeviceBackend::UsbError_Overflow}, // more than max
        {R"({"ok":true,"data":"0g"})", DeviceBackend::UsbError_Overflow},
        {R"({"ok":true})", DeviceBackend::UsbError_Overflow},
    };
    for (const ReadCase& c : reads) {
        readAnswer = c.answer;
        uint8_t buffer[4];
        int transferred = -1;
        EXPECT_EQ(backend.usbRead(1, 1, buffer, 4, 1, transferred), c.error) << c.answer;
        EXPECT_EQ(transferred, 0) << c.answer;
    }
}

TEST(EmulatorBackendTest, HidCallsCarryReportsAsHex) {
    std::string readAnswer = R"({"ok":true,"data":"04000601"})";
    FakeEmulator emulator([&](const std::string& request) -> std::string {
        if (has(request, "hello")) {
            return kHelloOk;
        }
        if (has(request, "hid.enumerate")) {
            return R"({"ok":true,"devices":[)"
                   R"({"path":"emu:3","vid":15962,"pid":4899,"release":258,"usagePage":65280,"usage":65280,)"
                   R"("interface":1,"maxInput":64,"maxOutput":64,"maxFeature":0,"manufacturer":"","product":"",)"
                   R"("serial":""},)"
                   R"({"path":"emu:4","vid":15962,"pid":70000,"release":1,"usagePage":1,"usage":2,)"
                   R"("interface":0,"maxInput":8,"maxOutput":0,"maxFeature":0}]})";
        }
        if (has(request, "hid.open")) {
            return R"({"ok":true,"handle":3})";
        }
        if (has(request, "hid.read")) {
            return readAnswer;
        }
        if (has(request, "hid.getFeature")) {
            return R"({"ok":true,"data":"07aa"})";
        }
        if (has(request, "hid.write") || has(request, "hid.setFeature")) {
            return R"({"ok":true,"written":2})";
        }
        return R"({"ok":true})";
    });
    EmulatorBackend backend(emulator.path());

    const std::vector<DeviceBackend::HidDeviceInfo> entries = backend.hidEnumerate(0x3E5A, 0);
    ASSERT_EQ(entries.size(), 1u); // the entry with an impossible product ID is dropped
    EXPECT_EQ(entries[0].path, "emu:3");
    EXPECT_EQ(entries[0].productId, 0x1323);
    EXPECT_EQ(entries[0].releaseNumber, 0x0102);
    EXPECT_EQ(entries[0].usagePage, 0xFF00);
    EXPECT_EQ(entries[0].interfaceNumber, 1);
    EXPECT_EQ(entries[0].maxInputReportSize, 64);

    const DeviceBackend::Handle handle = backend.hidOpenPath("emu:3");
    ASSERT_EQ(handle, 3);
    const uint8_t report[] = {0x04, 0x06};
    EXPECT_EQ(backend.hidWrite(handle, report, 2), 2);
    EXPECT_EQ(backend.hidSendFeatureReport(handle, report, 2), 2);
    uint8_t input[64] = {};
    EXPECT_EQ(backend.hidReadTimeout(handle, input, 64, 20000), 4);
    EXPECT_EQ(Bytes(input, input + 4), (Bytes{0x04, 0x00, 0x06, 0x01}));
    EXPECT_EQ(backend.hidReadTimeout(handle, input, 3, 20000), -1); // longer than the buffer
    readAnswer = R"({"ok":true,"data":""})";
    EXPECT_EQ(backend.hidReadTimeout(handle, input, 64, 10), 0);
    uint8_t feature[64] = {0x07};
    EXPECT_EQ(backend.hidGetFeatureReport(handle, feature, 64), 2);
    EXPECT_EQ(feature[1], 0xAA);

    const std::vector<std::string> requests = emulator.requests();
    const std::vector<std::string> expected = {
        R"({"op":"hello","protocol":1})",
        R"({"op":"hid.enumerate","vid":15962,"pid":0})",
        R"({"op":"hid.open","path":"emu:3"})",
        R"({"op":"hid.write","handle":3,"data":"0406"})",
        R"({"op":"hid.setFeature","handle":3,"data":"0406"})",
        R"({"op":"hid.read","handle":3,"max":64,"timeout":20000})",
        R"({"op":"hid.read","handle":3,"max":3,"timeout":20000})",
        R"({"op":"hid.read","handle":3,"max":64,"timeout":10})",
        R"({"op":"hid.getFeature","handle":3,"reportId":7,"max":64})",
    };
    EXPECT_EQ(requests, expected);
}

TEST(EmulatorBackendTest, UnreachableSocketIsReportedOnceAndLooksLikeNoDevices) {
    const std::string path = "/tmp/zvr-no-such-emulator-" + std::to_string(::getpid()) + ".sock";
    EmulatorBackend backend(path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(backend.usbFind(1, 2));
    EXPECT_TRUE(backend.hidEnumerate(0, 0).empty());
    DeviceBackend::Handle handle = 5;
    int error = 0;
    EXPECT_EQ(backend.usbOpen(1, 2, handle, error), DeviceBackend::UsbOpen_NotFound);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(backend.hidOpenPath("x"), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(path), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(EmulatorBackendTest, RefusedProtocolVersionEndsTheConversation) {
    FakeEmulator emulator([](const std::string&) -> std::string {
        return R"({"ok":false,"error":"bad-request","message":"protocol 1 unknown"})";
    });
    EmulatorBackend backend(emulator.path());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(backend.usbFind(1, 2));
    EXPECT_FALSE(backend.usbFind(1, 2));
    EXPECT_TRUE(backend.hidEnumerate(0, 0).empty());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("protocol version 1"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(emulator.requests(), std::vector<std::string>{R"({"op":"hello","protocol":1})"});
}

TEST(EmulatorBackendTest, CallsFromTwoThreadsKeepRequestsAndAnswersPaired) {
    // Each answer says which device was asked for, so a crossed answer shows.
    FakeEmulator emulator([](const std::string& request) -> std::string {
        if (has(request, "hello")) {
            return kHelloOk;
        }
        const bool odd = request.find("\"pid\":1}") != std::string::npos;
        return odd ? R"({"ok":true,"found":true})" : R"({"ok":true,"found":false})";
    });
    EmulatorBackend backend(emulator.path());
    std::atomic<int> wrong{0};
    auto worker = [&](uint16_t productId, bool expected) {
        for (int i = 0; i < 200; ++i) {
            if (backend.usbFind(0, productId) != expected) {
                ++wrong;
            }
        }
    };
    std::thread first(worker, 1, true);
    std::thread second(worker, 2, false);
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(emulator.requests().size(), 401u);
}

TEST(EmulatorBackendTest, HexCodec) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(EmulatorBackend::toHex(bytes, 4), "000fa5ff");
    EXPECT_EQ(EmulatorBackend::toHex(bytes, 0), "");

    struct Case {
        std::string text;
        size_t capacity;
        bool ok;
        Bytes bytes;
    };
    const Case cases[] = {
        {"000fa5ff", 4, true, {0x00, 0x0f, 0xa5, 0xff}},
        {"000FA5FF", 4, true, {0x00, 0x0f, 0xa5, 0xff}},
        {"", 0, true, {}},
        {"000fa5ff", 3, false, {}},
        {"abc", 4, false, {}},
        {"0x", 4, false, {}},
        {"zz", 4, false, {}},
    };
    for (const Case& c : cases) {
        uint8_t out[8] = {};
        size_t length = 99;
        EXPECT_EQ(EmulatorBackend::fromHex(c.text.data(), c.text.size(), out, c.capacity, length), c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(Bytes(out, out + length), c.bytes) << c.text;
        } else {
            EXPECT_EQ(length, 0u) << c.text;
        }
    }
}

} // namespace
