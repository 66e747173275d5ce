// Tells zvr (its session-bus name org.zvr.Focus1) which window has the
// focus: GNOME Shell keeps that to itself. The form for GNOME Shell 40 to 44.
const { Gio, GLib, Shell } = imports.gi;

function windowAppId(window) {
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    const id = window.get_gtk_application_id() || window.get_sandboxed_app_id() || window.get_wm_class() ||
        (app ? app.get_id().replace(/\.desktop$/, "") : "");
    return id || "";
}

function report(window) {
    const args = window ? [windowAppId(window), window.get_title() || "", String(window.get_pid() || 0)] : ["", "", "0"];
    Gio.DBus.session.call("org.zvr.Focus1", "/org/zvr/Focus1", "org.zvr.Focus1", "WindowActivated",
        new GLib.Variant("(sss)", args), null, Gio.DBusCallFlags.NO_AUTO_START, 500, null, () => {});
}

class Extension {
    enable() {
        this._focus = global.display.connect("notify::focus-window", () => report(global.display.focus_window));
        report(global.display.focus_window);
    }

    disable() {
        global.display.disconnect(this._focus);
        this._focus = null;
    }
}

function init() {
    return new Extension();
}
