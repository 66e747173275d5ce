#pragma once

#include "focus/FocusBackend.h"

#include <cstdint>
#include <string>
#include <string_view>

// sway and i3: their IPC socket (SWAYSOCK, I3SOCK), subscribed to window
// events. Neither ships a client library in Debian; the framing is a fixed
// 14-byte header and a JSON payload, read here with every length checked.
class SwayIpcBackend : public FocusBackend {
public:
    // The header: "i3-ipc", the payload's length and the message type, both
    // 32-bit in the host's byte order.
    static constexpr std::string_view kMagic = "i3-ipc";
    static constexpr std::size_t kHeaderSize = 14;
    static constexpr std::size_t kLengthOffset = 6;
    static constexpr std::size_t kTypeOffset = 10;
    static_assert(kMagic.size() == kLengthOffset && kTypeOffset + 4 == kHeaderSize);
    static constexpr uint32_t kGetTree = 4;
    static constexpr uint32_t kSubscribe = 2;
    static constexpr uint32_t kEventBit = 0x80000000u;
    static constexpr uint32_t kWindowEvent = kEventBit | 3;
    // A tree of a few hundred windows is well below this; a longer message
    // is a fault, not a desktop.
    static constexpr uint32_t kMaxPayload = 8u * 1024 * 1024;

    // `variable` is SWAYSOCK or I3SOCK; `name` what status shows.
    SwayIpcBackend(const char* name, const char* variable) : m_name(name), m_variable(variable) {}
    ~SwayIpcBackend() override;

    const char* name() const override { return m_name; }
    bool open(const FocusEnvironment& environment, const Report& report, std::string& why) override;
    int descriptor() const override { return m_socket; }
    bool onReadable(const Report& report, std::string& why) override;

    // Handles every whole message at the front of `buffer` and removes it;
    // false with the reason on a message that breaks the framing.
    static bool consume(std::string& buffer, const Report& report, std::string& why);
    static std::string frame(uint32_t type, std::string_view payload);

private:
    bool send(uint32_t type, std::string_view payload, std::string& why);

    const char* m_name;
    const char* m_variable;
    int m_socket = -1;
    std::string m_buffer;
};
