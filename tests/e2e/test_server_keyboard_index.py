"""Keyboard requests that name no profile (index 255) leave the keyboard alone."""

import asyncio
import json

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

WRITES = {0x01, 0x02, 0x04, 0x05}  # status, profile block, LED and macro parts


def test_a_keyboard_request_without_a_profile_index_writes_nothing(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            lumo = await wait_for_device(ws, "lumo")
            profile = lumo["profiles"][0]
            before = emulator.state("lumo")
            emulator.log("lumo", clear=True)
            for message in ({"type": "setProfile", "deviceName": "lumo", "profile": profile},
                            {"type": "selectProfile", "deviceName": "lumo", "dpiIndex": 0},
                            {"type": "setProfile", "deviceName": "lumo", "profileIndex": 4, "profile": profile}):
                await ws.send(json.dumps(message))
            # No profile comes back before the answer to this.
            await ws.send(json.dumps({"type": "getServerInfo"}))
            seen = []
            while not seen or seen[-1] != "serverInfo":
                seen.append(json.loads(await asyncio.wait_for(ws.recv(), 10))["type"])
            assert "profile" not in seen, seen
            written = [c for c in emulator.commands("lumo") if c in WRITES]
            assert written == []
            assert emulator.state("lumo") == before

            # A present profile is still written and answered.
            await ws.send(json.dumps({"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
                                      "profile": profile}))
            answer = json.loads(await asyncio.wait_for(ws.recv(), 10))
            # The keyboard's own selection events may come in between.
            while answer["type"] == "deviceChanged":
                answer = json.loads(await asyncio.wait_for(ws.recv(), 10))
            assert answer["type"] == "profile" and answer["profileIndex"] == 0

    run(scenario())
