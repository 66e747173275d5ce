#!/usr/bin/python3
"""Fakes of the desktop's side of the session bus, for the focus tests.

  fake_desktop_bus.py kwin          org.kde.KWin /Scripting: loadScript, unloadScript,
                                    start; start runs the loaded script's callDBus as
                                    KWin would for the active window APP TITLE PID given
                                    in the environment (FAKE_WINDOW="app|title|pid")
  fake_desktop_bus.py gnome STATE   org.gnome.Shell.Extensions GetExtensionInfo; STATE
                                    is the extension's state, or "none" for an unknown
                                    extension
  fake_desktop_bus.py systemd FILE  the user's service manager: its "Environment"
                                    property holds the lines of FILE, read at each call

Prints "ready" once its name is taken; what it was asked goes to standard output."""

import os
import re
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


def say(*words):
    print(*words, flush=True)


class KWinScripting(dbus.service.Object):
    def __init__(self):
        super().__init__(dbus.service.BusName("org.kde.KWin", bus), "/Scripting")
        self.scripts = {}

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="ss", out_signature="i")
    def loadScript(self, path, name):
        say("loadScript", path, name, oct(os.stat(path).st_mode & 0o777))
        with open(path, encoding="utf-8") as file:
            self.scripts[name] = file.read()
        return len(self.scripts)

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="s", out_signature="b")
    def unloadScript(self, name):
        say("unloadScript", name)
        return self.scripts.pop(name, None) is not None

    @dbus.service.method("org.kde.kwin.Scripting", in_signature="", out_signature="")
    def start(self):
        say("start")
        app, title, pid = os.environ.get("FAKE_WINDOW", "||0").split("|")
        for script in self.scripts.values():
            # What the script's callDBus names: the service, path, interface and method.
            call = re.search(r'callDBus\("([^"]+)", "([^"]+)", "([^"]+)", "([^"]+)", appId, title, pid\)', script)
            assert call, script
            assert "workspace.windowActivated" in script and "workspace.clientActivated" in script
            service, path, interface, method = call.groups()
            proxy = bus.get_object(service, path)
            # callDBus hands JavaScript strings over as D-Bus strings.
            proxy.get_dbus_method(method, interface)(app, title, pid, signature="sss",
                                                     reply_handler=lambda: say("reported"),
                                                     error_handler=lambda e: say("refused", e))


class ShellExtensions(dbus.service.Object):
    def __init__(self, state):
        super().__init__(dbus.service.BusName("org.gnome.Shell.Extensions", bus), "/org/gnome/Shell/Extensions")
        self.state = state

    @dbus.service.method("org.gnome.Shell.Extensions", in_signature="s", out_signature="a{sv}")
    def GetExtensionInfo(self, uuid):
        say("GetExtensionInfo", uuid)
        if self.state == "none":
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"uuid": uuid, "state": dbus.Double(float(self.state))}, signature="sv")


class ServiceManager(dbus.service.Object):
    def __init__(self, path):
        super().__init__(dbus.service.BusName("org.freedesktop.systemd1", bus), "/org/freedesktop/systemd1")
        self.path = path

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        assert (interface, name) == ("org.freedesktop.systemd1.Manager", "Environment"), (interface, name)
        with open(self.path, encoding="utf-8") as file:
            lines = [line for line in file.read().splitlines() if line]
        return dbus.Array(lines, signature="s")


if sys.argv[1] == "kwin":
    service = KWinScripting()
elif sys.argv[1] == "systemd":
    service = ServiceManager(sys.argv[2])
else:
    service = ShellExtensions(sys.argv[2])
say("ready")
GLib.MainLoop().run()
