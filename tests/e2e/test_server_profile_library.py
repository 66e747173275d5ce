"""The profile library and profile files through the server: every request
answered by its message (or an error), and what the devices hold read from
the emulator."""

import asyncio
import itertools
import json

from server import check_request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

_ids = itertools.count(1)


async def ask(ws, message, answer, valid=True):
    """Sends the request with an id; returns (the message of type `answer`
    it caused, the texts of the errors it caused before). A `valid` request
    must match its schema."""
    message = {**message, "id": next(_ids)}
    if valid:
        check_request(message)
    await ws.send(json.dumps(message))
    errors = []
    while True:
        reply = json.loads(await asyncio.wait_for(ws.recv(), 10))
        if reply.get("requestId") != message["id"]:
            continue
        if reply["type"] == "error":
            errors.append(reply["message"])
            if answer is None:
                return None, errors
        elif reply["type"] == answer:
            return reply, errors


def names(library):
    return [(p["name"], p["device"]) for p in library["profiles"]]


def test_save_export_load_import_and_remove(emulator, start_server, tmp_path):
    emulator.attach("tarvik", fresh=True)
    emulator.attach("lumo", fresh=True)
    server = start_server(env_extra={"XDG_DATA_HOME": str(tmp_path)})
    directory = tmp_path / "zvr" / "profiles"

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await wait_for_device(ws, "lumo")
            library, _ = await ask(ws, {"type": "getProfileLibrary"}, "profileLibrary")
            assert library["profiles"] == []
            save = {"type": "saveLibraryProfile", "deviceName": "tarvik", "profileIndex": 0, "name": "kept"}
            library, errors = await ask(ws, save, "profileLibrary")
            assert errors == [] and names(library) == [("kept", "Tarvik")]
            library, _ = await ask(ws, {"type": "saveLibraryProfile", "deviceName": "lumo", "name": "board"},
                                   "profileLibrary")
            assert names(library) == [("board", "Lumo"), ("kept", "Tarvik")]
            assert all(p["modified"] > 1_600_000_000_000 for p in library["profiles"])

            exported, _ = await ask(ws, {"type": "exportProfile", "deviceName": "tarvik", "profileIndex": 0},
                                    "profileFile")
            kept = json.loads((directory / "kept.json").read_text())
            assert exported["file"]["profile"] == kept["profile"]
            assert (exported["file"]["format"], exported["file"]["device"]) == ("zvr-profile", "Tarvik")

            # Any kept profile into any slot; what the device then holds is the reply.
            loaded, errors = await ask(ws, {"type": "loadLibraryProfile", "deviceName": "tarvik", "profileIndex": 2,
                                            "name": "kept"}, "profile")
            assert errors == [] and loaded["profileIndex"] == 2 and loaded["profile"] == kept["profile"]

            board = json.loads((directory / "board.json").read_text())
            board["profile"]["ledEffect"] = 1
            imported, errors = await ask(ws, {"type": "importProfile", "deviceName": "lumo", "file": board},
                                         "profile")
            assert errors == [] and imported["profile"]["ledEffect"] == 1

            library, errors = await ask(ws, {"type": "removeLibraryProfile", "name": "kept"}, "profileLibrary")
            assert errors == [] and names(library) == [("board", "Lumo")]
            library, errors = await ask(ws, {"type": "removeLibraryProfile", "name": "kept"}, "profileLibrary")
            assert errors == ['no profile named "kept" in the library']

    run(scenario())
    assert sorted(p.name for p in directory.iterdir()) == ["board.json"]
    assert bytes.fromhex(emulator.state("lumo")["profiles"][0]["block"])[2] == 1


def test_refused_requests_write_nothing(emulator, start_server, tmp_path):
    emulator.attach("tarvik", fresh=True)
    emulator.attach("lumo", fresh=True)
    server = start_server(env_extra={"XDG_DATA_HOME": str(tmp_path)})
    before = {device: emulator.state(device) for device in ("tarvik", "lumo")}

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            await wait_for_device(ws, "lumo")
            profile = tarvik["profiles"][0]
            envelope = {"format": "zvr-profile", "version": 1, "device": "Tarvik", "name": "x", "profile": profile}
            macro = {"action": 15, "fast": False, "macro": [{"action": "down", "key": "KeyA", "delay": 0}]}
            outside = {**profile, "buttonValues": [macro] + profile["buttonValues"][1:],
                       "dpi": {"x": [12050], "y": [12050], "selectedDpi": 0}}
            cases = [
                ({"type": "importProfile", "deviceName": "lumo", "file": envelope},
                 "profile file refused: the profile is for Tarvik, not Lumo"),
                ({"type": "importProfile", "deviceName": "tarvik", "file": {**envelope, "version": 2}},
                 "profile file refused: the profile file has version 2, newer than this zvr reads (1)"),
                ({"type": "importProfile", "deviceName": "tarvik", "file": {**envelope, "profile": outside}},
                 "tarvik: the profile does not fit the device: dpi.x[0] is 12050; the Tarvik takes 100 to 12000 in steps of 50"),
                ({"type": "importProfile", "deviceName": "lumo",
                  "file": {**envelope, "device": "Lumo", "profile": {"ledIntensity": 7}}},
                 "lumo: the profile does not fit the keyboard: \"ledIntensity\" must be a number from 0 to 3"),
                ({"type": "importProfile", "deviceName": "tarvik", "profileIndex": 7, "file": envelope},
                 "tarvik holds no profile 7 (it holds profiles 0 to 2)"),
                ({"type": "saveLibraryProfile", "deviceName": "tarvik", "name": "../up"},
                 "a profile name cannot hold \"/\""),
                ({"type": "loadLibraryProfile", "deviceName": "tarvik", "name": "absent"},
                 "no profile named \"absent\" in the library"),
                ({"type": "exportProfile", "deviceName": "nosuch"}, "no device named \"nosuch\""),
                ({"type": "exportProfile", "deviceName": "pelago"}, "could not read which profile pelago has selected"),
            ]
            for message, error in cases:
                _, errors = await ask(ws, message, None, valid=False)
                assert errors == [error], message

    run(scenario())
    for device, state in before.items():
        assert emulator.state(device)["profiles"] == state["profiles"], device
    assert emulator.state("tarvik")["macros"] == []
    assert not (tmp_path / "zvr").exists()
