"""The console flash command against the emulated boot loaders."""

import os
import re
import struct

import pytest

USAGE = ("zvr <device> flash <path-to-bin>\n"
         "  Flash the device with specified firmware file. The device must be in boot mode in order to flash.\n"
         "zvr <device> flash <path-to-zvr>\n"
         "  Flash the image for this device out of a .zvr firmware container.\n"
         "  The keyboard takes its .hex image or a container; zvr switches it to its boot loader and back.\n"
         "\n"
         "zvr <device> flash <path> [verifyonly] as <device>\n"
         "  The older mice on current firmware use the Tarvik's boot loader ID, so zvr cannot tell\n"
         "  them from a Tarvik in its boot loader and refuses to flash them there; name the mouse\n"
         "  again after 'as' when you know which one is in its boot loader.\n")
NO_FILE = "No firmware file given.\n"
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
    assert emulator.run_zvr("tarvik", "flash", status=1) == "Not ready to flash device.\n\n" + USAGE + NO_FILE
    emulator.mode("tarvik", "boot")
    assert emulator.run_zvr("tarvik", "flash", status=1) == "Ready to flash device.\n\n" + USAGE + NO_FILE
    # After a flash the boot loader wants to be prepared for the next one.
    name = write(emulator, "fw.bin", IMAGE)
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", name)
    assert emulator.run_zvr("tarvik", "flash", status=1) == "Succeeded to flash device.\n\n" + USAGE + NO_FILE
    assert emulator.run_zvr("tarvik", "flash", name, status=1).startswith("Flash:\nFailed to flash device.\n")
    assert emulator.run_zvr("tarvik", "flash", status=1) == "Succeeded to flash device.\n\n" + USAGE + NO_FILE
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
    assert emulator.run_zvr("tarvik", "flash", path, status=1) == (
        "Invalid file type.\nA mouse takes a .bin image or a .zvr container.\n")


@pytest.mark.parametrize("name", ["FW.BIN", "Firmware für die Maus ✓.bin"])
def test_upper_case_extensions_and_any_characters_are_taken(emulator, name):
    emulator.attach("tarvik", mode="boot")
    assert "Succeeded to verify" in emulator.run_zvr("tarvik", "flash", write(emulator, name, IMAGE))


def test_read_errors(emulator):
    emulator.attach("tarvik", mode="boot")
    emulator.log("tarvik", clear=True)
    assert emulator.run_zvr("tarvik", "flash", "missing.bin", status=1) == "Unable to read firmware file (Code 2).\n"
    # The bound, not a stale error number from some earlier call.
    assert emulator.run_zvr("tarvik", "flash", write(emulator, "big.bin", bytes(65536)), status=1) == (
        "Unable to read firmware file: it holds 65536 bytes, a raw image at most 65535.\n")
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


def container(images):
    """A ".zvr" file holding (target, image) pairs."""
    table_end = 6 + 16 * len(images)
    entries = body = b""
    for target, image in images:
        entries += struct.pack("<iIII", target, table_end + len(body), len(image), 0)
        body += image
    return b"ZVR0" + struct.pack("<H", len(images)) + entries + body


def versioned(size, major, minor, seed):
    data = bytearray((i * 31 + seed) & 0xFF for i in range(size))
    data[100:106] = b"ZVFW" + bytes((major, minor))
    return bytes(data)


TARVIK_IMAGE = versioned(200, 1, 6, seed=1)
PELAGO_IMAGE = versioned(300, 1, 7, seed=2)
ALL = container([(1, TARVIK_IMAGE), (3, PELAGO_IMAGE), (4, b":00000001FF\n")])


@pytest.mark.parametrize("model, image", [("tarvik", TARVIK_IMAGE), ("pelago", PELAGO_IMAGE)])
def test_a_container_gives_each_mouse_its_own_image(emulator, model, image):
    emulator.attach(model, mode="boot")
    out = emulator.run_zvr(model, "flash", write(emulator, "all.zvr", ALL))
    assert out.endswith("Succeeded to verify flashed firmware\n"), out
    assert flashed(emulator, model) == (1, image)
    emulator.mode(model, "normal")
    assert f"Firmware:\n  Version:    1.{image[105]}\n" in emulator.run_zvr(model, "version")


@pytest.mark.parametrize(
    "name, data, output",
    [
        # The bytes of a container under a raw image's name would go in whole.
        ("all.bin", ALL, "This .bin file is a firmware container; name it .zvr to flash the image for pelago.\n"),
        ("tarvik-only.bin", container([(1, TARVIK_IMAGE)]),
         "This .bin file is a firmware container; name it .zvr to flash the image for pelago.\n"),
        ("glued.bin", TARVIK_IMAGE + PELAGO_IMAGE,
         "This .bin file holds the firmware of several products; flash the product's own image.\n"),
        ("tarvik-only.zvr", container([(1, TARVIK_IMAGE)]),
         "Unable to read firmware file: the container holds no image for pelago.\n"),
        # A damaged file says so, and where, instead of "no image".
        ("cut.zvr", container([(3, PELAGO_IMAGE)])[:-1],
         "Unable to read firmware file: the container is damaged: entry 0 puts its image at bytes 22 to 322; "
         "the file holds 321.\n"),
        ("cut-table.zvr", container([(1, TARVIK_IMAGE), (3, PELAGO_IMAGE)])[:30],
         "Unable to read firmware file: the container is damaged: its table of 2 entries needs 38 bytes; "
         "the file holds 30.\n"),
        ("stub.zvr", b"ZVR",
         "Unable to read firmware file: the container is damaged: it holds 3 bytes, less than its 6-byte "
         "header.\n"),
        ("big.zvr", bytes(0x40000), "Unable to read firmware file: the file is larger than 262143 bytes.\n"),
        ("missing.zvr", None, "Unable to read firmware file: the file cannot be read.\n"),
    ],
    ids=lambda value: value if isinstance(value, str) and value.endswith((".bin", ".zvr")) else "",
)
def test_files_that_are_not_this_mouse_s_image_are_refused(emulator, name, data, output):
    emulator.attach("pelago", mode="boot")
    path = write(emulator, name, data) if data is not None else name
    emulator.log("pelago", clear=True)
    assert emulator.run_zvr("pelago", "flash", path, status=1) == output
    assert emulator.commands("pelago") == []


@pytest.mark.parametrize("model", ["old_tarvik", "olren_classic"])
# A whole older image reaches past the marker at 94208: more than a current
# mouse's 65535 bytes, and the older boot loader takes it.
@pytest.mark.parametrize("size", [4000, 94212])
def test_older_mouse_flash_ends_in_success(emulator, model, size):
    # The old boot loader checks every run and the checksum itself; it has no
    # compare command, so a flash that it took is a success.
    emulator.attach(model, mode="boot")
    image = bytes((i * 7) & 0xFF for i in range(size))
    out = emulator.run_zvr(model, "flash", write(emulator, "img.bin", image))
    assert re.search(r"Succeeded to flash device in (<1ms|\d+ms|\d+s)\.\n"
                     r"Verify: the boot loader checked every block and the image's checksum as it took them\.\n$",
                     out), out
    assert emulator.state(model)["update"]["verified"] is True
    assert emulator.run_zvr(model, "flash", "img.bin", "verifyonly", status=1) == (
        f"The boot loader of the {'Tarvik' if model == 'old_tarvik' else 'Olren Classic'} "
        "cannot compare firmware; it checks each block as it is written.\n")


def test_keyboard_takes_hex_and_containers(emulator):
    emulator.attach("lumo")
    assert emulator.run_zvr("lumo", "flash", write(emulator, "fw.bin", IMAGE), status=1) == (
        "Invalid file type.\nThe keyboard takes a .hex image or a .zvr container.\n")
    assert emulator.run_zvr("lumo", "flash", write(emulator, "mice.zvr", container([(1, TARVIK_IMAGE)])),
                            status=1) == "Unable to read firmware file: the container holds no image for lumo.\n"
    assert emulator.state("lumo")["mode"] == "normal"
    # A whole keyboard image takes minutes (956 blocks of 200 ms); one that is
    # no HEX text goes the server's way up to the image and fails there.
    out = emulator.run_zvr("lumo", "flash", write(emulator, "bad.hex", b":10000000ZZ\n"), status=1)
    assert out == "Flash:\nUnknown flash result.\nThe image is not in the form the Lumo takes.\n", out


def test_a_second_flash_in_one_boot_session_says_why_it_fails(emulator):
    emulator.attach("tarvik", mode="boot")
    path = write(emulator, "fw.bin", IMAGE)
    emulator.run_zvr("tarvik", "flash", path)
    emulator.log("tarvik", clear=True)
    assert emulator.run_zvr("tarvik", "flash", path, status=1) == (
        "Flash:\nFailed to flash device.\n"
        "The boot loader has taken an image since it started (\"Succeeded to flash device\") and takes the next "
        "one only after a restart: run 'zvr tarvik mode normal', then 'zvr tarvik mode boot', and flash again.\n")
    # Nothing was sent to it: the first image stays as it was taken.
    assert 0x12 not in emulator.commands("tarvik")
    emulator.run_zvr("tarvik", "mode", "normal")
    emulator.run_zvr("tarvik", "mode", "boot")
    assert emulator.run_zvr("tarvik", "flash", path).endswith("Succeeded to verify flashed firmware\n")
    assert flashed(emulator, "tarvik") == (2, IMAGE)


OLD_TARVIK_IMAGE = versioned(300, 1, 9, seed=5)
ALL_MICE = container([(1, TARVIK_IMAGE), (5, OLD_TARVIK_IMAGE), (6, versioned(300, 1, 9, seed=6))])


def refusal(model, tail=""):
    return (f"Refused: the mouse in its boot loader answers to product ID 1320, as tarvik, old_tarvik and "
            f"olren_classic all do there: zvr cannot tell which of them it is, and {model}'s image would give "
            f"any other of them the wrong firmware.\n"
            f"If it is the {model}, say so: zvr {model} flash all.zvr{tail} as {model}\n")


@pytest.mark.parametrize("model", ["old_tarvik", "olren_classic"])
def test_an_older_mouse_s_image_does_not_go_into_a_tarvik_s_boot_loader(emulator, model):
    # The older mice on current firmware take the Tarvik's boot-loader ID: a
    # Tarvik in its boot loader answers to the older mouse's name too.
    emulator.attach("tarvik", mode="boot")
    path = write(emulator, "all.zvr", ALL_MICE)
    emulator.log("tarvik", clear=True)
    assert emulator.run_zvr(model, "flash", path, status=1) == refusal(model)
    assert emulator.run_zvr(model, "flash", path, "verifyonly", status=1) == refusal(model, " verifyonly")
    assert 0x12 not in emulator.commands("tarvik") and 0x14 not in emulator.commands("tarvik")
    assert emulator.state("tarvik", image=True)["flash"]["flashCount"] == 0
    # The Tarvik's own image goes in as before.
    assert emulator.run_zvr("tarvik", "flash", path).endswith("Succeeded to verify flashed firmware\n")
    assert flashed(emulator, "tarvik") == (1, TARVIK_IMAGE)


def test_an_older_mouse_in_the_shared_boot_loader_is_flashed_once_named(emulator):
    emulator.attach("old_tarvik", mode="boot")
    emulator.set("old_tarvik", firmware="current", bootloader="usb")
    emulator.reenumerate("old_tarvik")
    path = write(emulator, "all.zvr", ALL_MICE)
    assert emulator.run_zvr("old_tarvik", "flash", path, status=1) == refusal("old_tarvik")
    assert emulator.run_zvr("old_tarvik", "flash", path, "as", "tarvik", status=1) == (
        "'as tarvik' names another device than old_tarvik.\n")
    out = emulator.run_zvr("old_tarvik", "flash", path, "as", "old_tarvik")
    assert out.endswith("Succeeded to verify flashed firmware\n"), out
    assert flashed(emulator, "old_tarvik") == (1, OLD_TARVIK_IMAGE)
