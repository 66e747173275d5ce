"""Macros as text at the console: export a stored macro, import a file into
a free slot, and what either refuses, against an emulated mouse."""

import os
import stat

import pytest

from test_profile_commands import upload_macro, zvr


@pytest.fixture
def tarvik(emulator):
    emulator.attach("tarvik", fresh=True)
    return emulator


def stored_events(emu, slot):
    macro = next(m for m in emu.state("tarvik")["macros"] if m["slot"] == slot)
    return macro


def test_export_then_import_gives_the_same_macro(tarvik, tmp_path):
    upload_macro(tarvik, 3, [(1, 0x04, 30), (2, 0x04, 120), (1, 0x05, 0), (2, 0x05, 0)], header=1)
    text = "fast\ndown KeyA, 30 ms\nup KeyA, 120 ms\ndown KeyB\nup KeyB\n"
    assert zvr(tarvik, "tarvik", "macro", "export", "3") == text
    path = tmp_path / "ab.txt"
    assert zvr(tarvik, "tarvik", "macro", "export", "3", str(path)) == "Succeeded to export macro.\n"
    assert path.read_text() == text
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    out = zvr(tarvik, "tarvik", "macro", "import", str(path))
    assert out.startswith("Stored macro ")
    slot = int(out.split()[2].rstrip("."))
    assert slot != 3
    assert zvr(tarvik, "tarvik", "macro", "export", str(slot)) == text
    assert stored_events(tarvik, slot)["events"] == stored_events(tarvik, 3)["events"]


@pytest.mark.parametrize("content, expected", [
    ("down KeyA, 30 ms, 40 ms\n", "The macro file cannot be read: line 1: a delay must follow an event.\n"),
    ("down KeyA\nup KeyQQ\n", "The macro file cannot be read: line 2: unknown key \"KeyQQ\".\n"),
    ("# nothing\n", "The macro file cannot be read: the macro has no events.\n"),
    ("repeat 2\ndown KeyA\n", "The mouse cannot hold this macro: a mouse macro has no repeat count.\n"),
    ("down KeyA, 70000 ms, up KeyA\n", "The mouse cannot hold this macro: event 1: the mouse waits at most 65535 ms.\n"),
    ("down KeyA, up KeyA, 20 ms\n", "The mouse cannot hold this macro: the mouse keeps no wait after the last event.\n"),
    ("down KeyA, up KeyA\n" * 21, "The mouse cannot hold this macro: 42 events, at most 40.\n"),
    ("down K\u00e4y\n", "The macro file cannot be read: line 1: unknown key \"K??y\".\n"),
])
def test_import_refuses_what_it_cannot_read_or_hold(tarvik, tmp_path, content, expected):
    path = tmp_path / "m.txt"
    path.write_text(content)
    assert zvr(tarvik, "tarvik", "macro", "import", str(path), status=1) == expected
    assert tarvik.state("tarvik")["macros"] == []


def test_import_and_export_arguments(tarvik, tmp_path):
    assert zvr(tarvik, "tarvik", "macro", "export", "x", status=1) == "Invalid macro id.\n"
    assert zvr(tarvik, "tarvik", "macro", "export", status=1) == "Invalid macro id.\n"
    for words in (("export", "0", "a.txt", "b.txt"), ("import", "a.txt", "b.txt")):
        assert zvr(tarvik, "tarvik", "macro", *words, status=1).startswith("zvr <device> macro\n")
    assert zvr(tarvik, "tarvik", "macro", "export", "4", status=1) == "Failed to get macro 4.\nReason: the mouse refused it\n"
    assert zvr(tarvik, "tarvik", "macro", "import", str(tmp_path / "none.txt"), status=1) == (
        "Failed to read the macro file.\n")
    big = tmp_path / "big.txt"
    big.write_text("#" * (64 * 1024 + 1))
    assert zvr(tarvik, "tarvik", "macro", "import", str(big), status=1) == "The macro file is larger than 64 KiB.\n"
    # A stored macro the text cannot name is not exported half.
    upload_macro(tarvik, 1, [(1, 0x04, 0), (3, 0x04, 0)])
    assert zvr(tarvik, "tarvik", "macro", "export", "1", status=1) == (
        "Macro 1 cannot be written as text: event 2 has the unknown type 3.\n")


def test_import_says_which_waits_the_pipe_does_not_carry(tarvik, tmp_path):
    path = tmp_path / "long.txt"
    path.write_text("".join(f"{'down' if i % 2 == 0 else 'up'} KeyA, {i + 1} ms\n" for i in range(31)) + "down KeyB\n")
    out = zvr(tarvik, "tarvik", "macro", "import", str(path))
    assert out.splitlines()[1:] == ["The mouse keeps 0 ms as the wait after event 15.",
                                    "The mouse keeps 0 ms as the wait after event 30."]
    slot = int(out.split()[2].rstrip("."))
    delays = [e["delay"] for e in stored_events(tarvik, slot)["events"]]
    assert delays[13:16] == [14, 0, 16] and delays[29] == 0 and delays[30] == 31


@pytest.mark.parametrize("model, stored", [("pelago", False), ("tarvik", True)])
def test_a_fast_macro_goes_only_to_a_mouse_that_plays_fast(emulator, tmp_path, model, stored):
    # The Pelago offers no fast playback: its flag would be kept and mean nothing.
    emulator.attach(model, fresh=True)
    path = tmp_path / "fast.txt"
    path.write_text("fast\ndown KeyA\nup KeyA\n")
    if stored:
        assert zvr(emulator, model, "macro", "import", str(path)) == "Stored macro 0.\n"
        assert [m["header"] for m in emulator.state(model)["macros"]] == [1]
    else:
        assert zvr(emulator, model, "macro", "import", str(path), status=1) == (
            "The mouse cannot hold this macro: this mouse has no fast playback.\n")
        assert emulator.state(model)["macros"] == []
