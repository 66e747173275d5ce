#include "focus/WlrToplevelBackend.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace {

// Longest text kept of a window: titles are unbounded on the wire.
constexpr std::size_t kMaxTextBytes = 4096;

WlrToplevelBackend* self(void* data) {
    return static_cast<WlrToplevelBackend*>(data);
}

std::string bounded(const char* text) {
    return text != nullptr ? std::string(text, strnlen(text, kMaxTextBytes)) : std::string();
}

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title) {
    if (auto* toplevel = self(data)->find(handle))
        toplevel->pendingTitle = bounded(title);
}

void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId) {
    if (auto* toplevel = self(data)->find(handle))
        toplevel->pendingAppId = bounded(appId);
}

void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void onState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
    auto* toplevel = self(data)->find(handle);
    if (toplevel == nullptr)
        return;
    toplevel->pendingActivated = false;
    // An array of 32-bit state values; its size is the compositor's word.
    const std::size_t count = states->size / sizeof(uint32_t);
    const auto* values = static_cast<const uint32_t*>(states->data);
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            toplevel->pendingActivated = true;
}

void onDoneEvent(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    self(data)->onDone(handle);
}

void onClosedEvent(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    self(data)->onClosed(handle);
}

void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    onTitle, onAppId, onOutput, onOutput, onState, onDoneEvent, onClosedEvent, onParent,
};

void onToplevelEvent(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    self(data)->onToplevel(handle);
}

// The compositor is done with the list; the proxy is ours to free.
void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    self(data)->m_manager = nullptr;
}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevelEvent, onFinished};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* backend = self(data);
    if (backend->m_manager != nullptr ||
        std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0)
        return;
    const uint32_t bound =
        version < WlrToplevelBackend::kMaxVersion ? version : WlrToplevelBackend::kMaxVersion;
    backend->m_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, bound));
    zwlr_foreign_toplevel_manager_v1_add_listener(backend->m_manager, &kManagerListener, backend);
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

} // namespace

WlrToplevelBackend::~WlrToplevelBackend() {
    for (auto& [handle, toplevel] : m_toplevels)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (m_manager != nullptr) {
        zwlr_foreign_toplevel_manager_v1_stop(m_manager);
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    }
    if (m_registry != nullptr)
        wl_registry_destroy(m_registry);
    if (m_display != nullptr)
        wl_display_disconnect(m_display);
}

int WlrToplevelBackend::descriptor() const {
    return m_display != nullptr ? wl_display_get_fd(m_display) : -1;
}

WlrToplevelBackend::Toplevel* WlrToplevelBackend::find(zwlr_foreign_toplevel_handle_v1* handle) {
    auto found = m_toplevels.find(handle);
    return found != m_toplevels.end() ? &found->second : nullptr;
}

void WlrToplevelBackend::onToplevel(zwlr_foreign_toplevel_handle_v1* handle) {
    m_toplevels[handle] = Toplevel{};
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, this);
}

void WlrToplevelBackend::onDone(zwlr_foreign_toplevel_handle_v1* handle) {
    Toplevel* toplevel = find(handle);
    if (toplevel == nullptr)
        return;
    toplevel->title = toplevel->pendingTitle;
    toplevel->appId = toplevel->pendingAppId;
    toplevel->activated = toplevel->pendingActivated;
    reportIfChanged();
}

void WlrToplevelBackend::onClosed(zwlr_foreign_toplevel_handle_v1* handle) {
    if (m_toplevels.erase(handle) > 0)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    reportIfChanged();
}

void WlrToplevelBackend::reportIfChanged() {
    FocusWindow window;
    for (const auto& [handle, toplevel] : m_toplevels) {
        if (toplevel.activated) {
            window.appId = toplevel.appId;
            window.title = toplevel.title;
        }
    }
    if (m_reported && window == m_last)
        return;
    m_last = window;
    m_reported = true;
    if (m_report != nullptr)
        (*m_report)(window);
}

bool WlrToplevelBackend::open(const FocusEnvironment& environment, const Report& report, std::string& why) {
    const char* name = environment.get("WAYLAND_DISPLAY");
    if (name == nullptr) {
        why = "WAYLAND_DISPLAY is not set";
        return false;
    }
    m_display = wl_display_connect(name);
    if (m_display == nullptr) {
        why = std::string("could not connect to the Wayland display ") + name + ": " + std::strerror(errno);
        return false;
    }
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &kRegistryListener, this);
    // The globals, then the toplevels the manager lists at once.
    m_report = &report;
    const bool answered = wl_display_roundtrip(m_display) >= 0 &&
                          (m_manager == nullptr || wl_display_roundtrip(m_display) >= 0);
    m_report = nullptr;
    if (!answered) {
        why = "the Wayland display did not answer";
        return false;
    }
    if (m_manager == nullptr) {
        why = "the compositor offers no wlr foreign-toplevel management";
        return false;
    }
    return true;
}

bool WlrToplevelBackend::onReadable(const Report& report, std::string& why) {
    m_report = &report;
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    bool ok = wl_display_read_events(m_display) >= 0 && wl_display_dispatch_pending(m_display) >= 0;
    wl_display_flush(m_display);
    m_report = nullptr;
    if (!ok || m_manager == nullptr) {
        why =
            m_manager == nullptr ? "the compositor ended the toplevel list" : "the Wayland connection ended";
        return false;
    }
    return true;
}
