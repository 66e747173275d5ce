"""Live data per client: replies never wait behind readings, newer readings
replace untaken ones, one client's stop leaves the others streaming, and the
readings count up."""

import asyncio
import json
import socket
import time

import websockets

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

LIVE = {"mouseMetrics", "bioMetrics", "bioRaw"}
FOUR = ("tarvik", "olrensense", "pelago", "lumo")


def with_two_mice(emulator, start_server):
    """A server with the Tarvik and the Pelago attached."""
    emulator.attach("tarvik")
    emulator.attach("pelago")
    return start_server()


def attach_four(emulator):
    for name in FOUR:
        emulator.attach(name)


async def next_json(ws, timeout=10):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def until_type(ws, kind, timeout=10):
    """The messages up to and including the first of that type."""
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        message = await next_json(ws, max(0.1, deadline - time.monotonic()))
        seen.append(message)
        if message["type"] == kind:
            return seen


def slow_socket(port):
    # A small receive buffer, as a busy browser tab or a script that reads
    # little: the readings pile up on the server's side.
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", port))
    return sock


def test_a_slow_reader_gets_its_reply_before_the_readings_queued_after_it(emulator, start_server):
    attach_four(emulator)
    server = start_server()

    async def scenario():
        # The client library buffers little too.
        async with server.connect(sock=slow_socket(server.port), max_queue=2, read_limit=1024) as ws:
            await wait_for_device(ws, "pelago")
            await ws.send('{"type":"startMetrics"}')
            first = await until_type(ws, "mouseMetrics")
            # Reading nothing for a while: 150 mouseMetrics alone are made.
            await asyncio.sleep(5)
            sent = time.time() * 1000
            await ws.send('{"type":"getServerInfo","id":"late"}')
            before = await until_type(ws, "serverInfo", timeout=20)
            after = [await next_json(ws) for _ in range(8)]
            # Drained, so that the close is not held up behind readings.
            await ws.send('{"type":"stopMetrics"}')
            await ws.send('{"type":"getServerInfo"}')
            await until_type(ws, "serverInfo")
            return first, sent, before, after

    first, sent, before, after = run(scenario())
    assert before[-1].get("requestId") == "late"
    live_before = [m for m in before if m["type"] in LIVE]
    # Only what the client had not taken yet of what it was sent stands
    # before the reply: the few live messages on their way when it stopped
    # reading (at most 4 while it answered pings at once) and what its
    # library holds (max_queue=2), not five seconds of readings in the buffers.
    assert len(live_before) <= 4 + 2 + 1, [(m["type"], m["seq"], m["time"] - sent) for m in live_before]
    # The newest of each mouse took the place of those it had not taken,
    # so its sequence shows the gap.
    assert any(m["type"] == "mouseMetrics" for m in after), [(m["type"], m.get("seq")) for m in before + after]
    gaps = []
    for name in ("tarvik", "olrensense", "pelago"):
        seqs = [m["seq"] for m in first + before + after if m["type"] == "mouseMetrics" and m["deviceName"] == name]
        assert seqs == sorted(seqs), (name, seqs)
        gaps += [b - a for a, b in zip(seqs, seqs[1:])]
    assert max(gaps) > 40, gaps


def test_a_client_that_says_what_it_took_has_no_more_than_its_window_ahead_of_a_reply(emulator, start_server):
    attach_four(emulator)
    server = start_server()
    window = 2

    async def scenario():
        # websockets' own queue of 32 reads ahead of the script: pings and
        # the socket's figure cannot see what waits there.
        async with server.connect(max_queue=32) as ws:
            taken = 0

            async def take():
                nonlocal taken
                message = await next_json(ws)
                if message["type"] in LIVE:
                    taken += 1
                    await ws.send(json.dumps({"type": "liveTaken", "count": taken}))
                return message

            await wait_for_device(ws, "pelago")
            await ws.send(json.dumps({"type": "startMetrics", "window": window}))
            seen = []
            while sum(m["type"] == "mouseMetrics" for m in seen) < 20:
                seen.append(await take())
            # Its script busy: the library reads on, the count stays.
            await asyncio.sleep(3)
            await ws.send('{"type":"getServerInfo","id":"late"}')
            before = []
            while not before or before[-1]["type"] != "serverInfo":
                before.append(await take())
            # It goes on as it takes them, the newest of each mouse first.
            after = [await take() for _ in range(10)]
            await ws.send('{"type":"stopMetrics"}')
            await ws.send('{"type":"getServerInfo"}')
            while (await take())["type"] != "serverInfo":
                pass
            return seen, before, after

    seen, before, after = run(scenario())
    assert before[-1].get("requestId") == "late"
    live_before = [m for m in before if m["type"] in LIVE]
    assert len(live_before) <= window, [(m["type"], m["seq"]) for m in live_before]
    assert sum(m["type"] in LIVE for m in after) >= 9
    seqs = [m["seq"] for m in seen + before + after if m.get("deviceName") == "tarvik"]
    assert seqs == sorted(seqs) and max(b - a for a, b in zip(seqs, seqs[1:])) > 20, seqs


def test_a_window_is_a_whole_number_and_a_count_is_needed(emulator, start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            replies = []
            for request in ({"type": "startMetrics", "window": 0}, {"type": "startMetrics", "window": "2"},
                            {"type": "startMetrics", "window": 257}, {"type": "liveTaken"},
                            {"type": "liveTaken", "count": -1}):
                await ws.send(json.dumps(request))
                replies.append((await until_type(ws, "error"))[-1]["message"])
            # A good one is answered by nothing.
            await ws.send('{"type":"liveTaken","count":5}')
            await ws.send('{"type":"getServerInfo","id":"after"}')
            last = (await until_type(ws, "serverInfo"))
            return replies, last

    replies, last = run(scenario())
    assert all("window" in r for r in replies[:3]) and all("count" in r for r in replies[3:]), replies
    assert [m["type"] for m in last] == ["serverInfo"], last


def test_each_client_starts_and_stops_its_own_stream(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def live_after_round_trip(ws, seconds):
        """Live messages within `seconds` after a reply that follows all before it."""
        await ws.send('{"type":"getServerInfo","id":"mark"}')
        await until_type(ws, "serverInfo")
        count = 0
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            try:
                message = await next_json(ws, left)
            except asyncio.TimeoutError:
                break
            count += message["type"] in LIVE
        return count

    async def scenario():
        async with server.connect() as a, server.connect() as b, server.connect() as unasked:
            await wait_for_device(a, "tarvik")
            await a.send('{"type":"startMetrics"}')
            await b.send('{"type":"startMetrics"}')
            await until_type(b, "mouseMetrics")
            await b.send('{"type":"stopMetrics"}')
            counts = await asyncio.gather(live_after_round_trip(a, 1), live_after_round_trip(b, 1),
                                          live_after_round_trip(unasked, 1))
            # The last stream ends: a client that never asked gets nothing more.
            await a.send('{"type":"stopMetrics"}')
            counts.append(await live_after_round_trip(unasked, 1))
            return counts

    a, b, unasked, unasked_after = run(scenario())
    assert a >= 5 and unasked >= 5, (a, unasked)
    assert b == 0 and unasked_after == 0, (b, unasked_after)


def test_readings_count_up_per_mouse_and_carry_the_time_they_were_measured(emulator, start_server):
    server = with_two_mice(emulator, start_server)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "pelago")
            await ws.send('{"type":"startMetrics"}')
            start = time.time() * 1000
            seen = []
            while len([m for m in seen if m["type"] == "mouseMetrics"]) < 20:
                seen.append(await next_json(ws))
            return start, [m for m in seen if m["type"] == "mouseMetrics"]

    start, metrics = run(scenario())
    for name in ("tarvik", "pelago"):
        mine = [m for m in metrics if m["deviceName"] == name]
        assert len(mine) >= 5, name
        # A client that keeps up misses none.
        assert [m["seq"] for m in mine] == list(range(mine[0]["seq"], mine[0]["seq"] + len(mine)))
        times = [m["time"] for m in mine]
        assert times == sorted(times) and times[0] >= start - 1000


def test_requests_right_after_the_start_find_the_devices_open(emulator, start_server):
    # They were answered "could not read profile 1 of tarvik" until the
    # first pass of the connection task had opened the devices.
    attach_four(emulator)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await ws.send(json.dumps({"type": "exportProfile", "deviceName": "tarvik", "profileIndex": 1,
                                      "id": "first"}))
            await ws.send(json.dumps({"type": "getDevices", "id": "list"}))
            replies = {}
            while len(replies) < 2:
                message = await next_json(ws)
                if message.get("requestId") in ("first", "list"):
                    replies.setdefault(message["requestId"], message)
            return replies

    replies = run(scenario())
    assert replies["first"]["type"] == "profileFile", replies["first"]
    assert set(FOUR) <= set(replies["list"]["devices"]), replies["list"]


def test_the_device_list_is_not_read_from_the_mice_again_until_something_changed(emulator, start_server):
    # getDevices read every mouse on the loop each time: one client asking
    # every 200 ms held up everyone else's replies.
    server = with_two_mice(emulator, start_server)

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "pelago")
            listed = [(await reply_to(ws, {"type": "getDevices", "id": "first"}))]
            emulator.log("tarvik", clear=True)
            emulator.log("pelago", clear=True)
            for n in range(5):
                listed.append(await reply_to(ws, {"type": "getDevices", "id": f"again{n}"}))
            quiet = len(emulator.log("tarvik")) + len(emulator.log("pelago"))
            # A write through the server is seen in the next list.
            await ws.send(json.dumps({"type": "selectProfile", "deviceName": "tarvik", "profileIndex": 1,
                                      "dpiIndex": 2, "id": "select"}))
            await until_type(ws, "deviceChanged", timeout=10)
            after = await reply_to(ws, {"type": "getDevices", "id": "after"})
            return listed, quiet, after

    listed, quiet, after = run(scenario())
    assert all(entry["devices"] == listed[0]["devices"] for entry in listed)
    assert quiet == 0, quiet
    tarvik = after["devices"]["tarvik"]
    assert tarvik["selectedProfileIndex"] == 1, tarvik.get("selectedProfileIndex")


async def reply_to(ws, message):
    await ws.send(json.dumps(message))
    while True:
        answer = await next_json(ws)
        if answer.get("requestId") == message["id"] and answer["type"] == "devices":
            return answer


def test_a_mouse_just_plugged_in_is_busy_until_it_is_opened_never_unreadable(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        answers = []
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            for attempt in range(3):
                emulator.detach("tarvik")
                await asyncio.sleep(0.5)
                emulator.attach("tarvik")
                ask = {"type": "exportProfile", "deviceName": "tarvik", "profileIndex": 0, "id": f"a{attempt}"}
                while True:
                    await ws.send(json.dumps(ask))
                    answer = None
                    # The device list that follows a refusal is not the answer.
                    while answer is None or answer.get("requestId") != ask["id"] or answer["type"] == "devices":
                        answer = await next_json(ws)
                    answers.append(answer)
                    if answer["type"] == "profileFile":
                        break
                    await asyncio.sleep(0.1)
        return answers

    answers = run(scenario())
    for answer in answers:
        assert answer["type"] == "profileFile" or (
            answer["type"] == "error" and answer["code"] == "busy"
            and answer["message"] == "tarvik is being opened: ask again in a moment"), answer
