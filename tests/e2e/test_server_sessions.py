"""Usage sessions recorded by `zvr server run` while a mouse is used.

zvr runs on the emulator's clock (ZVR_EMULATOR_CLOCK=1) and the clock is
frozen: the test moves time for zvr and the mouse alike, so ten idle minutes
and six hundred rows take moments."""

import asyncio
import json
import os
import struct

import pytest

from server import run, start_server  # noqa: F401 (a fixture)

pytestmark = pytest.mark.xdist_group("server-sessions")

DRIVEN = {"ZVR_EMULATOR_CLOCK": "1"}
ROW_STEP_MS = 1001  # rows are written at most once a second


async def reply(ws, message, type_, timeout=10, seen=None):
    """Sends a request and returns the first message of `type_` after it;
    the types of the messages before it go to `seen`."""
    await ws.send(json.dumps(message))
    while True:
        received = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if received["type"] == type_:
            return received
        if seen is not None:
            seen.append(received["type"])


async def settle(ws):
    """Returns once the server has run a pass of its tasks after the last
    clock move (two requests in a row are not both served before one), with
    the types of the messages that came meanwhile."""
    seen = []
    for _ in range(2):
        await reply(ws, {"type": "getServerInfo"}, "serverInfo", seen=seen)
    return seen


async def step(emulator, ws, ms=ROW_STEP_MS, count=1):
    for _ in range(count):
        emulator.advance(ms)
        await settle(ws)


def session_files(emulator):
    """{start seconds: (summary bytes or None, CSV lines or None)} under sessions/."""
    found = {}
    root = os.path.join(emulator.workdir, "sessions")
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if ".mice" in name:
                continue  # the mice a session used, beside its summary
            start = int(name.split(".")[0])
            summary, rows = found.get(start, (None, None))
            if name.endswith(".csv"):
                with open(path, encoding="ascii") as file:
                    rows = file.read().splitlines()
            else:
                with open(path, "rb") as file:
                    summary = file.read()
            found[start] = (summary, rows)
    return found


def summary_end(summary):
    """The end time (seconds) of a 56-byte summary."""
    assert len(summary) == 56 and summary[:4] == b"ZVR\x01"
    return struct.unpack_from("<q", summary, 32)[0]


SUMMARY = struct.Struct("<4s4xqffIIqffII")


def summary_bytes(start, start_totals, end, end_totals):
    """A summary file; the totals are (time ms, distance mm, scrolls, clicks)."""
    return SUMMARY.pack(b"ZVR\x01", start, *start_totals, end, *end_totals)


def listed_summary(summary):
    """The "summaries" element the server gives for a summary file's bytes."""
    _, start, time0, distance0, scrolls0, clicks0, end, time1, distance1, scrolls1, clicks1 = SUMMARY.unpack(summary)
    return {"start": start * 1000, "end": end * 1000, "duration": round((time1 - time0) / 1000),
            "distance": round(distance1 - distance0, 3), "clicks": clicks1 - clicks0, "scrolls": scrolls1 - scrolls0}


async def start_recording(emulator, ws, device="tarvik"):
    """Starts metrics with the mouse in use; returns once metrics flow."""
    await ws.send(json.dumps({"type": "startMetrics"}))
    emulator.set(device, inUse=True)
    for _ in range(10):
        emulator.advance(ROW_STEP_MS)
        if "mouseMetrics" in await settle(ws):
            return
    raise AssertionError("no mouseMetrics")


@pytest.fixture
def driven(emulator, start_server):
    """An emulator with a Tarvik on a frozen clock, and a server on that clock."""
    emulator.attach("tarvik")
    emulator.freeze()
    return start_server(env_extra=DRIVEN)


def test_a_mouse_in_use_records_a_session_that_is_listed_and_read_back(emulator, driven):
    async def scenario():
        async with driven.connect() as ws:
            await start_recording(emulator, ws)
            current = await reply(ws, {"type": "getSessions"}, "sessions")
            assert len(current["sessions"]) == 1
            start_ms = current["sessions"][0]
            await step(emulator, ws, count=5)

            (start, (summary, rows)), = session_files(emulator).items()
            assert start * 1000 == start_ms
            assert rows[0].startswith("Time,TotalTime,Distance,")
            data = rows[1:]
            assert 4 <= len(data) <= 5
            assert all(row.count(",") >= 21 for row in data)
            assert summary_end(summary) >= start

            session = (await reply(ws, {"type": "getSession", "timestamp": start_ms}, "session"))["session"]
            assert session["timestamp"] == start_ms
            assert len(session["speeds"]) == len(data)
            assert session["speeds"][-1] > 0

            # The session recording is summed up so far, as its file is.
            listed = await reply(ws, {"type": "getSessions"}, "sessions")
            (start, (summary, _)), = session_files(emulator).items()
            assert listed["summaries"] == [{**listed_summary(summary), "mice": ["tarvik"], "recording": True}]
            assert listed["summaries"][0]["distance"] > 0
            assert session["mice"] == [{"name": "tarvik", "time": session["duration"]}], session["mice"]

            # Idle: once the averages have run down, no row is written.
            emulator.set("tarvik", inUse=False)
            await step(emulator, ws, 30000)
            idle_from = len(session_files(emulator)[start][1])
            await step(emulator, ws, count=5)
            assert len(session_files(emulator)[start][1]) == idle_from
            assert (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"] == [start_ms]

    run(scenario())


@pytest.mark.parametrize("stop", ["interrupt", "terminate"])
def test_a_long_session_is_saved_when_the_server_stops_and_listed_after_a_restart(
        emulator, driven, start_server, stop):
    async def scenario():
        async with driven.connect() as ws:
            await start_recording(emulator, ws)
            await step(emulator, ws, count=601)
            return (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]

    listed = run(scenario())
    assert len(listed) == 1
    last_move = emulator.advance(0)
    assert getattr(driven, stop)() == 0

    (start, (summary, rows)), = session_files(emulator).items()
    assert len(rows) - 1 >= 600
    assert summary_end(summary) * 1000 >= last_move - 2000 + (listed[0] - start * 1000)

    async def after_restart():
        async with start_server(env_extra=DRIVEN).connect() as ws:
            assert (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"] == listed
            session = (await reply(ws, {"type": "getSession", "timestamp": listed[0]}, "session"))["session"]
            assert len(session["speeds"]) == len(rows) - 1
            # The mice it used are read back with it.
            assert (await reply(ws, {"type": "getSessions"}, "sessions"))["summaries"][0]["mice"] == ["tarvik"]

    run(after_restart())


def test_ten_idle_minutes_store_a_long_session_and_the_next_use_starts_another(emulator, driven):
    async def scenario():
        async with driven.connect() as ws:
            await start_recording(emulator, ws)
            await step(emulator, ws, count=601)
            first = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]
            emulator.set("tarvik", inUse=False)
            await step(emulator, ws, 30000)  # the averages run down
            await step(emulator, ws, 600001)
            files = session_files(emulator)
            assert list(files) == [first[0] // 1000]
            assert summary_end(files[first[0] // 1000][0]) > first[0] // 1000

            emulator.set("tarvik", inUse=True)
            await step(emulator, ws, count=3)
            listed = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]
            assert listed[0] == first[0] and len(listed) == 2 and listed[1] > first[0]

    run(scenario())


def test_a_short_session_is_deleted_after_ten_idle_minutes(emulator, driven):
    async def scenario():
        async with driven.connect() as ws:
            await start_recording(emulator, ws)
            await step(emulator, ws, count=3)
            assert len(session_files(emulator)) == 1
            emulator.set("tarvik", inUse=False)
            await step(emulator, ws, 30000)
            await step(emulator, ws, 600001)
            assert session_files(emulator) == {}
            assert (await reply(ws, {"type": "getSessions"}, "sessions")) == {"type": "sessions"}

    run(scenario())


def test_stored_summaries_are_listed_in_order_and_damaged_totals_count_nothing(emulator, start_server):
    good = summary_bytes(1700000000, (5000.0, 1000.0, 10, 20), 1700000900, (95000.0, 14500.5, 40, 200))
    # Totals that went backwards, an infinite distance, an end before the start.
    damaged = summary_bytes(1700500000, (9000.0, 100.0, 50, 60), 1600000000, (1000.0, float("inf"), 5, 6))
    for start, summary in ((1700000000, good), (1700500000, damaged)):
        directory = os.path.join(emulator.workdir, "sessions", str(start >> 20))
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, str(start)), "wb") as file:
            file.write(summary)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            return await reply(ws, {"type": "getSessions"}, "sessions")

    listed = run(scenario())
    by_start = dict(zip(listed["sessions"], listed["summaries"]))
    assert [summary["start"] for summary in listed["summaries"]] == listed["sessions"]
    assert by_start[1700000000000] == listed_summary(good) == {
        "start": 1700000000000, "end": 1700000900000, "duration": 90, "distance": 13500.5, "clicks": 180,
        "scrolls": 30}
    assert by_start[1700500000000] == {"start": 1700500000000, "end": 1700500000000, "duration": 0,
                                       "distance": 0, "clicks": 0, "scrolls": 0}


def test_the_heart_rate_of_an_olren_sense_in_use_goes_into_the_rows(emulator, start_server):
    emulator.attach("olrensense")
    emulator.freeze()
    server = start_server(env_extra=DRIVEN)

    async def scenario():
        async with server.connect() as ws:
            await start_recording(emulator, ws, "olrensense")
            for _ in range(300):  # the sensor's own pace matters here: 100 ms steps
                emulator.advance(100)
                await settle(ws)

    run(scenario())
    (_, (_, rows)), = session_files(emulator).items()
    header = rows[0].split(",")
    values = [dict(zip(header, row.split(","))) for row in rows[1:]]
    # The algorithm needs some seconds of pulse before it names a rate.
    assert any(float(row["HeartRate"]) > 0 and int(row["HeartRateState"]) != 0 for row in values), rows[-3:]
