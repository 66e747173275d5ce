"""Drawn device states (the emulator's generator, from a seed) through every
path a user takes: what zvr writes out is taken back and stores the same bytes."""

import asyncio
import copy
import json
import os
import random
import re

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
    server = start_server(env_extra={"XDG_DATA_HOME": os.path.join(emulator.workdir, "data")})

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
                assert reply["type"] == "profile" and "adjusted" not in reply, (seed, profile, reply)
                assert reply["profile"] == profile, seed
                assert held(emulator, device) == before, (seed, profile)
                # The file, as exported: imported into the slot it came from.
                reply = await answer(ws, {"type": "importProfile", "deviceName": device, "profileIndex": index,
                                          "file": exported["file"]}, "profile")
                assert reply["type"] == "profile" and "adjusted" not in reply, (seed, exported["file"], reply)
                assert held(emulator, device) == before, (seed, exported["file"])
                # Kept in the library and loaded back.
                kept = await answer(ws, {"type": "saveLibraryProfile", "deviceName": device, "profileIndex": index,
                                         "name": "drawn"}, "profileLibrary")
                assert kept["type"] == "profileLibrary", (seed, kept)
                reply = await answer(ws, {"type": "loadLibraryProfile", "deviceName": device, "profileIndex": index,
                                          "name": "drawn"}, "profile")
                assert reply["type"] == "profile", (seed, reply)
                assert held(emulator, device) == before, seed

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
    ([["dpi", "default"], ["dpiselect", "2"]], "\nSelected DPI: 1\n"),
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


def changed_bytes(before, after):
    a, b = bytes.fromhex(before["block"]), bytes.fromhex(after["block"])
    return {i for i in range(len(a)) if a[i] != b[i]}


def one_edit(profile, capabilities, rng):
    """A change of one member of `profile` to another value that fits, and
    the block offsets it may change."""
    dpi = capabilities["dpi"]["range"]
    choices = []
    if "angleSnappingRange" in capabilities and "angleSnapping" in profile:
        r = capabilities["angleSnappingRange"]
        values = [v for v in range(r["from"], r["to"] + 1, max(r["step"], 1)) if v != profile["angleSnapping"]]
        if values:
            choices.append(({"angleSnapping": rng.choice(values)}, {40}))
    if "clickThreshold" in profile:
        values = [v for v in range(0, 9) if v != profile["clickThreshold"]]
        choices.append(({"clickThreshold": rng.choice(values)}, {44}))
    levels = [i for i, x in enumerate(profile["dpi"].get("x", [])) if x is not None]
    if levels:
        level = rng.choice(levels)
        value = rng.randrange(dpi["from"], dpi["to"] + 1, dpi["step"])
        x = list(profile["dpi"]["x"])
        y = list(profile["dpi"]["y"])
        x[level] = value
        y[level] = value if not capabilities["independentDpiSupported"] or y[level] != 0 else 0
        if x != profile["dpi"]["x"]:
            edit = {"dpi": {"x": x, "y": y, "selectedDpi": profile["dpi"]["selectedDpi"]}}
            choices.append((edit, {12 + 2 * level, 13 + 2 * level, 22 + 2 * level, 23 + 2 * level}))
    colors = profile.get("leds", {}).get("color", [])
    if colors:
        leds = {"color": [dict(c) for c in colors],
                "effect": list(profile["leds"].get("effect", [])) + [None] * (len(colors) - len(profile["leds"].get("effect", [])))}
        j = rng.randrange(len(colors))
        leds["color"][j]["color"] = "#%06X" % rng.randrange(0x1000000)
        # An effect without a name is given as solid, which every mouse offers.
        leds["effect"][j] = leds["effect"][j] or "solid"
        slot = 0 if colors[j]["name"] == "logo" else 1
        if leds["color"][j] != colors[j] or profile["leds"].get("effect", [None] * 2)[j:j + 1] != [leds["effect"][j]]:
            choices.append(({"leds": leds}, set(range(32 + 4 * slot, 36 + 4 * slot))))
    return rng.choice(choices)


@pytest.mark.parametrize("device", MICE)
def test_a_change_of_one_member_changes_only_that_member(emulator, start_server, device):
    emulator.call("emu.attach", model=device, seed=0)
    server = start_server()
    rng = random.Random(31)

    async def scenario():
        async with server.connect() as ws:
            capabilities = (await wait_for_device(ws, device))["capabilities"]
            for seed in SEEDS:
                before = draw(emulator, device, seed)
                index = seed % len(before["profiles"])
                exported = await answer(ws, {"type": "exportProfile", "deviceName": device,
                                             "profileIndex": index}, "profileFile")
                profile = exported["file"]["profile"]
                edit, offsets = one_edit(profile, capabilities, rng)
                reply = await answer(ws, {"type": "setProfile", "deviceName": device, "profileIndex": index,
                                          "profile": edit}, "profile")
                assert reply["type"] == "profile", (seed, edit, reply)
                after = held(emulator, device)
                changed = changed_bytes(before["profiles"][index], after["profiles"][index])
                assert changed and changed <= offsets, (seed, edit, sorted(changed))
                assert after["profiles"][index]["keyCommands"] == before["profiles"][index]["keyCommands"]
                assert after["macros"] == before["macros"], seed
                others = [p for i, p in enumerate(after["profiles"]) if i != index]
                assert others == [p for i, p in enumerate(before["profiles"]) if i != index], seed

    run(scenario())


def overwrite(profile, capabilities):
    """Every member but the buttons changed to other values that fit: what a
    user's edits leave before a backup is restored."""
    dpi = capabilities["dpi"]["range"]
    levels = capabilities["dpi"]["maxLevel"]
    x = [dpi["from"] + dpi["step"] * (i + 1) for i in range(levels)]
    edit = {"dpi": {"x": x, "y": list(x), "selectedDpi": levels - 1}, "pollingPeriod": 4, "clickThreshold": 3}
    colors = profile.get("leds", {}).get("color", [])
    if colors:
        edit["leds"] = {"color": [{"name": c["name"], "color": "#123456"} for c in colors],
                        "effect": ["solid"] * len(colors)}
    for member in ("angleSnapping", "liftDistance"):
        r = capabilities.get(member + "Range")
        if r:
            edit[member] = r["to"]
    return edit


def restored(before, after):
    """The bytes the drawn profile held set are back (all ones is what the
    device keeps on a write, so an unset field cannot be written back)."""
    a, b = bytes.fromhex(before["block"]), bytes.fromhex(after["block"])
    return [i for i in range(len(a)) if a[i] != 0xFF and a[i] != b[i]]


@pytest.mark.parametrize("device", MICE)
def test_a_drawn_profile_file_restores_its_slot_after_it_was_changed(emulator, start_server, device):
    """A backup is taken back once the slot has changed: the file's own
    values (a level not in use selected, an effect the mouse does not offer, a
    marked setting outside its range, 32767 beside an unset Y, a marked LED
    word with bit 30) are its state, not values to refuse."""
    emulator.call("emu.attach", model=device, seed=0)
    server = start_server(env_extra={"XDG_DATA_HOME": os.path.join(emulator.workdir, "data")})

    async def scenario():
        async with server.connect() as ws:
            capabilities = (await wait_for_device(ws, device))["capabilities"]
            for seed in range(1, 121):
                before = draw(emulator, device, seed)
                index = seed % len(before["profiles"])
                exported = await answer(ws, {"type": "exportProfile", "deviceName": device,
                                             "profileIndex": index}, "profileFile")
                kept = await answer(ws, {"type": "saveLibraryProfile", "deviceName": device, "profileIndex": index,
                                         "name": "backup"}, "profileLibrary")
                assert kept["type"] == "profileLibrary", (seed, kept)
                for restore in ({"type": "importProfile", "file": exported["file"]},
                                {"type": "loadLibraryProfile", "name": "backup"}):
                    edit = overwrite(exported["file"]["profile"], capabilities)
                    reply = await answer(ws, {"type": "setProfile", "deviceName": device, "profileIndex": index,
                                              "profile": edit}, "profile")
                    assert reply["type"] == "profile", (seed, edit, reply)
                    reply = await answer(ws, {**restore, "deviceName": device, "profileIndex": index}, "profile")
                    assert reply["type"] == "profile", (seed, restore["type"], exported["file"], reply)
                    after = held(emulator, device)
                    assert restored(before["profiles"][index], after["profiles"][index]) == [], (seed, restore["type"])
                    assert after["macros"] == before["macros"], seed

    run(scenario())


def test_a_file_sets_the_buttons_a_slot_leaves_unset(emulator, start_server):
    """A file written out of a profile with every button set goes into a slot
    whose buttons are not all set: each value goes to its own slot."""
    emulator.attach("tarvik", fresh=True)
    state = emulator.state("tarvik")
    profiles = state["profiles"]
    block = bytearray.fromhex(profiles[2]["block"])
    block[2] = 0xFF  # the middle button's slot unset
    profiles[2] = {**profiles[2], "block": block.hex()}
    emulator.set("tarvik", profiles=profiles)
    emulator.run_zvr("tarvik", "profile", "0", "assign", "middlebutton", "backclick")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            exported = await answer(ws, {"type": "exportProfile", "deviceName": "tarvik", "profileIndex": 0},
                                    "profileFile")
            reply = await answer(ws, {"type": "importProfile", "deviceName": "tarvik", "profileIndex": 2,
                                      "file": exported["file"]}, "profile")
            assert reply["type"] == "profile", reply
            assert reply["profile"]["buttonValues"] == exported["file"]["profile"]["buttonValues"]
            held_now = emulator.state("tarvik")["profiles"]
            assert held_now[2]["block"][:18] == held_now[0]["block"][:18]

    run(scenario())


# Printed lines and the editor command that writes what the line shows.
EDITORS = [
    (r"\n(Logo|Wheel): ([0-9A-F]{6}) (Solid|Pulse|Rainbow|Disabled)\*\n",
     lambda m: [m[1].lower(), m[2]] + ([] if m[3] == "Solid" else [m[3].lower()])),
    (r"\n(Logo|Wheel): default\n", lambda m: [m[1].lower(), "default"]),
    (r"\nSnapping: (-?\d+|default)\*?\n", lambda m: ["snapping", m[1]]),
    (r"\nAngle tuning: (-?\d+|default)\*?\n", lambda m: ["angletuning", m[1]]),
    (r"\nPolling rate: (\d+|disabled|default)\*?\n", lambda m: ["pollingrate", m[1]]),
    (r"\nClick delay: (\d+|default)\*?\n", lambda m: ["clickdelay", m[1]]),
    (r"\nHeart rate sensor: (off|auto|on|default)\*?\n", lambda m: ["heartrate", m[1]]),
    (r"\n  (\w+): \[(default|disabled|leftclick|rightclick|middleclick|backclick|forwardclick|scrolldown|scrollup|"
     r"profileup|profiledown|profileroll|dpiup|dpidown|dpiroll)\]\*\n", lambda m: ["assign", m[1], m[2]]),
]


@pytest.mark.parametrize("device", ["tarvik", "olrensense"])
def test_the_editor_command_of_each_printed_value_writes_what_was_there(emulator, device):
    import re
    emulator.call("emu.attach", model=device, seed=0)
    tried = 0
    for seed in range(1, 31):
        before = draw(emulator, device, seed)
        index = str(seed % len(before["profiles"]))
        printed = emulator.run_zvr(device, "profile", index, "print")
        for pattern, command in EDITORS:
            for match in re.finditer(pattern, printed):
                args = command(match)
                # Marked values have no editor form but "default": only the user's are written back.
                if args[-1] != "default" and not match[0].rstrip("\n").endswith("*"):
                    continue
                if args[0] == "heartrate" and device == "tarvik":
                    continue
                emulator.run_zvr(device, "profile", index, *args)
                tried += 1
                assert held(emulator, device) == before, (seed, match[0], args)
    assert tried > 100, tried


def test_every_drawn_keyboard_profile_survives_export_and_import(emulator):
    # Each keyboard write takes a second or more: a few drawn states, every slot once.
    emulator.call("emu.attach", model="lumo", seed=0)
    for seed in range(1, 6):
        emulator.set("lumo", generate=seed)
        before = emulator.state("lumo")["profiles"]
        slot = str(seed % 5)
        emulator.run_zvr("lumo", "profile", slot, "export", "kb.json")
        emulator.run_zvr("lumo", "profile", slot, "import", "kb.json")
        assert emulator.state("lumo")["profiles"] == before, (seed, open(os.path.join(emulator.workdir, "kb.json")).read())


def test_a_keyboard_effect_without_a_name_passes_through_files(emulator, start_server):
    # Seed 2 draws effect 7 into slot 3: the field holds 0-7, the host names 0-4.
    emulator.call("emu.attach", model="lumo", seed=2)
    before = emulator.state("lumo")["profiles"]
    assert before[3]["block"][4:6] == "07"
    home = {"HOME": emulator.workdir, "XDG_DATA_HOME": os.path.join(emulator.workdir, "data")}
    emulator.run_zvr("lumo", "profile", "3", "save", "kept", env_extra=home)
    emulator.run_zvr("lumo", "profile", "3", "load", "kept", env_extra=home)
    assert emulator.state("lumo")["profiles"] == before
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            exported = await answer(ws, {"type": "exportProfile", "deviceName": "lumo", "profileIndex": 3},
                                    "profileFile")
            assert exported["file"]["profile"]["ledEffect"] == 7, exported
            reply = await answer(ws, {"type": "importProfile", "deviceName": "lumo", "profileIndex": 3,
                                      "file": exported["file"]}, "profile")
            assert reply["type"] == "profile" and reply["profile"]["ledEffect"] == 7, reply

    run(scenario())
    assert emulator.state("lumo")["profiles"] == before


def test_drawn_keyboard_profiles_are_taken_back_unchanged_by_the_server(emulator, start_server):
    # Each keyboard write takes seconds: one drawn state, two of its slots, one through the library.
    emulator.call("emu.attach", model="lumo", seed=7)
    server = start_server(env_extra={"XDG_DATA_HOME": os.path.join(emulator.workdir, "data")})
    before = emulator.state("lumo")["profiles"]

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            for slot in (1, 3):
                exported = await answer(ws, {"type": "exportProfile", "deviceName": "lumo", "profileIndex": slot},
                                        "profileFile")
                assert exported["type"] == "profileFile", (slot, exported)
                profile = exported["file"]["profile"]
                reply = await answer(ws, {"type": "setProfile", "deviceName": "lumo", "profileIndex": slot,
                                          "profile": profile}, "profile")
                assert reply["type"] == "profile" and "adjusted" not in reply, (slot, reply)
                assert emulator.state("lumo")["profiles"] == before, (slot, profile)
            kept = await answer(ws, {"type": "saveLibraryProfile", "deviceName": "lumo", "profileIndex": 3,
                                     "name": "drawn"}, "profileLibrary")
            assert kept["type"] == "profileLibrary", kept
            reply = await answer(ws, {"type": "loadLibraryProfile", "deviceName": "lumo", "profileIndex": 3,
                                      "name": "drawn"}, "profile")
            assert reply["type"] == "profile", reply
            assert emulator.state("lumo")["profiles"] == before

    run(scenario())


# What a file into another slot may still be refused for: a macro longer than
# the protocol's 40 events, and a media key on a mouse without media keys
# (written as an option number the mouse reads as something else).
LEFT_REFUSALS = ("events; ", "offers the options")


@pytest.mark.parametrize("device", MICE)
def test_a_drawn_profile_file_goes_into_another_slot_button_by_button(emulator, start_server, device):
    """Each button's value lands on its own button, whichever buttons the other
    slot has set, keys without a name and hidden key command bits included."""
    emulator.call("emu.attach", model=device, seed=0)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, device)
            taken = 0
            for seed in range(1, 81):
                before = draw(emulator, device, seed)
                count = len(before["profiles"])
                source, target = seed % count, (seed + 1) % count
                if source == target:
                    continue
                exported = await answer(ws, {"type": "exportProfile", "deviceName": device,
                                             "profileIndex": source}, "profileFile")
                reply = await answer(ws, {"type": "importProfile", "deviceName": device, "profileIndex": target,
                                          "file": exported["file"]}, "profile")
                if reply["type"] == "error":
                    assert any(why in reply["message"] for why in LEFT_REFUSALS), (seed, reply)
                    assert held(emulator, device) == before, seed
                    continue
                taken += 1
                # A slot the file leaves unset keeps what the other slot holds
                # there (all ones is "keep" to the mouse).
                buttons = copy.deepcopy(exported["file"]["profile"].get("buttonValues", []))
                # Pauses the upload could not carry are told.
                for told in reply.get("adjusted", []):
                    slot, event = re.fullmatch(r"buttonValues\[(\d+)\]\.macro\[(\d+)\]\.delay", told["member"]).groups()
                    assert buttons[int(slot)]["macro"][int(event)]["delay"] == told["asked"], (seed, told)
                    buttons[int(slot)]["macro"][int(event)]["delay"] = told["kept"]
                now = reply["profile"].get("buttonValues", []) + [None] * len(buttons)
                assert [(s, now[s]) for s, v in enumerate(buttons) if v is not None] == \
                    [(s, v) for s, v in enumerate(buttons) if v is not None], seed
            assert taken > 25, taken

    run(scenario())
