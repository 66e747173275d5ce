#pragma once

#include "focus/FocusWindow.h"

#include <cstdint>
#include <functional>
#include <string>

// Follows which application has the input focus. A thread of its own picks
// the first backend that fits the session (sway, i3, X11), picks again when
// it fails or the session's environment changes, and keeps the latest window
// any source reported; an outside source (a user's script, another desktop)
// reports through setExternal. Readers get a copy under a lock and never
// wait for a backend.
class FocusTracker {
public:
    // Between looks at the environment while no backend runs, and before a
    // backend that failed is tried again.
    static constexpr uint64_t kRetryMillis = 5000;
    // The reason while the first look for a source is under way.
    static constexpr const char* kLookingReason = "looking for a focus source";

    struct Source {
        std::string backend; // "sway", "i3", "x11" or "none"
        std::string reason;  // why that one, or why none fits
    };

    struct Status {
        Source source;
        bool running = false;
        // Whether a source has reported a window yet.
        bool known = false;
        FocusWindow window;
        // Which source reported it: a backend's name or "external".
        std::string reportedBy;
        // Counts the reports and changes of source; a reader compares it
        // to see a change.
        uint64_t serial = 0;
    };

    // Starts the thread (and the control socket, see FocusControl); `onChange`
    // is called on that thread after every report. Idempotent.
    static void start(std::function<void()> onChange);
    static void stop();
    static Status status();
    static void setExternal(const FocusWindow& window);
    // The backend the running tracker uses and why; without one running,
    // which backend this process's session would get and why (it connects
    // and disconnects again). For status commands and diagnostics.
    static Source source();
};
