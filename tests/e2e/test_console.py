"""The console's own texts: banner, help and dispatch, run through the real binary."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from emulator import check_status

GOLDEN = Path(__file__).parent / "golden"
ZVR = os.environ.get("ZVR_BIN", "zvr")


# What `zvr help` prints after the command list.
DEVICES_TAIL = (
    "\n<device> is one of: tarvik, olrensense, pelago, lumo, old_tarvik, olren_classic.\n"
    "olrenpro: not supported on Linux yet.\n"
    "'zvr devices' lists the attached ones.\n"
)


def zvr(*args, env_extra=None, status=0):
    env = dict(os.environ)
    env.pop("ZVR_EMULATOR", None)
    env.update(env_extra or {})
    result = subprocess.run([ZVR, *args], capture_output=True, env=env, timeout=60)
    output = result.stdout.decode("utf-8")
    check_status(result, status, output)
    return output


def golden(name):
    return (GOLDEN / name).read_text()


def test_banner():
    out = zvr()
    lines = out.split("\n")
    assert re.fullmatch(r"Zelvar Hub Service 1\.5 \(([0-9a-f]{4,}|unknown)\)", lines[0])
    assert lines[1] != ""
    assert lines[2:] == ["", "Try 'zvr help'!", ""]


def test_help_lists_every_command_in_order_and_names_the_devices():
    assert zvr("help") == golden("help.txt") + DEVICES_TAIL


@pytest.mark.parametrize("args", [["--help"], ["-h"]])
def test_help_options_ask_the_help_command(args):
    assert zvr(*args) == golden("help.txt") + DEVICES_TAIL
    assert zvr(*args, "mode") == zvr("help", "mode")


def test_version_option_prints_the_first_banner_line():
    assert zvr("--version") == zvr().split("\n")[0] + "\n"


def test_help_of_help_is_detailed():
    assert zvr("help", "help") == (
        "zvr help\n  List all available commands.\n\n"
        "zvr help <command>\n  Print detailed help for the specified command.\n\n"
        "zvr help profile <command>\n  Print detailed help for the specified profile command.\n"
    )


@pytest.mark.parametrize(
    "args, expected, status",
    [
        (["foo"], "Unknown command: 'foo'.\n" + golden("help.txt"), 1),
        (["help", "foo"], "Unknown command: 'foo'.\n", 1),
        (["Tarvik", "version"], "Unknown command: 'Tarvik'.\nDid you mean 'tarvik'?\n" + golden("help.txt"), 1),
        (["tarvk"], "Unknown command: 'tarvk'.\nDid you mean 'tarvik'?\n" + golden("help.txt"), 1),
        # After a device word only commands are suggested.
        (["tarvik", "verison"], "Unknown command: 'verison'.\nDid you mean 'version'?\n" + golden("help.txt"), 1),
        (["tarvik", "pelag"], "Unknown command: 'pelag'.\n" + golden("help.txt"), 1),
        # The command word is right; what follows it is not.
        (["tarvik", "profile", "1", "asign"], "Unknown command: 'profile'.\n"
         "'asign' is not a profile command; see 'zvr help profile'.\n" + golden("help.txt"), 1),
        (["tarvik", "profile", "x"], "Unknown command: 'profile'.\n"
         "'x' is not a profile command; see 'zvr help profile'.\n" + golden("help.txt"), 1),
        (["help", "profile", "foo"], "Unknown command: 'profile'.\n"
         "'foo' is not a profile command; see 'zvr help profile'.\n", 1),
        (["devices", "extra"], "Unknown argument: 'extra'. 'zvr devices' takes none.\n", 1),
        (["help", "devics"], "Unknown command: 'devics'.\nDid you mean 'devices'?\n", 1),
        (["--verbose"], "Unknown command: '--verbose'.\n" + golden("help.txt"), 1),
        (["reset"], "No valid device was specified.\n", 1),
        (["olrenpro", "version"], "Olren Pro is not supported for this platform.\n", 1),
        (["tarvik", "help", "reset"], "zvr <device> reset\n  Deletes most device settings and profiles.\n", 0),
        (["tarvik"], "No command given for tarvik.\n" + golden("help.txt"), 1),
        (["help", "mode"], "zvr <device> mode\n  Check wether the device is running in boot or normal mode.\n\n"
         "zvr <device> mode boot\n  Switch the device to run in boot mode.\n\n"
         "zvr <device> mode normal\n  Switch the device to run in normal mode.\n", 0),
        (["help", "dump"], "", 0),
    ],
    ids=lambda value: " ".join(value) if isinstance(value, list) else "",
)
def test_dispatch(args, expected, status):
    assert zvr(*args, status=status) == expected


def test_unconvertible_argument_is_refused():
    env = dict(os.environ)
    env.pop("ZVR_EMULATOR", None)
    result = subprocess.run([ZVR, b"\xff\xfe"], capture_output=True, env=env, timeout=60)
    assert result.returncode == 2
    assert result.stdout == b"Error parsing arguments\n\n"


def test_non_ascii_words_are_echoed_as_utf8():
    assert zvr("help", "d\u00e9j\u00e0", status=1) == "Unknown command: 'd\u00e9j\u00e0'.\n"
