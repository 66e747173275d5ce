#pragma once

// Names shared by the WebSocket protocol versions and the status page.
namespace WebSocketProtocol {

// The sub-protocol a client asks for by name.
inline constexpr const char* kProtocolName = "zelvar-beta";
inline constexpr const char* kServerVersion = "1.5";

} // namespace WebSocketProtocol
