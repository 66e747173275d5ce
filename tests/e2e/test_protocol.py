"""The documented protocol: the schema check every test relies on, and the
additions to the protocol (request ids, error messages, firmware by POST)."""

import pytest

from server import check_message, check_request


@pytest.mark.parametrize("text, complaint", [
    ('{"type":"noSuchMessage"}', "has no schema"),
    ('{"type":"serverInfo","version":"1.5"}', "'revision' is a required property"),
    ('{"type":"serverInfo","version":"1.5","revision":"ab","statisticsSupported":false,"extra":1}',
     "Additional properties"),
    ('{"type":"profile","deviceName":"tarvik","profileIndex":0,"profile":{"dpi":{"selectedDpi":1,"x":[99999]}}}',
     "not valid under any"),
    ("not json", "is not JSON"),
    (b'{"type":"devices","devices":{}}', "not a text frame"),
])
def test_the_schema_check_refuses_what_the_documents_do_not_allow(text, complaint):
    with pytest.raises(AssertionError, match=complaint):
        check_message(text)


def test_the_schema_check_takes_documented_messages_and_requests():
    check_message('{"type":"devices","devices":{}}')
    check_message('{"type":"sessions","requestId":7}')
    check_request({"type": "setProfile", "deviceName": "tarvik", "profileIndex": 1, "profile": {}, "id": "a"})
    with pytest.raises(AssertionError, match="'profile' is a required property"):
        check_request({"type": "setProfile", "deviceName": "tarvik"})


# --- against the server ---------------------------------------------------

import asyncio  # noqa: E402
import json  # noqa: E402

from server import request, run, wait_for_device  # noqa: E402
from server import start_server  # noqa: E402,F401  (fixture)


async def receive(ws, timeout=5):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def until(ws, wanted, timeout=10):
    """Messages up to and including the first of type `wanted`."""
    seen = []
    while not seen or seen[-1]["type"] != wanted:
        seen.append(await receive(ws, timeout))
    return seen


def test_request_ids_come_back_on_every_message_the_request_causes(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws, server.connect() as other:
            await wait_for_device(ws, "tarvik")
            # Broadcast as ever: the other client sees the id too.
            await ws.send(json.dumps({"type": "getServerInfo", "id": "ab\u00e9"}))
            for client in (ws, other):
                info = (await until(client, "serverInfo"))[-1]
                assert info["requestId"] == "ab\u00e9" and list(info)[-1] == "requestId"
            # No id, no requestId: the messages stay as they were.
            await ws.send(json.dumps({"type": "getServerInfo"}))
            assert "requestId" not in (await until(ws, "serverInfo"))[-1]
            # An error and the device list it falls back to both carry it.
            await ws.send(json.dumps({"type": "reset", "deviceName": "nosuchdevice", "id": 12345678901234}))
            error, devices = [m for m in await until(ws, "devices") if m["type"] != "deviceChanged"]
            assert error == {"type": "error", "request": "reset", "requestId": 12345678901234,
                             "message": 'no device named "nosuchdevice"', "code": "no-device"}
            assert devices["type"] == "devices" and devices["requestId"] == 12345678901234
            await ws.send(json.dumps({"type": "selectProfile", "deviceName": "tarvik", "profileIndex": 2,
                                      "dpiIndex": 0, "id": -1}))
            profile = [m for m in await until(ws, "profile") if m["type"] == "profile"][0]
            assert profile["requestId"] == -1 and profile["profileIndex"] == 2
            # A firmware update's messages, from the worker and after it, too.
            await ws.send(json.dumps({"type": "firmwareUpload", "deviceName": "tarvik",
                                      "firmware": "/nonexistent.zvr", "id": "fw"}))
            messages = [m for m in await until(ws, "devices") if m["type"] != "deviceChanged"]
            assert [(m["type"], m["requestId"]) for m in messages] == [
                ("error", "fw"), ("flashProgress", "fw"), ("devices", "fw")]

    run(scenario())


def test_refused_profiles_and_indexes_are_told(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            stored = tarvik["profiles"][1]
            edited = {"dpi": {"x": [400, 12050], "y": [400, 12050], "selectedDpi": 0}}
            await ws.send(json.dumps({"type": "setProfile", "deviceName": "tarvik", "profileIndex": 1,
                                      "profile": edited, "id": "p1"}))
            messages = await until(ws, "profile")
            errors = [m for m in messages if m["type"] == "error"]
            assert [(e["request"], e["requestId"]) for e in errors] == [("setProfile", "p1")]
            assert errors[0]["message"].startswith("profile refused: ") and "12050" in errors[0]["message"]
            # The reply shows the profile as it stands: unchanged.
            assert messages[-1]["profile"] == stored and messages[-1]["requestId"] == "p1"

            await ws.send(json.dumps({"type": "selectProfile", "deviceName": "tarvik", "profileIndex": 7,
                                      "dpiIndex": 0}))
            error = (await until(ws, "error"))[-1]
            assert error["message"] == "tarvik holds no profile 7 (it holds profiles 0 to 2)"
            await ws.send(json.dumps({"type": "removeProfile", "deviceName": "tarvik", "profileIndex": 5}))
            assert (await until(ws, "error"))[-1]["message"] == "tarvik holds no profile 5 (it holds profiles 0 to 2)"
            assert len((await until(ws, "devices"))[-1]["devices"]["tarvik"]["profiles"]) == 3

    run(scenario())
    assert emulator.state("tarvik")["profileCount"] == 3


def test_a_failed_profile_write_is_told_and_the_reply_is_read_back(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            stored = tarvik["profiles"][0]
            edited = dict(stored, pollingPeriod=stored["pollingPeriod"] + 1)
            # The device takes the write but never confirms it.
            emulator.fault("tarvik", "no-reply", command=0x41, count=1)  # set profile
            await ws.send(json.dumps({"type": "setProfile", "deviceName": "tarvik", "profileIndex": 0,
                                      "profile": edited}))
            messages = await until(ws, "profile")
            held = (await wait_for_device(ws, "tarvik"))["profiles"][0]
            return messages, held

    messages, held = run(scenario())
    assert [m["message"] for m in messages if m["type"] == "error"] == ["could not write profile 0 of tarvik"]
    # What the device holds, not what was asked for.
    assert messages[-1]["profile"] == held


def test_mouse_metrics_name_the_mouse(emulator, start_server):
    emulator.attach("olrensense")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "olrensense")
            await ws.send(json.dumps({"type": "startMetrics", "id": "m"}))
            metrics = (await until(ws, "mouseMetrics"))[-1]
            await ws.send(json.dumps({"type": "stopMetrics"}))
            return metrics

    metrics = run(scenario())
    assert metrics["deviceName"] == "olrensense" and "requestId" not in metrics


# --- firmware by POST -------------------------------------------------------

import http.client  # noqa: E402
import os  # noqa: E402
import stat  # noqa: E402

from test_server_flash import TARVIK, check_progress, container, drain, firmware, flash_state, until_result  # noqa: E402,E501


def post_firmware(server, query, body, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    connection.request("POST", "/firmware" + query, body=body, headers=headers or {})
    response = connection.getresponse()
    answer = (response.status, response.read().decode("utf-8"))
    connection.close()
    return answer


@pytest.fixture
def runtime_dir(tmp_path, monkeypatch):
    """The server's XDG_RUNTIME_DIR, where uploads are kept while they last."""
    directory = tmp_path / "runtime"
    directory.mkdir(mode=0o700)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(directory))
    return directory


def uploads_in(runtime_dir):
    """What the runtime directory holds besides the server's focus socket (zvr/)."""
    return [p for p in runtime_dir.iterdir() if p.name != "zvr"]


def test_a_browser_page_uploads_firmware_with_a_post(emulator, start_server, runtime_dir):
    emulator.attach("tarvik")
    image = firmware(1200, 1, 9)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            status, text = post_firmware(server, "?device=tarvik", container([(TARVIK, image)]),
                                         {"Origin": f"http://127.0.0.1:{server.port}"})
            assert (status, text) == (202, "firmware update of tarvik started\n")
            # While the update runs the file is zvr's alone, under a name the client never gave.
            (directory,) = uploads_in(runtime_dir)
            (stored,) = list(directory.iterdir())
            assert stat.S_IMODE(directory.stat().st_mode) == 0o700
            assert stat.S_IMODE(stored.stat().st_mode) == 0o600 and stored.name == "firmware.zvr"
            status, text = post_firmware(server, "?device=tarvik", b"x")
            assert (status, text) == (409, "a firmware update is running\n")
            messages, devices = await until_result(ws)
            return messages, devices

    messages, devices = run(scenario())
    check_progress(messages, "tarvik", "FlashResult_Succeeded")
    assert devices["type"] == "devices" and devices["devices"]["tarvik"]["deviceInfo"]["firmware"] == "1.9"
    assert flash_state(emulator, "tarvik") == (1, image)
    assert uploads_in(runtime_dir) == []


@pytest.mark.parametrize("query, size, headers, status, text", [
    ("?device=tarvik", 1, {"Origin": "http://evil.example"}, 403, "Origin not allowed"),
    ("?device=tarvik", 1, {"Origin": "null"}, 403, "Origin not allowed"),
    ("", 1, {}, 400, "name the device"),
    ("?device=", 1, {}, 400, "name the device"),
    ("?device=nosuchmouse", 1, {}, 404, "no such device"),
    ("?device=tarvik", 0x40000, {}, 413, "the file is larger than 262143 bytes"),
    ("?device=tarvik", 0, {}, 400, "the body is empty"),
])
def test_refused_uploads_say_why_and_leave_nothing(emulator, start_server, runtime_dir, query, size, headers,
                                                   status, text):
    emulator.attach("tarvik")
    server = start_server()
    answer = post_firmware(server, query, b"x" * size, headers)
    assert answer[0] == status and answer[1].startswith(text), answer
    assert uploads_in(runtime_dir) == []
    assert emulator.state("tarvik")["flash"]["flashCount"] == 0


def test_an_upload_without_the_image_for_the_device_is_refused_over_websocket(emulator, start_server,
                                                                              runtime_dir):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            assert post_firmware(server, "?device=tarvik", container([(3, firmware(100))]))[0] == 202
            errors = []
            messages, _ = await until_result(ws, errors)
            return messages, errors

    messages, errors = run(scenario())
    assert messages[-1]["result"] == "FlashResult_FileFailed"
    assert [(e["request"], e["message"]) for e in errors] == [
        (None, "firmware refused: the container holds no image for tarvik")]
    assert uploads_in(runtime_dir) == []


def test_a_chunked_upload_is_bounded_as_it_arrives(emulator, start_server, runtime_dir):
    emulator.attach("tarvik")
    server = start_server()
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    chunks = (b"y" * 4096 for _ in range(0x40000 // 4096 + 1))
    connection.request("POST", "/firmware?device=tarvik", body=chunks, encode_chunked=True)
    response = connection.getresponse()
    assert (response.status, response.read()) == (413, b"the file is larger than 262143 bytes\n")
    connection.close()
    assert uploads_in(runtime_dir) == []


def test_keyboard_replies_from_its_worker_carry_the_id_and_errors(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            lumo = await wait_for_device(ws, "lumo")
            count = len(lumo["profiles"])
            await ws.send(json.dumps({"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
                                      "profile": {"ledIntensity": 1}, "id": "k1"}))
            profile = (await until(ws, "profile", timeout=30))[-1]
            await ws.send(json.dumps({"type": "removeProfile", "deviceName": "lumo", "profileIndex": count,
                                      "id": "k2"}))
            answer = [m for m in await until(ws, "devices", timeout=30) if m["type"] != "deviceChanged"]
            # A free slot is no profile: told, and not answered with its contents.
            await ws.send(json.dumps({"type": "setProfile", "deviceName": "lumo", "profileIndex": count,
                                      "profile": {"ledIntensity": 2}, "id": "k3"}))
            await ws.send(json.dumps({"type": "selectProfile", "deviceName": "lumo", "profileIndex": count,
                                      "dpiIndex": 0, "id": "k4"}))
            await ws.send(json.dumps({"type": "getServerInfo"}))
            free = [m for m in await until(ws, "serverInfo", timeout=30) if m["type"] != "deviceChanged"]
            return count, profile, answer, free

    count, profile, answer, free = run(scenario())
    refusal = f"lumo holds no profile {count} (it holds profiles 0 to {count - 1})"
    assert [(m["type"], m.get("message"), m.get("requestId")) for m in free] == [
        ("error", refusal, "k3"), ("error", refusal, "k4"), ("serverInfo", None, None)]
    assert profile["requestId"] == "k1" and profile["profile"]["ledIntensity"] == 1
    assert [(m["type"], m["requestId"]) for m in answer] == [("error", "k2"), ("devices", "k2")]
    assert answer[0]["message"] == f"lumo holds no profile {count} (it holds profiles 0 to {count - 1})"


@pytest.mark.parametrize("request_head, reason", [
    # A handshake naming no sub-protocol lands on the HTTP protocol's check.
    (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
     b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", b"Origin not allowed"),
    (b"GET / HTTP/1.1\r\nHost: evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
     b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
     b"Sec-WebSocket-Protocol: zelvar-beta\r\n\r\n", b"Host not allowed"),
    (b"GET /app/ HTTP/1.1\r\nHost: evil.example\r\n\r\n", b"Host not allowed"),
])
def test_refused_peers_are_told_why_in_one_line(start_server, request_head, reason):
    import socket
    server = start_server()
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
        sock.sendall(request_head)
        response = b""
        while True:
            piece = sock.recv(4096)
            if not piece:
                break
            response += piece
    head, _, body = response.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 403 Forbidden") and b"text/plain" in head, response
    assert body.startswith(reason) and body.count(b"\n") == 1, response
