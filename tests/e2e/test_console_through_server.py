"""The console while a zvr server of this machine holds the device: the
profile list and selection go through the server's WebSocket and print the
same texts; without such a server the console says who to stop."""

import asyncio

from server import wait_for_device
from server import start_server  # noqa: F401  (fixture)

IN_USE = ("The device is in use by another program; stop `zvr server run` (or `systemctl --user stop zvr`) "
          "to use it from the console.\n")


def test_profile_list_and_selection_through_the_server(emulator, start_server):
    emulator.attach("tarvik")
    direct = emulator.run_zvr("tarvik", "profile")
    server = start_server()

    async def held():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")

    asyncio.run(held())
    # The next opens are refused as when the server holds the device.
    emulator.fault("tarvik", "busy", count=2)
    assert emulator.run_zvr("tarvik", "profile") == direct
    out = emulator.run_zvr("tarvik", "profile", "2")
    assert out.startswith("Succeeded to switch profile.\n"), out
    assert "- profile 2 [selected]" in out, out
    assert emulator.state("tarvik")["selectedProfile"] == 2


def test_without_a_server_of_these_devices_the_hint_stays(emulator):
    # Servers of other emulators (other tests) see other devices: not used.
    emulator.attach("tarvik")
    emulator.fault("tarvik", "busy", count=1)
    out = emulator.run_zvr("tarvik", "profile", status=1)
    assert IN_USE in out and out.endswith("Failed to connect to device Tarvik.\n"), out
