"""The older mice through the real binary, in each of their forms: the old
firmware and its boot loader as HID devices, and the current generation's
firmware on the vendor USB interface."""

import asyncio
import re
import time

import pytest

from server import request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

LEGACY = ["old_tarvik", "olren_classic"]
NORMAL_PID = {"old_tarvik": 0x1316, "olren_classic": 0x130C}
BOOT_PID = {"old_tarvik": 0x1315, "olren_classic": 0x130B}


def attach(emulator, model, mode="normal", **state):
    """Attaches the model and puts it into the form the state describes."""
    emulator.attach(model, mode=mode)
    if state:
        emulator.set(model, **state)
        emulator.reenumerate(model)


def version_text(firmware_heading, version, revision="", product=r"[0-9A-F]+", unique=r"[0-9A-F]+-[0-9A-F]+-[0-9A-F]+"):
    return (
        r"Software:\n  Version:    1\.5\n  Revision:   \S+\n"
        rf"Device:\n  VendorID:   3E5A\n  ProductID:  {product}\n  UniqueID:   {unique}\n"
        + re.escape(f"{firmware_heading}\n  Version:    {version}\n  Revision:   {revision}\n")
    )


def test_devices_lists_the_older_mice_in_every_form(emulator):
    attach(emulator, "old_tarvik")
    attach(emulator, "olren_classic", mode="boot", bootloaderType=2)
    assert emulator.run_zvr("devices") == "- old_tarvik\n- olren_classic\n"
    emulator.detach("olren_classic")
    emulator.set("old_tarvik", firmware="current")
    emulator.reenumerate("old_tarvik")
    assert emulator.state("old_tarvik")["bus"] == "usb"
    assert emulator.run_zvr("devices") == "- old_tarvik\n"


@pytest.mark.parametrize("model", LEGACY)
@pytest.mark.parametrize(
    "mode, state, heading, version, revision",
    [
        ("normal", {"legacyVersion": {"major": 1, "minor": 23}}, "Firmware:", "1.23", ""),
        # The old firmware counts its minor number in hundredths.
        ("normal", {"legacyVersion": {"major": 1, "minor": 5}}, "Firmware:", "1.05", ""),
        ("boot", {"legacyVersion": {"major": 1, "minor": 23}}, "Firmware (boot):", "0.0", ""),
        ("normal", {"firmware": "current", "firmwareVersion": {"major": 2, "minor": 7},
                    "revision": "3f9c2a1b" + "0" * 32}, "Firmware:", "2.7", "3f9c2a1"),
    ],
    ids=["old-firmware", "old-firmware-hundredths", "boot-loader", "current-firmware"],
)
def test_version(emulator, model, mode, state, heading, version, revision):
    attach(emulator, model, mode=mode, **state)
    out = emulator.run_zvr(model, "version")
    # The product ID of the form the mouse shows, boot loader or firmware.
    pid = emulator.state(model)["pid"]
    hid = emulator.state(model)["bus"] == "hid"
    expected = version_text(heading, version, revision, product=f"{pid:X}", **({"unique": "0-0-0"} if hid else {}))
    assert re.fullmatch(expected, out), out


@pytest.mark.parametrize("model", LEGACY)
def test_mode_switches_through_the_hid_forms(emulator, model):
    attach(emulator, model)
    assert emulator.run_zvr(model, "mode") == "Device is running in normal mode.\n"
    assert emulator.run_zvr(model, "mode", "boot") == "Sent command to switch device mode.\n"
    state = emulator.state(model)
    assert (state["mode"], state["bus"], state["pid"]) == ("boot", "hid", BOOT_PID[model])
    assert emulator.run_zvr(model, "mode") == "Device is running in boot mode.\n"
    assert emulator.run_zvr(model, "mode", "normal") == "Sent command to switch device mode.\n"
    state = emulator.state(model)
    assert (state["mode"], state["bus"], state["pid"]) == ("normal", "hid", NORMAL_PID[model])


def test_mode_switches_between_the_boot_loader_and_current_firmware(emulator):
    attach(emulator, "olren_classic", mode="boot", firmware="current")
    assert emulator.run_zvr("olren_classic", "mode", "normal") == "Sent command to switch device mode.\n"
    state = emulator.state("olren_classic")
    assert (state["mode"], state["bus"], state["pid"]) == ("normal", "usb", 0x130C)
    assert emulator.run_zvr("olren_classic", "mode") == "Device is running in normal mode.\n"
    # Back into the HID boot loader: the command finds the device in its other form.
    assert emulator.run_zvr("olren_classic", "mode", "boot") == "Sent command to switch device mode.\n"
    state = emulator.state("olren_classic")
    assert (state["mode"], state["bus"], state["pid"]) == ("boot", "hid", 0x130B)
    assert emulator.run_zvr("olren_classic", "mode") == "Device is running in boot mode.\n"


def test_test_firmware_of_the_current_generation_is_an_unknown_mode(emulator):
    attach(emulator, "old_tarvik", firmware="current")
    emulator.mode("old_tarvik", "test")
    assert emulator.run_zvr("old_tarvik", "mode") == "Device is running in test mode.\n"
    assert emulator.state("old_tarvik")["pid"] == 0x1316


def test_mouse_commands_through_the_current_firmware(emulator):
    attach(emulator, "old_tarvik", firmware="current", errorMask=0x21)
    assert emulator.run_zvr("old_tarvik", "errors") == "* Error 1: System hard fault dectected.\n* Error 6: .\n"
    assert emulator.run_zvr("old_tarvik", "errors", "reset") == "Succeeded to reset device error codes.\n"
    assert emulator.state("old_tarvik")["errorMask"] == 0
    assert emulator.run_zvr("old_tarvik", "reset") == "Succeeded to reset device.\n"
    assert re.fullmatch(r"Device poked back.*\n", emulator.run_zvr("old_tarvik", "poke", "100"))


def test_mouse_commands_need_the_current_firmware(emulator):
    attach(emulator, "old_tarvik")
    assert "Failed to get device error codes.\n" in emulator.run_zvr("old_tarvik", "errors", status=1)
    # The old firmware still answers its own poke.
    assert re.fullmatch(r"Device poked back.*\n", emulator.run_zvr("old_tarvik", "poke"))


def test_the_server_watches_the_old_firmware_without_a_word(emulator, start_server):
    attach(emulator, "old_tarvik")
    server = start_server()

    async def watch():
        async with server.connect() as ws:
            assert (await wait_for_device(ws, "old_tarvik"))["deviceInfo"]["mode"] == "compatible"
            # Each pass of the connection task pokes the mouse once, then
            # compares its selection.
            emulator.log("old_tarvik", clear=True)
            deadline = time.monotonic() + 30
            while sum(e["op"] == "hid.setFeature" for e in emulator.log("old_tarvik")) < 6:
                assert time.monotonic() < deadline, "the server stopped looking at the mouse"
                await asyncio.sleep(0.1)
            reply = await request(ws, {"type": "getDevices"})
            assert list(reply["devices"]) == ["old_tarvik"]

    run(watch())
    server.stop()
    assert server.output == f"Serving http://127.0.0.1:{server.port}/ (WebSocket sub-protocol zelvar-beta)\n"
