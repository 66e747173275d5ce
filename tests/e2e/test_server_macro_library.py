"""The macro library through the server: kept texts under names, private
files written whole, and what it refuses."""

import asyncio
import os
import stat

from server import run
from server import start_server  # noqa: F401  (fixture)
from test_server_profile_library import ask


def test_save_list_load_and_remove(emulator, start_server, tmp_path):
    server = start_server(env_extra={"XDG_DATA_HOME": str(tmp_path)})
    directory = tmp_path / "zvr" / "macros"

    async def scenario():
        async with server.connect() as ws:
            library, _ = await ask(ws, {"type": "getMacroLibrary"}, "macroLibrary")
            assert library["macros"] == []
            save = {"type": "saveLibraryMacro", "name": "double tap", "text": "down KeyA, 30 ms, up KeyA, 120 ms,\ndown KeyA # again\nup KeyA"}
            library, errors = await ask(ws, save, "macroLibrary")
            assert errors == []
            assert [(m["name"], m["events"]) for m in library["macros"]] == [("double tap", 4)]
            assert library["macros"][0]["modified"] > 1_600_000_000_000
            # Kept as zvr prints it, private.
            path = directory / "double tap.txt"
            assert path.read_text() == "down KeyA, 30 ms\nup KeyA, 120 ms\ndown KeyA\nup KeyA\n"
            assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
            assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
            loaded, _ = await ask(ws, {"type": "loadLibraryMacro", "name": "double tap"}, "libraryMacro")
            assert loaded["text"] == path.read_text() and loaded["name"] == "double tap"

            # A file put there by hand that does not read is listed, not loaded.
            (directory / "broken.txt").write_text("press KeyA\n")
            library, _ = await ask(ws, {"type": "getMacroLibrary"}, "macroLibrary")
            assert [(m["name"], m["events"]) for m in library["macros"]] == [("broken", None), ("double tap", 4)]
            _, errors = await ask(ws, {"type": "loadLibraryMacro", "name": "broken"}, None)
            assert errors == ['the kept macro does not read: line 1: cannot read "press KeyA"']
            (directory / "big.txt").write_text("#" * (64 * 1024 + 1))
            _, errors = await ask(ws, {"type": "loadLibraryMacro", "name": "big"}, None)
            assert errors == [f"{directory}/big.txt is larger than 64 KiB"]

            refusals = [
                ({"type": "saveLibraryMacro", "name": "x", "text": "down KeyQQ"}, 'the macro text does not read: line 1: unknown key "KeyQQ"'),
                ({"type": "saveLibraryMacro", "name": "../x", "text": "down KeyA"}, 'a macro name cannot hold "/"'),
                ({"type": "saveLibraryMacro", "name": ".hidden", "text": "down KeyA"}, 'a macro name cannot start with "."'),
                ({"type": "loadLibraryMacro", "name": "none"}, 'no macro named "none" in the library'),
                ({"type": "removeLibraryMacro", "name": "none"}, 'no macro named "none" in the library'),
            ]
            for request, error in refusals:
                _, errors = await ask(ws, request, None, valid=False)
                assert errors == [error], request
            assert sorted(p.name for p in directory.iterdir()) == ["big.txt", "broken.txt", "double tap.txt"]

            library, errors = await ask(ws, {"type": "removeLibraryMacro", "name": "double tap"}, "macroLibrary")
            assert errors == [] and [m["name"] for m in library["macros"]] == ["big", "broken"]

    run(scenario())
