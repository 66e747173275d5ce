"""Firmware updates through the server: "firmwareUpload" over WebSocket, the
worker that switches the mouse to its boot loader, flashes it and switches it
back, and the progress and result messages every client sees."""

import asyncio
import contextlib
import json
import os
import signal
import struct
import time

import pytest
import websockets

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

TARVIK = 1
PELAGO = 3
MAX_FILE = 0x3FFFF
SWITCH_APP = 0x11
FLASH_COMMANDS = {0x12, 0x13, 0x14, 0x15}
# Switch to the boot loader, settle, flash, switch back: several seconds.
UPDATE_TIMEOUT = 60


def version_marker(major, minor):
    return b"ZVFW" + bytes((major, minor))


def firmware(size, major=None, minor=None, seed=7):
    data = bytearray((i * 31 + seed) & 0xFF for i in range(size))
    if major is not None:
        marker = version_marker(major, minor)
        data[100:100 + len(marker)] = marker
    return bytes(data)


def container(images, total_size=None):
    """A ".zvr" file holding (target, image) pairs; zero padding up to total_size."""
    table_end = 6 + 16 * len(images)
    entries = b""
    body = b""
    for target, image in images:
        entries += struct.pack("<iIII", target, table_end + len(body), len(image), 0)
        body += image
    data = b"ZVR0" + struct.pack("<H", len(images)) + entries + body
    if total_size is not None:
        assert len(data) <= total_size
        data += bytes(total_size - len(data))
    return data


def write(emulator, name, data):
    path = os.path.join(emulator.workdir, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def flash_state(emulator, model):
    flash = emulator.state(model, image=True)["flash"]
    return flash["flashCount"], bytes.fromhex(flash["image"])


def upload(name, path):
    return json.dumps({"type": "firmwareUpload", "deviceName": name, "firmware": path})


async def receive(ws, timeout=UPDATE_TIMEOUT):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def until_result(ws, errors=None):
    """Every flashProgress message up to the result, and the message right
    after it. "error" messages go to `errors` when given, else are skipped. A
    selection report may come at any time (the keyboard's first one comes
    from its own worker), so those are passed over."""
    async def next_message():
        while True:
            message = await receive(ws)
            if message["type"] == "error" and errors is not None:
                errors.append(message)
            elif message["type"] not in ("error", "deviceChanged"):
                return message

    messages = []
    while True:
        message = await next_message()
        messages.append(message)
        if "result" in message:
            return messages, await next_message()


async def drain(*clients):
    """Reads every client up to the answer of one request, so that replies
    meant for an earlier request are out of the way."""
    await clients[0].send(json.dumps({"type": "getServerInfo"}))
    for ws in clients:
        while (await receive(ws, 5))["type"] != "serverInfo":
            pass


def changed_bytes(before, after):
    before, after = bytes.fromhex(before), bytes.fromhex(after)
    return {i: b for i, (a, b) in enumerate(zip(before, after)) if a != b}


def float32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def percents_of(blocks):
    """The percentages reported for an image of `blocks` full blocks: the
    firmware's progress is figured in single precision, so 53 of 100 blocks
    read as 52 %, and each percentage is sent only when it is higher."""
    reported = []
    for done in range(blocks + 1):
        percent = int(float32(float32(done / blocks) * 100))
        if percent > (reported[-1] if reported else 0):
            reported.append(percent)
    return reported


def check_progress(messages, name, result):
    *progress, final = messages
    for message in progress:
        assert list(message) == ["type", "deviceName", "percent"], message
        assert message["type"] == "flashProgress" and message["deviceName"] == name
    percents = [m["percent"] for m in progress]
    assert all(a < b for a, b in zip(percents, percents[1:])), percents
    assert all(0 < p <= 100 for p in percents), percents
    assert final == {"type": "flashProgress", "deviceName": name,
                     "percent": percents[-1] if percents else 0, "result": result}
    return percents


def test_update_reports_progress_and_ignores_requests_meanwhile(emulator, start_server):
    emulator.attach("tarvik")
    emulator.attach("pelago")
    # The Tarvik's image follows another target's, and the file is as large as
    # one may be.
    image = firmware(6000, 1, 5)
    other = firmware(600, seed=99)
    path = write(emulator, "all.zvr", container([(PELAGO, other), (TARVIK, image)], MAX_FILE))
    second = write(emulator, "second.bin", firmware(300, seed=3))
    server = start_server()

    async def scenario():
        async with server.connect() as ws, server.connect() as watcher:
            await wait_for_device(ws, "tarvik")
            await wait_for_device(ws, "pelago")
            await drain(ws, watcher)
            await ws.send(upload("tarvik", path))
            # All of these arrive while the worker switches the mouse over.
            for text in ({"type": "getDevices"}, {"type": "getServerInfo"},
                         {"type": "addProfile", "deviceName": "tarvik"},
                         {"type": "setMode", "deviceName": "pelago", "mode": "boot"},
                         {"type": "firmwareUpload", "deviceName": "tarvik", "firmware": second},
                         {"type": "firmwareUpload", "deviceName": "pelago", "firmware": path}):
                await ws.send(json.dumps(text))
            errors = [[], []]
            results = [await until_result(client, errors[i]) for i, client in enumerate((ws, watcher))]
            # Each ignored request was told so, to every client.
            for seen in errors:
                assert [(e["request"], e["message"]) for e in seen] == [
                    (t, "ignored: a firmware update is running")
                    for t in ("getDevices", "getServerInfo", "addProfile", "setMode", "firmwareUpload",
                              "firmwareUpload")], seen
            # The ignored requests were dropped, not put off until later:
            # one request for the server's information, one answer.
            await ws.send(json.dumps({"type": "getServerInfo"}))
            later = []
            with contextlib.suppress(asyncio.TimeoutError):
                while True:
                    later.append((await receive(ws, 1))["type"])
            return results, later

    results, later = run(scenario())
    for messages, after in results:
        percents = check_progress(messages, "tarvik", "FlashResult_Succeeded")
        # 6000 bytes are 100 blocks of 60.
        assert percents == percents_of(100)
        assert len(percents) > 90 and percents[-1] == 100
        assert after["type"] == "devices"
        tarvik = after["devices"]["tarvik"]
        assert tarvik["deviceInfo"]["mode"] == "normal"
        assert tarvik["deviceInfo"]["firmware"] == "1.5"
        assert after["devices"]["pelago"]["deviceInfo"]["mode"] == "normal"
    assert results[0] == results[1]
    assert later.count("serverInfo") == 1, later
    assert flash_state(emulator, "tarvik") == (1, image)
    assert emulator.state("tarvik")["profileCount"] == 3
    assert emulator.state("pelago")["flash"]["flashCount"] == 0
    assert emulator.state("pelago")["mode"] == "normal"


@pytest.mark.parametrize("before, after, reset", [
    ((0, 10), (0, 12), True),
    ((0, 12), (0, 10), True),
    ((0, 11), (0, 11), True),
    ((0, 12), (0, 13), False),
    ((0, 9), (0, 10), False),
])
def test_profiles_are_reset_across_version_0_11(emulator, start_server, before, after, reset):
    emulator.attach("tarvik")
    emulator.set("tarvik", firmwareVersion={"major": before[0], "minor": before[1]})
    path = write(emulator, "fw.bin", firmware(500, *after))
    profiles = emulator.state("tarvik")["profiles"]
    # Distinct to begin with, so that a reset shows.
    assert len({p["block"] for p in profiles}) == len(profiles) == 3
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            await ws.send(upload("tarvik", path))
            return await until_result(ws)

    messages, devices = run(scenario())
    check_progress(messages, "tarvik", "FlashResult_Succeeded")
    assert devices["devices"]["tarvik"]["deviceInfo"]["firmware"] == "%d.%d" % after
    state = emulator.state("tarvik")
    assert state["profileCount"] == 3
    if reset:
        # The reset writes a profile of unset settings, which the firmware
        # keeps as they are, and the default action (80) for buttons 3, 4, 9
        # and 8: one slot each on the Tarvik.
        changes = [changed_bytes(old["block"], new["block"]) for old, new in zip(profiles, state["profiles"])]
        assert all(len(c) == 4 and set(c.values()) == {0x80} for c in changes), changes
        assert all(c.keys() == changes[0].keys() for c in changes), changes
    else:
        assert state["profiles"] == profiles


def test_files_and_names_that_give_no_image(emulator, start_server):
    emulator.attach("tarvik")
    emulator.attach("lumo")
    emulator.attach("old_tarvik")
    workdir = emulator.workdir
    fifo = os.path.join(workdir, "fifo.bin")
    os.mkfifo(fifo)
    os.mkdir(os.path.join(workdir, "dir.bin"))
    good = write(emulator, "good.bin", firmware(200))
    no_image = "the container holds no image for tarvik"
    cases = [
        ("unknown device", "nosuchmouse", good, 'no device named "nosuchmouse"'),
        ("device name of another case", "Tarvik", good, 'no device named "Tarvik"'),
        ("missing file", "tarvik", os.path.join(workdir, "missing.bin"), "the file cannot be read"),
        # Opening either would block the worker, and the server, for good.
        ("FIFO", "tarvik", fifo, "not a regular file"),
        ("device node", "tarvik", "/dev/zero", "not a regular file"),
        ("directory", "tarvik", os.path.join(workdir, "dir.bin"), "not a regular file"),
        ("one byte too large", "tarvik", write(emulator, "big.bin", firmware(MAX_FILE + 1)),
         "the file is larger than 262143 bytes"),
        # A mouse's boot loader takes at most 65535 bytes: the console's bound.
        ("raw image one byte too large", "tarvik", write(emulator, "large.bin", firmware(0x10000)),
         "it holds 65536 bytes, a raw image at most 65535"),
        ("container entry one byte too large", "tarvik",
         write(emulator, "large.zvr", container([(TARVIK, firmware(0x10000))])),
         "it holds 65536 bytes, a raw image at most 65535"),
        # Written whole, these would put the wrong firmware into the mouse.
        ("container under a raw image's name", "tarvik",
         write(emulator, "all.bin", container([(TARVIK, firmware(200)), (PELAGO, firmware(200))])),
         "this .bin file is a firmware container; name it .zvr to flash the image for tarvik"),
        ("images of two products glued together", "tarvik",
         write(emulator, "glued.bin", firmware(200, 1, 12) + firmware(200, 1, 12, seed=3)),
         "this .bin file holds the firmware of several products; flash the product's own image"),
        ("container without the target", "tarvik",
         write(emulator, "pelago.zvr", container([(PELAGO, firmware(200))])), no_image),
        ("container of no entries", "tarvik", write(emulator, "empty.zvr", container([])), no_image),
        ("entry beyond the file", "tarvik",
         write(emulator, "cut.zvr", container([(TARVIK, firmware(200))])[:-1]),
         "the container is damaged: entry 0 puts its image at bytes 22 to 222; the file holds 221"),
        ("unknown device, container", "nosuchmouse",
         write(emulator, "tarvik.zvr", container([(TARVIK, firmware(200))])), 'no device named "nosuchmouse"'),
        # Nothing to write: once switched to the boot loader and left there.
        ("empty file", "tarvik", write(emulator, "empty.bin", b""), "the image is empty"),
        ("regular file that reads as empty", "tarvik", "/proc/self/status", "the image is empty"),
        ("empty container entry", "tarvik", write(emulator, "none.zvr", container([(TARVIK, b"")])),
         "the image is empty"),
        ("empty file, keyboard", "lumo", write(emulator, "empty.hex", b""), "the image is empty"),
        ("empty file, older mouse", "old_tarvik", write(emulator, "empty.bin", b""), "the image is empty"),
    ]
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            modes = {}
            for device in ("tarvik", "lumo", "old_tarvik"):
                modes[device] = (await wait_for_device(ws, device))["deviceInfo"]["mode"]
            await drain(ws)
            emulator.log("tarvik", clear=True)
            for label, name, path, problem in cases:
                started = time.monotonic()
                await ws.send(upload(name, path))
                errors = []
                messages, devices = await until_result(ws, errors)
                assert [e["message"] for e in errors] == ["firmware refused: " + problem], label
                assert messages == [{"type": "flashProgress", "deviceName": name, "percent": 0,
                                     "result": "FlashResult_FileFailed"}], label
                assert devices["type"] == "devices", label
                for device, mode in modes.items():
                    assert devices["devices"][device]["deviceInfo"]["mode"] == mode, label
                # Refused before the device is switched: a switch alone
                # settles for 4 s.
                assert time.monotonic() - started < 2, label

    run(scenario())
    commands = set(emulator.commands("tarvik"))
    assert SWITCH_APP not in commands and not commands & FLASH_COMMANDS, commands
    assert emulator.state("tarvik")["flash"]["flashCount"] == 0


def test_device_name_is_escaped_in_the_messages(emulator, start_server):
    server = start_server()
    names = ['a"b\\c', "tab\there\n", "caf\u00e9 \u2603"]

    async def scenario():
        async with server.connect() as ws:
            for name in names:
                await ws.send(upload(name, "/nonexistent.bin"))
                messages, _ = await until_result(ws)
                assert messages == [{"type": "flashProgress", "deviceName": name, "percent": 0,
                                     "result": "FlashResult_FileFailed"}]
            # A byte that is not UTF-8 (here in a binary frame, which the
            # server reads like a text frame) would make the text frame
            # invalid for every client; it comes back as U+FFFD.
            await ws.send(b'{"type":"firmwareUpload","deviceName":"x\xffy","firmware":"/n"}')
            messages, _ = await until_result(ws)
            assert messages[0]["deviceName"] == "x\ufffdy"

    run(scenario())


def test_refused_block_ends_the_update_in_the_boot_loader(emulator, start_server):
    emulator.attach("tarvik")
    emulator.set("tarvik", flashRefuseBlock=1)
    # Two full blocks and a tail: progress 0 % (not sent), 50 %, then block 1
    # goes unanswered.
    path = write(emulator, "fw.bin", firmware(130))
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            await ws.send(upload("tarvik", path))
            return await until_result(ws)

    messages, devices = run(scenario())
    assert check_progress(messages, "tarvik", "FlashResult_TransferFailed") == [50]
    assert devices["devices"]["tarvik"]["deviceInfo"]["mode"] == "boot"
    assert emulator.state("tarvik")["mode"] == "boot"
    assert emulator.state("tarvik")["flash"]["flashCount"] == 0


def test_interrupt_waits_for_the_update(emulator, start_server):
    emulator.attach("tarvik")
    image = firmware(3000, 1, 6)
    path = write(emulator, "fw.bin", image)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            await ws.send(upload("tarvik", path))
            # Still in the settle time after the switch to the boot loader.
            await asyncio.sleep(0.5)
            server.process.send_signal(signal.SIGINT)
            messages = []
            with contextlib.suppress(websockets.ConnectionClosed):
                while True:
                    messages.append(await receive(ws))
            return messages

    messages = run(scenario())
    assert server.wait(UPDATE_TIMEOUT) == 0
    # The update ran to its end, and its result still went out.
    result = next(i for i, m in enumerate(messages) if "result" in m)
    check_progress(messages[:result + 1], "tarvik", "FlashResult_Succeeded")
    assert messages[result + 1]["type"] == "devices"
    assert flash_state(emulator, "tarvik") == (1, image)
    state = emulator.state("tarvik")
    assert state["mode"] == "normal"
    assert state["firmwareVersion"] == {"major": 1, "minor": 6}

