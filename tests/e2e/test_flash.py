"""The console flash command against the emulated boot loaders."""

import os
import re

import pytest

USAGE = ("zvr <device> flash <path-to-bin>\n"
         "  Flash the device with specified firmware file. The device must be in boot mode in order to flash.\n")
# Progress of an image of two full blocks and a tail: (0, 2), (1, 2), (2, 2).
BAR_0 = "  0% [                    ]"
BAR_1 = " 50% [==========          ]"
BAR_2 = "100% [====================]\n"
BARS = BAR_0 + BAR_1 + BAR_2
# What the USB pipe prints when a reply never comes.
NO_REPLY = "Failed to write to USB pipe (Code fffffff9).\n"
IMAGE = bytes((i * 13 + 5) & 0xFF for i in range(130))


def write(emulator, name, data):
    path = os.path.join(emulator.workdir, name)
    with open(path, "wb") as f:
        f.write(data)
    return name


def flashed(emulator, model):
    flash = emulator.state(model, image=True)["flash"]
    return flash["flashCount"], bytes.fromhex(flash["image"])


@pytest.mark.parametrize("model", ["tarvik", "pelago"])
def test_flash_writes_and_verifies(emulator, model):
    # 130 bytes are two full blocks and a tail on both framings (60 and 58).
    emulator.attach(model, mode="boot")
    out = emulator.run_zvr(model, "flash", write(emulator, "fw.bin", IMAGE))
    assert re.fullmatch(re.escape("Flash:\n" + BARS) + r"Succeeded to flash device in (<1ms|\d+ms|\d+s)\.\n" +
                        re.escape("Verify:\n" + BARS + "Succeeded to verify flashed firmware\n"), out), out
    assert flashed(emulator, model) == (1, IMAGE)
    assert emulator.state(model)["flash"]["state"] == 3


@pytest.mark.parametrize(
    "name, mode, state, output",
    [
        ("normal firmware", "normal", {}, "Failed to flash device: Not ready.\n"),
        ("boot loader not ready", "boot", {"flashState": 0}, "Failed to flash device: Not ready.\n"),
        ("already flashing", "boot", {"flashState": 2}, "Failed to flash device: Already flashing.\n"),
        # The console's result texts run one short of the results from the
        # transfer failure on: 3 reads as 4's text, 4 as 6's, 6 is unknown.
        ("block 1 not acknowledged", "boot", {"flashRefuseBlock": 1},
         BAR_0 + BAR_1 + NO_REPLY + "Failed to flash device: Unexpectedly stopped.\n"),
        ("tail block not acknowledged", "boot", {"flashRefuseBlock": 2},
         BAR_0 + BAR_1 + NO_REPLY + "Failed to flash device: Unexpectedly stopped.\n"),
        ("end of image not acknowledged", "boot", {"flashRefuseBlock": 0xFFFF},
         BARS + NO_REPLY + "Failed to flash device: Unexpectedly stopped.\n"),
        ("stops flashing after block 0", "boot", {"flashStopAfterBlock": 0},
         BAR_0 + "Failed to flash device.\n"),
        ("final check fails", "boot", {"flashCheckFails": True}, BARS + "Unknown flash result.\n"),
    ],
)
def test_failed_flash_is_reported_and_not_verified(emulator, name, mode, state, output):
    emulator.attach("tarvik", mode=mode)
    if state:
        emulator.set("tarvik", **state)
    emulator.log("tarvik", clear=True)
    assert emulator.run_zvr("tarvik", "flash", write(emulator, "fw.bin", IMAGE), status=1) == "Flash:\n" + output, name
    assert 0x14 not in emulator.commands("tarvik")
    assert emulator.state("tarvik")["flash"]["flashCount"] == 0


def test_pelago_refused_block_stops_the_flash(emulator):
    emulator.attach("pelago", mode="boot")
    emulator.set("pelago", flashRefuseBlock=0)
    assert emulator.run_zvr("pelago", "flash", write(emulator, "fw.bin", IMAGE), status=1) == (
        "Flash:\n" + BAR_0 + "Failed to flash device: Unexpectedly stopped.\n")


def test_verify_only(emulator):
    emulator.attach("olrensense", mode="boot")
    name = write(emulator, "fw.bin", IMAGE)
    emulator.run_zvr("olrensense", "flash", name)
    emulator.log("olrensense", clear=True)
    assert emulator.run_zvr("olrensense", "flash", name, "verifyonly") == (
        "Verify:\n" + BARS + "Succeeded to verify flashed firmware\n")
    # The second block differs: the compare stops there.
    other = IMAGE[:60] + bytes(70)
    assert emulator.run_zvr("olrensense", "flash", write(emulator, "other.bin", other), "verifyonly", status=1) == (
        "Verify:\n" + BAR_0 + BAR_1 + "Failed to verify flashed firmware\n")
    assert set(emulator.commands("olrensense")) == {0x14}
    assert flashed(emulator, "olrensense") == (1, IMAGE)


def test_state_and_prepare(emulator):
    emulator.attach("tarvik")
    assert emulator.run_zvr("tarvik", "flash") == "Not ready to flash device.\n\n" + USAGE
    emulator.mode("tarvik", "boot")
    assert emulator.run_zvr("tarvik", "flash") == "Ready to flash device.\n\n" + USAGE
    # After a flash the boot loader wants to be prepared for the next one.
    name = write(emulator, "fw.bin", IMAGE)
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", name)
    assert emulator.run_zvr("tarvik", "flash") == "Succeeded to flash device.\n\n" + USAGE
    assert emulator.run_zvr("tarvik", "flash", name, status=1) == "Flash:\n" + BAR_0 + "Failed to flash device.\n"
    assert emulator.run_zvr("tarvik", "flash") == "Failed to flash device.\n\n" + USAGE
    assert emulator.run_zvr("tarvik", "flash", "inshallah") == "Ready to flash device.\n"
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", name)
    assert emulator.state("tarvik")["flash"]["flashCount"] == 2


def test_flashed_image_names_the_firmware_version(emulator):
    emulator.attach("tarvik", mode="boot")
    emulator.set("tarvik", firmwareVersion={"major": 0, "minor": 10})
    # A block boundary inside the marker does not hide it.
    image = bytes(57) + b"ZVFW\x00\x0c" + bytes(70)
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", write(emulator, "v012.bin", image))
    emulator.mode("tarvik", "normal")
    assert "Firmware:\n  Version:    0.12\n" in emulator.run_zvr("tarvik", "version")
    # An image without the marker leaves the version as it was.
    emulator.mode("tarvik", "boot")
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", write(emulator, "plain.bin", IMAGE))
    emulator.mode("tarvik", "normal")
    assert "Firmware:\n  Version:    0.12\n" in emulator.run_zvr("tarvik", "version")


@pytest.mark.parametrize("path", ["firmware", "fw.HEX", "fw.bin.txt", "dir.bin/fw"])
def test_invalid_file_type(emulator, path):
    emulator.attach("tarvik", mode="boot")
    assert emulator.run_zvr("tarvik", "flash", path, status=1) == "Invalid file type.\n"


@pytest.mark.parametrize("name", ["FW.BIN", "Firmware für die Maus ✓.bin"])
def test_upper_case_extensions_and_any_characters_are_taken(emulator, name):
    emulator.attach("tarvik", mode="boot")
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", write(emulator, name, IMAGE))


def test_read_errors(emulator):
    emulator.attach("tarvik", mode="boot")
    emulator.log("tarvik", clear=True)
    assert emulator.run_zvr("tarvik", "flash", "missing.bin", status=1) == "Unable to read firmware file (Code 2).\n"
    out = emulator.run_zvr("tarvik", "flash", write(emulator, "big.bin", bytes(65536)), status=1)
    assert re.fullmatch(r"Unable to read firmware file \(Code -?\d+\)\.\n", out), out
    assert 0x12 not in emulator.commands("tarvik") and 0x13 not in emulator.commands("tarvik")


@pytest.mark.parametrize("model", ["tarvik", "old_tarvik"])
def test_empty_image_is_refused_before_the_device_is_touched(emulator, model):
    emulator.attach(model, mode="boot")
    # /proc/self/status is a regular file of size 0 that still has text.
    proc = os.path.join(emulator.workdir, "status.bin")
    os.symlink("/proc/self/status", proc)
    emulator.log(model, clear=True)
    for path in (write(emulator, "empty.bin", b""), proc):
        assert emulator.run_zvr(model, "flash", path, status=1) == "Firmware file is empty.\n"
    assert emulator.commands(model) == []


def test_extra_words_print_the_usage(emulator):
    emulator.attach("tarvik", mode="boot")
    name = write(emulator, "fw.bin", IMAGE)
    assert emulator.run_zvr("tarvik", "flash", name, "foo", status=1) == USAGE
    assert emulator.run_zvr("tarvik", "flash", name, "verifyonly", "now", status=1) == USAGE
    assert emulator.state("tarvik")["flash"]["flashCount"] == 0


def test_keyboard_is_not_flashed_here(emulator):
    emulator.attach("lumo")
    assert emulator.run_zvr("lumo", "flash", write(emulator, "fw.bin", IMAGE), status=1) == "Device not supported.\n"
