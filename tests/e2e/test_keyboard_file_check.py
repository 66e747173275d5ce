"""A keyboard profile file is checked before anything is written: values the
keyboard would store as something else (a repeat count past 16 bits, an
unknown macro action or key, an unknown custom-effect sub-mode) are refused
with their reason, and the keyboard keeps what it held."""

import copy
import json

import pytest

MACRO = {"repeatCount": 3, "fastPlayback": False,
         "actions": [{"action": "down", "delay": 20, "key": "KeyB"}, {"action": "up", "delay": 40, "key": "KeyB"}]}


def with_macro(**changes):
    macro = copy.deepcopy(MACRO)
    for name, value in changes.items():
        if name == "action0":
            macro["actions"][0].update(value)
        else:
            macro[name] = value
    return {"remapped": {"KeyA": {"action": "Macro", "macroData": macro}}}


@pytest.mark.parametrize("edit, reason", [
    (with_macro(repeatCount=65536), 'the macro of "KeyA" must repeat 0 to 65535 times'),
    (with_macro(repeatCount=99999), 'the macro of "KeyA" must repeat 0 to 65535 times'),
    (with_macro(repeatCount=-1), 'the macro of "KeyA" must repeat 0 to 65535 times'),
    (with_macro(action0={"action": "press"}), 'the macro of "KeyA" has an action "press": "down" or "up"'),
    (with_macro(action0={"key": "KeyQQ"}), 'the macro of "KeyA" presses no key the keyboard knows: "KeyQQ"'),
    (with_macro(action0={"key": ""}), 'the macro of "KeyA" presses no key the keyboard knows: ""'),
    ({"customEffectData": {"subMode": "sparkle"}}, '"subMode" must be "solid" or "gradient"'),
    ({"customEffectData": {"subMode": 1}}, '"subMode" must be "solid" or "gradient"'),
    # Anything but a boolean was stored as false.
    ({"nKey": "yes"}, '"nKey" must be true or false'),
    ({"gameMode": 1}, '"gameMode" must be true or false'),
    (with_macro(fastPlayback="yes"), 'in the macro of "KeyA", "fastPlayback" must be true or false'),
])
def test_a_value_the_keyboard_would_store_otherwise_is_refused(emulator, tmp_path, edit, reason):
    emulator.attach("lumo", fresh=True)
    envelope = json.loads(emulator.run_zvr("lumo", "profile", "0", "export"))
    envelope["profile"].update(edit)
    path = tmp_path / "edited.json"
    path.write_text(json.dumps(envelope))
    before = emulator.state("lumo")
    out = emulator.run_zvr("lumo", "profile", "0", "import", str(path), status=1)
    assert out == f"Failed to import {path}: the profile does not fit the keyboard: {reason}.\n"
    assert emulator.state("lumo") == before


def test_the_edges_that_fit_are_taken(emulator, tmp_path):
    emulator.attach("lumo", fresh=True)
    envelope = json.loads(emulator.run_zvr("lumo", "profile", "0", "export"))
    envelope["profile"].update(with_macro(repeatCount=65535))
    envelope["profile"]["customEffectData"]["subMode"] = "gradient"
    path = tmp_path / "edges.json"
    path.write_text(json.dumps(envelope))
    emulator.run_zvr("lumo", "profile", "0", "import", str(path))
    back = json.loads(emulator.run_zvr("lumo", "profile", "0", "export"))["profile"]
    assert back["remapped"]["KeyA"]["macroData"]["repeatCount"] == 65535
    assert [a["key"] for a in back["remapped"]["KeyA"]["macroData"]["actions"]] == ["KeyB", "KeyB"]
    assert back["customEffectData"]["subMode"] == "gradient"
