"""A library name is checked whole, as received: a NUL inside it must not cut
it short into the name of another entry (which would then be overwritten,
loaded or deleted)."""

import json

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)
from test_server_profile_library import ask


@pytest.mark.parametrize("request_type", ["saveLibraryProfile", "loadLibraryProfile", "removeLibraryProfile"])
@pytest.mark.parametrize("name", ["desk\u0000.bak", "desk\u0000x", "\u0000desk"])
def test_a_nul_in_a_library_name_is_refused_and_touches_nothing(emulator, start_server, tmp_path, request_type,
                                                               name):
    emulator.attach("tarvik", fresh=True)
    emulator.attach("lumo", fresh=True)
    library = tmp_path / "zvr" / "profiles"
    server = start_server(env_extra={"XDG_DATA_HOME": str(tmp_path)})

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await wait_for_device(ws, "lumo")
            _, errors = await ask(ws, {"type": "saveLibraryProfile", "deviceName": "tarvik", "profileIndex": 0,
                                       "name": "desk"}, "profileLibrary")
            assert errors == []
            kept = (library / "desk.json").read_bytes()
            # Another model's profile, which would replace desk.json if the name were cut at the NUL.
            message = {"type": request_type, "name": name}
            if request_type != "removeLibraryProfile":
                message.update(deviceName="lumo", profileIndex=0)
            _, errors = await ask(ws, message, None, valid=False)  # the schema forbids it too
            return kept, errors

    kept, errors = run(scenario())
    assert errors == ["a profile name cannot hold control characters"]
    assert sorted(p.name for p in library.iterdir()) == ["desk.json"]
    assert (library / "desk.json").read_bytes() == kept
    assert json.loads(kept)["device"] == "Tarvik"
