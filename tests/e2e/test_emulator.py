"""zvr-emulator over its real socket: what zvr and the tests rely on."""

import os
import signal
import struct
import subprocess

import pytest

from emulator import Client, Emulator

VID = 0x3E5A


def exchange(conn, handle, hexdata):
    assert conn.request("usb.write", handle=handle, pipe=2, data=hexdata, timeout=5000)["ok"]
    answer = conn.request("usb.read", handle=handle, pipe=1, max=64, timeout=5000)
    return bytes.fromhex(answer["data"]) if answer["ok"] else answer["error"]


def test_connections_share_device_state_and_keep_their_own_order(emulator):
    emulator.attach("olrensense")
    with emulator.connect() as zvr, emulator.connect() as other:
        handle = zvr.request("usb.open", vid=VID, pid=0x131F)["handle"]
        assert other.request("usb.open", vid=VID, pid=0x131F)["error"] == "busy"
        # A colour written on one connection is what the device holds for all.
        assert exchange(zvr, handle, "01090300") == bytes.fromhex("01090300")
        assert emulator.state("olrensense")["color"] == 3
        # Several requests in one write are answered in order.
        zvr.file.write(b'{"op":"usb.find","vid":15962,"pid":4895}\n{"op":"usb.find","vid":15962,"pid":4894}\n')
        zvr.file.flush()
        assert [zvr.file.readline().strip() for _ in range(2)] == [
            b'{"ok":true,"found":true}', b'{"ok":true,"found":false}']
        assert not zvr.send_line("{broken")["ok"]
        assert zvr.request("usb.close", handle=handle)["ok"]


def test_olren_sense_bio_readings_follow_the_hand(emulator):
    emulator.attach("olrensense")
    emulator.freeze()
    with emulator.connect() as zvr:
        handle = zvr.request("usb.open", vid=VID, pid=0x131F)["handle"]
        exchange(zvr, handle, "01200000")
        exchange(zvr, handle, "01210000")
        emulator.set("olrensense", inUse=True, gsrLevel=2000, gsrNoise=0)
        emulator.advance(100)
        gsr = exchange(zvr, handle, "01200000")
        assert len(gsr) == 4 + 2 * 5 and set(struct.unpack("<5H", gsr[4:])) == {2000}
        block = exchange(zvr, handle, "01210000")
        assert len(block) == 4 + 13
        assert block[3] == 2, "sensor mode auto from the profile"
        # The optical sensor samples every 40 ms on its own clock: 100 ms
        # hold two or three new samples; read again at once, none.
        assert block[4 + 9] in (80, 120) and block[4 + 11] == 1, "elapsed ms and contact"
        assert exchange(zvr, handle, "01210000")[4 + 9] == 0
        # The Tarvik has no such sensor: the heart-rate read is refused.
        emulator.attach("tarvik")
        tarvik = zvr.request("usb.open", vid=VID, pid=0x1321)["handle"]
        assert exchange(zvr, tarvik, "01210000") == bytes.fromhex("0121ffff")


def test_boot_loader_records_a_flashed_image(emulator):
    emulator.attach("tarvik", mode="boot")
    image = bytes(range(130))
    with emulator.connect() as zvr:
        handle = zvr.request("usb.open", vid=VID, pid=0x1320)["handle"]
        assert exchange(zvr, handle, "01130000")[2] == 1
        for block, offset in enumerate(range(0, len(image), 60)):
            chunk = image[offset:offset + 60]
            assert exchange(zvr, handle, "0112%02x00" % block + chunk.hex())[:4] == bytes([1, 0x12, 0, 0])
            assert exchange(zvr, handle, "01130000")[2] == 2
        exchange(zvr, handle, "0112ffff")
        assert exchange(zvr, handle, "01130000")[2] == 3
        assert exchange(zvr, handle, "01140100" + image[60:120].hex())[2] == 0
        assert exchange(zvr, handle, "01140100" + bytes(60).hex())[2] == 1
    flash = emulator.state("tarvik", image=True)["flash"]
    assert flash["imageSize"] == 130 and bytes.fromhex(flash["image"]) == image


def test_stale_replies_wait_in_the_pipe_until_read(emulator):
    emulator.attach("tarvik")
    with emulator.connect() as zvr:
        handle = zvr.request("usb.open", vid=VID, pid=0x1321)["handle"]
        emulator.fault("tarvik", "stale", count=2, command=0x1F)
        assert exchange(zvr, handle, "01100000") == bytes.fromhex("011f0000")
        assert zvr.request("usb.read", handle=handle, pipe=1, max=64, timeout=1)["data"] == "011f0000"
        assert zvr.request("usb.read", handle=handle, pipe=1, max=64, timeout=1)["data"] == "01100200"
        assert emulator.commands("tarvik") == [0x10]


def test_sigterm_and_shutdown_remove_the_socket():
    if not os.environ.get("ZVR_EMULATOR_BIN"):
        pytest.skip("ZVR_EMULATOR_BIN is not set")
    for stop in ("signal", "control"):
        emu = Emulator().start("pelago")
        path = emu.socket_path
        if stop == "signal":
            emu.process.send_signal(signal.SIGTERM)
        else:
            assert emu.call("emu.shutdown")["ok"]
        assert emu.process.wait(timeout=10) == 0
        assert not os.path.exists(path)
        emu.stop()


def test_bad_command_line_is_refused():
    binary = os.environ.get("ZVR_EMULATOR_BIN")
    if not binary:
        pytest.skip("ZVR_EMULATOR_BIN is not set")
    result = subprocess.run([binary, "--socket", "/tmp/x.sock", "--attach", "gizmo"], capture_output=True)
    assert result.returncode == 2 and b"unknown model" in result.stderr
