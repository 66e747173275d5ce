#pragma once

#include "focus/FocusBackend.h"

#include <string>

// Hyprland: its event socket ($XDG_RUNTIME_DIR/hypr/<signature>/.socket2.sock,
// /tmp/hypr/<signature>/ on releases before 0.40) sends a line
// "activewindow>>class,title" at every focus change; its request socket
// (.socket.sock beside it) answers "j/activewindow" with the window's pid
// and whether it is an XWayland window.
class HyprlandBackend : public FocusBackend {
public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    static constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

    ~HyprlandBackend() override;

    const char* name() const override { return "hyprland"; }
    bool open(const FocusEnvironment& environment, const Report& report, std::string& why) override;
    int descriptor() const override { return m_events; }
    bool onReadable(const Report& report, std::string& why) override;

    // The directory of the instance's sockets; empty (with the reason) when
    // the signature is unusable or neither place holds them.
    static std::string instanceDirectory(const FocusEnvironment& environment, std::string& why);
    // One event line (without its line end): false when it is no focus change.
    static bool parseEvent(const std::string& line, FocusWindow& window);
    // The answer to "j/activewindow"; false when it is not one.
    static bool parseActiveWindow(const std::string& json, FocusWindow& window);

private:
    // The active window as the request socket tells it; false when it does not answer.
    bool askActiveWindow(FocusWindow& window) const;

    std::string m_directory;
    int m_events = -1;
    std::string m_buffer;
};
