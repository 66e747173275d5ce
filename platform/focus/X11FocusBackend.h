#pragma once

#include "focus/FocusBackend.h"

#include <cstdint>
#include <memory>

// X11: _NET_ACTIVE_WINDOW on the root window, then the active window's
// WM_CLASS, _NET_WM_NAME (else WM_NAME) and _NET_WM_PID, through xcb.
class X11FocusBackend : public FocusBackend {
public:
    X11FocusBackend();
    ~X11FocusBackend() override;

    const char* name() const override { return "x11"; }
    bool open(const FocusEnvironment& environment, const Report& report, std::string& why) override;
    int descriptor() const override;
    bool onReadable(const Report& report, std::string& why) override;

private:
    struct Connection;
    void reportActive(const Report& report);

    std::unique_ptr<Connection> m_x;
};
