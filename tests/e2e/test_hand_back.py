"""Devices are handed back: by the server when it stops, by the emulator when
a client's connection ends however it ended, as the kernel does for a
process that exits."""

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

VID = 0x3E5A
DEVICES = ["tarvik", "pelago", "lumo"]
IN_USE = ("The device is in use by another program; stop `zvr server run` (or `systemctl --user stop zvr`)"
          " to use it from the console.\n")


def attach_all(emulator):
    for device in DEVICES:
        emulator.attach(device)


def serving(server):
    """Waits until the server has opened every device."""
    async def scenario():
        async with server.connect() as ws:
            for device in DEVICES:
                await wait_for_device(ws, device)

    run(scenario())


def releases(emulator, device):
    return [e for e in emulator.log(device) if e["op"] in ("usb.close", "hid.close")]


def test_a_closed_connection_releases_every_handle_it_opened(emulator):
    attach_all(emulator)
    with emulator.connect() as zvr:
        assert zvr.request("usb.open", vid=VID, pid=0x1321)["ok"]
        paths = [d["path"] for d in zvr.request("hid.enumerate", vid=0, pid=0)["devices"]]
        opened = [p for p in paths if zvr.request("hid.open", path=p)["ok"]]
        assert opened
    with emulator.connect() as other:
        assert other.request("usb.open", vid=VID, pid=0x1321)["ok"]
        for path in opened:
            assert other.request("hid.open", path=path)["ok"], path
    for device in DEVICES:
        closes = releases(emulator, device)
        assert closes and all(e["result"] == "released: the client's connection closed" for e in closes), closes


def test_a_console_command_while_the_server_runs_says_what_to_do(emulator, start_server):
    attach_all(emulator)
    server = start_server()
    serving(server)
    # The protocol carries no device IDs: version needs the device itself.
    for device in ("tarvik", "pelago"):
        assert emulator.run_zvr(device, "version", status=1) == (
            f"'version' needs {device} itself, which the zvr server on port {server.port} holds: its protocol "
            "has no request for this. Stop the server ('systemctl --user stop zvr') to run it.\n")
    # What the protocol carries goes through the server.
    assert emulator.run_zvr("tarvik", "mode") == "Device is running in normal mode.\n"


@pytest.mark.parametrize("stop", ["interrupt", "kill"])
def test_the_console_opens_every_device_right_after_a_server(emulator, start_server, stop):
    attach_all(emulator)
    server = start_server()
    serving(server)
    getattr(server, stop)()
    if stop == "interrupt":
        # The server closed them itself; the emulator had nothing left to release.
        for device in DEVICES:
            closes = releases(emulator, device)
            assert closes and all(e["result"] == "ok" for e in closes), (device, closes)
    for device in ["tarvik", "pelago"]:
        out = emulator.run_zvr(device, "version")
        assert "Firmware:" in out, (device, out)
    out = emulator.run_zvr("lumo", "version")
    assert "Could not open" not in out, out
