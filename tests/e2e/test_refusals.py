"""What the server refuses, and how: an `error` with its code and a reason
naming the member and what would fit; nothing written; and the reply, when
there is one, the profile as the device holds it."""

import copy
import json

import pytest

from server import exchange as server_exchange
from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

GET_PROFILE = 0x40


def events(count, first_delay=0):
    return [{"action": "down" if i % 2 == 0 else "up", "key": "KeyA", "delay": first_delay if i == 0 else 5}
            for i in range(count)]


def button(value):
    """The Tarvik's factory buttons, the first one replaced."""
    return lambda profile: {"buttonValues": [value] + profile["buttonValues"][1:]}


def const(edit):
    return lambda profile: edit


# (device, request maker over the device's profile 0, code, reason); None: accepted.
CASES = [
    ("tarvik", const({"heartRateSensorEnabled": False}), None, None),
    ("tarvik", const({"heartRateSensorEnabled": True}), "refused",
     "heartRateSensorEnabled is true; the Tarvik has no heart-rate sensor"),
    ("tarvik", button(35), "refused", "buttonValues[0] is 35; the Tarvik offers the options 0 to 15"),
    ("tarvik", button({"action": 15, "macro": events(41)}), "refused",
     "buttonValues[0].macro has 41 events; the Tarvik keeps at most 40"),
    ("tarvik", button({"action": 15, "macro": events(2, first_delay=30)}), "refused",
     "buttonValues[0].macro[0].delay is 30; the first event has no pause before it (0)"),
    ("pelago", lambda p: {"buttonValues": [{"action": 15, "fast": True, "macro": events(2)}] + p["buttonValues"][1:]},
     "refused", "buttonValues[0].fast is true; the Pelago plays macros at their pace only"),
    ("tarvik", button({"action": 14, "key": "KeyNope", "control": False, "shift": False, "alt": False,
                       "meta": False}), "refused", 'buttonValues[0].key is "KeyNope", a key name zvr does not know'),
    ("tarvik", const({"dpi": {"x": [800] * 6, "y": [800] * 6}}), "refused", "dpi.x has 6 levels; the Tarvik has 5"),
    ("tarvik", const({"dpi": {"x": [800, 1600], "y": [800]}}), "refused",
     "dpi.x has 2 levels and dpi.y 1; each level has an x and a y"),
    ("tarvik", const({"dpi": {"x": [800, 1600], "y": [800, 1600], "selectedDpi": 4}}), "refused",
     "dpi.selectedDpi is 4; it names a level in use, 0 to 4"),
    ("tarvik", const({"dpi": {"x": [800, 1650], "y": [800, 0]}}), None, None),
    ("tarvik", const({"dpi": {"x": [800], "y": [825]}}), "refused",
     "dpi.y[0] is 825; the Tarvik takes 100 to 12000 in steps of 50 (0: as x)"),
    ("olrensense", const({"dpi": {"x": [800], "y": [1600]}}), "refused",
     "dpi.y[0] is 1600; the Olren Sense sets X and Y together: y is 800 or 0"),
    ("tarvik", const({"leds": {"color": [{"color": "#11223", "name": "logo"}], "effect": ["solid"]}}), "refused",
     'leds.color[0].color is "#11223"; a colour is "#RRGGBB"'),
    ("tarvik", const({"leds": {"color": [{"color": "#112233", "name": "logo"}]}}), "refused",
     "leds.effect[0] is missing; the Tarvik offers solid, pulse, rainbow, dpi, off"),
    ("tarvik", const({"leds": {"color": [{"color": "#112233", "name": "logo"}], "effect": ["sparkle"]}}),
     "refused", 'leds.effect[0] is "sparkle"; the Tarvik offers solid, pulse, rainbow, dpi, off'),
    ("tarvik", const({"leds": {"color": [{"color": "#112233", "name": "logo"}], "effect": ["solid", "pulse"]}}),
     "refused", "leds.effect has 2 entries and leds.color 1; each LED has one effect"),
    ("tarvik", const({"clickThreshold": 9, "angleSnapping": 1}), "refused",
     "clickThreshold is 9; the Tarvik takes 0 to 8 in steps of 1"),
]


async def exchange(ws, message):
    return await server_exchange(ws, message, leave_out=("deviceChanged", "devices"))


def stored(emulator, device):
    state = emulator.state(device)
    return state["profiles"], state["macros"]


def test_each_refusal_names_the_member_and_writes_nothing(emulator, start_server):
    for device in ("tarvik", "pelago", "olrensense"):
        emulator.attach(device, fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            devices = {d: await wait_for_device(ws, d) for d in ("tarvik", "pelago", "olrensense")}
            for device, make, code, reason in CASES:
                edit = make(copy.deepcopy(devices[device]["profiles"][0]))
                before = stored(emulator, device)
                replies = await exchange(ws, {"type": "setProfile", "deviceName": device, "profileIndex": 0,
                                              "profile": edit})
                errors = [(m["code"], m["message"]) for m in replies if m["type"] == "error"]
                profiles = [m for m in replies if m["type"] == "profile"]
                if code is None:
                    assert errors == [], (edit, errors)
                    devices[device]["profiles"][0] = profiles[-1]["profile"]
                    continue
                assert errors == [(code, "profile refused: " + reason)], edit
                assert stored(emulator, device) == before, edit
                # The reply is the profile the device still holds.
                assert [p["profile"] for p in profiles] == [devices[device]["profiles"][0]], edit

    run(scenario())


@pytest.mark.parametrize("index", [-1, "1", 1.0, None, 256, 257])
def test_an_index_is_a_whole_number_in_range_never_masked(emulator, start_server, index):
    emulator.attach("tarvik", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            before = stored(emulator, "tarvik")
            for message in ({"type": "setProfile", "profile": {"angleSnapping": 2}},
                            {"type": "removeProfile"},
                            {"type": "selectProfile", "dpiIndex": 0},
                            {"type": "exportProfile"}):
                replies = await exchange(ws, {**message, "deviceName": "tarvik", "profileIndex": index})
                assert [(m["type"], m.get("code")) for m in replies] == [("error", "bad-request")], message
                assert replies[0]["message"].startswith(f"profileIndex is {json.dumps(index)}; "), replies
            assert stored(emulator, "tarvik") == before
            assert emulator.state("tarvik")["selectedProfile"] == tarvik["selectedProfileIndex"]

    run(scenario())


def test_a_failed_read_or_a_missing_profile_is_answered_by_the_error_alone(emulator, start_server):
    emulator.attach("tarvik", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            replies = await exchange(ws, {"type": "setProfile", "deviceName": "tarvik", "profileIndex": 7,
                                          "profile": {"angleSnapping": 2}})
            assert [(m["type"], m.get("code")) for m in replies] == [("error", "no-profile")]
            emulator.fault("tarvik", "no-reply", command=GET_PROFILE, count=0)
            before = stored(emulator, "tarvik")
            replies = await exchange(ws, {"type": "setProfile", "deviceName": "tarvik", "profileIndex": 1,
                                          "profile": {"angleSnapping": 2}})
            emulator.clear_faults("tarvik")
            assert [(m["type"], m.get("code")) for m in replies] == [("error", "device-failed")], replies
            assert stored(emulator, "tarvik") == before

    run(scenario())


def test_a_delete_the_mouse_refuses_is_told(emulator, start_server):
    """A mouse keeps its last profile: removeProfile says it was not deleted."""
    emulator.attach("tarvik", fresh=True)
    emulator.set("tarvik", selectedProfile=0, profiles=emulator.state("tarvik")["profiles"][:1])
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            before = stored(emulator, "tarvik")
            for index in ({"profileIndex": 0}, {}):
                replies = await server_exchange(ws, {"type": "removeProfile", "deviceName": "tarvik", **index})
                errors = [(m["code"], m["message"]) for m in replies if m["type"] == "error"]
                assert errors == [("device-failed", "could not delete profile 0 of tarvik")], replies
                assert replies[-1]["type"] == "devices"
            assert stored(emulator, "tarvik") == before

    run(scenario())


def paced(count):
    """A macro of `count` events 10 ms apart on the first button."""
    return button({"action": 15, "macro": [{**e, "delay": 0 if i == 0 else 10} for i, e in enumerate(events(count))]})


def pause(event):
    return {"member": f"buttonValues[0].macro[{event}].delay", "asked": 10, "kept": 0}


@pytest.mark.parametrize("device, edit, adjusted", [
    ("tarvik", const({"pollingPeriod": 3}), [{"member": "pollingPeriod", "asked": 3, "kept": 2}]),
    ("tarvik", const({"pollingPeriod": 16}), [{"member": "pollingPeriod", "asked": 16, "kept": 8}]),
    ("tarvik", const({"pollingPeriod": 4}), None),
    # Over the USB pipe the last pause of each 15-event part of an upload
    # does not reach the mouse; the Pelago's reports carry it.
    ("tarvik", paced(15), None),
    ("tarvik", paced(16), [pause(15)]),
    ("olrensense", paced(40), [pause(15), pause(30)]),
    ("pelago", paced(40), None),
])
def test_a_value_the_device_rounds_is_told(emulator, start_server, device, edit, adjusted):
    emulator.attach(device, fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            profile = (await wait_for_device(ws, device))["profiles"][0]
            asked = edit(profile)
            replies = await exchange(ws, {"type": "setProfile", "deviceName": device, "profileIndex": 0,
                                          "profile": asked})
            [reply] = [m for m in replies if m["type"] == "profile"]
            assert reply.get("adjusted") == adjusted
            for told in adjusted or []:
                if told["member"] == "pollingPeriod":
                    assert reply["profile"]["pollingPeriod"] == told["kept"]
                else:
                    event = int(told["member"].split("[")[2].rstrip("].delay"))
                    assert reply["profile"]["buttonValues"][0]["macro"][event]["delay"] == told["kept"]
            if not adjusted and "pollingPeriod" in asked:
                assert reply["profile"]["pollingPeriod"] == asked["pollingPeriod"]

    run(scenario())



def keyboard_macro(delays, fast=False, repeat=1):
    return {"action": "Macro", "macroData": {"repeatCount": repeat, "fastPlayback": fast, "actions": [
        {"action": "down" if i % 2 == 0 else "up", "delay": d, "key": "KeyZ"} for i, d in enumerate(delays)]}}


# Key: (macro asked for, the adjustments told as (path under the key's macroData, asked, kept)).
KEYBOARD_MACROS = {
    "KeyA": (keyboard_macro([130, 45]), [("actions[0].delay", 130, 120), ("actions[1].delay", 45, 40)]),
    "KeyB": (keyboard_macro([100, 7], fast=True), [("actions[0].delay", 100, 20), ("actions[1].delay", 7, 20)]),
    # A slow macro of one-step pauses keeps its last one at two steps, or it would read back as fast.
    "KeyC": (keyboard_macro([10, 20]), [("actions[0].delay", 10, 20), ("actions[1].delay", 20, 40)]),
    "KeyD": (keyboard_macro([120, 40]), []),
}


def test_the_keyboard_tells_the_pauses_it_keeps_otherwise(emulator, start_server):
    emulator.attach("lumo", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            kept_range = (await wait_for_device(ws, "lumo"))["capabilities"]["macro"]["delayRange"]
            replies = await exchange(ws, {"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
                                          "profile": {"remapped": {k: m for k, (m, _) in KEYBOARD_MACROS.items()}}})
            [reply] = [m for m in replies if m["type"] == "profile"]
            told = sorted((a["member"], a["asked"], a["kept"]) for a in reply.get("adjusted", []))
            assert told == sorted((f"remapped.{key}.macroData.{path}", asked, kept)
                                  for key, (_, changes) in KEYBOARD_MACROS.items() for path, asked, kept in changes)
            # What is told is what the reply shows the keyboard holds, a pause the capabilities list.
            for member, _, kept in told:
                assert kept_range["from"] <= kept <= kept_range["to"] and kept % kept_range["step"] == 0
                key, rest = member.split(".", 1)[1].split(".macroData.")
                macro = reply["profile"]["remapped"][key]["macroData"]
                if rest == "repeatCount":
                    assert macro["repeatCount"] == kept
                else:
                    assert macro["actions"][int(rest[len("actions["):-len("].delay")])]["delay"] == kept

            # The same macros sent back as the keyboard shows them: nothing to tell.
            replies = await exchange(ws, {"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
                                          "profile": {"remapped": reply["profile"]["remapped"]}})
            [again] = [m for m in replies if m["type"] == "profile"]
            assert "adjusted" not in again

    run(scenario())


@pytest.mark.parametrize("device", ["tarvik", "olrensense", "pelago"])
def test_the_capabilities_list_the_polling_periods_a_mouse_keeps(emulator, start_server, device):
    emulator.attach(device, fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            kept = (await wait_for_device(ws, device))["capabilities"]["pollingPeriods"]
            assert kept == sorted(kept) and kept[0] == 0
            # Every period the field holds is stored as the longest listed one below it, and told so.
            for period in range(128):
                replies = await exchange(ws, {"type": "setProfile", "deviceName": device, "profileIndex": 0,
                                              "profile": {"pollingPeriod": period}})
                [reply] = [m for m in replies if m["type"] == "profile"]
                stored = max(p for p in kept if p <= period)
                assert reply["profile"]["pollingPeriod"] == stored, period
                assert reply.get("adjusted") == (None if stored == period else
                                                 [{"member": "pollingPeriod", "asked": period, "kept": stored}])

    run(scenario())


# A keyboard profile that does not fit: (edit, reason). The keyboard's own check, the same as a file's.
KEYBOARD_CASES = [
    ({"remapped": {"KeyA": keyboard_macro([20, 40], repeat=65536)}},
     'the macro of "KeyA" must repeat 0 to 65535 times'),
    ({"remapped": {"KeyA": {"action": "Macro", "macroData": {"repeatCount": 1, "actions": [
        {"action": "down", "delay": 20, "key": "KeyQQ"}]}}}},
     'the macro of "KeyA" presses no key the keyboard knows: "KeyQQ"'),
    ({"remapped": {"KeyA": {"action": "NoSuchAction"}}}, '"KeyA" is remapped to no action the keyboard knows'),
    ({"remapped": {"NoSuchKey": {"action": "KeyB"}}}, 'the keyboard has no key "NoSuchKey"'),
    ({"ledEffect": 8}, '"ledEffect" must be a number from 0 to 7'),
    ({"ledIntensity": 4}, '"ledIntensity" must be a number from 0 to 3'),
    ({"ledColors": {"KeyQ": "#00ff0"}}, 'the colour of "KeyQ" must be "#RRGGBB"'),
]


def test_a_keyboard_profile_that_does_not_fit_is_refused_and_writes_nothing(emulator, start_server):
    emulator.attach("lumo", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            before = emulator.state("lumo")["profiles"]
            for edit, reason in KEYBOARD_CASES:
                replies = await exchange(ws, {"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
                                              "profile": edit})
                assert [(m["type"], m.get("code"), m.get("message")) for m in replies] == \
                    [("error", "refused", "profile refused: " + reason)], edit
            assert emulator.state("lumo")["profiles"] == before

    run(scenario())


def test_a_file_the_device_rounds_is_told_too(emulator, start_server):
    emulator.attach("tarvik", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            [exported] = [m for m in await exchange(ws, {"type": "exportProfile", "deviceName": "tarvik",
                                                         "profileIndex": 0}) if m["type"] == "profileFile"]
            exported["file"]["profile"]["pollingPeriod"] = 3
            replies = await exchange(ws, {"type": "importProfile", "deviceName": "tarvik", "profileIndex": 0,
                                          "file": exported["file"]})
            [reply] = [m for m in replies if m["type"] == "profile"]
            assert reply["adjusted"] == [{"member": "pollingPeriod", "asked": 3, "kept": 2}]
            assert reply["profile"]["pollingPeriod"] == 2

    run(scenario())
