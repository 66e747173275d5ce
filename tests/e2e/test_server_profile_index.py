"""A request without a profile index, or with 255, acts on the profile the
device has selected, named by its own index in every reply (removeProfile:
on the last profile); an index the device does not hold writes nothing."""

import pytest

from server import exchange, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

WRITES = {0x01, 0x02, 0x04, 0x05}  # keyboard: status, profile block, LED and macro parts


def only(replies, kind):
    [message] = [m for m in replies if m["type"] == kind]
    return message


def kinds(replies):
    """What came, the device lists aside (a change of the device may send one)."""
    return [(m["type"], m.get("profileIndex"), m.get("code")) for m in replies if m["type"] != "devices"]


ABSENT = {}
EXPLICIT_255 = {"profileIndex": 255}


@pytest.mark.parametrize("index", [ABSENT, EXPLICIT_255], ids=["absent", "255"])
def test_a_mouse_request_without_an_index_acts_on_the_selected_profile(emulator, start_server, index):
    emulator.attach("tarvik", fresh=True)
    emulator.set("tarvik", selectedProfile=1)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            before = emulator.state("tarvik")["profiles"]

            replies = await exchange(ws, {"type": "setProfile", "deviceName": "tarvik", **index,
                                          "profile": {"angleSnapping": 2}})
            assert kinds(replies) == [("profile", 1, None)], replies
            assert only(replies, "profile")["profile"]["angleSnapping"] == 2
            after = emulator.state("tarvik")["profiles"]
            assert after[0] == before[0] and after[2] == before[2] and after[1] != before[1]

            replies = await exchange(ws, {"type": "selectProfile", "deviceName": "tarvik", **index, "dpiIndex": 0})
            assert kinds(replies) == [("profile", 1, None)], replies
            replies = await exchange(ws, {"type": "exportProfile", "deviceName": "tarvik", **index})
            assert kinds(replies) == [("profileFile", 1, None)], replies
            replies = await exchange(ws, {"type": "importProfile", "deviceName": "tarvik", **index,
                                          "file": only(replies, "profileFile")["file"]})
            assert kinds(replies) == [("profile", 1, None)], replies
            assert emulator.state("tarvik")["selectedProfile"] == 1
            assert emulator.state("tarvik")["profiles"] == after

            # removeProfile deletes the last profile, as `profile delete` does: never
            # the selected one, which is the profile in use.
            replies = await exchange(ws, {"type": "removeProfile", "deviceName": "tarvik", **index})
            assert kinds(replies) == [], replies
            assert emulator.state("tarvik")["profiles"] == [after[0], after[1]]
            assert emulator.state("tarvik")["selectedProfile"] == 1

    run(scenario())


def test_a_mouse_request_whose_selection_cannot_be_read_does_nothing(emulator, start_server):
    emulator.attach("tarvik", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            before = emulator.state("tarvik")["profiles"]
            emulator.fault("tarvik", "no-reply", command=0x3C, count=0)  # which profile is selected
            for message in ({"type": "setProfile", "profile": {"angleSnapping": 2}},
                            {"type": "selectProfile", "dpiIndex": 0}):
                replies = await exchange(ws, {**message, "deviceName": "tarvik"})
                errors = [(m["code"], m["message"]) for m in replies if m["type"] == "error"]
                assert errors == [("device-failed", "could not read which profile tarvik has selected")], replies
                assert "profile" not in [m["type"] for m in replies]
            emulator.clear_faults("tarvik")
            emulator.fault("tarvik", "no-reply", command=0x3B, count=0)  # how many profiles it holds
            replies = await exchange(ws, {"type": "removeProfile", "deviceName": "tarvik"})
            errors = [(m["code"], m["message"]) for m in replies if m["type"] == "error"]
            assert errors == [("device-failed", "could not read how many profiles tarvik holds")], replies
            emulator.clear_faults("tarvik")
            assert emulator.state("tarvik")["profiles"] == before

    run(scenario())


def test_a_keyboard_request_without_an_index_acts_on_the_selected_profile(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            first = (await wait_for_device(ws, "lumo"))["profiles"][0]
            assert kinds(await exchange(ws, {"type": "addProfile", "deviceName": "lumo"})) == []
            replies = await exchange(ws, {"type": "selectProfile", "deviceName": "lumo", "profileIndex": 1,
                                          "dpiIndex": 0})
            assert kinds(replies) == [("profile", 1, None)], replies
            profile = only(replies, "profile")["profile"]

            # An index the keyboard does not hold writes nothing and has no profile to answer with.
            before = emulator.state("lumo")
            emulator.log("lumo", clear=True)
            replies = await exchange(ws, {"type": "setProfile", "deviceName": "lumo", "profileIndex": 4,
                                          "profile": profile})
            assert kinds(replies) == [("error", None, "no-profile")], replies
            assert [c for c in emulator.commands("lumo") if c in WRITES] == []
            assert emulator.state("lumo") == before

            for index in (ABSENT, EXPLICIT_255):
                n_key = not profile["nKey"]
                replies = await exchange(ws, {"type": "setProfile", "deviceName": "lumo", **index,
                                              "profile": {"nKey": n_key}})
                assert kinds(replies) == [("profile", 1, None)], (index, replies)
                assert only(replies, "profile")["profile"]["nKey"] == n_key
                profile = only(replies, "profile")["profile"]
                replies = await exchange(ws, {"type": "selectProfile", "deviceName": "lumo", **index,
                                              "dpiIndex": 0})
                assert kinds(replies) == [("profile", 1, None)], (index, replies)
            lumo = (await exchange(ws, {"type": "getDevices"}))[-1]["devices"]["lumo"]
            assert lumo["selectedProfileIndex"] == 1
            assert lumo["profiles"][1]["nKey"] == profile["nKey"]
            assert lumo["profiles"][0] == first

            # The last profile goes, not the selected one in use.
            assert kinds(await exchange(ws, {"type": "addProfile", "deviceName": "lumo"})) == []
            replies = await exchange(ws, {"type": "removeProfile", "deviceName": "lumo"})
            assert kinds(replies) == [], replies
            lumo = replies[-1]["devices"]["lumo"]
            assert len(lumo["profiles"]) == 2
            assert lumo["profiles"][1]["nKey"] == profile["nKey"] and lumo["selectedProfileIndex"] == 1

    run(scenario())
