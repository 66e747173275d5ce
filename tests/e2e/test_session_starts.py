"""Two sessions that start in the same second never share their files: the
stored one stays as it was, and the session list names each start once."""

import json
import os
import time

import pytest

from server import run, start_server  # noqa: F401 (a fixture)
from test_server_sessions import (DRIVEN, reply, session_files, settle, start_recording, step,
                                  summary_bytes)

pytestmark = pytest.mark.xdist_group("server-sessions")


def assert_new_session_apart(emulator, stored, listed):
    """Every stored session's files as they were, one more session with a
    single header, and each start listed once."""
    assert len(listed) == len(set(listed)), listed
    files = session_files(emulator)
    for start, content in stored.items():
        assert files[start] == content, start
    (new,) = set(files) - set(stored)
    assert new * 1000 in listed
    rows = files[new][1]
    assert rows[0].startswith("Time,") and not any(row.startswith("Time,") for row in rows[1:])


def test_a_restart_within_a_stored_sessions_second_starts_a_session_of_its_own(emulator, start_server):
    """Sessions left by another run cover every second around now: the new
    one must start in none of them (a restart within the second of one)."""
    now = int(time.time())
    stored = {}
    for start in range(now - 5, now + 60):
        directory = os.path.join(emulator.workdir, "sessions", str(start >> 20))
        os.makedirs(directory, exist_ok=True)
        summary = summary_bytes(start, (0.0, 0.0, 0, 0), start + 1, (1000.0, 10.0, 1, 100))
        rows = ["Time,TotalTime,Distance", "1,1,10,"]
        with open(os.path.join(directory, str(start)), "wb") as file:
            file.write(summary)
        with open(os.path.join(directory, f"{start}.csv"), "w", encoding="ascii") as file:
            file.write("\n".join(rows) + "\n")
        stored[start] = (summary, rows)
    emulator.attach("tarvik")
    emulator.freeze()
    server = start_server(env_extra=DRIVEN)

    async def scenario():
        async with server.connect() as ws:
            await start_recording(emulator, ws)
            await step(emulator, ws, count=3)
            return (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]

    listed = run(scenario())
    server.stop()
    assert len(listed) == len(stored) + 1
    assert_new_session_apart(emulator, stored, listed)


def test_a_wall_clock_set_back_into_a_stored_sessions_second_starts_a_session_of_its_own(emulator, start_server):
    emulator.attach("tarvik")
    emulator.freeze()
    server = start_server(env_extra=DRIVEN)

    async def scenario():
        async with server.connect() as ws:
            await start_recording(emulator, ws)
            started = emulator.advance(0)  # the clock of the session's first record
            first = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"][0]
            await step(emulator, ws, count=601)
            # Ten idle minutes end the session; it is stored.
            emulator.set("tarvik", inUse=False)
            await step(emulator, ws, ms=601_000)
            await step(emulator, ws)
            stored = session_files(emulator)
            assert list(stored) == [first // 1000]
            # The wall clock is set back into the first second of the stored
            # session (zvr's seconds begin where the emulator's do). Tasks
            # scheduled before the step would wait for the clock to catch up:
            # metrics are started afresh, and come within that second.
            emulator.advance(started - started % 1000 - emulator.advance(0))
            await ws.send(json.dumps({"type": "stopMetrics"}))
            await settle(ws)
            emulator.set("tarvik", inUse=True)
            await ws.send(json.dumps({"type": "startMetrics"}))
            for _ in range(80):
                emulator.advance(10)
                await settle(ws)
                listed = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]
                # (The idle mouse began a session at the clock's latest time;
                # the step back ends it, and the next record starts another.)
                if len([start for start in listed if start < first + 600_000]) > 1:
                    break
            await step(emulator, ws, count=4)
            return stored, (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]

    stored, listed = run(scenario())
    server.stop()
    assert len(listed) == 2
    assert_new_session_apart(emulator, stored, listed)
