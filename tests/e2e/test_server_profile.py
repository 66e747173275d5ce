"""setProfile against the emulated mouse: what a client sends is stored only
when it fits the field and what the device offers."""

import asyncio
import json

import pytest

from server import request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)


async def profile_reply(ws, message):
    reply = await request(ws, message)
    # The connection task may broadcast the device list in between.
    while reply["type"] != "profile":
        reply = json.loads(await asyncio.wait_for(ws.recv(), 5))
    return reply


@pytest.mark.parametrize("edit", [
    {"clickThreshold": 12},                                 # beyond the offered 0-8
    {"clickThreshold": 255},                                # beyond the 4-bit field
    {"dpi": {"x": [65936], "y": [65936], "selectedDpi": 0}},  # would wrap to 400
    {"angleTuning": 200},
    {"clickThreshold": 12, "liftDistance": 2},             # the whole profile is refused
])
def test_values_that_do_not_fit_leave_the_profile_as_it_was(emulator, start_server, edit):
    emulator.attach("tarvik")
    server = start_server()
    stored = emulator.state("tarvik")["profiles"][0]

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            reply = await profile_reply(ws, {"type": "setProfile", "deviceName": "tarvik", "profileIndex": 0,
                                             "profile": edit})
            assert reply["profile"] == tarvik["profiles"][0]

    run(scenario())
    assert emulator.state("tarvik")["profiles"][0] == stored


def test_values_that_fit_are_stored(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            reply = await profile_reply(ws, {"type": "setProfile", "deviceName": "tarvik", "profileIndex": 0,
                                             "profile": {"clickThreshold": 8,
                                                         "dpi": {"x": [800], "y": [800], "selectedDpi": 0}}})
            assert reply["profile"]["clickThreshold"] == 8
            assert reply["profile"]["dpi"]["x"] == [800]

    run(scenario())
