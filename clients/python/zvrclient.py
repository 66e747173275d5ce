#!/usr/bin/env python3
"""A small reference client of the zvr server's WebSocket protocol ("zelvar-beta").

As a module:

    import asyncio, zvrclient

    async def main():
        async with zvrclient.connect() as zvr:
            devices = await zvr.devices()
            await zvr.set_dpi("tarvik", level=1, dpi=1600)

    asyncio.run(main())

As a command:

    zvrclient devices
    zvrclient watch metrics [--count N]
    zvrclient set-dpi tarvik 1 1600 [--profile N]
    zvrclient flash tarvik image.zvr

Standard library and python3-websockets only. docs/protocol.md describes
every message.
"""

import argparse
import asyncio
import collections
import contextlib
import http.client
import itertools
import json
import sys
import urllib.parse

import websockets

PROTOCOL = "zelvar-beta"
DEFAULT_URL = "ws://127.0.0.1:7681/"

# The message that completes the answer to each request; none for requests
# without a reply. A firmware update ends with the device list after its result.
FINAL_REPLY = {
    "getServerInfo": "serverInfo",
    "getDevices": "devices",
    "setMode": "devices",
    "addProfile": "devices",
    "removeProfile": "devices",
    "reset": "devices",
    "setProfile": "profile",
    "selectProfile": "profile",
    "getSessions": "sessions",
    "removeSession": "sessions",
    "getSession": ("session", "sessions"),
    "firmwareUpload": "devices",
    "hello": "hello",
}

# The messages a client counts for "liveTaken".
LIVE_TYPES = {"mouseMetrics", "bioMetrics", "bioRaw"}


class ZvrError(Exception):
    """The server refused a request; `message` is its "error" message."""

    def __init__(self, message):
        super().__init__(message.get("message", "error"))
        self.message = message


class Client:
    """One connection to the server. Every request carries an id, so its
    answer is told apart from what other clients caused."""

    def __init__(self, ws, url):
        self.ws = ws
        self.url = url
        self.sent = []  # every request sent, as text
        self._ids = (f"zvrclient-{n}" for n in itertools.count(1))
        self._backlog = collections.deque()
        # The live window (docs/protocol.md, "A client that says what it
        # took"): the live messages handed out, and the count last told.
        self._window = 0
        self._live_handed = 0
        self._live_told = 0

    async def send(self, type, **members):
        """Sends one request and returns its id."""
        request_id = next(self._ids)
        text = json.dumps({"type": type, **members, "id": request_id})
        self.sent.append(text)
        await self.ws.send(text)
        return request_id

    async def next_message(self, timeout=None):
        """The next message from the server, parsed. Asking for the next one
        means the caller has handled those before: with a live window, the
        server is told so, once half the window is taken."""
        if self._window and self._live_handed - self._live_told >= max(1, self._window // 2):
            self._live_told = self._live_handed
            text = json.dumps({"type": "liveTaken", "count": self._live_told})
            self.sent.append(text)
            await self.ws.send(text)
        if self._backlog:
            message = self._backlog.popleft()
        else:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
        if message.get("type") in LIVE_TYPES:
            self._live_handed += 1
        return message

    async def request(self, type, timeout=30, **members):
        """Sends a request and returns the messages it caused, its final
        reply last. Raises ZvrError when the server sends an error about it."""
        request_id = await self.send(type, **members)
        final = FINAL_REPLY.get(type)
        if final is None:
            return []
        finals = final if isinstance(final, tuple) else (final,)
        answer = []
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            message = json.loads(await asyncio.wait_for(self.ws.recv(), max(0.0, deadline - loop.time())))
            if message.get("requestId") != request_id:
                # Not handed out yet: a live one is counted when it is.
                self._backlog.append(message)
                continue
            if message["type"] == "error":
                raise ZvrError(message)
            answer.append(message)
            if message["type"] in finals:
                return answer

    async def server_info(self):
        return (await self.request("getServerInfo"))[-1]

    async def devices(self):
        """Every open device by command name (the "devices" member of the message)."""
        return (await self.request("getDevices"))[-1].get("devices", {})

    async def set_dpi(self, device, level, dpi, profile=None):
        """Sets DPI level `level` (counted from 1) of a mouse profile (the
        selected one unless given) to `dpi` on both axes; returns the profile
        the server sends back."""
        entry = (await self.devices()).get(device)
        if entry is None:
            raise ZvrError({"message": f'no device named "{device}" is connected'})
        if "profiles" not in entry or "dpi" not in entry.get("capabilities", {}):
            raise ZvrError({"message": f"{device} has no DPI levels to set"})
        index = entry.get("selectedProfileIndex", 0) if profile is None else profile
        if not 0 <= index < len(entry["profiles"]) or entry["profiles"][index] is None:
            raise ZvrError({"message": f"{device} has no profile {index}"})
        current = entry["profiles"][index]["dpi"]
        xs, ys = list(current.get("x", [])), list(current.get("y", []))
        if not 1 <= level <= min(len(xs) + 1, entry["capabilities"]["dpi"]["maxLevel"]):
            raise ZvrError({"message": f"{device} has no DPI level {level} to set"})
        if level > len(xs):
            xs.append(dpi)
            ys.append(dpi)
        xs[level - 1] = ys[level - 1] = dpi
        edited = {"x": xs, "y": ys}
        if current.get("selectedDpi", 255) < 128:
            edited["selectedDpi"] = current["selectedDpi"]
        reply = await self.request("setProfile", deviceName=device, profileIndex=index, profile={"dpi": edited})
        return reply[-1]["profile"]

    async def additions(self):
        """The additions the server names in "hello"; none for a server without it."""
        try:
            return set((await self.request("hello", protocolVersion=2))[-1].get("additions", []))
        except ZvrError:
            return set()

    async def watch_metrics(self, window=8):
        """Starts live metrics and yields each "mouseMetrics" message; stops them when closed.

        With a `window` and a server that supports it, the server sends at
        most that many live messages beyond those this client has handled,
        so that a reply never waits behind more (0: as clients without it)."""
        if window and "liveWindow" in await self.additions():
            self._window = window
            await self.send("startMetrics", window=window)
        else:
            await self.send("startMetrics")
        try:
            while True:
                message = await self.next_message()
                if message["type"] == "mouseMetrics":
                    yield message
        finally:
            self._window = 0
            with contextlib.suppress(websockets.ConnectionClosed):
                await self.send("stopMetrics")

    async def flash(self, device, path, progress=None):
        """Uploads a ".zvr" file with POST /firmware and follows the update;
        returns its result text ("FlashResult_Succeeded" on success).
        `progress(percent)` is called with each percentage reported."""
        try:
            with open(path, "rb") as file:
                body = file.read()
        except OSError as error:
            raise ZvrError({"message": f"cannot read {path}: {error.strerror}"}) from None
        parts = urllib.parse.urlsplit(self.url)
        connection = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=30)
        try:
            connection.request("POST", "/firmware?" + urllib.parse.urlencode({"device": device}), body=body,
                               headers={"Content-Type": "application/octet-stream"})
            response = connection.getresponse()
            text = response.read().decode("utf-8", "replace").strip()
        finally:
            connection.close()
        if response.status != 202:
            raise ZvrError({"message": f"{response.status}: {text}"})
        while True:
            message = await self.next_message()
            if message["type"] == "error" and message.get("request") is None and \
                    message["message"].startswith("firmware refused"):
                raise ZvrError(message)
            if message["type"] != "flashProgress" or message.get("deviceName") != device:
                continue
            if "result" in message:
                return message["result"]
            if progress:
                progress(message["percent"])


@contextlib.asynccontextmanager
async def connect(url=DEFAULT_URL, **options):
    """An open Client; the connection closes when the block ends."""
    async with websockets.connect(url, subprotocols=[PROTOCOL], max_size=None, **options) as ws:
        yield Client(ws, url)


# --- the command --------------------------------------------------------------

def print_devices(devices):
    if not devices:
        print("No devices.")
    for name, device in devices.items():
        info = device["deviceInfo"]
        line = f"{name}: {info['model']} ({info['productType']}), firmware {info['firmware']}, mode {info['mode'] or '-'}"
        if "profiles" in device:
            count = len(device["profiles"])
            line += f", {count} profile{'' if count == 1 else 's'}, profile {device.get('selectedProfileIndex', '-')} selected"
        print(line)


def print_metrics(m):
    print(f"{m.get('deviceName') or '-'}: {m['totalClicks']} clicks, {m['totalScrolls']} scrolls, "
          f"{m['totalDistance']:.0f} mm, speed {m['speed'] * 3.6:.2f} km/h, {m['clickRate']:.1f} clicks/s",
          flush=True)


async def run_command(args):
    async with connect(args.url) as zvr:
        if args.command == "devices":
            devices = await zvr.devices()
            if args.json:
                print(json.dumps(devices, indent=2))
            else:
                print_devices(devices)
        elif args.command == "watch":
            count = 0
            metrics = zvr.watch_metrics()
            try:
                async for message in metrics:
                    print_metrics(message)
                    count += 1
                    if args.count and count >= args.count:
                        break
            finally:
                await metrics.aclose()
        elif args.command == "set-dpi":
            profile = await zvr.set_dpi(args.device, args.level, args.dpi, args.profile)
            print(f"{args.device}: DPI levels {', '.join(str(x) for x in profile['dpi'].get('x', []))}")
        elif args.command == "flash":
            result = await zvr.flash(args.device, args.file, lambda p: print(f"{p}%", flush=True))
            print(result)
            return 0 if result == "FlashResult_Succeeded" else 1
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="zvrclient", description="Talk to a running zvr server.")
    parser.add_argument("--url", default=DEFAULT_URL, help=f"the server's WebSocket address (default {DEFAULT_URL})")
    commands = parser.add_subparsers(dest="command", required=True)
    devices = commands.add_parser("devices", help="list the open devices")
    devices.add_argument("--json", action="store_true", help="print the devices message's objects")
    watch = commands.add_parser("watch", help="print live readings until Ctrl-C")
    watch.add_argument("what", choices=["metrics"])
    watch.add_argument("--count", type=int, default=0, help="stop after this many messages")
    set_dpi = commands.add_parser("set-dpi", help="set one DPI level of a mouse profile")
    set_dpi.add_argument("device")
    set_dpi.add_argument("level", type=int, help="the DPI level, counted from 1")
    set_dpi.add_argument("dpi", type=int)
    set_dpi.add_argument("--profile", type=int, help="profile index (default: the selected profile)")
    flash = commands.add_parser("flash", help="flash a .zvr firmware file into a device")
    flash.add_argument("device")
    flash.add_argument("file")
    args = parser.parse_args(argv)
    try:
        return asyncio.run(run_command(args))
    except ZvrError as error:
        print(f"zvrclient: {error}", file=sys.stderr)
        return 1
    except (OSError, websockets.WebSocketException) as error:
        print(f"zvrclient: cannot talk to the server at {args.url}: {error}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
