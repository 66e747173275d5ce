#pragma once

#include "focus/FocusTracker.h"

#include <cstddef>
#include <string>
#include <string_view>

// The local channel between the console and a running server's focus
// tracker: a socket at $XDG_RUNTIME_DIR/zvr/focus.sock, in a directory of
// mode 0700, the socket 0600, and every peer's user checked by its
// credentials. One JSON object a line each way.
namespace FocusControl {
constexpr std::size_t kMaxLineBytes = 16 * 1024;
constexpr std::size_t kMaxAppIdBytes = 256;
constexpr std::size_t kMaxTitleBytes = 1024;
// Null when an outside source may report this window, else why not.
const char* windowProblem(std::string_view appId, std::string_view title);
// The tracker's status as one JSON object: "backend", "reason", "known",
// "appId", "title", "pid", "executable", "xwayland", "reportedBy".
std::string statusJson(const FocusTracker::Status& status);
// Empty when XDG_RUNTIME_DIR is unset or not absolute.
std::string socketPath();
// Sends one request line and reads the answer; false with the reason when
// no server answers.
bool request(const std::string& line, std::string& answer, std::string& error);
// The listening socket of a server, or -1 (another server holds it, or
// there is no runtime directory).
int openListener();
// Answers one client; waits for its line at most a fraction of a second.
void serveOne(int listener);
// The answer to one request line, as the tracker gives it (also for tests).
std::string answer(const std::string& line);
} // namespace FocusControl
