#!/usr/bin/python3
"""Server figures: request round trip, reply throughput, idle CPU.

Prints figures and never fails. Run after a build:
    /usr/bin/python3 bench/server_bench.py [build-dir]
"""

import asyncio
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from emulator import Emulator  # noqa: E402
from server import Server  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def round_trips(server, count):
    times = []
    async with server.connect() as ws:
        for _ in range(count):
            start = time.perf_counter()
            await ws.send('{"type":"getServerInfo"}')
            await ws.recv()
            times.append((time.perf_counter() - start) * 1000)
    return times


async def throughput(server, count):
    async with server.connect() as ws:
        start = time.perf_counter()

        async def send_all():
            for _ in range(count):
                await ws.send('{"type":"getServerInfo"}')

        sender = asyncio.ensure_future(send_all())
        for _ in range(count):
            json.loads(await ws.recv())
        await sender
        return count / (time.perf_counter() - start)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    os.environ.setdefault("ZVR_BIN", os.path.join(build, "zvr"))
    os.environ.setdefault("ZVR_EMULATOR_BIN", os.path.join(build, "emulator", "zvr-emulator"))
    emulator = Emulator().start("tarvik")
    server = Server(emulator)
    try:
        idle_seconds = 5
        before = cpu_seconds(server.process.pid)
        time.sleep(idle_seconds)
        idle = cpu_seconds(server.process.pid) - before
        print(f"idle, one mouse, no client: {idle * 1000 / idle_seconds:.1f} ms CPU per second")

        times = asyncio.run(round_trips(server, 200))
        print(f"getServerInfo round trip: median {statistics.median(times):.2f} ms, "
              f"max {max(times):.2f} ms over {len(times)}")

        rate = asyncio.run(throughput(server, 50000))
        print(f"pipelined replies to one client: {rate:,.0f} messages per second")
    finally:
        server.stop()
        emulator.stop()


if __name__ == "__main__":
    main()
