"""A failure in a transport or a device reaches the user with its reason:
on the console, the transport's line before the command's own; from the
server, the "error" keeps its message and code and adds "reason", the
layers' words with what each was doing in front."""

import asyncio
import json

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

GET_PROFILE = 0x40
GET_SELECTED_PROFILE = 0x3C


async def replies(ws, message, last="profile", timeout=10):
    """The messages a request causes, up to the first error or `last`."""
    await ws.send(json.dumps(message))
    seen = []
    while not seen or seen[-1]["type"] not in ("error", last):
        seen.append(json.loads(await asyncio.wait_for(ws.recv(), timeout)))
    return seen


@pytest.mark.parametrize("device, fault, options, index, message, reason", [
    # The pipe's time-out, in the pipe's own words.
    ("tarvik", "no-reply", {"command": GET_PROFILE}, 1, "could not read profile 1 of tarvik",
     "could not read profile 1: Failed to write to USB pipe (Code fffffff9)."),
    # A short read: the transport carried it, the mouse's framing refused it.
    ("tarvik", "wrong-length", {"command": GET_PROFILE, "length": 5}, 1, "could not read profile 1 of tarvik",
     "could not read profile 1: the mouse sent an unexpected reply of 5 bytes"),
    ("pelago", "wrong-length", {"command": GET_PROFILE, "length": 9}, 1, "could not read profile 1 of pelago",
     "could not read profile 1: the mouse sent an unexpected reply of 9 bytes"),
    # No index: the selected profile is looked up first, and that read failed.
    ("tarvik", "no-reply", {"command": GET_SELECTED_PROFILE}, None,
     "could not read which profile tarvik has selected",
     "could not read the selected profile: Failed to write to USB pipe (Code fffffff9)."),
])
def test_a_failed_exchange_tells_the_client_why(emulator, start_server, device, fault, options, index, message,
                                                reason):
    emulator.attach(device)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, device)
            emulator.fault(device, fault, **options)
            request = {"type": "selectProfile", "deviceName": device, "dpiIndex": 0}
            if index is not None:
                request["profileIndex"] = index
            return await replies(ws, request)

    errors = [m for m in run(scenario()) if m["type"] == "error"]
    assert [(e["message"], e["code"], e["reason"]) for e in errors] == [(message, "device-failed", reason)]


def test_a_refused_feature_report_tells_the_backends_words(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            # Every feature report refused, as an unplugged keyboard's are.
            emulator.fault("lumo", "no-reply", count=0)
            return await replies(ws, {"type": "reset", "deviceName": "lumo"}, last="devices")

    errors = [m for m in run(scenario()) if m["type"] == "error"]
    assert [(e["message"], e["code"]) for e in errors] == [("could not reset lumo", "device-failed")]
    assert errors[0]["reason"] == 'Sending the keyboard a feature report failed: the device emulator answered "io"'


def test_the_console_prints_the_transports_line_before_its_own(emulator):
    emulator.attach("tarvik")
    emulator.fault("tarvik", "no-reply", command=GET_PROFILE)
    assert emulator.run_zvr("tarvik", "profile", "1", "print", status=1) == (
        "Failed to write to USB pipe (Code fffffff9).\nFailed to get profile 1.\n")


def test_a_profile_file_request_names_the_transports_reason(emulator, start_server):
    # The profile file's texts name the step; the pipe's words follow it.
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            emulator.fault("tarvik", "no-reply", command=GET_PROFILE)
            return await replies(ws, {"type": "exportProfile", "deviceName": "tarvik", "profileIndex": 1},
                                 last="profileFile")

    errors = [m for m in run(scenario()) if m["type"] == "error"]
    assert [(e["message"], e["code"]) for e in errors] == [
        ("tarvik: could not read the profile: Failed to write to USB pipe (Code fffffff9).", "device-failed")]
    # The reason travels on its own too, as for every device failure.
    assert errors[0]["reason"] == "could not read profile 1: Failed to write to USB pipe (Code fffffff9)."


def test_a_keyboard_profile_file_request_carries_the_reason(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            emulator.fault("lumo", "no-reply", count=0)
            return await replies(ws, {"type": "exportProfile", "deviceName": "lumo", "profileIndex": 1},
                                 last="profileFile")

    errors = [m for m in run(scenario()) if m["type"] == "error"]
    assert [e["code"] for e in errors] == ["device-failed"]
    assert errors[0]["reason"].endswith('the device emulator answered "io"')
