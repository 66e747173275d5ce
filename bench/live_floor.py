#!/usr/bin/python3
"""The floor of the slow reader's reply time: a WebSocket server that streams
live-sized messages at about the rate four devices do, but writes the next
one only once the client said it took the one before ({"type":"took"}), and
answers getServerInfo at once. Whatever such a client waits for its reply is
its own: the work on the message in hand and what its library queued.

    bench/live_floor.py PORT
"""

import asyncio
import json
import sys
import time

import websockets

# About what four devices stream: 10 mouseMetrics, 9 bioMetrics and 25 bioRaw a second.
PERIOD = 1 / 44
LIVE = json.dumps({"type": "bioRaw", "deviceName": "olrensense", "ppg": [123456, 123789, 124001],
                   "seq": 0, "time": 0})


async def serve(ws, *_):
    taken = asyncio.Event()
    taken.set()
    streaming = False

    async def stream():
        while True:
            await asyncio.sleep(PERIOD)
            if streaming and taken.is_set():
                taken.clear()
                await ws.send(LIVE)

    streamer = asyncio.ensure_future(stream())
    try:
        async for text in ws:
            message = json.loads(text)
            kind = message.get("type")
            if kind == "startMetrics":
                streaming = True
            elif kind == "stopMetrics":
                streaming = False
            elif kind == "took":
                taken.set()
            elif kind == "getServerInfo":
                await ws.send(json.dumps({"type": "serverInfo", "requestId": message.get("id"),
                                          "time": int(time.time() * 1000)}))
    except websockets.ConnectionClosed:
        pass
    finally:
        streamer.cancel()


async def main(port):
    async with websockets.serve(serve, "127.0.0.1", port, subprotocols=["zelvar-beta"]):
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1])))
