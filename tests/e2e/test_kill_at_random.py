"""The server killed (SIGKILL) or stopped (SIGTERM) at random moments while a
session records, round after round in one working directory; afterwards
every stored session reads back whole: a 56-byte summary named by its own
start, one header atop well-formed rows, listed once and served by
getSession. The moments come from a fixed seed, so a failure repeats."""

import asyncio
import random

import pytest
import websockets

from server import run, start_server  # noqa: F401 (a fixture)
from test_server_sessions import DRIVEN, ROW_STEP_MS, SUMMARY, reply, session_files, settle, start_recording

pytestmark = pytest.mark.xdist_group("server-sessions")

SEED = 32
ROUNDS = 8
HEADER = "Time,TotalTime,Distance,TotalDistance,Speed,AvgSpeed,MaxSpeed,Clicks,TotalClicks,ClickRate,"


def test_every_session_reads_back_whole_after_kills_at_random_moments(emulator, start_server):
    rng = random.Random(SEED)
    emulator.attach("tarvik")
    emulator.freeze()

    for _ in range(ROUNDS):
        server = start_server(env_extra=DRIVEN)

        async def record():
            async with server.connect() as ws:
                await start_recording(emulator, ws)
                for _ in range(rng.randint(1, 25)):
                    # Mostly rows; now and then an idle spell that closes the CSV file.
                    emulator.advance(ROW_STEP_MS if rng.random() < 0.8 else rng.choice([1500, 12_000]))
                    if rng.random() < 0.7:
                        await settle(ws)
                # The signal lands while the server still works on the last move.
                emulator.advance(rng.randint(1, 3 * ROW_STEP_MS))
                await ws.send('{"type":"getSessions"}')
                await asyncio.sleep(rng.uniform(0, 0.02))

        try:
            run(record())
        except websockets.ConnectionClosed:
            pass
        if rng.random() < 0.5:
            server.kill()
        else:
            assert server.terminate() == 0

    final = start_server(env_extra=DRIVEN)

    async def read_back():
        async with final.connect() as ws:
            listed = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"]
            sessions = {}
            for start in listed:
                sessions[start] = (await reply(ws, {"type": "getSession", "timestamp": start}, "session"))["session"]
            return listed, sessions

    listed, sessions = run(read_back())
    assert len(listed) == len(set(listed))
    files = session_files(emulator)
    assert files, "no session was stored"
    for start, (summary, rows) in files.items():
        assert summary is not None and len(summary) == SUMMARY.size, start
        magic, stored_start, *_ = SUMMARY.unpack(summary)
        assert magic == b"ZVR\x01" and stored_start == start
        assert start * 1000 in listed
        if rows is None:
            continue
        assert rows[0].startswith(HEADER), start
        assert not any(row.startswith("Time,") for row in rows[1:]), start
        assert all(row.count(",") >= 21 for row in rows), start
        assert sessions[start * 1000]["timestamp"] == start * 1000
    # Every listed session has its summary on disk.
    assert sorted(listed) == sorted(start * 1000 for start in files)
