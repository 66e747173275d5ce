#include "focus/X11FocusBackend.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <string>

struct X11FocusBackend::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    xcb_window_t root = XCB_NONE;
    // The window whose title changes are followed.
    xcb_window_t active = XCB_NONE;

    ~Connection() {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        if (connection != nullptr)
            xcb_disconnect(connection);
    }
};

namespace {

void watchProperties(xcb_connection_t* connection, xcb_window_t window, bool on) {
    const uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

std::string utf8Title(xcb_ewmh_connection_t& ewmh, xcb_window_t window) {
    xcb_ewmh_get_utf8_strings_reply_t name{};
    if (xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, window), &name, nullptr)) {
        std::string title(name.strings, name.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        return title;
    }
    xcb_icccm_get_text_property_reply_t text{};
    if (xcb_icccm_get_wm_name_reply(ewmh.connection, xcb_icccm_get_wm_name(ewmh.connection, window), &text,
                                    nullptr)) {
        std::string title(text.name, text.name_len);
        xcb_icccm_get_text_property_reply_wipe(&text);
        return title;
    }
    return {};
}

} // namespace

X11FocusBackend::X11FocusBackend() = default;
X11FocusBackend::~X11FocusBackend() = default;

int X11FocusBackend::descriptor() const {
    return m_x != nullptr ? xcb_get_file_descriptor(m_x->connection) : -1;
}

bool X11FocusBackend::open(const FocusEnvironment& environment, const Report& report, std::string& why) {
    const char* display = environment.get("DISPLAY");
    if (display == nullptr) {
        why = "DISPLAY is not set";
        return false;
    }
    auto x = std::make_unique<Connection>();
    int screenNumber = 0;
    x->connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(x->connection) != 0) {
        why = std::string("could not connect to the X display ") + display;
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(x->connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        why = "the X display has no such screen";
        return false;
    }
    x->root = screens.data->root;
    xcb_intern_atom_cookie_t* atoms = xcb_ewmh_init_atoms(x->connection, &x->ewmh);
    if (atoms == nullptr || !xcb_ewmh_init_atoms_replies(&x->ewmh, atoms, nullptr)) {
        why = "could not read the X display's window-manager atoms";
        return false;
    }
    x->ewmhReady = true;
    watchProperties(x->connection, x->root, true);
    xcb_flush(x->connection);
    m_x = std::move(x);
    reportActive(report);
    return true;
}

void X11FocusBackend::reportActive(const Report& report) {
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&m_x->ewmh, xcb_ewmh_get_active_window(&m_x->ewmh, 0), &active,
                                          nullptr))
        active = XCB_NONE;
    if (active != m_x->active) {
        // Only the active window's title is followed.
        if (m_x->active != XCB_NONE)
            watchProperties(m_x->connection, m_x->active, false);
        if (active != XCB_NONE)
            watchProperties(m_x->connection, active, true);
        m_x->active = active;
    }
    FocusWindow window;
    if (active != XCB_NONE) {
        xcb_icccm_get_wm_class_reply_t windowClass{};
        if (xcb_icccm_get_wm_class_reply(m_x->connection, xcb_icccm_get_wm_class(m_x->connection, active),
                                         &windowClass, nullptr)) {
            if (windowClass.class_name != nullptr)
                window.appId = windowClass.class_name;
            xcb_icccm_get_wm_class_reply_wipe(&windowClass);
        }
        window.title = utf8Title(m_x->ewmh, active);
        uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(&m_x->ewmh, xcb_ewmh_get_wm_pid(&m_x->ewmh, active), &pid, nullptr))
            window.pid = pid;
        window.executable = focusExecutableOf(window.pid);
        // A window without a class is still a window: its title may name it.
        if (window.appId.empty() && !window.title.empty())
            window.appId = "unknown";
    }
    xcb_flush(m_x->connection);
    report(window);
}

bool X11FocusBackend::onReadable(const Report& report, std::string& why) {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->connection)) {
        if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
            auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if ((property->window == m_x->root && property->atom == m_x->ewmh._NET_ACTIVE_WINDOW) ||
                (property->window == m_x->active &&
                 (property->atom == m_x->ewmh._NET_WM_NAME || property->atom == XCB_ATOM_WM_NAME ||
                  property->atom == XCB_ATOM_WM_CLASS)))
                changed = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_x->connection) != 0) {
        why = "the X display closed the connection";
        return false;
    }
    if (changed)
        reportActive(report);
    return true;
}
