"""A mouse whose macro memory its profiles fill: writing a profile with a new
macro into another slot must never wipe the macros the other profiles use.
Every path that writes a profile is tried (console import, setProfile,
loadLibraryProfile); what the mouse holds is read from the emulator."""

import json
import os

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)
from test_server_profile_library import ask

FULL = "the mouse's macro memory is full (16 of 16 in use)"
NEW_MACRO = [{"action": "down", "key": "KeyZ", "delay": 0}, {"action": "up", "key": "KeyZ", "delay": 20}]


def fill(emu):
    """A Tarvik whose profiles 1 and 2 use all 16 macro slots."""
    emu.attach("tarvik", fresh=True)
    emu.set("tarvik", fillMacros=[1, 2])
    macros = emu.state("tarvik")["macros"]
    assert len(macros) == 16 and {m["state"] for m in macros} == {1}


def held(emu):
    state = emu.state("tarvik")
    return state["profiles"], state["macros"]


def with_new_macro(emu, tmp_path):
    """Profile 0 as a file, its back button given a macro of its own."""
    envelope = json.loads(emu.run_zvr("tarvik", "profile", "0", "export"))
    envelope["profile"]["buttonValues"][3] = {"action": 15, "fast": False, "macro": NEW_MACRO}
    path = tmp_path / "new-macro.json"
    path.write_text(json.dumps(envelope))
    return path, envelope


def test_console_import_into_a_full_memory_changes_nothing(emulator, tmp_path):
    fill(emulator)
    path, _ = with_new_macro(emulator, tmp_path)
    before = held(emulator)
    out = emulator.run_zvr("tarvik", "profile", "0", "import", str(path), status=1)
    assert FULL in out
    assert held(emulator) == before
    # No purge was sent: the other profiles' macros are untouched.
    assert 0x4A not in emulator.commands("tarvik")


def test_room_is_made_only_from_macros_no_profile_uses(emulator, tmp_path):
    fill(emulator)
    # Profile 2's first button no longer plays its macro: that slot is free to reuse.
    emulator.run_zvr("tarvik", "profile", "2", "assign", "leftbutton", "leftclick")
    macros = {m["slot"]: m for m in emulator.state("tarvik")["macros"]}
    unused = [slot for slot, m in macros.items() if m["state"] == 2]
    assert len(unused) == 1
    path, _ = with_new_macro(emulator, tmp_path)
    emulator.run_zvr("tarvik", "profile", "0", "import", str(path))
    after = {m["slot"]: m for m in emulator.state("tarvik")["macros"]}
    # Every macro a profile used is as it was; the new one took the free slot.
    for slot, macro in macros.items():
        if slot not in unused:
            assert after[slot] == macro
    assert after[unused[0]]["state"] == 1 and after[unused[0]]["events"] != macros[unused[0]]["events"]
    back = json.loads(emulator.run_zvr("tarvik", "profile", "0", "export"))["profile"]
    assert back["buttonValues"][3]["macro"] == NEW_MACRO


@pytest.mark.parametrize("path", ["setProfile", "loadLibraryProfile"])
def test_server_writes_into_a_full_memory_change_nothing(emulator, start_server, tmp_path, path):
    fill(emulator)
    file, envelope = with_new_macro(emulator, tmp_path)
    library = tmp_path / "data" / "zvr" / "profiles"
    library.mkdir(parents=True)
    (library / "macro.json").write_text(file.read_text())
    before = held(emulator)
    server = start_server(env_extra={"XDG_DATA_HOME": str(tmp_path / "data")})

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            if path == "setProfile":
                message = {"type": "setProfile", "deviceName": "tarvik", "profileIndex": 0,
                           "profile": envelope["profile"]}
            else:
                message = {"type": "loadLibraryProfile", "deviceName": "tarvik", "profileIndex": 0,
                           "name": "macro"}
            return await ask(ws, message, None if path == "loadLibraryProfile" else "profile")

    reply, errors = run(scenario())
    assert len(errors) == 1 and FULL in errors[0], errors
    assert held(emulator) == before
    assert 0x4A not in emulator.commands("tarvik")


def back_button_macro(emu, index, macro=None, status=0):
    """Profile `index`'s back button as read back; with `macro`, first given that macro by an import."""
    if macro is not None:
        envelope = json.loads(emu.run_zvr("tarvik", "profile", str(index), "export"))
        envelope["profile"]["buttonValues"][3] = {"action": 15, "fast": False, "macro": macro}
        path = os.path.join(emu.directory, f"profile-{index}.json")
        with open(path, "w") as file:
            json.dump(envelope, file)
        emu.run_zvr("tarvik", "profile", str(index), "import", path, status=status)
    return json.loads(emu.run_zvr("tarvik", "profile", str(index), "export"))["profile"]["buttonValues"][3]


OLD_MACRO = [{"action": "down", "key": "KeyQ", "delay": 0}, {"action": "up", "key": "KeyQ", "delay": 30}]


def test_a_macro_two_profiles_play_is_not_rewritten_for_one(emulator):
    emulator.attach("tarvik", fresh=True)
    back_button_macro(emulator, 1, OLD_MACRO)
    (shared,) = emulator.state("tarvik")["macros"]
    # Profile 2's back button plays the same slot.
    emulator.run_zvr("tarvik", "profile", "2", "assign", "backbutton", "macro", str(shared["slot"]))
    assert back_button_macro(emulator, 2)["macro"] == OLD_MACRO
    assert back_button_macro(emulator, 1, NEW_MACRO)["macro"] == NEW_MACRO
    assert back_button_macro(emulator, 2)["macro"] == OLD_MACRO
    assert shared in emulator.state("tarvik")["macros"]


def test_a_macro_one_profile_plays_is_rewritten_in_its_slot_when_the_memory_is_full(emulator):
    fill(emulator)
    before = emulator.state("tarvik")["macros"]
    assert back_button_macro(emulator, 1, NEW_MACRO)["macro"] == NEW_MACRO
    after = emulator.state("tarvik")["macros"]
    assert len(after) == 16 and sum(a != b for a, b in zip(before, after)) == 1
