"""A keyboard profile write cut short (zvr killed while the keyboard holds a
request: the emulator stalls the connection) leaves the profile whole or
with its settings still old: new settings (effect, intensity, colour) only
once the macros and the LED colours before them are new too. An added
profile becomes one only once it is whole."""

import json
import os
import signal
import subprocess
import time

import asyncio

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)


def profile_file(emu, tmp_path):
    envelope = json.loads(emu.run_zvr("lumo", "profile", "0", "export"))
    profile = envelope["profile"]
    profile.update(ledEffect=(profile["ledEffect"] + 1) % 5, ledIntensity=(profile["ledIntensity"] + 1) % 4,
                   effectColor="#123456")
    profile["ledColors"] = {name: "#0A0B0C" for name in profile["ledColors"]}
    profile["remapped"] = {"KeyA": {"action": "Macro", "macroData": {
        "repeatCount": 2, "fastPlayback": False,
        "actions": [{"action": "down", "delay": 20, "key": "KeyB"}, {"action": "up", "delay": 40, "key": "KeyB"}]}}}
    path = tmp_path / "new.json"
    path.write_text(json.dumps(envelope))
    return path


PROFILE_WRITES = (0x02, 0x04, 0x05)  # block, LED and macro parts
STATUS_WRITE = 0x01


def slot(emu, index=0):
    return emu.state("lumo")["profiles"][index]


def settings(block):
    return block[:120]  # the first 60 bytes: effect, intensity, colour and the rest of the first part


def run_until_stalled(emu, *args):
    """Runs zvr until the keyboard stalls it, then kills it (SIGKILL); True
    when it stalled, False when it ended first."""
    env = dict(os.environ, ZVR_EMULATOR=emu.socket_path)
    process = subprocess.Popen([emu.zvr_binary, *args], cwd=emu.workdir, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if any(e["result"] == "stalled (fault)" for e in emu.log("lumo")):
            process.send_signal(signal.SIGKILL)
            process.wait()
            released(emu)
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.02)
    process.kill()
    raise AssertionError("zvr neither stalled nor ended")


def released(emu):
    """Waits until the killed process's handles are gone: a server that found
    the keyboard busy at its start would not look again."""
    deadline = time.monotonic() + 10
    while any(d["device"] == "lumo" and d["open"] for d in emu.devices()):
        assert time.monotonic() < deadline, "the keyboard stays open"
        time.sleep(0.02)


def device_requests(emu):
    return sum(1 for e in emu.log("lumo") if e["op"] in ("hid.setFeature", "hid.getFeature", "hid.write"))


def test_a_cut_import_never_shows_new_settings_over_old_colours(emulator, tmp_path):
    emulator.attach("lumo", fresh=True)
    path = profile_file(emulator, tmp_path)
    before = slot(emulator)
    emulator.log("lumo", clear=True)
    emulator.run_zvr("lumo", "profile", "0", "import", str(path))
    after = slot(emulator)
    total = device_requests(emulator)
    assert after["leds"] != before["leds"] and after["macros"] and settings(after["block"]) != settings(before["block"])

    seen = set()
    for stall in range(0, total, max(1, total // 12)):
        emulator.detach("lumo")
        emulator.attach("lumo", fresh=True)
        emulator.log("lumo", clear=True)
        emulator.fault("lumo", "stall", count=stall)
        stalled = run_until_stalled(emulator, "lumo", "profile", "0", "import", str(path))
        emulator.clear_faults("lumo")
        held = slot(emulator)
        if settings(held["block"]) == settings(after["block"]):
            assert (held["leds"], held["macros"]) == (after["leds"], after["macros"]), stall
        seen.add((stalled, held == before, held == after))
    # The cuts fell before, inside and after the write.
    assert (True, True, False) in seen and (True, False, False) in seen


def test_a_cut_add_leaves_the_slot_free(emulator, start_server):
    """addProfile through the server, whose process is killed at the stall."""
    emulator.attach("lumo", fresh=True)

    async def add(server):
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo", timeout=60)
            emulator.log("lumo", clear=True)
            await ws.send(json.dumps({"type": "addProfile", "deviceName": "lumo"}))
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                log = emulator.log("lumo")
                if any(e["result"] == "stalled (fault)" for e in log):
                    return True
                if [p["present"] for p in emulator.state("lumo")["profiles"]][:2] == [True, True]:
                    return False
                await asyncio.sleep(0.02)
            raise AssertionError("the add neither stalled nor ended")

    first = start_server()
    assert not run(add(first))
    first.stop()  # one server at a time holds the keyboard
    released(emulator)
    total = device_requests(emulator)
    full_writes = [e["command"] for e in emulator.log("lumo") if e["command"] in PROFILE_WRITES]
    wrote = []
    for stall in range(1, total - 1, max(1, total // 5)):
        emulator.detach("lumo")
        emulator.attach("lumo", fresh=True)
        server = start_server()

        async def cut():
            async with server.connect() as ws:
                await wait_for_device(ws, "lumo", timeout=60)
                emulator.clear_faults("lumo")
                emulator.log("lumo", clear=True)
                emulator.fault("lumo", "stall", count=stall)
                await ws.send(json.dumps({"type": "addProfile", "deviceName": "lumo"}))
                deadline = time.monotonic() + 60
                while not any(e["result"] == "stalled (fault)" for e in emulator.log("lumo")):
                    assert time.monotonic() < deadline, "no stall"
                    await asyncio.sleep(0.02)
                server.kill()
                log = emulator.log("lumo")
                served = log[:next(i for i, e in enumerate(log) if e["result"] == "stalled (fault)")]
                return ([e["command"] for e in served if e["command"] in PROFILE_WRITES],
                        any(e["command"] == STATUS_WRITE for e in served))

        profile_writes, status_written = run(cut())
        wrote.append(bool(profile_writes))
        released(emulator)
        emulator.clear_faults("lumo")
        # A profile only once the status record, after all its data, said so.
        present = [p["present"] for p in emulator.state("lumo")["profiles"]][:2]
        assert present == [True, status_written], stall
        if status_written:
            assert len(profile_writes) == len(full_writes), stall
    # (The server polls the keyboard too: some cuts fall on its polls, some inside the add.)
    assert any(wrote)
