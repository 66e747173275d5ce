"""Requests that change a device, sent over the WebSocket as the
configuration app sends them, each checked against what the emulated device
holds afterwards."""

import asyncio
import json

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

UNSET = 0xFFFF

# (what the edit touches, profile object members, patches of the stored
# 60-byte block as offset -> bytes, keyCommands, macros)
MOUSE_EDITS = [
    ("buttons",
     {"buttonValues": [1, 2, 16, 33,
                       {"action": 14, "key": "KeyQ", "control": True, "shift": False, "alt": False, "meta": False},
                       {"action": 15, "fast": False, "macro": [{"action": "down", "key": "KeyA", "delay": 0},
                                                               {"action": "up", "key": "KeyA", "delay": 25}]},
                       7]},
     # a media key, a shortcut and a key with Control are key commands; the
     # macro takes macro number 0; the values given as the device shows them
     # (slots 0, 1 and 6) keep its default marks
     {2: bytes([0x0E, 0x0E, 0x0E, 0x40])},
     [UNSET, UNSET, 0x80CD, 0x481D, 0x0114, UNSET, UNSET, UNSET, UNSET, UNSET],
     [{"slot": 0, "state": 1, "header": 0,
       "events": [{"type": 1, "key": 4, "delay": 25}, {"type": 2, "key": 4, "delay": 0}]}]),
    ("dpi",
     {"dpi": {"x": [400, 800, 6400], "y": [400, 800, 6400], "selectedDpi": 2}},
     # 6400 is the device's largest DPI; levels 3 and 4 are not in use; the
     # factory's levels 0 and 1 (400 and 800) keep their marks
     {16: bytes.fromhex("001900800080"), 26: bytes.fromhex("001900800080"), 46: b"\x02"},
     [UNSET] * 10, []),
    ("leds",
     {"leds": {"color": [{"color": "#123456", "name": "logo"}], "effect": ["pulse"]}},
     {32: bytes.fromhex("56341202")}, [UNSET] * 10, []),
    ("settings",
     {"angleSnapping": 1, "angleTuning": -4, "liftDistance": 2, "pollingPeriod": 2, "clickThreshold": 5,
      "heartRateSensorEnabled": False},
     # angle tuning as degrees + 63; the sensor off is mode 1
     {40: bytes([0x01, 0x3B, 0x02, 0x02, 0x05, 0x01])}, [UNSET] * 10, []),
]


async def until(ws, kind, timeout=10):
    """The next message of that type; device lists and changes may come first."""
    while True:
        message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if message["type"] == kind:
            return message


async def send(ws, message):
    await ws.send(json.dumps(message))


async def reply_to(ws, message, kind):
    """Sends the request, then a getServerInfo, and returns the last message
    of that type before the server information: the request's own reply, as
    requests are answered in order."""
    await send(ws, message)
    await send(ws, {"type": "getServerInfo"})
    replies = []
    while not replies or replies[-1]["type"] != "serverInfo":
        replies.append(json.loads(await asyncio.wait_for(ws.recv(), 10)))
    answers = [reply for reply in replies if reply["type"] == kind]
    assert answers, replies
    return answers[-1]


def blocks(emulator, device):
    return [bytes.fromhex(profile["block"]) for profile in emulator.state(device)["profiles"]]


@pytest.mark.parametrize("edit, patches, key_commands, macros",
                         [case[1:] for case in MOUSE_EDITS], ids=[case[0] for case in MOUSE_EDITS])
def test_set_profile_writes_the_mouse(emulator, start_server, edit, patches, key_commands, macros):
    emulator.attach("olrensense", fresh=True)
    server = start_server()
    before = blocks(emulator, "olrensense")

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "olrensense")
            await send(ws, {"type": "setProfile", "deviceName": "olrensense", "profileIndex": 1, "profile": edit})
            reply = await until(ws, "profile")
            assert reply["profileIndex"] == 1
            for name, value in edit.items():
                assert reply["profile"][name] == value, name

    run(scenario())
    expected = bytearray(before[1])
    for offset, data in patches.items():
        expected[offset:offset + len(data)] = data
    state = emulator.state("olrensense")
    assert bytes.fromhex(state["profiles"][1]["block"]) == bytes(expected)
    assert state["profiles"][1]["keyCommands"] == key_commands
    assert state["macros"] == macros
    assert [bytes.fromhex(p["block"]) for p in state["profiles"]][::2] == before[::2], "other profiles kept"
    # The write selects the profile it edited.
    assert state["selectedProfile"] == 1


def test_set_profile_that_fails_verification_writes_nothing(emulator, start_server):
    emulator.attach("olrensense", fresh=True)
    server = start_server()
    before = emulator.state("olrensense")

    async def scenario():
        async with server.connect() as ws:
            device = await wait_for_device(ws, "olrensense")
            emulator.log("olrensense", clear=True)
            # 6500 is above the device's largest DPI of 6400.
            await send(ws, {"type": "setProfile", "deviceName": "olrensense", "profileIndex": 1,
                            "profile": {"dpi": {"x": [400, 6500], "y": [400, 6500], "selectedDpi": 0}}})
            reply = await until(ws, "profile")
            assert reply["profile"] == device["profiles"][1]

    run(scenario())
    assert emulator.state("olrensense")["profiles"] == before["profiles"]
    assert 0x41 not in emulator.commands("olrensense")


def test_select_profile_selects_it_on_the_mouse(emulator, start_server):
    emulator.attach("olrensense", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            device = await wait_for_device(ws, "olrensense")
            await send(ws, {"type": "selectProfile", "deviceName": "olrensense", "profileIndex": 2, "dpiIndex": 0})
            reply = await until(ws, "profile")
            assert (reply["profileIndex"], reply["profile"]) == (2, device["profiles"][2])

    run(scenario())
    assert emulator.state("olrensense")["selectedProfile"] == 2


def test_add_remove_and_reset_change_the_profiles_the_mouse_holds(emulator, start_server):
    emulator.attach("olrensense", fresh=True)
    server = start_server()
    factory = blocks(emulator, "olrensense")
    assert len(factory) == 3

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "olrensense")
            devices = await reply_to(ws, {"type": "addProfile", "deviceName": "olrensense"}, "devices")
            assert len(devices["devices"]["olrensense"]["profiles"]) == 4
            added = blocks(emulator, "olrensense")
            assert len(added) == 4 and added[:3] == factory

            devices = await reply_to(ws, {"type": "removeProfile", "deviceName": "olrensense", "profileIndex": 1},
                                     "devices")
            assert len(devices["devices"]["olrensense"]["profiles"]) == 3
            assert blocks(emulator, "olrensense") == [added[0], added[2], added[3]]

            # A changed setting and selection, then the factory state again.
            await send(ws, {"type": "setProfile", "deviceName": "olrensense", "profileIndex": 2,
                            "profile": {"clickThreshold": 7}})
            await until(ws, "profile")
            assert emulator.state("olrensense")["selectedProfile"] == 2
            await reply_to(ws, {"type": "reset", "deviceName": "olrensense"}, "devices")

    run(scenario())
    state = emulator.state("olrensense")
    assert [bytes.fromhex(p["block"]) for p in state["profiles"]] == factory
    assert state["selectedProfile"] == 0


@pytest.mark.parametrize("start, mode, expected", [
    ("normal", "test", "test"),
    ("normal", "boot", "boot"),
    ("boot", "normal", "normal"),
    ("test", "anything else", "normal"),
])
def test_set_mode_restarts_the_mouse_in_that_application(emulator, start_server, start, mode, expected):
    emulator.attach("tarvik", mode=start, fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await reply_to(ws, {"type": "setMode", "deviceName": "tarvik", "mode": mode}, "devices")

    run(scenario())
    assert emulator.state("tarvik")["mode"] == expected


def test_set_profile_writes_the_keyboard(emulator, start_server):
    emulator.attach("lumo", fresh=True)
    server = start_server()
    before = emulator.state("lumo")["profiles"][0]
    edit = {"ledEffect": 1, "ledIntensity": 2, "effectColor": "#123456",
            "remapped": {"KeyA": {"action": "Macro",
                                  "macroData": {"repeatCount": 3,
                                                "actions": [{"action": "down", "delay": 20, "key": "KeyB"},
                                                            {"action": "up", "delay": 40, "key": "KeyB"}]}},
                         "CapsLock": {"action": "AudioVolumeMute"}},
            "ledColors": {"Backslash": "#ABCDEF"}}

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            await send(ws, {"type": "setProfile", "deviceName": "lumo", "profileIndex": 0, "profile": edit})
            reply = await until(ws, "profile")
            profile = reply["profile"]
            assert (profile["ledEffect"], profile["ledIntensity"], profile["effectColor"]) == (1, 2, "#123456")
            assert profile["remapped"] == {
                "KeyA": {"action": "Macro",
                         "macroData": {"repeatCount": 3, "fastPlayback": False,
                                       "actions": [{"action": "down", "delay": 20, "key": "KeyB"},
                                                   {"action": "up", "delay": 40, "key": "KeyB"}]}},
                "CapsLock": {"action": "AudioVolumeMute"}}
            assert profile["ledColors"]["Backslash"] == "#ABCDEF"

    run(scenario())
    after = emulator.state("lumo")["profiles"][0]

    def changes(key):
        old, new = bytes.fromhex(before[key]), bytes.fromhex(after[key])
        return {i: new[i] for i in range(len(new)) if new[i] != old[i]}

    # Effect, intensity, effect colour; KeyA (key-matrix position 10) takes
    # the macro code, CapsLock (position 17) the mute code.
    assert changes("block") == {2: 1, 3: 2, 6: 0x12, 7: 0x34, 8: 0x56, 112 + 10: 0xB2, 112 + 17: 0xA9}
    # Both Backslash LEDs (positions 50 and 51) in the red, green and blue planes.
    assert changes("leds") == {50: 0xAB, 51: 0xAB, 128 + 50: 0xCD, 128 + 51: 0xCD, 256 + 50: 0xEF, 256 + 51: 0xEF}
    # Repeat count 3 (high byte first), then KeyB down and up, in 20 ms steps.
    assert list(after["macros"]) == ["10"]
    macro = bytes.fromhex(after["macros"]["10"])
    assert macro[:8] == bytes.fromhex("0003800105000205") and not any(macro[8:])
