"""Drawn device states (the emulator's generator, from a seed) through every
path a user takes: what zvr writes out is taken back and stores the same bytes."""

import asyncio
import json
import os
import random

import pytest

from server import request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

MICE = ["tarvik", "olrensense", "pelago"]
SEEDS = range(1, 301)


def held(emulator, device):
    """What the device stores: its profiles (blocks and key commands) and macros."""
    state = emulator.state(device)
    return {"profiles": state["profiles"], "macros": state["macros"]}


def draw(emulator, device, seed):
    emulator.set(device, generate=seed)
    return held(emulator, device)


async def answer(ws, message, kind):
    """The reply of `kind` to `message`, or the error that came instead."""
    await ws.send(json.dumps(message))
    while True:
        reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
        if reply["type"] in (kind, "error"):
            return reply


@pytest.mark.parametrize("device", MICE)
def test_every_drawn_profile_is_taken_back_unchanged_by_the_server(emulator, start_server, device):
    emulator.call("emu.attach", model=device, seed=0)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, device)
            for seed in SEEDS:
                before = draw(emulator, device, seed)
                index = seed % len(before["profiles"])
                exported = await answer(ws, {"type": "exportProfile", "deviceName": device,
                                             "profileIndex": index}, "profileFile")
                assert exported["type"] == "profileFile", (seed, exported)
                profile = exported["file"]["profile"]
                # The profile object as it is shown, sent back unchanged.
                reply = await answer(ws, {"type": "setProfile", "deviceName": device, "profileIndex": index,
                                          "profile": profile}, "profile")
                assert reply["type"] == "profile", (seed, profile, reply)
                assert reply["profile"] == profile, seed
                assert held(emulator, device) == before, (seed, profile)
                # The file, as exported: imported into the slot it came from.
                reply = await answer(ws, {"type": "importProfile", "deviceName": device, "profileIndex": index,
                                          "file": exported["file"]}, "profile")
                assert reply["type"] == "profile", (seed, exported["file"], reply)
                assert held(emulator, device) == before, (seed, exported["file"])

    run(scenario())


@pytest.mark.parametrize("device", MICE)
def test_every_drawn_profile_survives_export_import_save_and_load_in_the_console(emulator, device):
    emulator.call("emu.attach", model=device, seed=0)
    home = {"HOME": emulator.workdir, "XDG_DATA_HOME": os.path.join(emulator.workdir, "data")}
    for seed in range(1, 61):
        before = draw(emulator, device, seed)
        index = str(seed % len(before["profiles"]))
        emulator.run_zvr(device, "profile", index, "export", "p.json")
        emulator.run_zvr(device, "profile", index, "import", "p.json")
        assert held(emulator, device) == before, (seed, open(os.path.join(emulator.workdir, "p.json")).read())
        emulator.run_zvr(device, "profile", index, "save", "kept", env_extra=home)
        emulator.run_zvr(device, "profile", index, "load", "kept", env_extra=home)
        assert held(emulator, device) == before, seed


# The console scenarios of the report that started this: each ends with the
# same bytes it began with, and prints what it wrote.
@pytest.mark.parametrize("edits, printed", [
    # The default mark of an LED: printed as such, kept by a file.
    ([["logo", "default"]], "\nLogo: default\n"),
    ([["assign", "leftbutton", "default"]], "  leftbutton: [default]\n"),
    # Levels whose Y follows X.
    ([["dpi", "800", "1600"]], "  1. 800*\n  2. 1600*\n"),
    # Every level the device's own, then one of them selected.
    ([["dpi", "default"], ["dpiselect", "2"]], "\nSelected DPI: 2\n"),
])
def test_console_edits_survive_export_import_save_and_load(emulator, edits, printed):
    emulator.attach("tarvik", fresh=True)
    home = {"HOME": emulator.workdir, "XDG_DATA_HOME": os.path.join(emulator.workdir, "data")}
    out = ""
    for edit in edits:
        out = emulator.run_zvr("tarvik", "profile", "1", *edit)
    assert printed in out
    before = held(emulator, "tarvik")
    emulator.run_zvr("tarvik", "profile", "1", "export", "p.json")
    emulator.run_zvr("tarvik", "profile", "2", "import", "p.json")
    emulator.run_zvr("tarvik", "profile", "1", "save", "kept", env_extra=home)
    emulator.run_zvr("tarvik", "profile", "0", "load", "kept", env_extra=home)
    after = held(emulator, "tarvik")
    assert after["profiles"][0] == before["profiles"][1]
    assert after["profiles"][2] == before["profiles"][1]
    assert emulator.run_zvr("tarvik", "profile", "2", "print") == emulator.run_zvr("tarvik", "profile", "1", "print")


def test_the_keyboard_takes_a_file_into_every_slot_it_holds_and_names_them_otherwise(emulator, start_server):
    emulator.attach("lumo", fresh=True)
    emulator.run_zvr("lumo", "profile", "0", "export", "kb.json")
    assert emulator.run_zvr("lumo", "profile", "3", "import", "kb.json", status=1) == (
        "Failed to import kb.json: the keyboard holds no profile 3 (it holds profiles 0 to 0).\n")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            for _ in range(4):
                await ws.send(json.dumps({"type": "addProfile", "deviceName": "lumo"}))
            while len((await wait_for_device(ws, "lumo"))["profiles"]) < 5:
                await asyncio.sleep(0.1)

    run(scenario())
    server.stop()
    # The first and the last slot (each keyboard write takes seconds).
    for slot in (1, 4):
        emulator.run_zvr("lumo", "profile", str(slot), "import", "kb.json")
    profiles = emulator.state("lumo")["profiles"]
    assert [p["present"] for p in profiles] == [True] * 5
    assert profiles[1]["block"] == profiles[4]["block"] == profiles[0]["block"], profiles
