"""Real desktops, headless, for the focus tests: sway with foot windows (as
an unprivileged user: sway refuses root) and Xvfb with windows made by
python-xlib, which sets _NET_ACTIVE_WINDOW as a window manager would."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

NOBODY = 65534


def _as_nobody(args):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *args]


def _stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Sway:
    """A headless sway session in a runtime directory its user owns."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="zvr-sway-")
        os.chown(self.directory, NOBODY, NOBODY)
        os.chmod(self.directory, 0o700)
        config = os.path.join(self.directory, "config")
        with open(config, "w", encoding="utf-8") as file:
            file.write("output HEADLESS-1 resolution 1024x768\n")
        os.chmod(config, 0o644)
        self.env = {
            "XDG_RUNTIME_DIR": self.directory,
            "HOME": self.directory,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        }
        self.log = open(os.path.join(self.directory, "sway.log"), "wb")
        # Started in its own directory: the user may not enter the one the tests run in
        # (a checkout under /root), and foot's shell then fails before its window shows.
        self.process = subprocess.Popen(_as_nobody(["sway", "-c", config]), env=self.env, cwd=self.directory,
                                        stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.windows = []
        deadline = time.monotonic() + 15
        self.socket = None
        while self.socket is None:
            for name in os.listdir(self.directory):
                if name.startswith("sway-ipc.") and name.endswith(".sock"):
                    self.socket = os.path.join(self.directory, name)
            if (self.socket is None or "wayland-1" not in os.listdir(self.directory)) and self.process.poll() is None \
                    and time.monotonic() < deadline:
                self.socket = None
                time.sleep(0.05)
            elif self.socket is None:
                raise RuntimeError(f"sway did not start: {self.output()}")

    def output(self):
        with open(self.log.name, "rb") as file:
            return file.read().decode("utf-8", "replace")[-3000:]

    def msg(self, *args):
        result = subprocess.run(["swaymsg", "-s", self.socket, *args], capture_output=True, timeout=10)
        assert result.returncode == 0, result.stdout + result.stderr
        return json.loads(result.stdout or b"null")

    def app_ids(self):
        found = []

        def walk(node):
            if node.get("app_id"):
                found.append(node["app_id"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.msg("-t", "get_tree", "-r"))
        return found

    def open_window(self, app_id, title):
        env = dict(self.env, WAYLAND_DISPLAY="wayland-1")
        process = subprocess.Popen(_as_nobody(["foot", "--app-id", app_id, "--title", title, "sleep", "600"]),
                                   env=env, cwd=self.directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.windows.append(process)
        deadline = time.monotonic() + 15
        while app_id not in self.app_ids():
            if time.monotonic() > deadline:
                raise RuntimeError(f"no window {app_id}: {self.output()}")
            time.sleep(0.05)

    def focus(self, app_id):
        self.msg(f"[app_id={app_id}] focus")

    def stop(self):
        for window in self.windows:
            _stop(window)
        _stop(self.process)
        self.log.close()
        shutil.rmtree(self.directory, ignore_errors=True)


class Xvfb:
    """An X server on a free display, with windows whose activation the test sets."""

    def __init__(self):
        from Xlib import display as xdisplay  # python3-xlib
        for number in range(90, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                break
        self.name = f":{number}"
        self.process = subprocess.Popen(["Xvfb", self.name, "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.display = xdisplay.Display(self.name)
                break
            except Exception:  # noqa: BLE001 (the server is not up yet)
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("Xvfb did not start")
                time.sleep(0.05)
        self.root = self.display.screen().root
        self.windows = {}

    def atom(self, name):
        return self.display.intern_atom(name)

    def open_window(self, wm_class, title, pid):
        from Xlib import X, Xatom
        window = self.root.create_window(0, 0, 100, 100, 0, self.display.screen().root_depth)
        window.set_wm_class(wm_class.lower(), wm_class)
        window.change_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"), 8, title.encode("utf-8"))
        window.change_property(self.atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [pid])
        window.map()
        self.display.sync()
        self.windows[wm_class] = window
        del X
        return window

    def activate(self, wm_class):
        from Xlib import Xatom
        self.root.change_property(self.atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW, 32, [self.windows[wm_class].id])
        self.display.sync()

    def retitle(self, wm_class, title):
        self.windows[wm_class].change_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"), 8,
                                               title.encode("utf-8"))
        self.display.sync()

    def stop(self):
        try:
            self.display.close()
        finally:
            _stop(self.process)


class FakeHyprland:
    """Hyprland's two sockets in <runtime>/hypr/<signature>/: the event socket
    sends the lines the test gives, the request socket answers
    "j/activewindow" with the window the test set."""

    def __init__(self, runtime, signature="zvrtest_1_2"):
        import socket
        import threading
        self.signature = signature
        self.directory = os.path.join(runtime, "hypr", signature)
        os.makedirs(self.directory)
        self.active = {}
        self.clients = []
        self.requests = []
        self.events = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.events.bind(os.path.join(self.directory, ".socket2.sock"))
        self.events.listen()
        self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control.bind(os.path.join(self.directory, ".socket.sock"))
        self.control.listen()
        self.connected = threading.Event()
        threading.Thread(target=self._accept_events, daemon=True).start()
        threading.Thread(target=self._answer, daemon=True).start()

    def _accept_events(self):
        while True:
            try:
                client, _ = self.events.accept()
            except OSError:
                return
            self.clients.append(client)
            self.connected.set()

    def _answer(self):
        while True:
            try:
                client, _ = self.control.accept()
            except OSError:
                return
            with client:
                self.requests.append(client.recv(4096).decode())
                client.sendall(json.dumps(self.active).encode())

    def send(self, *lines):
        assert self.connected.wait(10), "zvr never connected to the event socket"
        for client in self.clients:
            client.sendall("".join(line + "\n" for line in lines).encode())

    def close_events(self):
        for client in self.clients:
            client.close()
        self.clients = []
        self.connected.clear()

    def stop(self):
        self.close_events()
        self.events.close()
        self.control.close()


class PrivateBus:
    """A session bus of the test's own, and fakes of the desktop on it."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="zvr-bus-")
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1", f"--address=unix:dir={self.directory}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.process.stdout.readline().decode().strip()
        assert self.address, "dbus-daemon gave no address"
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}
        self.fakes = []

    def fake(self, *args, env_extra=None):
        """Starts tests/e2e/fake_desktop_bus.py with `args`; returns its process."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_desktop_bus.py")
        env = dict(os.environ, **self.env, **(env_extra or {}))
        process = subprocess.Popen(["/usr/bin/python3", script, *args], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = process.stdout.readline().strip()
        assert line == "ready", line + process.stderr.read()
        self.fakes.append(process)
        return process

    def call_window_activated(self, app_id, title, pid):
        """What the GNOME Shell extension does at a focus change."""
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.zvr.Focus1", "--object-path", "/org/zvr/Focus1",
             "--method", "org.zvr.Focus1.WindowActivated", app_id, title, str(pid)],
            env=dict(os.environ, **self.env), capture_output=True, text=True, timeout=10)
        assert result.returncode == 0, result.stderr

    def stop(self):
        for fake in self.fakes:
            _stop(fake)
        _stop(self.process)
        shutil.rmtree(self.directory, ignore_errors=True)
