"""zvr server run with the keyboard attached: its paced exchanges run beside
the loop, so the replies keep their order and the other devices and clients
are not held up."""

import asyncio
import json
import signal
import time

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

# Offsets in a keyboard profile block.
EFFECT = 2
INTENSITY = 3


async def next_message(ws, timeout=20):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def replies(ws, count, timeout=30):
    """The next `count` messages that answer requests: the selection
    broadcasts a write can cause are left out."""
    got = []
    while len(got) < count:
        message = await next_message(ws, timeout)
        if message["type"] != "deviceChanged":
            got.append(message)
    return got


async def settle(ws, quiet=0.5):
    """Reads what is on its way (the device list the keyboard's arrival
    broadcast, the answer to a repeated request) until nothing comes."""
    try:
        while True:
            await asyncio.wait_for(ws.recv(), quiet)
    except asyncio.TimeoutError:
        pass


def set_profile(index, effect, intensity):
    return json.dumps({"type": "setProfile", "deviceName": "lumo", "profileIndex": index,
                       "profile": {"ledEffect": effect, "ledIntensity": intensity}})


def held_block(emulator, index):
    return bytes.fromhex(emulator.state("lumo")["profiles"][index]["block"])


def test_requests_behind_a_keyboard_write_are_answered_in_order(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            await settle(ws)
            await ws.send(set_profile(0, 2, 1))
            await ws.send('{"type":"getServerInfo"}')
            await ws.send('{"type":"getDevices"}')
            await ws.send(set_profile(0, 3, 2))
            await ws.send('{"type":"getDevices"}')
            first, info, devices, second, after = await replies(ws, 5)
            assert [m["type"] for m in (first, info, devices, second, after)] == [
                "profile", "serverInfo", "devices", "profile", "devices"]
            assert (first["profile"]["ledEffect"], first["profile"]["ledIntensity"]) == (2, 1)
            # Each device list shows what the write before it left.
            assert devices["devices"]["lumo"]["profiles"][0] == first["profile"]
            assert (second["profile"]["ledEffect"], second["profile"]["ledIntensity"]) == (3, 2)
            assert after["devices"]["lumo"]["profiles"][0] == second["profile"]

    run(scenario())
    block = held_block(emulator, 0)
    assert (block[EFFECT], block[INTENSITY]) == (3, 2)


def test_adding_and_removing_keyboard_profiles_answer_with_the_device_list(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            lumo = await wait_for_device(ws, "lumo")
            await settle(ws)
            count = len(lumo["profiles"])
            await ws.send('{"type":"addProfile","deviceName":"lumo"}')
            await ws.send(json.dumps({"type": "removeProfile", "deviceName": "lumo", "profileIndex": count}))
            added, removed = await replies(ws, 2)
            assert len(added["devices"]["lumo"]["profiles"]) == count + 1
            assert len(removed["devices"]["lumo"]["profiles"]) == count

    run(scenario())


async def count_metrics(ws, seconds):
    count = 0
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        try:
            message = json.loads(await asyncio.wait_for(ws.recv(), left))
        except asyncio.TimeoutError:
            break
        if message["type"] == "mouseMetrics":
            count += 1
    return count


def test_mouse_metrics_keep_their_rate_while_the_keyboard_is_busy(emulator, start_server):
    emulator.attach("tarvik")
    emulator.attach("lumo")
    server = start_server()
    window = 3.0

    async def scenario():
        async with server.connect() as watcher, server.connect() as writer, server.connect() as asker:
            await wait_for_device(watcher, "tarvik")
            await wait_for_device(watcher, "lumo")
            await watcher.send('{"type":"startMetrics"}')
            await count_metrics(watcher, 0.5)
            quiet = await count_metrics(watcher, window)
            assert quiet > 0

            # Keyboard writes from one client and device lists for another,
            # all through the window.
            async def write():
                done = 0
                for effect in (1, 4):
                    await writer.send(set_profile(0, effect, 1))
                    while (await next_message(writer))["type"] != "profile":
                        pass
                    done += 1
                return done

            async def ask():
                answered = 0
                end = time.monotonic() + window
                while time.monotonic() < end:
                    await asker.send('{"type":"getDevices"}')
                    while (await next_message(asker))["type"] != "devices":
                        pass
                    answered += 1
                    await asyncio.sleep(0.2)
                return answered

            writes = asyncio.ensure_future(write())
            asks = asyncio.ensure_future(ask())
            busy = await count_metrics(watcher, window)
            answered = await asks
            assert await writes == 2
            # The loop no longer waits for the keyboard: the metrics keep
            # most of their rate and the device lists come back while the
            # keyboard is being written (each write takes seconds).
            assert busy >= quiet / 2, (busy, quiet)
            assert answered >= 5, answered

    run(scenario())
    block = held_block(emulator, 0)
    assert block[EFFECT] == 4


def test_sigterm_stops_an_idle_server_at_once(emulator, start_server):
    server = start_server()
    # Nothing attached: the loop sleeps until its next look at the bus,
    # seconds away.
    time.sleep(1.0)
    start = time.monotonic()
    server.process.send_signal(signal.SIGTERM)
    assert server.wait() == 0
    assert time.monotonic() - start < 1.0
