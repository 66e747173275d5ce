#pragma once

#include "backend/DeviceBackend.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

// Client of the device emulator: every backend call becomes one JSON request
// line on a UNIX stream socket, answered by one JSON line.
class EmulatorBackend : public DeviceBackend {
public:
    static constexpr int kProtocolVersion = 1;

    explicit EmulatorBackend(std::string socketPath);
    ~EmulatorBackend() override;
    EmulatorBackend(const EmulatorBackend&) = delete;
    EmulatorBackend& operator=(const EmulatorBackend&) = delete;

    bool usbFind(uint16_t vendorId, uint16_t productId) override;
    UsbOpenResult usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle, int& error) override;
    int usbWrite(Handle handle, int pipe, const uint8_t* data, int length, unsigned timeoutMs,
                 int& transferred) override;
    int usbRead(Handle handle, int pipe, uint8_t* buffer, int capacity, unsigned timeoutMs,
                int& transferred) override;
    int usbReenumerate(Handle handle) override;
    void usbClose(Handle handle) override;

    void hidInit() override {}
    void hidExit() override {}
    std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId) override;
    Handle hidOpenPath(const std::string& path) override;
    Handle hidOpenPathWithReason(const std::string& path, HidOpenFailure& reason) override;
    int hidWrite(Handle handle, const uint8_t* data, size_t length) override;
    int hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int timeoutMs) override;
    int hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) override;
    int hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) override;
    void hidClose(Handle handle) override;
    std::string hidError(Handle handle) override;
    // The emulator's clock, which tests freeze and advance.
    bool clockMillis(uint64_t& now) override;

    // Hex form of the "data" members: lower case, two digits a byte.
    static std::string toHex(const uint8_t* data, size_t length);
    // The same, added to the end of `text`.
    static void appendHex(const uint8_t* data, size_t length, std::string& text);
    // False for odd lengths, non-hex digits or more than `capacity` bytes.
    static bool fromHex(const char* text, size_t textLength, uint8_t* out, size_t capacity, size_t& length);

private:
    struct Answer;
    // Sends one request and parses its answer, connecting (with the hello
    // handshake) first when needed. False when the emulator cannot be
    // reached, the connection broke (the caller then sees no device) or the
    // answer is not one.
    bool call(std::string_view request, Answer& answer, unsigned waitMs);
    // hid.write and hid.setFeature: the bytes accepted, or -1.
    int hidSend(const char* op, Handle handle, const uint8_t* data, size_t length);
    // Keeps why the HID call on `handle` (0: an open) failed; returns -1.
    int hidFailed(Handle handle, bool reached, const std::string& error);
    bool connectLocked();
    // `line` ends with its line end.
    bool sendLine(std::string_view line);
    // The next answer line, its end replaced by a NUL; it stays valid until the next receive.
    bool receiveLine(std::string_view& line, unsigned waitMs);
    void disconnectLocked();
    void reportOnce(const std::string& problem);

    std::mutex m_mutex;
    // Apart from m_mutex: a failure is recorded while its answer holds that.
    std::mutex m_errorMutex;
    std::map<Handle, std::string> m_hidErrors;
    std::string m_socketPath;
    int m_socket = -1;
    static constexpr size_t kReceiveChunk = 4096;
    // Bytes received and not yet taken: [m_begin, m_end).
    std::vector<char> m_received;
    size_t m_begin = 0;
    size_t m_end = 0;
    // Every answer is parsed into the same document, its values in a pool
    // whose first block is this buffer.
    char m_valueBuffer[16384];
    rapidjson::MemoryPoolAllocator<> m_valueAllocator;
    rapidjson::Document m_document;
    bool m_reported = false;
    bool m_refused = false; // the emulator does not speak our protocol: stop asking
};
