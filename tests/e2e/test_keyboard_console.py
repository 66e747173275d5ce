"""The keyboard at the console: its profile list, the printed profile and the
editors of lighting, key colours, remapped keys and macros, checked against
what the emulated keyboard holds afterwards."""

import pytest

USAGE_PREFIX = "zvr <device> profile [<index>] "


@pytest.fixture
def lumo(emulator):
    emulator.attach("lumo", fresh=True)
    return emulator


def stored(emulator, index=0):
    profile = emulator.state("lumo")["profiles"][index]
    return bytes.fromhex(profile["block"]), bytes.fromhex(profile["leds"]), profile.get("macros", {})


def changed(before, after):
    return {i: (a, b) for i, (a, b) in enumerate(zip(before, after)) if a != b}


def test_profile_list_and_print(lumo):
    assert lumo.run_zvr("lumo", "profile") == "There are 1 profiles out of 5 possible.\n- profile 0 [selected]\n"
    out = lumo.run_zvr("lumo", "profile", "print")
    block, _, _ = stored(lumo)
    effects = ["custom", "breath", "footsteps", "explosion", "rainbow"]
    assert out.startswith(f"Lighting:\n  Effect: {effects[block[2]]}\n  Intensity: {block[3]} of 3\n"), out
    assert "\nRemapped keys:\n  none\n\nKey colors:\n" in out, out
    assert lumo.run_zvr("lumo", "profile", "0", "print") == out
    assert lumo.run_zvr("lumo", "profile", "3", "print", status=1) == (
        "Failed to get profile 3.\nThere are 1 profiles: index 0 to 0.\n")


def test_effect_writes_effect_and_intensity(lumo):
    before, leds, _ = stored(lumo)
    out = lumo.run_zvr("lumo", "profile", "effect", "explosion", "1")
    assert out.startswith("Lighting:\n  Effect: explosion\n  Intensity: 1 of 3\n"), out
    after, leds_after, _ = stored(lumo)
    assert (after[2], after[3]) == (3, 1)
    assert set(changed(before, after)) <= {2, 3} and leds_after == leds


def test_remap_and_back(lumo):
    before, _, _ = stored(lumo)
    out = lumo.run_zvr("lumo", "profile", "remap", "CapsLock", "ControlLeft")
    assert "\nRemapped keys:\n  CapsLock: ControlLeft\n\n" in out, out
    after, _, _ = stored(lumo)
    diff = changed(before, after)
    assert len(diff) == 1 and all(112 <= i < 240 and new == 0xE0 for i, (_, new) in diff.items()), diff
    out = lumo.run_zvr("lumo", "profile", "remap", "CapsLock", "default")
    assert "\nRemapped keys:\n  none\n" in out
    assert stored(lumo)[0] == before


def test_macro_typed_keys_and_clear(lumo):
    out = lumo.run_zvr("lumo", "profile", "macro", "F1", "KeyH", "KeyI")
    assert "  F1: Macro (4 actions, repeated 1 times)\n" in out, out
    assert len(stored(lumo)[2]) == 1
    assert lumo.run_zvr("lumo", "macro") == "The following keys of profile 0 play a macro:\n- F1\n"
    assert lumo.run_zvr("lumo", "macro", "F1") == (
        "PRESS   KeyH 20 ms\nRELEASE KeyH 20 ms\nPRESS   KeyI 20 ms\nRELEASE KeyI 40 ms\n\n")
    assert lumo.run_zvr("lumo", "macro", "F2", status=1) == "No macro on key F2 in profile 0.\n"
    lumo.run_zvr("lumo", "profile", "macro", "F1", "clear")
    assert lumo.run_zvr("lumo", "macro") == "No key of profile 0 plays a macro.\n"
    assert "\nRemapped keys:\n  none\n" in lumo.run_zvr("lumo", "profile", "print")


def test_key_colors_and_effect_colors(lumo):
    _, before, _ = stored(lumo)
    out = lumo.run_zvr("lumo", "profile", "keycolor", "Escape", "red")
    assert "  #FF0000: Escape\n" in out, out
    _, after, _ = stored(lumo)
    diff = changed(before, after)
    # One LED: its red byte up, green and blue (128 and 256 further) down.
    red = [i for i, (_, new) in diff.items() if new == 0xFF]
    assert len(red) == 1 and red[0] < 128 and set(diff) <= {red[0], red[0] + 128, red[0] + 256}, diff
    out = lumo.run_zvr("lumo", "profile", "keycolor", "all", "00ff80")
    assert "\nKey colors:\n  #00FF80: " in out and out.count("\n  #") == 1, out
    out = lumo.run_zvr("lumo", "profile", "color", "gradient", "45", "red", "blue")
    assert "  Custom effect: gradient at 45 degrees from #FF0000 to #0000FF\n" in out, out
    assert "  Effect color: #00FF00\n" in lumo.run_zvr("lumo", "profile", "color", "00ff00")
    # A color as print shows it is taken back as it stands.
    assert "  #123456: Escape\n" in lumo.run_zvr("lumo", "profile", "keycolor", "Escape", "#123456")
    assert "  Effect color: #ABCDEF\n" in lumo.run_zvr("lumo", "profile", "color", "#abcdef")
    assert "  Custom effect: solid (the key colors)\n" in lumo.run_zvr("lumo", "profile", "color", "solid")


@pytest.mark.parametrize("args, first_line", [
    (["effect", "sparkle"], "Invalid <effect>."),
    (["effect", "breath", "4"], "Invalid <intensity>."),
    (["remap", "NoSuchKey", "KeyA"], "Invalid <key>."),
    (["remap", "CapsLock", "NoSuchAction"], "Invalid <action>."),
    (["remap", "CapsLock", "Macro"], "Invalid <action>."),
    (["keycolor", "ZelvarData0", "red"], "Invalid <key>: the keyboard has no light by that name."),
    (["keycolor", "Escape", "purple2"], "Invalid argument."),
    (["keycolor", "Escape", "##123456"], "Invalid argument."),
    (["color", "gradient", "91", "red", "blue"], "Invalid argument."),
    (["macro", "F1", "NoSuchKey"], "Invalid key name: 'NoSuchKey'."),
    (["macro", "F1", *(["KeyA"] * 41)], "Too many keys: a macro holds 40 of them."),
])
def test_refused_edits_write_nothing(lumo, args, first_line):
    before = stored(lumo)
    out = lumo.run_zvr("lumo", "profile", *args, status=1)
    assert out.split("\n")[0] == first_line, out
    assert stored(lumo) == before


def test_the_wrong_device_for_a_command(lumo):
    lumo.attach("tarvik")
    assert lumo.run_zvr("tarvik", "profile", "remap", "CapsLock", "KeyA", status=1) == (
        "Device not supported.\n'profile remap' is a command of the keyboard (lumo).\n")
    assert lumo.run_zvr("lumo", "profile", "dpi", "800", status=1) == "Device not supported.\n"
