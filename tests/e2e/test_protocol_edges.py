"""The protocol's edges through the real server: handshakes it does not take,
the close a stopping server sends, and requests that cannot be carried out,
each answered with what happened."""

import asyncio
import json
import math
import signal

import pytest
import websockets

from server import request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)
from test_server import raw_handshake
from test_server_sessions import driven  # noqa: F401  (fixture)
from test_server_sessions import reply, session_files, start_recording, step

NO_PROTOCOL = b"no WebSocket sub-protocol asked for: send Sec-WebSocket-Protocol: zelvar-beta\n"
OTHER_PROTOCOL = b"unsupported WebSocket sub-protocol: this server speaks only zelvar-beta\n"


def handshake(port, protocol, host=None):
    """The status line and body of the answer to a handshake by hand; the
    body is read to the close for a refusal, left for a 101."""
    sock, head = raw_handshake(port, host=host, protocol=protocol)
    with sock:
        status = head.split(b"\r\n")[0]
        if status.startswith(b"HTTP/1.1 101"):
            return status, b""
        body = b""
        while piece := sock.recv(4096):
            body += piece
        return status, body


@pytest.mark.parametrize("protocol, status, body", [
    (None, b"HTTP/1.1 400 Bad Request", NO_PROTOCOL),
    ("other", b"HTTP/1.1 400 Bad Request", OTHER_PROTOCOL),
    # The status page's entry is no WebSocket protocol of ours either.
    ("http-only", b"HTTP/1.1 400 Bad Request", OTHER_PROTOCOL),
    ("zelvar-beta-2, chat", b"HTTP/1.1 400 Bad Request", OTHER_PROTOCOL),
    ("chat, zelvar-beta", b"HTTP/1.1 101 Switching Protocols", b""),
    # Names compare exactly; only the blanks around the commas go.
    ("ZELVAR-BETA", b"HTTP/1.1 400 Bad Request", OTHER_PROTOCOL),
    ('"zelvar-beta"', b"HTTP/1.1 400 Bad Request", OTHER_PROTOCOL),
    (",", b"HTTP/1.1 400 Bad Request", OTHER_PROTOCOL),
    ("other ,\tzelvar-beta\t", b"HTTP/1.1 101 Switching Protocols", b""),
])
def test_a_handshake_without_our_protocol_is_answered_400_with_the_reason(start_server, protocol, status, body):
    server = start_server()
    assert handshake(server.port, protocol) == (status, body)


def test_the_host_check_comes_before_the_protocol(start_server):
    server = start_server()
    status, body = handshake(server.port, "other", host="evil.example")
    assert status == b"HTTP/1.1 403 Forbidden"
    assert body.startswith(b"Host not allowed")


def test_the_server_still_serves_after_refused_handshakes(start_server):
    server = start_server()
    for protocol in (None, "other"):
        handshake(server.port, protocol)

    async def scenario():
        async with server.connect() as ws:
            return (await request(ws, {"type": "getServerInfo"}))["type"]

    assert run(scenario()) == "serverInfo"


async def until_closed(ws):
    """The messages still delivered, then the close code and reason."""
    messages = []
    try:
        while True:
            messages.append(json.loads(await asyncio.wait_for(ws.recv(), 10)))
    except websockets.ConnectionClosed:
        return messages, ws.close_code, ws.close_reason


@pytest.mark.parametrize("stop", ["request", signal.SIGINT, signal.SIGTERM])
def test_a_stopping_server_sends_every_client_a_close_frame(start_server, stop):
    server = start_server()

    async def scenario():
        async with server.connect() as asking, server.connect() as other:
            if stop == "request":
                # Queued before the stop, delivered before the close.
                await asking.send('{"type":"getServerInfo","id":"last"}')
                await asking.send('{"type":"shutdown"}')
            else:
                await request(asking, {"type": "getServerInfo"})
                server.process.send_signal(stop)
            return [await until_closed(ws) for ws in (asking, other)]

    (asked, *asking_close), (heard, *other_close) = run(scenario())
    assert [m["type"] for m in heard] == ["serverInfo"]
    assert [m["type"] for m in asked] == (["serverInfo"] if stop == "request" else [])
    assert asking_close == other_close == [1001, "server shutting down"]
    assert server.wait() == 0


def masked(payload, opcode=0x1, final=True):
    """A client frame (masked, as clients must send them) of a short payload."""
    mask = b"\x01\x02\x03\x04"
    head = bytes([(0x80 if final else 0) | opcode, 0x80 | len(payload)])
    return head + mask + bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))


def frames(sock):
    """The frames a raw client reads, as (opcode, payload), to the end of the stream."""
    data = b""
    while True:
        while len(data) >= 2:
            size, start = data[1] & 0x7F, 2
            if size >= 126:
                width = 2 if size == 126 else 8
                if len(data) < 2 + width:
                    break
                size, start = int.from_bytes(data[2:2 + width], "big"), 2 + width
            if len(data) < start + size:
                break
            yield data[0] & 0x0F, data[start:start + size]
            data = data[start + size:]
        piece = sock.recv(65536)
        if not piece:
            return
        data += piece


def close_payload(stream):
    """The payload of the close frame the stream goes on to, None without one."""
    return next((payload for opcode, payload in stream if opcode == 0x8), None)


def test_clients_part_way_through_a_message_or_behind_with_reading_get_the_close_too(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()
    clients = [raw_handshake(server.port) for _ in range(3)]
    for sock, head in clients:
        assert head.startswith(b"HTTP/1.1 101"), head
    halfway, fragmented, behind = (sock for sock, _ in clients)
    run(wait_for_device_on(server))
    # A reader far behind: a device list queued for each of its requests and
    # none read. Every client hears every reply, so once the last has reached
    # another one the server has read them all.
    for index in range(100):
        behind.sendall(masked(f'{{"type":"getDevices","id":{index}}}'.encode()))
    streams = {sock: frames(sock) for sock in (halfway, fragmented, behind)}
    for _, payload in streams[halfway]:
        if payload.endswith(b'"requestId":99}'):
            break
    # Half a frame; a message whose last fragment never comes.
    halfway.sendall(masked(b'{"type":"getServerInfo"}')[:5])
    fragmented.sendall(masked(b'{"type":"getSer', final=False))
    server.process.send_signal(signal.SIGTERM)
    for sock in (behind, fragmented, halfway):
        with sock:
            assert close_payload(streams[sock]) == b"\x03\xe9server shutting down"
    assert server.wait() == 0


async def wait_for_device_on(server):
    async with server.connect() as ws:
        await wait_for_device(ws, "tarvik")


def test_removing_the_session_being_recorded_is_refused_with_a_reason(emulator, driven):
    async def scenario():
        async with driven.connect() as ws:
            await start_recording(emulator, ws)
            recording = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"][-1]
            error = await reply(ws, {"type": "removeSession", "timestamp": recording, "id": 9}, "error")
            listed = await reply(ws, {"type": "getSessions"}, "sessions")
            return recording, error, listed

    recording, error, listed = run(scenario())
    assert error == {"type": "error", "request": "removeSession", "requestId": 9,
                     "message": f"session {recording} is being recorded: it can be removed once it has ended",
                     "code": "busy"}
    assert recording in listed["sessions"]


def test_a_sessions_duration_counts_the_seconds_its_applications_do(emulator, driven):
    # Rows 1.5 s apart: the session's whole seconds of clock and the rows'
    # milliseconds once rounded half of them apart.
    async def scenario():
        async with driven.connect() as ws:
            await start_recording(emulator, ws)
            await step(emulator, ws, 1500, count=5)
            start = (await reply(ws, {"type": "getSessions"}, "sessions"))["sessions"][-1]
            return (await reply(ws, {"type": "getSession", "timestamp": start}, "session"))["session"]

    session = run(scenario())
    (_, rows), = session_files(emulator).values()
    seconds = sum(float(row.split(",")[0] or 0) for row in rows[1:])
    assert len(rows) > 4
    assert session["duration"] == math.floor(seconds + 0.5)
    assert [application["time"] for application in session["applications"]] == [session["duration"]]


async def replies_to(ws, message):
    """The messages that carry the request's id back, up to its devices list."""
    await ws.send(json.dumps(message))
    received = []
    while True:
        answer = json.loads(await asyncio.wait_for(ws.recv(), 30))
        if answer.get("requestId") == message["id"]:
            received.append(answer)
            if answer["type"] == "devices":
                return received


def test_adding_a_profile_to_a_full_mouse_says_so(emulator, start_server):
    emulator.attach("tarvik", fresh=True)
    emulator.set("tarvik", profileMaximum=4)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            added = await replies_to(ws, {"type": "addProfile", "deviceName": "tarvik", "id": 1})
            full = await replies_to(ws, {"type": "addProfile", "deviceName": "tarvik", "id": 2})
            return added, full

    added, full = run(scenario())
    assert [m["type"] for m in added] == ["devices"]
    assert len(added[0]["devices"]["tarvik"]["profiles"]) == 4
    error, devices = full
    assert error == {"type": "error", "request": "addProfile", "requestId": 2,
                     "message": "tarvik holds 4 profiles, as many as it can: remove one first",
                     "code": "refused"}
    assert len(devices["devices"]["tarvik"]["profiles"]) == 4
    assert emulator.state("tarvik")["profileCount"] == 4


def test_adding_a_profile_to_a_full_keyboard_says_so(emulator, start_server):
    emulator.attach("lumo", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            lumo = await wait_for_device(ws, "lumo")
            maximum = lumo["capabilities"]["maxProfileCount"]
            for n in range(len(lumo["profiles"]), maximum):
                assert [m["type"] for m in
                        await replies_to(ws, {"type": "addProfile", "deviceName": "lumo", "id": n})] == ["devices"]
            return maximum, await replies_to(ws, {"type": "addProfile", "deviceName": "lumo", "id": "full"})

    maximum, (error, devices) = run(scenario())
    assert error["code"] == "refused"
    assert error["message"] == f"lumo holds {maximum} profiles, as many as it can: remove one first"
    assert len(devices["devices"]["lumo"]["profiles"]) == maximum


def test_a_boot_loader_is_no_full_mouse(emulator, start_server):
    # It answers the profile count with "none" (255) in both places.
    emulator.attach("pelago", mode="boot")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "pelago")
            return await replies_to(ws, {"type": "addProfile", "deviceName": "pelago", "id": 1})

    error, _ = run(scenario())
    assert (error["message"], error["code"]) == ("could not add a profile to pelago", "device-failed")
