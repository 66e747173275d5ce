"""The heart rate of the emulated Olren Sense through the real zvr server:
the bioMetrics messages follow the emulated pulse and drop it with the contact."""

import asyncio
import json
import time

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)


async def bio_until(ws, condition, timeout):
    """Reads messages until a bioMetrics one satisfies `condition`; returns it."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        message = json.loads(await asyncio.wait_for(ws.recv(), timeout))
        if message.get("type") == "bioMetrics":
            last = message
            if condition(message):
                return message
    raise AssertionError(f"no such bioMetrics in {timeout} s; last: {last}")


def test_bio_metrics_follow_the_emulated_pulse(emulator, start_server):
    emulator.attach("olrensense")
    emulator.set("olrensense", inUse=True, heartRate={"bpm": 84})
    server = start_server()

    def near(bpm):
        return lambda m: m["heartRateState"] == "active" and abs(m["heartRate"] - bpm) <= 3

    async def scenario():
        async with server.connect(max_size=None) as ws:
            await wait_for_device(ws, "olrensense")
            await ws.send('{"type":"startMetrics"}')
            # A clean emulated pulse reads with a good grade.
            await bio_until(ws, lambda m: near(84)(m) and 0.5 <= m["signalGrade"] <= 1, 20)
            emulator.set("olrensense", heartRate={"bpm": 126})
            await bio_until(ws, near(126), 20)
            # Some of the accepted readings have reached the history.
            await bio_until(ws, lambda m: 80 <= m["heartRateAvg"] <= 129 and m["heartRateMax"] <= 129, 20)
            # The finger leaves the sensor: within 2 s the rate is no longer
            # current (the display keeps it through its grace period, marked).
            emulator.set("olrensense", heartRate={"contact": False})
            lost = time.monotonic()
            gone = await bio_until(ws, lambda m: m["heartRateState"] == "recovering_idle", 2)
            assert time.monotonic() - lost <= 2.2
            assert gone["signalGrade"] is None

    run(scenario())


def test_no_rate_is_shown_before_a_graded_reading(emulator, start_server):
    # At 150 bpm the stream said "active" at 70 from half a second on, seconds
    # before anything was measured.
    emulator.attach("olrensense")
    emulator.set("olrensense", inUse=True, heartRate={"bpm": 150})
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "olrensense")
            await ws.send('{"type":"startMetrics"}')
            seen = []
            first = await bio_until(ws, lambda m: seen.append(m) or m["signalGrade"] is not None, 20)
            return seen[:-1], first

    before, first = run(scenario())
    assert before, "the first record was already graded"
    for message in before:
        assert message["heartRateState"] in ("idle", "preparing") and message["heartRate"] == 0, message
    assert first["heartRateState"] in ("preparing", "active")
