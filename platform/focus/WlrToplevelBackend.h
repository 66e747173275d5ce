#pragma once

#include "focus/FocusBackend.h"

#include <map>
#include <string>

struct wl_display;
struct wl_registry;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

// Other wlroots compositors (labwc, Wayfire, river): the wlr
// foreign-toplevel-management protocol lists every toplevel window with its
// app_id, title and states; the one "activated" has the focus.
class WlrToplevelBackend : public FocusBackend {
public:
    static constexpr uint32_t kMaxVersion = 3;

    struct Toplevel {
        std::string title;
        std::string appId;
        bool activated = false;
        // What the events since the last "done" said.
        std::string pendingTitle;
        std::string pendingAppId;
        bool pendingActivated = false;
    };

    ~WlrToplevelBackend() override;

    const char* name() const override { return "wlr"; }
    bool open(const FocusEnvironment& environment, const Report& report, std::string& why) override;
    int descriptor() const override;
    bool onReadable(const Report& report, std::string& why) override;

    // The protocol's callbacks, on the tracker's thread.
    void onToplevel(zwlr_foreign_toplevel_handle_v1* handle);
    void onDone(zwlr_foreign_toplevel_handle_v1* handle);
    void onClosed(zwlr_foreign_toplevel_handle_v1* handle);
    Toplevel* find(zwlr_foreign_toplevel_handle_v1* handle);

    wl_registry* m_registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;

private:
    void reportIfChanged();

    wl_display* m_display = nullptr;
    std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> m_toplevels;
    const Report* m_report = nullptr;
    bool m_reported = false;
    FocusWindow m_last;
};
