"""The console while a zvr server of this machine holds the device: the
profile list and selection go through the server's WebSocket and print the
same texts; without such a server the console says who to stop."""

import asyncio
import json
import os
import re
import subprocess

import pytest
import websockets.client

from server import wait_for_device
from server import start_server  # noqa: F401  (fixture)

IN_USE = ("The device is in use by another program; stop `zvr server run` (or `systemctl --user stop zvr`) "
          "to use it from the console.\n")


def test_profile_list_and_selection_through_the_server(emulator, start_server):
    emulator.attach("tarvik")
    direct = emulator.run_zvr("tarvik", "profile")
    server = start_server()

    async def held():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")

    asyncio.run(held())
    # The next opens are refused as when the server holds the device.
    emulator.fault("tarvik", "busy", count=2)
    assert emulator.run_zvr("tarvik", "profile") == direct
    out = emulator.run_zvr("tarvik", "profile", "2")
    assert out.startswith("Succeeded to switch profile.\n"), out
    assert "- profile 2 [selected]" in out, out
    assert emulator.state("tarvik")["selectedProfile"] == 2


def test_without_a_server_of_these_devices_the_hint_stays(emulator):
    # Servers of other emulators (other tests) see other devices: not used.
    emulator.attach("tarvik")
    emulator.fault("tarvik", "busy", count=1)
    out = emulator.run_zvr("tarvik", "profile", status=1)
    assert IN_USE in out and out.endswith("Failed to connect to device Tarvik.\n"), out


def hold(server, device):
    # Drawn states hold more than a client may send (the schemas' bounds).
    async def held():
        async with server.connect(create_protocol=websockets.client.WebSocketClientProtocol) as ws:
            await wait_for_device(ws, device)

    asyncio.run(held())


def run_zvr(emulator, *words):
    env = dict(os.environ, ZVR_EMULATOR=emulator.socket_path)
    result = subprocess.run([emulator.zvr_binary, *words], cwd=emulator.workdir, env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return result.stdout.decode(), result.returncode


def settle(server, device, count):
    """Waits until the server lists the device with `count` profiles: it reads
    a state set behind its back on its next look."""
    async def look():
        async with server.connect(create_protocol=websockets.client.WebSocketClientProtocol) as ws:
            for _ in range(100):
                await ws.send(json.dumps({"type": "getDevices", "id": "settle"}))
                while True:
                    reply = json.loads(await asyncio.wait_for(ws.recv(), 5))
                    if reply.get("requestId") == "settle":
                        break
                listed = reply.get("devices", {}).get(device, {})
                if len(listed.get("profiles", [])) == count:
                    return
                await asyncio.sleep(0.05)
            raise AssertionError(f"the server never listed {device} with {count} profiles")

    asyncio.run(look())


def snapshot(emulator, device):
    state = emulator.state(device)
    return {k: state.get(k) for k in ("profiles", "macros", "selectedProfile", "selected", "mode")}


def each_way(emulator, start_server, device, commands, seeds):
    """Runs each command on the device itself and then, on the same state,
    through a server that holds it (the emulator refuses the console's open of
    a device the server claimed, as the kernel does): what each printed, its
    status and what the device then held."""
    runs = {}
    server = None
    factory = emulator.state(device)
    for through in (False, True):
        if through:
            server = start_server()
            hold(server, device)
        for seed in seeds:
            for words in commands:
                if seed is None and device == "lumo":
                    emulator.set(device, factory=True)
                elif seed is None:
                    emulator.set(device, profiles=factory["profiles"], selectedProfile=factory["selectedProfile"])
                else:
                    emulator.set(device, generate=seed)
                if emulator.state(device)["mode"] != "normal":
                    emulator.mode(device, "normal")
                    if server is not None:
                        hold(server, device)
                if server is not None:
                    # The server reads a device again when it comes back: a
                    # state set behind its back is then what it lists.
                    emulator.reenumerate(device)
                    profiles = emulator.state(device)["profiles"]
                    settle(server, device, len(profiles) if device != "lumo" else
                           sum(1 for p in profiles if p["present"]))
                out, status = run_zvr(emulator, device, *words)
                runs.setdefault((seed, tuple(words)), []).append((out, status, snapshot(emulator, device)))
    return runs


MOUSE_COMMANDS = [
    ["profile"], ["profile", "print"], ["profile", "1", "print"], ["profile", "9", "print"], ["profile", "2"],
    ["mode"], ["profile", "dpi", "800", "1600:1700"], ["profile", "dpi", "default"], ["profile", "1", "logo", "red", "pulse"],
    ["profile", "wheel", "default"], ["profile", "snapping", "3"], ["profile", "angletuning", "-5"],
    ["profile", "pollingrate", "300"], ["profile", "clickdelay", "default"], ["profile", "heartrate", "on"],
    ["profile", "assign", "leftbutton", "rightclick"], ["profile", "assign", "backbutton", "keyboard", "2", "KeyA"],
    ["profile", "assign", "wheelup", "default"], ["profile", "select", "2"], ["profile", "add"], ["profile", "1", "add"], ["profile", "delete"],
    ["profile", "1", "delete"], ["profile", "1", "export"], ["profile", "export", "out.json"],
    ["profile", "2", "import", "in.json"], ["profile", "save", "kept"], ["profile", "1", "load", "kept"],
    ["reset"], ["mode", "boot"],
]


@pytest.mark.parametrize("device", ["tarvik", "olrensense", "pelago"])
def test_mouse_commands_print_the_same_through_the_server(emulator, start_server, device):
    emulator.attach(device)
    # The Olren Sense sets X and Y together: a Y of its own ("1600:1700") is
    # taken and stored as X, by the device and through the server alike.
    commands = MOUSE_COMMANDS
    # A file to import and a library entry to load, written from profile 1 as
    # the factory has it (changed to tell it from profile 2's).
    run_zvr(emulator, device, "profile", "1", "dpi", "900", "1900")
    run_zvr(emulator, device, "profile", "1", "export", "in.json")
    # The library may be shared with other tests: a name of this device's own.
    commands = [[f"kept-{device}" if w == "kept" else w for w in words] for words in commands]
    runs = each_way(emulator, start_server, device, commands, (None,))
    differ = {key: pair for key, pair in runs.items() if pair[0] != pair[1]}
    assert not differ, "\n".join(f"{key}:\n  {d}\n  {t}" for key, (d, t) in differ.items())


KEYBOARD_COMMANDS = [
    ["profile"], ["profile", "print"], ["profile", "1", "print"], ["profile", "7", "print"], ["profile", "effect", "rainbow", "2"],
    ["profile", "color", "#00FF80"], ["profile", "color", "gradient", "45", "red", "blue"], ["profile", "color", "solid"],
    ["profile", "keycolor", "KeyA", "red"], ["profile", "1", "keycolor", "all", "navy"],
    ["profile", "remap", "KeyA", "KeyB"], ["profile", "remap", "CapsLock", "default"],
    ["profile", "macro", "F1", "KeyH", "KeyI"], ["macro"], ["profile", "2"],
    ["profile", "export"], ["profile", "1", "import", "in.json"], ["profile", "save", "kept"],
    ["profile", "1", "load", "kept"],
]


def test_keyboard_commands_print_the_same_through_the_server(emulator, start_server):
    emulator.attach("lumo")
    run_zvr(emulator, "lumo", "profile", "remap", "KeyA", "KeyB")
    run_zvr(emulator, "lumo", "profile", "export", "in.json")
    runs = each_way(emulator, start_server, "lumo", KEYBOARD_COMMANDS, (None,))
    # Drawn keyboards: the two lights named Backslash in colours of their own
    # (the profile file's "stored" words carry each).
    runs.update(each_way(emulator, start_server, "lumo", [["profile", "print"], ["profile", "1", "print"]],
                         range(1, 5)))

    # "color solid" on a custom effect already solid: the console's own write
    # rewrites the light block (its custom-effect bytes), the server's none.
    direct, through = runs.pop((None, ("profile", "color", "solid")))
    assert direct[:2] == through[:2]
    differ = {key: pair for key, pair in runs.items() if pair[0] != pair[1]}
    assert not differ, "\n".join(f"{key}:\n  {d}\n  {t}" for key, (d, t) in differ.items())


def test_what_the_protocol_cannot_do_is_said_in_one_line(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()
    hold(server, "tarvik")
    for words, name in [(["errors"], "errors"), (["version"], "version"), (["squal"], "squal"),
                        (["profile", "assign", "leftbutton", "macro", "1"], "profile assign")]:
        emulator.fault("tarvik", "busy", count=1)
        assert emulator.run_zvr("tarvik", *words, status=1) == (
            f"'{name}' needs tarvik itself, which the zvr server on port {server.port} holds: its protocol has no "
            "request for this. Stop the server ('systemctl --user stop zvr') to run it.\n")


def test_a_file_s_macro_reaches_the_mouse_through_the_server(emulator, start_server):
    # The server stores the macros of an imported file itself; the console
    # cannot, the protocol knows no macro slots.
    emulator.attach("tarvik")
    run_zvr(emulator, "tarvik", "profile", "1", "export", "m.json")
    path = os.path.join(emulator.workdir, "m.json")
    with open(path) as f:
        file = json.load(f)
    file["profile"]["buttonValues"][0] = {"action": 15, "fast": False, "macro": [
        {"action": "down", "key": "KeyA", "delay": 0}, {"action": "up", "key": "KeyA", "delay": 20}]}
    with open(path, "w") as f:
        json.dump(file, f)
    hold(start_server(), "tarvik")
    out, status = run_zvr(emulator, "tarvik", "profile", "1", "import", "m.json")
    assert status == 0 and out.startswith("Action assignment:\n"), out
    macros = emulator.state("tarvik")["macros"]
    assert len(macros) == 1, macros


@pytest.mark.parametrize("device", ["tarvik", "olrensense", "pelago"])
def test_drawn_states_print_and_edit_the_same_through_the_server(emulator, start_server, device):
    """What users' mice hold, not only what zvr writes: macro buttons by
    slot (macros longer than a client may send among them), key codes
    without a name, levels not in use held as the mark or unset, a setting
    the mouse lacks holding a byte, marks everywhere."""
    emulator.attach(device)
    runs = each_way(emulator, start_server, device, [["profile", "print"], ["profile", "dpi", "800"]],
                    range(1, 9))
    differ = {key: pair for key, pair in runs.items() if pair[0] != pair[1]}
    assert not differ, "\n".join(f"{key}:\n  {d}\n  {t}" for key, (d, t) in differ.items())
