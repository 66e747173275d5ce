"""The focused application: followed on real headless desktops (sway, X11)
and from the outside source, switching the emulated mouse by the rules."""

import asyncio
import json
import os
import shutil
import stat
import subprocess
import tempfile
import time

import pytest

from server import run, start_server, wait_for_device  # noqa: F401 (start_server is a fixture)
from desktops import FakeHyprland, PrivateBus, Sway, Xvfb

SET_SELECTED_PROFILE = 0x3D
SET_PROFILE = 0x41
# Where a test's own desktop is not wanted: the inherited one is hidden.
NO_DESKTOP = {"SWAYSOCK": "", "I3SOCK": "", "HYPRLAND_INSTANCE_SIGNATURE": "", "XDG_CURRENT_DESKTOP": "",
              "WAYLAND_DISPLAY": "", "DISPLAY": ""}


@pytest.fixture
def user_dirs(tmp_path):
    """A runtime directory (short: it holds a socket) and config and data
    homes of this test's own."""
    runtime = tempfile.mkdtemp(prefix="zvr-rt-")
    os.chmod(runtime, 0o700)
    yield {"XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": str(tmp_path / "config"),
           "XDG_DATA_HOME": str(tmp_path / "data")}
    shutil.rmtree(runtime, ignore_errors=True)


@pytest.fixture
def sway():
    if shutil.which("sway") is None or shutil.which("foot") is None:
        pytest.fail("sway and foot are needed (scripts/install-deps installs them)")
    session = Sway()
    yield session
    session.stop()


@pytest.fixture
def xvfb():
    session = Xvfb()
    yield session
    session.stop()


async def until(ws, predicate, what, timeout=10):
    """The first message for which predicate(message) holds."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"never saw {what}")
        try:
            message = json.loads(await asyncio.wait_for(ws.recv(), left))
        except asyncio.TimeoutError:
            raise AssertionError(f"never saw {what}") from None
        if predicate(message):
            return message


def focus_of(app_id):
    return lambda m: m["type"] == "focus" and m["appId"] == app_id


def switched(count):
    return lambda m: m["type"] == "focus" and len(m["switches"]) >= count


async def set_rules(ws, rules, default=()):
    await ws.send(json.dumps({"type": "setRules", "rules": rules, "default": list(default)}))
    message = await until(ws, lambda m: m["type"] in ("rules", "error"), "the rules")
    assert message["type"] == "rules", message
    return message


def slot_rule(name, app_id, slot, **more):
    return {"name": name, "match": {"appId": app_id},
            "actions": [dict({"device": "tarvik", "slot": slot}, **more)]}


async def wait_selected(emulator, slot, timeout=5):
    deadline = time.monotonic() + timeout
    while emulator.state("tarvik")["selectedProfile"] != slot:
        if time.monotonic() > deadline:
            raise AssertionError(f"tarvik never selected profile {slot}: {emulator.state('tarvik')['selectedProfile']}")
        await asyncio.sleep(0.02)


# sway answers both ways: through its own IPC socket, and through the
# foreign-toplevel list every wlroots compositor offers (zvr takes that one
# when there is no IPC socket).
@pytest.mark.parametrize("way", ["ipc", "wlr"])
def test_on_sway_the_focused_window_switches_the_mouse_by_rule(emulator, start_server, sway, user_dirs, way):
    emulator.attach("tarvik")
    sway.open_window("zvr-test-a", "Window A")
    sway.open_window("zvr-test-b", "Window B")
    env = dict(user_dirs, **NO_DESKTOP)
    if way == "ipc":
        env["SWAYSOCK"] = sway.socket
        backend, reason = "sway", f"SWAYSOCK={sway.socket}"
    else:
        env["WAYLAND_DISPLAY"] = os.path.join(sway.directory, "wayland-1")
        backend, reason = "wlr", f"WAYLAND_DISPLAY={env['WAYLAND_DISPLAY']}"
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await set_rules(ws, [slot_rule("games", "zvr-test-a", 2)], default=[{"device": "tarvik", "slot": 0}])
            await ws.send(json.dumps({"type": "getFocus"}))
            now = await until(ws, focus_of("zvr-test-b"), "window B focused")
            assert (now["backend"], now["reason"], now["reportedBy"], now["title"]) == (
                backend, reason, backend, "Window B")
            # Only the IPC socket tells the process.
            if way == "ipc":
                assert now["pid"] > 0 and now["executable"] == "foot" and now["xwayland"] is False

            sway.focus("zvr-test-a")
            a = await until(ws, focus_of("zvr-test-a"), "window A focused")
            assert a["rule"] == "games"
            await wait_selected(emulator, 2)
            done = await until(ws, lambda m: m["type"] == "focus" and any(
                s["rule"] == "games" for s in m["switches"]), "the switch to games")
            last = done["switches"][-1]
            assert (last["appId"], last["actions"]) == (
                "zvr-test-a", [{"device": "tarvik", "slot": 2, "ok": True, "written": False}])

            sway.focus("zvr-test-b")
            await until(ws, focus_of("zvr-test-b"), "window B again")
            await wait_selected(emulator, 0)

    run(scenario())
    status = emulator.run_zvr("focus", "status", env_extra=env)
    assert f"Focus source: {backend} ({reason})" in status
    assert 'Focused: zvr-test-b "Window B"' in status
    assert "Matching rule: default (tarvik slot 0)" in status

def test_under_x11_the_active_window_is_followed_and_switches_the_mouse(emulator, start_server, xvfb, user_dirs):
    emulator.attach("tarvik")
    xvfb.open_window("Editor", "notes.txt", os.getpid())
    xvfb.open_window("Shooter", "Arena", os.getpid())
    env = dict(user_dirs, **NO_DESKTOP)
    env["DISPLAY"] = xvfb.name
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await set_rules(ws, [{"name": "arena", "match": {"appId": "shooter", "title": "^Are"},
                                  "actions": [{"device": "tarvik", "slot": 2}]}],
                            default=[{"device": "tarvik", "slot": 1}])
            xvfb.activate("Editor")
            editor = await until(ws, focus_of("Editor"), "the editor active")
            assert (editor["backend"], editor["title"], editor["pid"]) == ("x11", "notes.txt", os.getpid())
            assert editor["executable"] == os.path.basename(os.readlink("/proc/self/exe"))
            await wait_selected(emulator, 1)
            xvfb.activate("Shooter")
            assert (await until(ws, focus_of("Shooter"), "the game active"))["rule"] == "arena"
            await wait_selected(emulator, 2)
            # The title of the active window is followed: the rule no longer matches.
            xvfb.retitle("Shooter", "Lobby")
            lobby = await until(ws, lambda m: m["type"] == "focus" and m["title"] == "Lobby", "the new title")
            assert lobby["rule"] == "default"
            await wait_selected(emulator, 1)

    run(scenario())


DRIVEN = {"ZVR_EMULATOR_CLOCK": "1"}


async def settle(ws):
    """Returns once the server has run a pass of its tasks after a clock move."""
    for _ in range(2):
        await ws.send(json.dumps({"type": "getServerInfo"}))
        await until(ws, lambda m: m["type"] == "serverInfo", "serverInfo")


async def wait_driven(emulator, ws, name="tarvik"):
    """The device list with `name`, moving the frozen clock on for the
    server's connection task."""
    for _ in range(50):
        emulator.advance(300)
        await settle(ws)
        await ws.send(json.dumps({"type": "getDevices"}))
        if name in (await until(ws, lambda m: m["type"] == "devices", "devices"))["devices"]:
            return
    raise AssertionError(f"{name} never appeared")


async def focus(ws, app_id, title=""):
    await ws.send(json.dumps({"type": "setFocus", "appId": app_id, "title": title}))
    await until(ws, focus_of(app_id), f"{app_id} focused")


def test_a_switch_waits_for_the_dwell_and_a_burst_of_changes_makes_at_most_one_command(
        emulator, start_server, user_dirs):
    emulator.attach("tarvik")
    emulator.freeze()
    server = start_server(env_extra=dict(user_dirs, **NO_DESKTOP, **DRIVEN))

    async def scenario():
        async with server.connect() as ws:
            await wait_driven(emulator, ws)
            await set_rules(ws, [slot_rule("a", "app-a", 2), slot_rule("b", "app-b", 1)],
                            default=[{"device": "tarvik", "slot": 0}])
            emulator.commands("tarvik", clear=True)
            # The server looks at the focus every 50 ms of its clock.
            await focus(ws, "app-a")
            emulator.advance(50)
            await settle(ws)
            emulator.advance(200)
            await settle(ws)
            assert emulator.state("tarvik")["selectedProfile"] == 0
            emulator.advance(150)
            await settle(ws)
            assert emulator.state("tarvik")["selectedProfile"] == 2
            assert emulator.commands("tarvik", clear=True).count(SET_SELECTED_PROFILE) == 1

            # Alt-tab through ten windows within 200 ms, twice: ending on the
            # window that switched last changes nothing, ending elsewhere once.
            for final, slot, expected in (("app-a", 2, 0), ("app-b", 1, 1)):
                names = ["app-b", "other", "app-a", "app-b", "other"] * 2
                names[-1] = final
                for name in names:
                    await focus(ws, name)
                    emulator.advance(20)
                    await settle(ws)
                for _ in range(2):
                    emulator.advance(400)
                    await settle(ws)
                assert emulator.state("tarvik")["selectedProfile"] == slot
                assert emulator.commands("tarvik", clear=True).count(SET_SELECTED_PROFILE) == expected

            # zvr's own app window changes nothing.
            await focus(ws, "chromium", "zvr - Chromium")
            emulator.advance(1000)
            await settle(ws)
            assert emulator.commands("tarvik", clear=True).count(SET_SELECTED_PROFILE) == 0

    run(scenario())


def test_a_library_profile_is_written_only_when_its_slot_holds_another(emulator, start_server, user_dirs):
    emulator.attach("tarvik")
    server = start_server(env_extra=dict(user_dirs, **NO_DESKTOP))

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            for name, index in (("calm", 1), ("fast", 2)):
                await ws.send(json.dumps({"type": "saveLibraryProfile", "deviceName": "tarvik",
                                          "profileIndex": index, "name": name}))
                await until(ws, lambda m: m["type"] == "profileLibrary", "the library")
            await set_rules(ws, [slot_rule("same", "app-same", 1, profile="calm"),
                                 slot_rule("other", "app-other", 1, profile="fast")])
            emulator.commands("tarvik", clear=True)
            await focus(ws, "app-same")
            same = (await until(ws, switched(1), "the first switch"))["switches"][-1]["actions"][0]
            assert (same["ok"], same["written"]) == (True, False)
            commands = emulator.commands("tarvik", clear=True)
            assert SET_PROFILE not in commands and SET_SELECTED_PROFILE in commands

            before = emulator.state("tarvik")["profiles"]
            await focus(ws, "app-other")
            other = (await until(ws, switched(2), "the second switch"))["switches"][-1]["actions"][0]
            assert (other["ok"], other["written"]) == (True, True)
            assert SET_PROFILE in emulator.commands("tarvik", clear=True)
            after = emulator.state("tarvik")["profiles"]
            assert after[1] != before[1] and after[2] == before[2]
            assert emulator.state("tarvik")["selectedProfile"] == 1

            # New rules apply to the window focused now: the same actions do
            # nothing, others switch (and slot 2 holds "fast" already).
            await set_rules(ws, [slot_rule("renamed", "app-other", 1, profile="fast")])
            await set_rules(ws, [slot_rule("other", "app-other", 2, profile="fast")])
            again = (await until(ws, switched(3), "the third switch"))["switches"]
            assert [s["rule"] for s in again] == ["same", "other", "other"]
            assert (again[-1]["actions"][0]["ok"], again[-1]["actions"][0]["written"]) == (True, False)
            assert SET_PROFILE not in emulator.commands("tarvik", clear=True)
            assert emulator.state("tarvik")["selectedProfile"] == 2

    run(scenario())


def test_a_session_recorded_while_two_applications_take_turns_lists_both(emulator, start_server, user_dirs):
    emulator.attach("tarvik")
    emulator.freeze()
    server = start_server(env_extra=dict(user_dirs, **NO_DESKTOP, **DRIVEN))

    async def scenario():
        async with server.connect() as ws:
            await wait_driven(emulator, ws)
            await ws.send(json.dumps({"type": "startMetrics"}))
            emulator.set("tarvik", inUse=True)
            for app, seconds in (("Editor", 3), ("Game", 5), ("Editor", 2)):
                await focus(ws, app)
                for _ in range(seconds):
                    emulator.advance(1001)
                    await settle(ws)
            await ws.send(json.dumps({"type": "getSessions"}))
            sessions = (await until(ws, lambda m: m["type"] == "sessions", "sessions"))["sessions"]
            await ws.send(json.dumps({"type": "getSession", "timestamp": sessions[-1]}))
            session = (await until(ws, lambda m: m["type"] == "session", "the session"))["session"]
            times = {a["name"]: a["time"] for a in session["applications"]}
            assert set(times) == {"Editor", "Game"}
            # A row is a second of use; the first row of each turn may be the other's.
            assert abs(times["Game"] - 5) <= 1 and abs(times["Editor"] - 5) <= 1

    run(scenario())


def test_the_outside_source_reaches_the_running_server_through_a_private_socket(
        emulator, start_server, user_dirs):
    env = dict(user_dirs, **NO_DESKTOP)
    # Without a server the console says so and names the source it would get.
    out = emulator.run_zvr("focus", "set", "--app-id", "x", env_extra=env, status=1)
    assert "Failed to set the focus: no zvr server is running for this user" in out
    out = emulator.run_zvr("focus", "status", env_extra=env)
    assert "Focus source for this session: none (no desktop focus source in this session" in out
    # It names everything it looked for, so a user sees what is missing.
    for looked_for in ("SWAYSOCK", "I3SOCK", "HYPRLAND_INSTANCE_SIGNATURE", "WAYLAND_DISPLAY", "DISPLAY",
                       "XDG_CURRENT_DESKTOP names neither GNOME nor KDE"):
        assert looked_for in out

    start_server(env_extra=env)
    sock = os.path.join(user_dirs["XDG_RUNTIME_DIR"], "zvr", "focus.sock")
    # The port answers once it listens; the socket comes with the first pass.
    deadline = time.monotonic() + 10
    while not os.path.exists(sock) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert stat.S_IMODE(os.stat(sock).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.dirname(sock)).st_mode) == 0o700

    out = emulator.run_zvr("focus", "set", "--app-id", "org.example.Game", "--title", "Level 1", env_extra=env)
    assert "Focus source: none (no desktop focus source in this session" in out
    assert 'Focused: org.example.Game "Level 1" (reported by external)' in out
    emulator.run_zvr("rules", "add", "game", "--app-id", "ORG.EXAMPLE.GAME", "--device", "tarvik", "--slot", "2",
                     env_extra=env)
    assert "Matching rule: game (tarvik slot 2)" in emulator.run_zvr("focus", "status", env_extra=env)

    for args, status, text in (
            (("focus", "set", "--app-id", ""), 1, "an application id cannot be empty"),
            (("focus", "set", "--title", "t"), 1, "focus set needs --app-id <id>."),
            (("focus", "set", "--app-id"), 1, "--app-id needs a value."),
            (("focus", "nothing"), 1, "Unknown argument: 'nothing'.")):
        assert text in emulator.run_zvr(*args, env_extra=env, status=status)


def test_rules_are_kept_private_and_edited_listed_and_tested_from_the_console(emulator, user_dirs):
    env = user_dirs
    emulator.run_zvr("rules", "add", "games", "--app-id", "steam", "--title", "^Deep", "--xwayland", "yes",
                     "--device", "tarvik", "--slot", "2", "--device", "pelago", "--slot", "1", "--profile", "fps",
                     env_extra=env)
    emulator.run_zvr("rules", "add", "term", "--executable", "foot", "--device", "tarvik", "--slot", "1",
                     env_extra=env)
    emulator.run_zvr("rules", "default", "--device", "tarvik", "--slot", "0", env_extra=env)
    path = os.path.join(env["XDG_CONFIG_HOME"], "zvr", "rules.json")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) == 0o700
    with open(path, encoding="utf-8") as file:
        stored = json.load(file)
    assert stored["format"] == "zvr-rules" and [r["name"] for r in stored["rules"]] == ["games", "term"]

    assert emulator.run_zvr("rules", "list", env_extra=env).splitlines() == [
        '1. games: app id steam, title /^Deep/, XWayland -> tarvik slot 2, pelago slot 1 with library profile "fps"',
        "2. term: executable foot -> tarvik slot 1",
        "default: tarvik slot 0",
    ]
    for args, expected in (
            (("--app-id", "Steam", "--title", "Deep Rock", "--xwayland"), "games"),
            (("--app-id", "steam", "--title", "Deep Rock"), "default"),
            (("--app-id", "foot", "--executable", "foot"), "term"),
            (("--app-id", "steam", "--title", "Shallow", "--xwayland"), "default")):
        assert f"Matching rule: {expected} (" in emulator.run_zvr("rules", "test", *args, env_extra=env)

    for args, status, text in (
            (("rules", "add", "games", "--app-id", "x", "--device", "tarvik", "--slot", "1"), 1, "exists already"),
            (("rules", "add", "all", "--device", "tarvik", "--slot", "1"), 1, "matches every window"),
            (("rules", "add", "bad", "--title", "(", "--device", "tarvik", "--slot", "1"), 1,
             "is not a valid regular expression"),
            (("rules", "add", "kb", "--app-id", "x", "--device", "lumo", "--slot", "1"), 1, "mice only"),
            (("rules", "add", "n", "--app-id", "x", "--device", "tarvik", "--slot", "256"), 1, "0 to 255"),
            (("rules", "add", "n", "--app-id", "x", "--slot", "1"), 1, "--slot belongs after a --device."),
            (("rules", "remove", "nothing"), 1, "no rule named 'nothing'")):
        assert text in emulator.run_zvr(*args, env_extra=env, status=status)
    emulator.run_zvr("rules", "remove", "games", env_extra=env)
    assert emulator.run_zvr("rules", "list", env_extra=env).splitlines()[0].startswith("1. term:")

    # A damaged file is reported, never half read.
    with open(path, "w", encoding="utf-8") as file:
        file.write('{"format": "zvr-rules", "version": 1, "rules": [{"name": "x"}]}')
    out = emulator.run_zvr("rules", "list", env_extra=env, status=1)
    assert 'Failed to read the rules: ' in out and 'needs an object member "match"' in out



def test_on_hyprland_the_event_socket_is_followed_and_a_lost_socket_is_reported(
        emulator, start_server, user_dirs):
    hyprland = FakeHyprland(user_dirs["XDG_RUNTIME_DIR"])
    hyprland.active = {"class": "kitty", "title": "start", "pid": os.getpid(), "xwayland": False}
    emulator.attach("tarvik")
    env = {**user_dirs, **NO_DESKTOP, "HYPRLAND_INSTANCE_SIGNATURE": hyprland.signature}
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await set_rules(ws, [{"name": "notes", "match": {"title": "notes"},
                                  "actions": [{"device": "tarvik", "slot": 2}]}])
            await ws.send(json.dumps({"type": "getFocus"}))
            first = await until(ws, focus_of("kitty"), "the window active at start")
            assert (first["backend"], first["title"], first["pid"]) == ("hyprland", "start", os.getpid())
            assert first["reason"] == f"HYPRLAND_INSTANCE_SIGNATURE={hyprland.signature}"

            # A title may hold commas; an XWayland window says so through the request socket.
            hyprland.active = {"class": "steam", "title": "Big, notes", "pid": os.getpid(), "xwayland": True}
            hyprland.send("activewindowv2>>5555", "workspace>>2", "activewindow>>steam,Big, notes")
            steam = await until(ws, focus_of("steam"), "steam active")
            assert (steam["title"], steam["xwayland"], steam["rule"]) == ("Big, notes", True, "notes")
            await wait_selected(emulator, 2)
            # When the request socket tells of another window, the event's line holds.
            hyprland.send("activewindow>>foot,plain")
            plain = await until(ws, focus_of("foot"), "foot active")
            assert (plain["title"], plain["pid"]) == ("plain", 0)

            hyprland.close_events()
            lost = await until(ws, lambda m: m["type"] == "focus" and m["backend"] == "none", "the lost socket",
                               timeout=15)
            assert lost["reason"] == "hyprland: Hyprland closed its event socket; trying again shortly"

    try:
        run(scenario())
    finally:
        hyprland.stop()
    assert "j/activewindow" in hyprland.requests


@pytest.fixture
def private_bus():
    bus = PrivateBus()
    yield bus
    bus.stop()


def test_under_kde_a_kwin_script_loaded_over_dbus_reports_the_active_window(
        emulator, start_server, user_dirs, private_bus):
    # kwin_wayland --virtual does not start in this container: the script's
    # D-Bus call is played by a fake KWin that runs what the script names.
    kwin = private_bus.fake("kwin", env_extra={"FAKE_WINDOW": f"org.kde.konsole|~ : bash|{os.getpid()}"})
    emulator.attach("tarvik")
    env = {**user_dirs, **NO_DESKTOP, **private_bus.env, "XDG_CURRENT_DESKTOP": "KDE"}
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await set_rules(ws, [slot_rule("konsole", "org.kde.konsole", 1)])
            await ws.send(json.dumps({"type": "getFocus"}))
            konsole = await until(ws, focus_of("org.kde.konsole"), "the script's report")
            assert (konsole["backend"], konsole["reason"], konsole["title"]) == ("kwin", "XDG_CURRENT_DESKTOP=KDE",
                                                                                 "~ : bash")
            assert konsole["pid"] == os.getpid() and konsole["reportedBy"] == "kwin"
            await wait_selected(emulator, 1)

    run(scenario())
    server = None
    kwin.terminate()
    out = kwin.stdout.read().split("\n")
    script = os.path.join(user_dirs["XDG_RUNTIME_DIR"], "zvr", "kwin-focus.js")
    assert out[:4] == ["unloadScript zvr-focus", f"loadScript {script} zvr-focus 0o600", "start", "reported"]


@pytest.mark.parametrize("state, waiting", [
    ("2", "the GNOME Shell extension focus@zvr is installed but not enabled (gnome-extensions enable focus@zvr)"),
    ("none", "the GNOME Shell extension focus@zvr is not installed"),
    ("1", "the GNOME Shell extension focus@zvr has not reported yet"),
])
def test_under_gnome_the_extension_reports_through_zvrs_bus_name_and_status_says_what_is_missing(
        emulator, start_server, user_dirs, private_bus, state, waiting):
    private_bus.fake("gnome", state)
    env = {**user_dirs, **NO_DESKTOP, **private_bus.env, "XDG_CURRENT_DESKTOP": "ubuntu:GNOME",
           "HOME": user_dirs["XDG_CONFIG_HOME"]}
    start_server(env_extra=env)
    deadline = time.monotonic() + 10
    while "Focus source: gnome" not in (out := emulator.run_zvr("focus", "status", env_extra=env)):
        assert time.monotonic() < deadline, out
        time.sleep(0.05)
    assert f"Focus source: gnome (XDG_CURRENT_DESKTOP=ubuntu:GNOME; waiting: {waiting})" in out

    # What the extension does at a focus change; the source then waits for nothing.
    private_bus.call_window_activated("org.gnome.TextEditor", "notes", 0)
    out = emulator.run_zvr("focus", "status", env_extra=env)
    assert "Focus source: gnome (XDG_CURRENT_DESKTOP=ubuntu:GNOME)" in out
    assert 'Focused: org.gnome.TextEditor "notes" (reported by gnome)' in out



def test_rules_pause_while_a_firmware_update_runs(emulator, start_server, user_dirs):
    from test_server_flash import TARVIK, container, firmware, upload, write
    emulator.attach("tarvik")
    emulator.attach("pelago")
    path = write(emulator, "tarvik.zvr", container([(TARVIK, firmware(6000, 1, 5))]))
    env = {**user_dirs, **NO_DESKTOP}
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "pelago")
            await wait_for_device(ws, "tarvik")
            await ws.send(json.dumps({"type": "setRules", "rules": [{
                "name": "game", "match": {"appId": "game"}, "actions": [{"device": "pelago", "slot": 2}]}]}))
            await until(ws, lambda m: m["type"] == "rules", "the rules")
            await ws.send(upload("tarvik", path))
            await until(ws, lambda m: m["type"] == "flashProgress", "the update under way")
            # The server ignores requests now; the console's socket still reaches it.
            emulator.run_zvr("focus", "set", "--app-id", "game", env_extra=env)
            # The update lasts seconds, the dwell 300 ms: the switch comes after it all the same.
            order = []
            while "switch" not in order:
                message = await until(ws, lambda m: m["type"] in ("flashProgress", "focus"), "the update and switch",
                                      timeout=60)
                if message["type"] == "flashProgress" and "result" in message:
                    order.append("result")
                if message["type"] == "focus" and message["switches"]:
                    order.append("switch")
            assert order == ["result", "switch"]
            assert emulator.state("pelago")["selectedProfile"] == 2

    run(scenario())


def test_a_mouse_plugged_in_after_the_switch_gets_it_and_the_others_are_left_alone(
        emulator, start_server, user_dirs):
    emulator.attach("tarvik")
    server = start_server(env_extra={**user_dirs, **NO_DESKTOP})

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await set_rules(ws, [{"name": "game", "match": {"appId": "game"},
                                  "actions": [{"device": "tarvik", "slot": 1}, {"device": "pelago", "slot": 2}]}])
            await focus(ws, "game")
            first = (await until(ws, switched(1), "the switch"))["switches"][-1]["actions"]
            assert [(a["device"], a["ok"], a.get("error")) for a in first] == [
                ("tarvik", True, None), ("pelago", False, "pelago is not attached")]
            emulator.commands("tarvik", clear=True)
            emulator.attach("pelago")
            later = (await until(ws, switched(2), "the pelago's late switch", timeout=20))["switches"][-1]
            assert (later["rule"], [(a["device"], a["ok"]) for a in later["actions"]]) == ("game", [("pelago", True)])
            assert emulator.state("pelago")["selectedProfile"] == 2
            assert SET_SELECTED_PROFILE not in emulator.commands("tarvik")

    run(scenario())


def test_a_desktop_that_starts_after_the_server_is_found_through_the_service_manager(
        emulator, start_server, user_dirs, private_bus, sway, tmp_path):
    # The user unit starts before the desktop: the desktop's variables reach
    # the service manager later, never the server's own environment.
    exported = tmp_path / "environment"
    exported.write_text("LANG=C.UTF-8\n")
    private_bus.fake("systemd", str(exported))
    sway.open_window("zvr-test-a", "Window A")
    env = {**user_dirs, **NO_DESKTOP, **private_bus.env}
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            await ws.send(json.dumps({"type": "getFocus"}))
            before = await until(ws, lambda m: m["type"] == "focus", "the focus")
            assert before["backend"] == "none"
            exported.write_text(f"LANG=C.UTF-8\nSWAYSOCK={sway.socket}\n")
            found = await until(ws, focus_of("zvr-test-a"), "sway found", timeout=20)
            assert (found["backend"], found["reason"]) == ("sway", f"SWAYSOCK={sway.socket}")
            # And when the desktop goes, the source does too.
            exported.write_text("LANG=C.UTF-8\n")
            gone = await until(ws, lambda m: m["type"] == "focus" and m["backend"] == "none", "sway gone",
                               timeout=20)
            assert gone["reason"].startswith("no desktop focus source in this session")

    run(scenario())


@pytest.mark.parametrize("kind, reason", [
    ("symlink", "is a symbolic link; zvr keeps its rules in a regular file of its own"),
    ("fifo", "is not a regular file"),
    ("directory", "is not a regular file"),
])
def test_a_rules_file_that_is_not_a_regular_file_is_refused_and_left_as_it_is(emulator, user_dirs, tmp_path, kind,
                                                                               reason):
    env = user_dirs
    path = os.path.join(env["XDG_CONFIG_HOME"], "zvr", "rules.json")
    os.makedirs(os.path.dirname(path), mode=0o700)
    target = tmp_path / "dotfiles-rules.json"
    target.write_text('{"format": "zvr-rules", "version": 1, "rules": [], "default": []}\n')
    {"symlink": lambda: os.symlink(target, path), "fifo": lambda: os.mkfifo(path),
     "directory": lambda: os.mkdir(path)}[kind]()
    for args in (("rules", "list"), ("rules", "add", "r", "--app-id", "a", "--device", "tarvik", "--slot", "1")):
        out = emulator.run_zvr(*args, env_extra=env, status=1)
        assert f"Failed to read the rules: {path} {reason}." in out
    # The link (and what it points to), the FIFO or the directory stay.
    assert {"symlink": os.path.islink, "fifo": lambda p: stat.S_ISFIFO(os.lstat(p).st_mode),
            "directory": os.path.isdir}[kind](path)
    assert json.loads(target.read_text())["rules"] == []


def test_another_user_reaching_the_focus_socket_is_refused_and_told_so(emulator, start_server, user_dirs):
    env = dict(user_dirs, **NO_DESKTOP)
    start_server(env_extra=env)
    emulator.run_zvr("focus", "set", "--app-id", "mine", env_extra=env)
    # As if the socket had been handed on: only its peer's credentials are left to keep the other user out.
    sock = os.path.join(user_dirs["XDG_RUNTIME_DIR"], "zvr", "focus.sock")
    os.chmod(user_dirs["XDG_RUNTIME_DIR"], 0o711)
    os.chmod(os.path.dirname(sock), 0o711)
    os.chmod(sock, 0o666)
    for args, text in ((("focus", "set", "--app-id", "theirs"), "Failed to set the focus: "),
                       (("focus", "status"), "Failed to read the focus: ")):
        result = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", emulator.zvr_binary, *args],
            env=dict(os.environ, **env), cwd="/", capture_output=True, text=True, timeout=20)
        assert result.stdout == text + "refused: this zvr server belongs to another user.\n", result.stdout
        assert result.returncode == 1
    assert "Focused: mine (reported by external)" in emulator.run_zvr("focus", "status", env_extra=env)


def test_rules_replaced_from_the_app_keep_a_file_that_could_not_be_read_aside(emulator, start_server, user_dirs):
    env = {**user_dirs, **NO_DESKTOP}
    emulator.run_zvr("rules", "add", "games", "--app-id", "game", "--device", "tarvik", "--slot", "2", env_extra=env)
    path = os.path.join(user_dirs["XDG_CONFIG_HOME"], "zvr", "rules.json")
    with open(path, encoding="utf-8") as file:
        damaged = file.read().replace('"slot": 2', '"slot": 2,,')
    server = start_server(env_extra=env)

    async def scenario():
        async with server.connect() as ws:
            # A hand edit with a typo: the server says why and keeps the rules it had.
            with open(path, "w", encoding="utf-8") as file:
                file.write(damaged)
            message = await until(ws, lambda m: m["type"] == "rules" and m["problem"], "the problem")
            assert "not JSON" in message["problem"]
            # The app then stores the list it shows: the hand edit is not lost.
            await set_rules(ws, message["rules"] + [slot_rule("new", "other", 1)])

    run(scenario())
    with open(path, encoding="utf-8") as file:
        assert [rule["name"] for rule in json.load(file)["rules"]] == ["games", "new"]
    with open(path + ".refused", encoding="utf-8") as file:
        assert file.read() == damaged
    assert stat.S_IMODE(os.stat(path + ".refused").st_mode) == 0o600
