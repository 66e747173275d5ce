#!/usr/bin/python3
"""getSession of a full session (10 000 rows) against its floor, `wc -l`.

The server's CPU time per request (user + system, from /proc, medians of
interleaved rounds) beside the CPU time of `wc -l` on the same file. Prints
one table row and never fails. Run after a build:
    /usr/bin/python3 bench/session_bench.py [build-dir]
"""

import asyncio
import json
import os
import random
import resource
import statistics
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from emulator import Emulator  # noqa: E402
from server import Server  # noqa: E402

ROWS = 10000
START = 1700000000
HEADER = ("Time,TotalTime,Distance,TotalDistance,Speed,AvgSpeed,MaxSpeed,Clicks,TotalClicks,ClickRate,"
          "AvgClickRate,MaxClickRate,Scrolls,TotalScrolls,ScrollRate,AvgScrollRate,MaxScrollRate,"
          "HeartRateState,HeartRate,AvgHeartRate,MaxHeartRate,Application")
REQUESTS = 50
ROUNDS = 7
GOAL = 3.0


def g(value):
    """A value as the session writer's stream prints it."""
    return f"{value:g}"


def write_session(workdir):
    random.seed(1)
    directory = os.path.join(workdir, "sessions", str(START >> 20))
    os.makedirs(directory)
    summary = b"ZVR\x01" + bytes(4) + struct.pack("<qffIIqffII", START, 0, 0, 0, 0, START + ROWS, 0, 0, 0, 0)
    with open(os.path.join(directory, str(START)), "wb") as file:
        file.write(summary)
    path = os.path.join(directory, f"{START}.csv")
    with open(path, "w", encoding="ascii") as file:
        file.write(HEADER + "\n")
        distance = 0.0
        for row in range(ROWS):
            step = round(random.uniform(0, 400), 3)
            distance += step
            values = [1.001, row + 1, step, round(distance, 3)] + [round(random.uniform(0, 500), 3) for _ in range(3)]
            values += [random.randint(0, 4), row * 2] + [round(random.uniform(0, 8), 3) for _ in range(3)]
            values += [random.randint(0, 2), row] + [round(random.uniform(0, 4), 3) for _ in range(3)]
            values += [3] + [round(random.uniform(55, 160), 3) for _ in range(3)]
            name = "editor" if row % 600 == 0 else ""
            file.write(",".join(g(v) for v in values) + "," + name + "\n")
    return path


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def server_round(server, count):
    async with server.connect(max_size=None) as ws:
        await ws.send('{"type":"getServerInfo"}')
        await ws.recv()
        before = cpu_seconds(server.process.pid)
        for _ in range(count):
            await ws.send(json.dumps({"type": "getSession", "timestamp": START * 1000}))
            while json.loads(await ws.recv())["type"] != "session":
                pass
        return (cpu_seconds(server.process.pid) - before) / count


def wc_round(path, count):
    """CPU time per copy of one `wc -l` counting `count` copies of the file:
    a process per copy would measure mostly process start."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["wc", "-l", *([path] * count)], check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) / count


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    os.environ.setdefault("ZVR_BIN", os.path.join(build, "zvr"))
    os.environ.setdefault("ZVR_EMULATOR_BIN", os.path.join(build, "emulator", "zvr-emulator"))
    emulator = Emulator().start()
    try:
        path = write_session(emulator.workdir)
        server = Server(emulator)
        try:
            zvr, floor = [], []
            for _ in range(ROUNDS):  # interleaved: the machine's load hits both alike
                zvr.append(asyncio.run(server_round(server, REQUESTS)))
                floor.append(wc_round(path, REQUESTS))
        finally:
            server.stop()
    finally:
        emulator.stop()
    zvr_ms, floor_ms = statistics.median(zvr) * 1000, statistics.median(floor) * 1000
    ratio = zvr_ms / floor_ms if floor_ms > 0 else float("inf")
    print(f"{'measurement':<40} {'zvr':>10} {'floor':>10} {'ratio':>7} {'goal':>7}")
    print(f"{'getSession, 10 000 rows (CPU ms)':<40} {zvr_ms:>10.2f} {floor_ms:>10.2f} {ratio:>7.2f} {GOAL:>7.1f}")


if __name__ == "__main__":
    main()
