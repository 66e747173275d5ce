#pragma once

// Names shared by the WebSocket protocol versions and the status page.
namespace WebSocketProtocol {

// The sub-protocol a client asks for by name.
inline constexpr const char* kProtocolName = "zelvar-beta";
inline constexpr const char* kServerVersion = "1.5";

// The protocol's own version, which "hello" names: 1 is the protocol the
// first clients were written for, 2 adds what kAdditions lists. Each
// addition can be ignored by a client that does not know it.
inline constexpr unsigned kProtocolVersion = 2;
inline constexpr const char* kAdditions[] = {
    "requestId",
    "error",
    "errorCode",
    "hello",
    "handshakeAnswers",
    "shutdownClose",
    "mouseMetricsDeviceName",
    "sessionSummaries",
    "sessionMice",
    "bioMetricsSignalGrade",
    "profileLibrary",
    "profileFile",
    "postFirmware",
    "liveStreamPerClient",
    "liveSequence",
    "focus",
    "macroLibrary",
    "storedWords",
    "profileAdjusted",
    "keptValues",
    "errorReason",
    "selectDpiIndex",
    "addProfileIndex",
    "liveWindow",
};

} // namespace WebSocketProtocol
