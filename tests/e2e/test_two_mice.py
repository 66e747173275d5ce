"""Two mice in use at once: each its own readings, the session their sum."""

import asyncio
import json

import pytest

from server import run, start_server  # noqa: F401 (a fixture)
from test_server_sessions import DRIVEN, ROW_STEP_MS, reply, settle

pytestmark = pytest.mark.xdist_group("server-sessions")


def test_two_mice_in_use_each_report_their_own_and_the_session_sums_them(emulator, start_server):
    for name in ("tarvik", "olrensense", "pelago"):
        emulator.attach(name)
    emulator.freeze()
    server = start_server(env_extra=DRIVEN)

    async def scenario():
        metrics = []
        async with server.connect() as ws:
            await ws.send(json.dumps({"type": "startMetrics"}))
            emulator.set("tarvik", inUse=True)
            emulator.set("olrensense", inUse=True)
            for _ in range(25):
                emulator.advance(ROW_STEP_MS)
                seen = []
                for _ in range(2):
                    await ws.send('{"type":"getServerInfo"}')
                    while True:
                        m = json.loads(await asyncio.wait_for(ws.recv(), 10))
                        if m["type"] == "serverInfo":
                            break
                        if m["type"] == "mouseMetrics":
                            metrics.append(m)
            listed = await reply(ws, {"type": "getSessions"}, "sessions")
            detail = (await reply(ws, {"type": "getSession", "timestamp": listed["sessions"][0]}, "session"))["session"]
            return metrics, listed, detail

    metrics, listed, detail = run(scenario())
    by = {}
    for m in metrics:
        by.setdefault(m["deviceName"], []).append(m)
    # Each mouse its own record: the resting Pelago reads nothing, the two
    # in use their own counters, each counting up without a gap.
    assert set(by) == {"tarvik", "olrensense", "pelago"}, set(by)
    assert by["pelago"][-1]["totalDistance"] == 0 and by["pelago"][-1]["totalClicks"] == 0
    for name in ("tarvik", "olrensense"):
        mine = by[name]
        assert [m["seq"] for m in mine] == list(range(mine[0]["seq"], mine[0]["seq"] + len(mine)))
        assert mine[-1]["totalDistance"] > mine[0]["totalDistance"] and mine[-1]["totalClicks"] > mine[0]["totalClicks"]

    def gain(member):
        return sum(by[name][-1][member] - by[name][0][member] for name in ("tarvik", "olrensense"))

    # The session sums both; its listing agrees with its rows.
    (summary,) = listed["summaries"]
    assert summary["distance"] == pytest.approx(gain("totalDistance"), abs=0.01), (summary, gain("totalDistance"))
    assert summary["clicks"] == gain("totalClicks") and summary["scrolls"] == gain("totalScrolls"), summary
    assert detail["duration"] >= 20 and len(detail["speeds"]) >= 20
    # Used together, the two mice make a session as long as its rows, not
    # twice that; each mouse's time stands beside it, and the session names
    # the mice used (the resting Pelago is not one of them).
    assert detail["duration"] - 2 <= summary["duration"] <= detail["duration"] + 1, (summary, detail["duration"])
    assert summary["mice"] == ["tarvik", "olrensense"], summary
    mice = {m["name"]: m["time"] for m in detail["mice"]}
    assert set(mice) == {"tarvik", "olrensense"} and all(t >= detail["duration"] - 2 for t in mice.values()), detail
    assert detail["speeds"][-1] == pytest.approx(by["tarvik"][-1]["speedAvg"] + by["olrensense"][-1]["speedAvg"], rel=0.05)
