"""The maintenance commands through the real binary against emulated mice."""

import re

import pytest

MICE = ["tarvik", "olrensense", "pelago"]


def test_devices_lists_exactly_what_is_attached(emulator):
    assert emulator.run_zvr("devices") == "No devices available\n"
    emulator.attach("pelago")
    emulator.attach("olrensense", mode="boot")
    assert emulator.run_zvr("devices") == "- olrensense\n- pelago\n"
    # The older mice's boot loaders of this generation share the Tarvik's
    # boot-loader product ID, so all three answer for it.
    emulator.detach("olrensense")
    emulator.attach("tarvik", mode="boot")
    assert emulator.run_zvr("devices") == "- tarvik\n- pelago\n- old_tarvik\n- olren_classic\n"


def test_devices_without_a_reachable_emulator_lists_nothing(emulator):
    out = emulator.run_zvr("devices", env_extra={"ZVR_EMULATOR": emulator.socket_path + ".missing"})
    assert out == "No devices available\n"


def test_device_command_on_a_detached_device(emulator):
    assert emulator.run_zvr("tarvik", "version", status=1) == "Tarvik is not connected.\n"
    emulator.attach("tarvik")
    emulator.fault("tarvik", "busy")
    assert emulator.run_zvr("tarvik", "version", status=1) == (
        "Could not open device (error: fffffffa)\n"
        "The device is in use by another program; stop `zvr server run` (or `systemctl --user stop zvr`)"
        " to use it from the console.\n"
        "Failed to connect to device Tarvik.\n")


@pytest.mark.parametrize("model", MICE)
def test_version(emulator, model):
    emulator.attach(model)
    emulator.set(model, unitId=[0x410027, 0x3233510C, 0x37363431],
                 firmwareVersion={"major": 1, "minor": 4}, revision="3f9c2a1b" + "0" * 32)
    out = emulator.run_zvr(model, "version")
    pid = {"tarvik": "1321", "olrensense": "131F", "pelago": "1323"}[model]
    assert re.fullmatch(
        r"Software:\n  Version:    1\.5\n  Revision:   \S+\n"
        r"Device:\n  VendorID:   3E5A\n  ProductID:  " + pid + r"\n  UniqueID:   410027-3233510C-37363431\n"
        r"Firmware:\n  Version:    1\.4\n  Revision:   3f9c2a1\n",
        out,
    ), out


def test_keyboard_version_names_the_product_it_enumerates_with(emulator):
    emulator.attach("lumo")
    out = emulator.run_zvr("lumo", "version")
    assert "Device:\n  VendorID:   3F1C\n  ProductID:  1411\n  UniqueID:   0-0-0\n" in out, out


@pytest.mark.parametrize(
    "mask, expected",
    [
        (0, "There are no device errors.\n"),
        (0x21, "* Error 1: System hard fault dectected.\n* Error 6: .\n"),
        (1 << 20 | 1 << 31, "* Error 21: Flash locked unexpectedly.\n* Error 32: Unknown error.\n"),
    ],
)
def test_errors(emulator, mask, expected):
    emulator.attach("tarvik")
    emulator.set("tarvik", errorMask=mask)
    assert emulator.run_zvr("tarvik", "errors") == expected


def test_errors_reset_and_invalid_arguments(emulator):
    emulator.attach("olrensense")
    emulator.set("olrensense", errorMask=0x21)
    assert emulator.run_zvr("olrensense", "errors", "reset") == "Succeeded to reset device error codes.\n"
    assert emulator.state("olrensense")["errorMask"] == 0
    usage = ("Invalid argument.\nzvr <device> errors\n  Get the error codes from the device.\n\n"
             "zvr <device> errors reset\n  Reset all error codes from the device.\n")
    assert emulator.run_zvr("olrensense", "errors", "foo", status=1) == usage
    assert emulator.run_zvr("olrensense", "errors", "reset", "now", status=1) == usage


def test_reset(emulator):
    emulator.attach("tarvik")
    assert emulator.run_zvr("tarvik", "reset") == "Succeeded to reset device.\n"
    assert emulator.run_zvr("tarvik", "reset", "all", status=1) == (
        "Invalid argument.\nzvr <device> reset\n  Deletes most device settings and profiles.\n")


@pytest.mark.parametrize("model", ["tarvik", "pelago"])
def test_mode_switch_round_trip_through_reenumeration(emulator, model):
    emulator.attach(model)
    assert emulator.run_zvr(model, "mode") == "Device is running in normal mode.\n"
    assert emulator.run_zvr(model, "mode", "boot") == "Sent command to switch device mode.\n"
    assert emulator.run_zvr(model, "mode") == "Device is running in boot mode.\n"
    assert "Firmware (boot):" in emulator.run_zvr(model, "version")
    assert emulator.run_zvr(model, "mode", "test") == "Sent command to switch device mode.\n"
    assert emulator.run_zvr(model, "mode") == "Device is running in test mode.\n"
    assert emulator.run_zvr(model, "mode", "normal") == "Sent command to switch device mode.\n"
    assert emulator.run_zvr(model, "mode") == "Device is running in normal mode.\n"
    assert emulator.run_zvr(model, "mode", "fast", status=1).startswith("Invalid argument.\nzvr <device> mode\n")


def test_mode_of_a_device_that_does_not_answer(emulator):
    emulator.attach("tarvik")
    emulator.fault("tarvik", "no-reply")
    assert emulator.run_zvr("tarvik", "mode", status=1) == (
        "Failed to write to USB pipe (Code fffffff9).\nFailed to get current device mode.\n")


@pytest.mark.parametrize(
    "args, expected",
    [
        ([], "Device poked back in"),
        (["130"], "Device poked back in"),
        (["-3"], "Device poked back in"),
        (["carelessly"], "Device poked back in"),
        (["gently"], "Device poked back in"),
    ],
)
@pytest.mark.parametrize("model", ["tarvik", "pelago"])
def test_poke(emulator, model, args, expected):
    emulator.attach(model)
    out = emulator.run_zvr(model, "poke", *args)
    assert re.fullmatch(expected + r" (<1ms|\d+ms|\d+s)\.\n", out), out


def test_poke_without_a_reply(emulator):
    emulator.attach("tarvik")
    emulator.fault("tarvik", "no-reply")
    out = emulator.run_zvr("tarvik", "poke", status=1)
    assert out.endswith("Device failed to poke back.\n"), out


def test_dump_rows(emulator):
    emulator.attach("tarvik")
    out = emulator.run_zvr("tarvik", "dump", "ram", "20000000", "20")
    lines = out.split("\n")
    assert lines[0] == "DUMPING RAM + 0x20000000 (20 bytes)"
    assert lines[1] == "     " + "".join(f" {c:X} " for c in range(16))
    assert re.fullmatch(r"0000 ([0-9a-f]{2} ){16}", lines[2])
    assert re.fullmatch(r"0010 ([0-9a-f]{2} ){4}", lines[3])
    assert lines[4:] == [""]
    # A failure says so, even where the command has no words of its own.
    failed = "'dump' failed; see 'zvr help dump' for what it takes.\n"
    assert emulator.run_zvr("tarvik", "dump", "65535", status=1) == failed
    assert emulator.run_zvr("tarvik", "dump", "0", status=1) == failed
    assert emulator.run_zvr("tarvik", "dump", status=1) == failed


def test_reg(emulator):
    emulator.attach("tarvik")
    emulator.set("tarvik", sensorRegisters=[{"bank": 1, "address": 2, "value": 0x5A}])
    assert emulator.run_zvr("tarvik", "reg", "px", "1", "2") == "Bank 1 register 2 := 5a\n"
    assert emulator.run_zvr("tarvik", "reg", "px", "1", "2", "3", status=1) == (
        "Invalid number of arguments: Try zvr <device> reg px [<bank>] <address>\n")
    assert emulator.run_zvr("tarvik", "reg", status=1) == "Not supported yet: Try zvr <device> reg px [<bank>] <address>\n"


@pytest.mark.parametrize("raw, expected", [(255, "Frame Average: 100% (255)\n"), (128, "Frame Average: 50% (128)\n")])
def test_squal(emulator, raw, expected):
    emulator.attach("olrensense")
    emulator.set("olrensense", surfaceQuality=raw)
    assert emulator.run_zvr("olrensense", "squal") == expected


def test_squal_while_lifted(emulator):
    emulator.attach("tarvik")
    emulator.set("tarvik", lifted=True)
    assert emulator.run_zvr("tarvik", "squal", status=1) == "SQUAL: unknown\nReason: the sensor has no valid frame yet\n"


COLOR_WORDS = "Available colors: black blue red yellow grey.\n"
COLOR_USAGE = ("Invalid argument.\nzvr <device> color\n  Print Device Color.\n\n"
               "zvr <device> color (black|blue|red|yellow|grey)\n  Set Device Color.\n")


def test_color(emulator):
    emulator.attach("pelago")
    emulator.set("pelago", color=1)
    assert emulator.run_zvr("pelago", "color") == "Black\n" + COLOR_WORDS
    assert emulator.run_zvr("pelago", "color", "red") == "Color set to: (3)\n"
    assert emulator.state("pelago")["color"] == 3
    emulator.log("pelago", clear=True)
    # A word that names no colour is refused before anything is sent.
    assert emulator.run_zvr("pelago", "color", "purple", status=1) == COLOR_USAGE
    assert emulator.run_zvr("pelago", "color", "red", "blue", status=1) == COLOR_USAGE
    assert emulator.commands("pelago") == []
    assert emulator.run_zvr("pelago", "color") == "Red\n" + COLOR_WORDS


def test_mouse_only_commands_refuse_the_keyboard(emulator):
    emulator.attach("lumo")
    for command in ["errors", "squal", "color", "dump", "reg"]:
        assert emulator.run_zvr("lumo", command, status=1) == "Device not supported.\n", command
