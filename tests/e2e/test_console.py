"""The console's own texts: banner, help and dispatch, run through the real binary."""

import os
import re
import subprocess
from pathlib import Path

import pytest

GOLDEN = Path(__file__).parent / "golden"
ZVR = os.environ.get("ZVR_BIN", "zvr")


def zvr(*args, env_extra=None):
    env = dict(os.environ)
    env.pop("ZVR_EMULATOR", None)
    env.update(env_extra or {})
    result = subprocess.run([ZVR, *args], capture_output=True, env=env, timeout=60)
    assert result.returncode == 0
    return result.stdout.decode("utf-8")


def golden(name):
    return (GOLDEN / name).read_text()


def test_banner():
    out = zvr()
    lines = out.split("\n")
    assert re.fullmatch(r"Zelvar Hub Service 1\.5 \(([0-9a-f]{4,}|unknown)\)", lines[0])
    assert lines[1] != ""
    assert lines[2:] == ["", "Try 'zvr help'!", ""]


def test_help_lists_every_command_in_order():
    assert zvr("help") == golden("help.txt")


def test_help_of_help_is_detailed():
    assert zvr("help", "help") == (
        "zvr help\n  List all available commands.\n\n"
        "zvr help <command>\n  Print detailed help for the specified command.\n\n"
        "zvr help profile <command>\n  Print detailed help for the specified profile command.\n"
    )


@pytest.mark.parametrize(
    "args, expected",
    [
        (["foo"], "Unknown command: 'foo'.\n" + golden("help.txt")),
        (["help", "foo"], "Unknown command: 'foo'.\n"),
        (["Tarvik", "version"], "Unknown command: 'Tarvik'.\n" + golden("help.txt")),
        (["reset"], "No valid device was specified.\n"),
        (["olrenpro", "version"], "Olren Pro is not supported for this platform.\n"),
        (["tarvik", "help", "reset"], "zvr <device> reset\n  Deletes most device settings and profiles.\n"),
        (["tarvik"], golden("help.txt")),
        (["help", "mode"], "zvr <device> mode\n  Check wether the device is running in boot or normal mode.\n\n"
         "zvr <device> mode boot\n  Switch the device to run in boot mode.\n\n"
         "zvr <device> mode normal\n  Switch the device to run in normal mode.\n"),
        (["help", "dump"], ""),
    ],
)
def test_dispatch(args, expected):
    assert zvr(*args) == expected


def test_unconvertible_argument_is_refused():
    env = dict(os.environ)
    env.pop("ZVR_EMULATOR", None)
    result = subprocess.run([ZVR, b"\xff\xfe"], capture_output=True, env=env, timeout=60)
    assert result.returncode == 0
    assert result.stdout == b"Error parsing arguments\n\n"


def test_non_ascii_words_are_echoed_as_utf8():
    assert zvr("help", "d\u00e9j\u00e0") == "Unknown command: 'd\u00e9j\u00e0'.\n"
