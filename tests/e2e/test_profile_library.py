"""Profiles kept on the computer: export and import files, the named
library, against emulated mice and the keyboard. What the device holds is
read from the emulator's state."""

import json
import os
import stat

import pytest

MICE = ["tarvik", "olrensense", "pelago"]


@pytest.fixture
def library(emulator, tmp_path):
    """The emulator with XDG_DATA_HOME pointing at a fresh directory."""
    emulator.data_home = tmp_path / "data"
    return emulator


def zvr(emu, *args, status=0):
    env = {"XDG_DATA_HOME": str(getattr(emu, "data_home", ""))}
    return emu.run_zvr(*map(str, args), status=status, env_extra=env)


def held(emu, device, index=0):
    """What the device holds in the slot, as the emulator keeps it."""
    state = emu.state(device)
    profile = state["profiles"][index]
    return profile, state.get("macros")


def change(emu, device, tmp_path):
    """Edits slot 0 so that it no longer holds what was exported."""
    if device == "lumo":
        edit = tmp_path / "edit.json"
        envelope = json.loads(zvr(emu, device, "profile", 0, "export"))
        envelope["profile"].update(ledEffect=1, ledIntensity=1, effectColor="#123456",
                                   remapped={"KeyA": {"action": "KeyB"}}, ledColors={"KeyQ": "#00FF00"})
        edit.write_text(json.dumps(envelope))
        zvr(emu, device, "profile", 0, "import", edit)
    else:
        zvr(emu, device, "profile", 0, "dpi", "1000", "2000")
        zvr(emu, device, "profile", 0, "snapping", "default")


@pytest.mark.parametrize("device", MICE + ["lumo"])
def test_export_change_import_gives_the_exported_profile_back(library, tmp_path, device):
    library.attach(device, fresh=True)
    exported = tmp_path / "slot0.json"
    assert zvr(library, device, "profile", 0, "export", exported) == f"Succeeded to export profile to {exported}.\n"
    envelope = json.loads(exported.read_text())
    assert envelope["format"] == "zvr-profile" and envelope["version"] == 1 and envelope["name"] == "slot0"
    assert envelope["device"] == library.state(device)["product"]

    # An import writes the values as given: the device's own default marks
    # are not part of a file. Compare with the device as the file left it.
    zvr(library, device, "profile", 0, "import", exported)
    before = held(library, device)
    change(library, device, tmp_path)
    assert held(library, device) != before
    shown = zvr(library, device, "profile", 0, "import", exported)
    assert held(library, device) == before
    assert json.loads(zvr(library, device, "profile", 0, "export"))["profile"] == envelope["profile"]
    assert ("Profile 0:" if device == "lumo" else "DPI Levels:") in shown


def test_a_macro_travels_with_its_profile(library, tmp_path):
    library.attach("tarvik", fresh=True)
    envelope = json.loads(zvr(library, "tarvik", "profile", 0, "export"))
    macro = [{"action": "down", "key": "KeyA", "delay": 0}, {"action": "up", "key": "KeyA", "delay": 30}]
    envelope["profile"]["buttonValues"][5] = {"action": 15, "fast": False, "macro": macro}
    source = tmp_path / "macro.json"
    source.write_text(json.dumps(envelope))
    zvr(library, "tarvik", "profile", 1, "import", source)
    back = json.loads(zvr(library, "tarvik", "profile", 1, "export"))["profile"]
    assert back["buttonValues"][5] == {"action": 15, "fast": False, "macro": macro}
    assert len(library.state("tarvik")["macros"]) == 1


def test_an_unset_button_slot_stays_unset(library, tmp_path):
    library.attach("tarvik", fresh=True)
    block = bytearray.fromhex(library.state("tarvik")["profiles"][0]["block"])
    block[1] = 0xFF
    library.set("tarvik", profiles=[{"block": block.hex()}])
    exported = tmp_path / "gap.json"
    zvr(library, "tarvik", "profile", 0, "export", exported)
    buttons = json.loads(exported.read_text())["profile"]["buttonValues"]
    assert buttons[1] is None
    zvr(library, "tarvik", "profile", 0, "assign", "leftbutton", "rightclick")
    zvr(library, "tarvik", "profile", 0, "import", exported)
    assert json.loads(zvr(library, "tarvik", "profile", 0, "export"))["profile"]["buttonValues"] == buttons


def refused_cases(device, exported):
    """(label, file text, what the refusal says) for a file exported from `device`."""
    def edited(**changes):
        envelope = json.loads(exported)
        for key, value in changes.items():
            if key == "profile":
                envelope["profile"].update(value)
            else:
                envelope[key] = value
        return json.dumps(envelope)

    other = "Lumo" if device != "lumo" else "Tarvik"
    if device == "lumo":
        outside = {"ledEffect": 9}
    else:
        # A macro first, so a profile refused after it would have left one in the device.
        buttons = json.loads(exported)["profile"]["buttonValues"]
        buttons[0] = {"action": 15, "fast": False, "macro": [{"action": "down", "key": "KeyA", "delay": 0}]}
        outside = {"buttonValues": buttons, "dpi": {"x": [12050], "y": [12050], "selectedDpi": 0}}
    return [
        ("another model", edited(device=other), f"the profile is for {other}"),
        ("a newer version", edited(version=2), "version 2, newer than this zvr reads (1)"),
        ("another format", edited(format="something-else"), "not a zvr profile file"),
        ("broken JSON", exported[: len(exported) // 2], "not JSON"),
        ("values outside the capabilities", edited(profile=outside), "does not fit"),
        ("a 10 MB file", exported + " " * (10 * 1024 * 1024), "larger than 1024 KB"),
    ]


@pytest.mark.parametrize("device", ["tarvik", "lumo"])
def test_refused_files_change_nothing(library, tmp_path, device):
    library.attach(device, fresh=True)
    exported = zvr(library, device, "profile", 0, "export")
    before = library.state(device)
    for label, text, reason in refused_cases(device, exported):
        source = tmp_path / "refused.json"
        source.write_text(text)
        out = zvr(library, device, "profile", 0, "import", source, status=1)
        assert out.startswith(f"Failed to import {source}: ") and reason in out, label
        assert library.state(device)["profiles"] == before["profiles"], label
        assert library.state(device).get("macros") == before.get("macros"), label


def test_library_save_list_load_delete(library):
    library.attach("tarvik", fresh=True)
    library.attach("lumo", fresh=True)
    directory = library.data_home / "zvr" / "profiles"
    assert zvr(library, "profiles") == f"No profiles in {directory}.\n"
    for slot in range(3):
        zvr(library, "tarvik", "profile", slot, "save", f"tarvik {slot}")
    assert zvr(library, "lumo", "profile", "save", "désk") == "Succeeded to save profile as 'désk'.\n"
    rows = [line.split("  ")[0] for line in zvr(library, "profiles").splitlines()]
    assert rows == ["désk", "tarvik 0", "tarvik 1", "tarvik 2"]
    assert "Lumo" in zvr(library, "profiles").splitlines()[0]

    # More profiles than the mouse holds, any of them into any slot.
    def kept(name):
        return json.loads((directory / f"{name}.json").read_text())["profile"]

    assert kept("tarvik 0") != kept("tarvik 2")
    for name in ["tarvik 0", "tarvik 2"]:
        zvr(library, "tarvik", "profile", 2, "load", name)
        assert json.loads(zvr(library, "tarvik", "profile", 2, "export"))["profile"] == kept(name)
    out = zvr(library, "tarvik", "profile", 0, "load", "désk", status=1)
    assert out == "Failed to import désk: the profile is for Lumo, not Tarvik.\n"

    # Files are written whole, private, with nothing left beside them.
    assert sorted(os.listdir(directory)) == ["désk.json", "tarvik 0.json", "tarvik 1.json", "tarvik 2.json"]
    assert stat.S_IMODE(os.stat(directory / "tarvik 0.json").st_mode) == 0o600
    assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
    assert zvr(library, "profiles", "delete", "tarvik 1") == "Succeeded to delete profile 'tarvik 1'.\n"
    assert zvr(library, "profiles", "delete", "tarvik 1", status=1) == (
        "Failed to delete profile: no profile named \"tarvik 1\" in the library.\n")
    assert zvr(library, "tarvik", "profile", "load", "gone", status=1) == (
        "Failed to load profile: no profile named \"gone\" in the library.\n")


def test_library_names_are_plain_file_names(library, tmp_path):
    library.attach("tarvik", fresh=True)
    (tmp_path / "outside.json").write_text("{}")
    cases = [
        ("a/b", "cannot hold \"/\""),
        ("..", "cannot hold \"..\""),
        ("x..y", "cannot hold \"..\""),
        (".hidden", "cannot start with \".\""),
        ("tab\there", "control characters"),
        ("x" * 65, "at most 64 bytes"),
        ("é" * 33, "at most 64 bytes"),
    ]
    for name, reason in cases:
        out = zvr(library, "tarvik", "profile", "save", name, status=1)
        assert out.startswith("Invalid name: a profile name ") and reason in out, name
        assert reason in zvr(library, "tarvik", "profile", "load", name, status=1), name
        assert reason in zvr(library, "profiles", "delete", name, status=1), name
    assert not (library.data_home / "zvr").exists()
    assert (tmp_path / "outside.json").exists()
    zvr(library, "tarvik", "profile", "save", "x" * 64)


def test_library_without_a_home(emulator):
    emulator.attach("tarvik", fresh=True)
    env = {"XDG_DATA_HOME": "relative/path", "HOME": ""}
    out = emulator.run_zvr("tarvik", "profile", "save", "a", status=1, env_extra=env)
    assert out == "Failed to save profile: no profile library: neither XDG_DATA_HOME nor HOME is set.\n"
