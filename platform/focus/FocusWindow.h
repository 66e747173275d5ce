#pragma once

#include <cstdint>
#include <string>

// The window that has the input focus, as a focus source reports it.
struct FocusWindow {
    // The Wayland app_id, or the X11 WM_CLASS class for X and XWayland
    // windows. Empty: nothing has the focus.
    std::string appId;
    std::string title;
    // 0 when the source does not tell.
    int64_t pid = 0;
    // The base name of the process's executable; empty when unknown.
    std::string executable;
    bool xwayland = false;

    bool operator==(const FocusWindow&) const = default;
};
