#include "backend/EmulatorBackend.h"

#include "common/JsonParse.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An answer may take as long as the device time-out it carries; past that,
// give the emulator this much more before calling the connection broken.
constexpr unsigned kAnswerGraceMs = 10000;
// Enumerations are the longest answers; anything far beyond is not ours.
constexpr size_t kMaxAnswerLine = 1 << 20;
constexpr size_t kHexDigitsPerByte = 2;
// Longest single wait for answer bytes; longer waits take several.
constexpr long kReceiveSliceMs = 1000;

// The text of one request line and the writer that builds it: one of each
// per thread, reused by every request, so building one allocates nothing
// once the buffer has grown.
struct RequestText {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer{buffer};
    std::string hex;
};

RequestText& threadRequestText() {
    thread_local RequestText text;
    return text;
}

// Builds one request line in `text`, which it empties first.
class Request {
public:
    explicit Request(const char* op, RequestText& text = threadRequestText()) : m_text(text) {
        m_text.buffer.Clear();
        m_text.writer.Reset(m_text.buffer);
        m_text.writer.StartObject();
        m_text.writer.Key("op");
        m_text.writer.String(op);
    }
    Request& member(const char* key, int64_t value) {
        m_text.writer.Key(key);
        m_text.writer.Int64(value);
        return *this;
    }
    Request& member(const char* key, const std::string& value) {
        m_text.writer.Key(key);
        m_text.writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
        return *this;
    }
    // `data` as a string of hex digits (which need no escaping).
    Request& hexMember(const char* key, const uint8_t* data, size_t length) {
        m_text.writer.Key(key);
        EmulatorBackend::appendHex(data, length, m_text.hex.assign(1, '"'));
        m_text.hex.push_back('"');
        m_text.writer.RawValue(m_text.hex.data(), m_text.hex.size(), rapidjson::kStringType);
        return *this;
    }
    // The request with its line end; valid until the thread's next request.
    std::string_view line() {
        m_text.writer.EndObject();
        m_text.buffer.Put('\n');
        return std::string_view(m_text.buffer.GetString(), m_text.buffer.GetSize());
    }

private:
    RequestText& m_text;
};

int usbErrorFromCode(const std::string& code) {
    if (code == "timeout") {
        return DeviceBackend::UsbError_Timeout;
    }
    if (code == "disconnected") {
        return DeviceBackend::UsbError_NoDevice;
    }
    if (code == "not-found" || code == "no-interface") {
        return DeviceBackend::UsbError_NotFound;
    }
    if (code == "busy") {
        return DeviceBackend::UsbError_Busy;
    }
    if (code == "closed" || code == "bad-request") {
        return DeviceBackend::UsbError_InvalidParam;
    }
    if (code == "io") {
        return DeviceBackend::UsbError_Io;
    }
    return DeviceBackend::UsbError_Other;
}

// The value of each hex digit, -1 for any other character.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<int8_t>(10 + i);
        values['A' + i] = static_cast<int8_t>(10 + i);
    }
    return values;
}();

int hexDigit(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
}

bool readInt(const rapidjson::Value& object, const char* key, int64_t& value) {
    auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsInt64()) {
        return false;
    }
    value = it->value.GetInt64();
    return true;
}

bool readU16(const rapidjson::Value& object, const char* key, uint16_t& value) {
    int64_t raw = 0;
    if (!readInt(object, key, raw) || raw < 0 || raw > 0xFFFF) {
        return false;
    }
    value = static_cast<uint16_t>(raw);
    return true;
}

bool readSize(const rapidjson::Value& object, const char* key, int& value) {
    int64_t raw = 0;
    if (!readInt(object, key, raw) || raw < 0 || raw > 0xFFFF) {
        return false;
    }
    value = static_cast<int>(raw);
    return true;
}

} // namespace

struct EmulatorBackend::Answer {
    // The document is the backend's, reused by every call: the answer holds
    // the backend's lock for as long as it is read.
    std::unique_lock<std::mutex> lock;
    rapidjson::Document* document = nullptr;
    bool ok = false;
    std::string error; // the error code when not ok

    // Copies "data" into `out`; false when absent, malformed or too long.
    bool data(uint8_t* out, size_t capacity, size_t& length) const {
        auto it = document->FindMember("data");
        if (it == document->MemberEnd() || !it->value.IsString()) {
            return false;
        }
        return fromHex(it->value.GetString(), it->value.GetStringLength(), out, capacity, length);
    }
    bool integer(const char* key, int64_t& value) const { return readInt(*document, key, value); }
};

EmulatorBackend::EmulatorBackend(std::string socketPath)
    : m_socketPath(std::move(socketPath)), m_valueAllocator(m_valueBuffer, sizeof m_valueBuffer),
      m_document(&m_valueAllocator) {}

EmulatorBackend::~EmulatorBackend() {
    std::lock_guard<std::mutex> lock(m_mutex);
    disconnectLocked();
}

std::string EmulatorBackend::toHex(const uint8_t* data, size_t length) {
    std::string text;
    appendHex(data, length, text);
    return text;
}

void EmulatorBackend::appendHex(const uint8_t* data, size_t length, std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const size_t start = text.size();
    text.resize(start + length * kHexDigitsPerByte);
    char* out = text.data() + start;
    for (size_t i = 0; i < length; ++i) {
        *out++ = kDigits[data[i] >> 4];
        *out++ = kDigits[data[i] & 0xF];
    }
}

bool EmulatorBackend::fromHex(const char* text, size_t textLength, uint8_t* out, size_t capacity,
                              size_t& length) {
    length = 0;
    if (textLength % kHexDigitsPerByte != 0 || textLength / kHexDigitsPerByte > capacity) {
        return false;
    }
    for (size_t i = 0; i < textLength; i += kHexDigitsPerByte) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i / kHexDigitsPerByte] = static_cast<uint8_t>(high << 4 | low);
    }
    length = textLength / kHexDigitsPerByte;
    return true;
}

void EmulatorBackend::reportOnce(const std::string& problem) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    std::fprintf(stderr, "zvr: device emulator at %s (ZVR_EMULATOR): %s; no devices are available.\n",
                 m_socketPath.c_str(), problem.c_str());
    std::fflush(stderr);
}

void EmulatorBackend::disconnectLocked() {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_begin = 0;
    m_end = 0;
}

bool EmulatorBackend::sendLine(std::string_view line) {
    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL: an emulator that went away must not kill us by SIGPIPE.
        const ssize_t n = ::send(m_socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The answer usually follows the request within microseconds, so the
// socket is read at once rather than polled first. The socket's receive
// time-out (kReceiveSliceMs) bounds each read; the deadline is checked
// between them.
bool EmulatorBackend::receiveLine(std::string_view& line, unsigned waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    size_t scanned = m_begin;
    for (;;) {
        const void* end =
            m_end > scanned ? std::memchr(m_received.data() + scanned, '\n', m_end - scanned) : nullptr;
        if (end != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(end) - m_received.data());
            // The line end becomes the NUL that parsing in place needs.
            m_received[at] = '\0';
            line = std::string_view(m_received.data() + m_begin, at - m_begin);
            m_begin = at + 1;
            return true;
        }
        scanned = m_end;
        if (m_end - m_begin > kMaxAnswerLine) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Room for the next chunk: what is left of the last answer moves to
        // the front, and the buffer grows only for a longer answer.
        if (m_begin == m_end) {
            m_begin = m_end = scanned = 0;
        } else if (m_begin > 0 && m_received.size() - m_end < kReceiveChunk) {
            std::memmove(m_received.data(), m_received.data() + m_begin, m_end - m_begin);
            m_end -= m_begin;
            scanned -= m_begin;
            m_begin = 0;
        }
        if (m_received.size() - m_end < kReceiveChunk) {
            m_received.resize(m_end + kReceiveChunk);
        }
        const ssize_t n = ::recv(m_socket, m_received.data() + m_end, m_received.size() - m_end, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        m_end += static_cast<size_t>(n);
    }
}

bool EmulatorBackend::connectLocked() {
    if (m_socket >= 0) {
        return true;
    }
    if (m_refused) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_socketPath.size() >= sizeof address.sun_path) {
        reportOnce("the socket path is too long");
        m_refused = true;
        return false;
    }
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        reportOnce(std::string("cannot create a socket: ") + std::strerror(errno));
        return false;
    }
    timeval slice{};
    slice.tv_sec = kReceiveSliceMs / 1000;
    slice.tv_usec = (kReceiveSliceMs % 1000) * 1000;
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) {
        disconnectLocked();
        reportOnce(std::string("cannot set a receive time-out: ") + std::strerror(errno));
        return false;
    }
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        disconnectLocked();
        reportOnce(std::string("cannot connect: ") + std::strerror(error));
        return false;
    }

    // Its own text: the request that made us connect is still in the thread's.
    RequestText helloText;
    std::string_view answer;
    if (!sendLine(Request("hello", helloText).member("protocol", kProtocolVersion).line()) ||
        !receiveLine(answer, kAnswerGraceMs)) {
        disconnectLocked();
        reportOnce("no answer to the hello request");
        return false;
    }
    rapidjson::Document document;
    int64_t version = 0;
    const bool accepted = parseJsonText(document, answer.data(), answer.size()) && document.IsObject() &&
                          document.HasMember("ok") && document["ok"].IsBool() && document["ok"].GetBool() &&
                          readInt(document, "protocol", version) && version == kProtocolVersion;
    if (!accepted) {
        disconnectLocked();
        m_refused = true;
        reportOnce("the emulator does not speak protocol version " + std::to_string(kProtocolVersion));
        return false;
    }
    return true;
}

bool EmulatorBackend::call(std::string_view request, Answer& answer, unsigned waitMs) {
    answer.lock = std::unique_lock<std::mutex>(m_mutex);
    if (!connectLocked()) {
        return false;
    }
    std::string_view line;
    if (!sendLine(request) || !receiveLine(line, waitMs + kAnswerGraceMs)) {
        // Requests and answers alternate; after a lost answer the stream
        // cannot be trusted any more, so start afresh on the next call.
        disconnectLocked();
        reportOnce("the connection broke");
        return false;
    }
    // The last answer's values go; the pool keeps its first block.
    m_document.SetNull();
    m_valueAllocator.Clear();
    answer.document = &m_document;
    // In place: the answer's strings are read before the next receive.
    if (!parseJsonTextInPlace(m_document, m_received.data() + (line.data() - m_received.data()),
                              line.size()) ||
        !m_document.IsObject()) {
        return false;
    }
    auto ok = m_document.FindMember("ok");
    if (ok == m_document.MemberEnd() || !ok->value.IsBool()) {
        return false;
    }
    answer.ok = ok->value.GetBool();
    if (!answer.ok) {
        auto error = m_document.FindMember("error");
        if (error != m_document.MemberEnd() && error->value.IsString()) {
            answer.error.assign(error->value.GetString(), error->value.GetStringLength());
        }
    }
    return true;
}

bool EmulatorBackend::usbFind(uint16_t vendorId, uint16_t productId) {
    Answer answer;
    if (!call(Request("usb.find").member("vid", vendorId).member("pid", productId).line(), answer, 0) ||
        !answer.ok) {
        return false;
    }
    auto found = answer.document->FindMember("found");
    return found != answer.document->MemberEnd() && found->value.IsBool() && found->value.GetBool();
}

DeviceBackend::UsbOpenResult EmulatorBackend::usbOpen(uint16_t vendorId, uint16_t productId, Handle& handle,
                                                      int& error) {
    handle = 0;
    error = UsbError_None;
    Answer answer;
    if (!call(Request("usb.open").member("vid", vendorId).member("pid", productId).line(), answer, 0)) {
        return UsbOpen_NotFound;
    }
    if (!answer.ok) {
        if (answer.error == "not-found") {
            return UsbOpen_NotFound;
        }
        if (answer.error == "no-interface") {
            return UsbOpen_NoInterface;
        }
        error = usbErrorFromCode(answer.error);
        return UsbOpen_Refused;
    }
    int64_t value = 0;
    if (!answer.integer("handle", value) || value <= 0 || value > INT32_MAX) {
        error = UsbError_Io;
        return UsbOpen_Refused;
    }
    handle = static_cast<Handle>(value);
    return UsbOpen_Opened;
}

int EmulatorBackend::usbWrite(Handle handle, int pipe, const uint8_t* data, int length, unsigned timeoutMs,
                              int& transferred) {
    transferred = 0;
    if (length < 0) {
        return UsbError_InvalidParam;
    }
    Answer answer;
    const std::string_view request = Request("usb.write")
                                         .member("handle", handle)
                                         .member("pipe", pipe)
                                         .hexMember("data", data, static_cast<size_t>(length))
                                         .member("timeout", timeoutMs)
                                         .line();
    if (!call(request, answer, timeoutMs)) {
        return UsbError_NoDevice;
    }
    if (!answer.ok) {
        return usbErrorFromCode(answer.error);
    }
    int64_t written = 0;
    if (!answer.integer("written", written) || written < 0 || written > length) {
        return UsbError_Io;
    }
    transferred = static_cast<int>(written);
    return UsbError_None;
}

int EmulatorBackend::usbRead(Handle handle, int pipe, uint8_t* buffer, int capacity, unsigned timeoutMs,
                             int& transferred) {
    transferred = 0;
    if (capacity < 0) {
        return UsbError_InvalidParam;
    }
    Answer answer;
    const std::string_view request = Request("usb.read")
                                         .member("handle", handle)
                                         .member("pipe", pipe)
                                         .member("max", capacity)
                                         .member("timeout", timeoutMs)
                                         .line();
    if (!call(request, answer, timeoutMs)) {
        return UsbError_NoDevice;
    }
    if (!answer.ok) {
        return usbErrorFromCode(answer.error);
    }
    size_t length = 0;
    if (!answer.data(buffer, static_cast<size_t>(capacity), length)) {
        return UsbError_Overflow;
    }
    transferred = static_cast<int>(length);
    return UsbError_None;
}

int EmulatorBackend::usbReenumerate(Handle handle) {
    Answer answer;
    if (!call(Request("usb.reenumerate").member("handle", handle).line(), answer, 0)) {
        return UsbError_NoDevice;
    }
    return answer.ok ? UsbError_None : usbErrorFromCode(answer.error);
}

void EmulatorBackend::usbClose(Handle handle) {
    Answer answer;
    call(Request("usb.close").member("handle", handle).line(), answer, 0);
}

std::vector<DeviceBackend::HidDeviceInfo> EmulatorBackend::hidEnumerate(uint16_t vendorId,
                                                                        uint16_t productId) {
    std::vector<HidDeviceInfo> result;
    Answer answer;
    if (!call(Request("hid.enumerate").member("vid", vendorId).member("pid", productId).line(), answer, 0) ||
        !answer.ok) {
        return result;
    }
    auto devices = answer.document->FindMember("devices");
    if (devices == answer.document->MemberEnd() || !devices->value.IsArray()) {
        return result;
    }
    for (const rapidjson::Value& entry : devices->value.GetArray()) {
        if (!entry.IsObject()) {
            continue;
        }
        HidDeviceInfo info;
        auto path = entry.FindMember("path");
        int64_t interfaceNumber = 0;
        // An entry we cannot read whole is one we must not open by mistake.
        if (path == entry.MemberEnd() || !path->value.IsString() || !readU16(entry, "vid", info.vendorId) ||
            !readU16(entry, "pid", info.productId) || !readU16(entry, "release", info.releaseNumber) ||
            !readU16(entry, "usagePage", info.usagePage) || !readU16(entry, "usage", info.usage) ||
            !readInt(entry, "interface", interfaceNumber) || interfaceNumber < -1 || interfaceNumber > 255 ||
            !readSize(entry, "maxInput", info.maxInputReportSize) ||
            !readSize(entry, "maxOutput", info.maxOutputReportSize) ||
            !readSize(entry, "maxFeature", info.maxFeatureReportSize)) {
            continue;
        }
        info.path.assign(path->value.GetString(), path->value.GetStringLength());
        info.interfaceNumber = static_cast<int>(interfaceNumber);
        result.push_back(std::move(info));
    }
    return result;
}

DeviceBackend::Handle EmulatorBackend::hidOpenPath(const std::string& path) {
    HidOpenFailure reason = HidOpen_Failed;
    return hidOpenPathWithReason(path, reason);
}

DeviceBackend::Handle EmulatorBackend::hidOpenPathWithReason(const std::string& path,
                                                             HidOpenFailure& reason) {
    reason = HidOpen_Failed;
    Answer answer;
    if (!call(Request("hid.open").member("path", path).line(), answer, 0)) {
        hidFailed(0, answer.document != nullptr, answer.error);
        return 0;
    }
    if (!answer.ok) {
        if (answer.error == "busy") {
            reason = HidOpen_Busy;
        }
        hidFailed(0, true, answer.error);
        return 0;
    }
    int64_t value = 0;
    if (!answer.integer("handle", value) || value <= 0 || value > INT32_MAX) {
        return 0;
    }
    return static_cast<Handle>(value);
}

int EmulatorBackend::hidSend(const char* op, Handle handle, const uint8_t* data, size_t length) {
    Answer answer;
    if (!call(Request(op).member("handle", handle).hexMember("data", data, length).line(), answer, 0) ||
        !answer.ok) {
        return hidFailed(handle, answer.document != nullptr, answer.error);
    }
    int64_t written = 0;
    if (!answer.integer("written", written) || written < 0 || static_cast<uint64_t>(written) > length) {
        return hidFailed(handle, true, "an answer without a byte count");
    }
    return static_cast<int>(written);
}

int EmulatorBackend::hidWrite(Handle handle, const uint8_t* data, size_t length) {
    return hidSend("hid.write", handle, data, length);
}

int EmulatorBackend::hidReadTimeout(Handle handle, uint8_t* buffer, size_t capacity, int timeoutMs) {
    Answer answer;
    const unsigned waitMs = timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0;
    const std::string_view request = Request("hid.read")
                                         .member("handle", handle)
                                         .member("max", static_cast<int64_t>(capacity))
                                         .member("timeout", timeoutMs)
                                         .line();
    if (!call(request, answer, waitMs) || !answer.ok) {
        return hidFailed(handle, answer.document != nullptr, answer.error);
    }
    size_t length = 0;
    if (!answer.data(buffer, capacity, length)) {
        return hidFailed(handle, true, "an answer longer than the buffer");
    }
    return static_cast<int>(length);
}

int EmulatorBackend::hidSendFeatureReport(Handle handle, const uint8_t* data, size_t length) {
    return hidSend("hid.setFeature", handle, data, length);
}

int EmulatorBackend::hidGetFeatureReport(Handle handle, uint8_t* buffer, size_t capacity) {
    if (capacity == 0) {
        return -1;
    }
    Answer answer;
    const std::string_view request = Request("hid.getFeature")
                                         .member("handle", handle)
                                         .member("reportId", buffer[0])
                                         .member("max", static_cast<int64_t>(capacity))
                                         .line();
    if (!call(request, answer, 0) || !answer.ok) {
        return hidFailed(handle, answer.document != nullptr, answer.error);
    }
    size_t length = 0;
    if (!answer.data(buffer, capacity, length)) {
        return hidFailed(handle, true, "an answer longer than the buffer");
    }
    return static_cast<int>(length);
}

void EmulatorBackend::hidClose(Handle handle) {
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_hidErrors.erase(handle);
    }
    Answer answer;
    // A close the emulator did not take leaves nothing to do: the handle is
    // gone for this side either way.
    (void)call(Request("hid.close").member("handle", handle).line(), answer, 0);
}

int EmulatorBackend::hidFailed(Handle handle, bool reached, const std::string& error) {
    std::string text = !reached        ? std::string("the device emulator did not answer")
                       : error.empty() ? std::string("the device emulator refused it")
                                       : "the device emulator answered \"" + error + "\"";
    std::lock_guard<std::mutex> lock(m_errorMutex);
    m_hidErrors[handle] = std::move(text);
    return -1;
}

std::string EmulatorBackend::hidError(Handle handle) {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    auto it = m_hidErrors.find(handle);
    return it == m_hidErrors.end() ? std::string() : it->second;
}

bool EmulatorBackend::clockMillis(uint64_t& now) {
    Answer answer;
    int64_t value = 0;
    if (!call(Request("emu.clock").line(), answer, 0) || !answer.ok || !answer.integer("now", value) ||
        value < 0)
        return false;
    now = static_cast<uint64_t>(value);
    return true;
}
