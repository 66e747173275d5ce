"""zvr server run: the loop, the client registry and the WebSocket frame,
driven by an independent WebSocket client."""

import asyncio
import http.client
import json
import os
import re
import socket
import struct
import subprocess
import time

import pytest
import websockets

from server import request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

SERVER_INFO_MEMBERS = ["type", "version", "revision", "statisticsSupported"]
MAX_MESSAGE = 1 << 20


async def next_message(ws, timeout=5):
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


def test_server_info_goes_to_every_client(start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as first, server.connect() as second:
            await first.send('{"type":"getServerInfo"}')
            for ws in (first, second):
                info = await next_message(ws)
                assert list(info) == SERVER_INFO_MEMBERS
                assert info["type"] == "serverInfo"
                assert info["version"] == "1.5"
                assert re.fullmatch(r"[0-9a-f]+|unknown", info["revision"])
                assert info["statisticsSupported"] is False

    run(scenario())


# Requests answered with an "error" message alone. Received data is not a C
# string: text after a NUL byte is part of the message and makes it invalid.
ANSWERED_WITH_ERROR = [
    ("not json", None, "invalid JSON"),
    ("[1, 2]", None, "a request is a JSON object"),
    ('{"type": 1}', None, 'a request needs a string member "type"'),
    ('{"deviceName": "tarvik"}', None, 'a request needs a string member "type"'),
    ('{"type":"getServerInfo"}\x00', None, "invalid JSON"),
    ('{"type":"getServerInfo"} trailing', None, "invalid JSON"),
    ('{"type":"setMode","deviceName":"tarvik"}', "setMode", 'setMode needs a string member "mode"'),
    ('{"type":"setMode","deviceName":"tarvik","mode":3}', "setMode", 'setMode needs a string member "mode"'),
    ('{"type":"firmwareUpload","deviceName":"tarvik"}', "firmwareUpload",
     'firmwareUpload needs a string member "firmware"'),
    ('{"type":"getServerInfo","id":1.5}', "getServerInfo", '"id" must be a string of at most 64 characters'),
    ('{"type":"getServerInfo","id":"%s"}' % ("x" * 65), "getServerInfo", '"id" must be a string'),
    # Nested deeply enough to overflow the stack of a recursive parser.
    ("[" * 110000, None, "invalid JSON"),
    ('{"type":"getServerInfo","x":' + "[" * 200000 + "]" * 200000 + "}", None, "invalid JSON"),
]

# Requests that get no reply at all.
IGNORED = ['{"type":"startMetrics"}', '{"type":"stopMetrics"}']

# Requests whose row does not apply: an "error" message, then the device list.
ANSWERED_WITH_DEVICES = [
    ('{"type":"noSuchRequest"}', 'unknown request type "noSuchRequest"'),
    ('{"type":"GETSERVERINFO"}', 'unknown request type "GETSERVERINFO"'),
    ('{"type":"setMode","deviceName":"nosuchdevice","mode":"boot"}', 'no device named "nosuchdevice"'),
    ('{"type":"setMode","mode":"boot"}', 'setMode needs a string member "deviceName"'),
    ('{"type":"reset","deviceName":"nosuchdevice"}', 'no device named "nosuchdevice"'),
    ('{"type":"addProfile"}', 'addProfile needs a string member "deviceName"'),
    ('{"type":"setProfile","deviceName":"tarvik","profile":[]}', 'setProfile needs an object member "profile"'),
    ('{"type":"selectProfile","deviceName":"tarvik","profileIndex":1}',
     'selectProfile needs an unsigned integer member "dpiIndex"'),
    ('{"type":"selectProfile","deviceName":"tarvik","dpiIndex":-1}',
     'selectProfile needs an unsigned integer member "dpiIndex"'),
    ('{"type":"firmwareUpload","deviceName":"","firmware":"x.zvr"}',
     'firmwareUpload needs a non-empty string member "deviceName"'),
    ('{"type":"getSession"}', 'getSession needs an unsigned integer member "timestamp"'),
    ('{"type":"removeSession","timestamp":-5}', 'removeSession needs an unsigned integer member "timestamp"'),
]


def test_requests_answered_with_an_error_and_with_device_list(start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            for text, request_type, complaint in ANSWERED_WITH_ERROR:
                error = await request(ws, text)
                assert error["type"] == "error" and error["request"] == request_type, text
                assert error["requestId"] is None and error["message"].startswith(complaint), (text, error)
            for text in IGNORED:
                await ws.send(text)
            # Replies come in request order, so the first one after the
            # ignored requests is the answer to this one.
            assert (await request(ws, {"type": "getServerInfo"}))["type"] == "serverInfo"
            for text, complaint in ANSWERED_WITH_DEVICES:
                error = await request(ws, text)
                assert error["type"] == "error" and error["message"] == complaint, (text, error)
                assert error["request"] == json.loads(text)["type"]
                assert await next_message(ws) == {"type": "devices"}, text

    run(scenario())


def test_devices_lists_open_devices_by_command_name(emulator, start_server):
    emulator.attach("tarvik")
    emulator.attach("pelago", mode="boot")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            pelago = await wait_for_device(ws, "pelago")
            assert list(tarvik["deviceInfo"]) == [
                "productType", "model", "productName", "productColor", "firmware", "mode"]
            assert tarvik["deviceInfo"]["productType"] == "mouse"
            assert tarvik["deviceInfo"]["model"] == "Tarvik"
            assert tarvik["deviceInfo"]["productName"] == "tarvik"
            assert tarvik["deviceInfo"]["mode"] == "normal"
            assert re.fullmatch(r"\d+\.\d+", tarvik["deviceInfo"]["firmware"])
            assert "profiles" in tarvik
            # Boot firmware: the device information only.
            assert list(pelago) == ["deviceInfo"]
            assert pelago["deviceInfo"]["mode"] == "boot"
            reply = await request(ws, {"type": "getDevices"})
            while reply["type"] == "deviceChanged":
                reply = await next_message(ws)
            assert set(reply["devices"]) == {"tarvik", "pelago"}

    run(scenario())


def test_set_mode_switches_the_device(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            reply = await request(ws, {"type": "setMode", "deviceName": "tarvik", "mode": "boot"})
            assert reply["type"] == "devices"

    run(scenario())
    assert emulator.state("tarvik")["mode"] == "boot"


@pytest.mark.parametrize("pieces", [
    ['{"type":', '"getServerInfo"}'],
    ["{", '"type"', ":", '"getServerInfo"', "}"],
])
def test_fragmented_request_is_assembled(start_server, pieces):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await ws.send(iter(pieces))
            assert (await next_message(ws))["type"] == "serverInfo"

    run(scenario())


def padded_request(size):
    head = '{"type":"getServerInfo","pad":"'
    return head + "x" * (size - len(head) - 2) + '"}'


def test_largest_request_is_answered(start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            text = padded_request(MAX_MESSAGE)
            assert len(text) == MAX_MESSAGE
            # Split in fragments too, so the bound counts the whole message.
            await ws.send(iter([text[:1000], text[1000:]]))
            assert (await next_message(ws, timeout=10))["type"] == "serverInfo"

    run(scenario())


def test_request_over_the_bound_closes_only_that_connection(start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as bystander:
            async with server.connect() as ws:
                await ws.send(padded_request(MAX_MESSAGE + 1))
                with pytest.raises(websockets.ConnectionClosed) as closed:
                    await asyncio.wait_for(ws.recv(), 10)
                assert closed.value.code == 1009
            assert (await request(bystander, {"type": "getServerInfo"}))["type"] == "serverInfo"

    run(scenario())


def test_large_frames_arrive_whole_and_in_order(emulator, start_server):
    # Device lists of several KB each, interleaved with small replies: a frame
    # written while the previous one is still partly buffered would corrupt
    # the stream.
    for model in ("tarvik", "olrensense", "pelago"):
        emulator.attach(model)
    server = start_server()
    pairs = 25

    async def scenario():
        async with server.connect() as ws:
            for model in ("tarvik", "olrensense", "pelago"):
                await wait_for_device(ws, model)
            for _ in range(pairs):
                await ws.send('{"type":"getDevices"}')
                await ws.send('{"type":"getServerInfo"}')
            # The connection task may broadcast device lists of its own in
            # between, so each server info must follow at least one list.
            sizes = []
            lists_since_info = 0
            infos = 0
            while infos < pairs:
                text = await asyncio.wait_for(ws.recv(), 30)
                message = json.loads(text)
                if message["type"] == "devices":
                    assert set(message["devices"]) == {"tarvik", "olrensense", "pelago"}
                    sizes.append(len(text))
                    lists_since_info += 1
                elif message["type"] == "serverInfo":
                    assert lists_since_info > 0
                    lists_since_info = 0
                    infos += 1
            assert min(sizes) > 4096

    run(scenario())


def raw_handshake(port, host=None, receive_buffer=4096, protocol="zelvar-beta", origin=None):
    """A WebSocket handshake by hand; returns the socket and the response head.
    protocol None leaves the sub-protocol out."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(5)
    sock.connect(("127.0.0.1", port))
    host = host or f"127.0.0.1:{port}"
    sock.sendall(
        b"GET / HTTP/1.1\r\n"
        + f"Host: {host}\r\n".encode()
        + b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
        b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        + (f"Sec-WebSocket-Protocol: {protocol}\r\n".encode() if protocol else b"")
        + (f"Origin: {origin}\r\n".encode() if origin else b"")
        + b"\r\n")
    response = b""
    while b"\r\n\r\n" not in response:
        piece = sock.recv(1)
        if not piece:
            break
        response += piece
    return sock, response


def is_closed_by_peer(sock):
    """Drains what the server sent; true once it has closed the connection."""
    sock.settimeout(5)
    try:
        while True:
            if not sock.recv(1 << 20):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def masked_frame(text, opcode=0x1):
    """One short client frame, masked as the protocol requires of clients."""
    payload = text.encode()
    mask = b"\x5a\x17\xc3\x08"
    assert len(payload) < 126
    return (bytes([0x80 | opcode, 0x80 | len(payload)]) + mask
            + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def test_pipelining_client_shares_the_loop_and_what_it_leaves_is_dropped(start_server):
    # 200 requests in one go, then gone: once every other client waited for
    # all of them, and they ran after the client had closed.
    server = start_server()

    async def scenario():
        async with server.connect() as other:
            flood, response = raw_handshake(server.port)
            assert response.startswith(b"HTTP/1.1 101"), response
            # Corked, the requests and the close leave together: the server
            # cannot start on them before the client is gone, however busy
            # the machine.
            flood.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
            flood.sendall(masked_frame('{"type":"getDevices"}') * 200 + masked_frame("", opcode=0x8))
            flood.close()
            devices = 0
            for _ in range(2):
                await other.send('{"type":"getServerInfo"}')
                while (await next_message(other))["type"] != "serverInfo":
                    devices += 1
            return devices

    # Four a pass: the first pass, the next, and then the client is seen gone.
    assert run(scenario()) <= 20


# The client leaves the streamed metrics unread (some forty), then closes;
# with a burst of requests just before its close, the server has paused
# reading from it for the other clients' sake.
@pytest.mark.parametrize("burst", [0, 200])
def test_close_is_answered_at_once_while_metrics_stream(emulator, start_server, burst):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        # The client reads its socket whether or not the test takes the
        # messages, so only the server could hold the close up.
        async with server.connect(close_timeout=60) as ws:
            await wait_for_device(ws, "tarvik")
            await ws.send('{"type":"startMetrics"}')
            await asyncio.sleep(4)
            for _ in range(burst):
                await ws.send('{"type":"getDevices"}')
            start = time.monotonic()
            await ws.close()
            return ws.close_code, time.monotonic() - start

    code, seconds = run(scenario())
    assert code == 1000 and seconds < 10, (code, seconds)


def test_request_head_not_finished_in_a_few_seconds_closes_the_connection(start_server):
    # One header line a second kept a connection, and its descriptor, for
    # 10 s; 1100 of them, reopened as they went, starved everyone.
    server = start_server()
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=1)
    sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n".encode())
    closed = False
    for line in range(8):
        try:
            sock.sendall(f"X-Line-{line}: slow\r\n".encode())
            closed = sock.recv(1) == b""
        except socket.timeout:
            continue
        except OSError:
            closed = True
        if closed:
            break
    sock.close()
    assert closed


def test_connections_beyond_the_cap_wait_and_the_others_are_served(start_server):
    # At the descriptor limit accept failed again and again: the loop spun
    # and had no descriptor left for devices or files. Connections now stop
    # being accepted well below the limit.
    limit = 256
    server = start_server(descriptors=limit)

    async def scenario():
        async with server.connect() as ws:
            flood = []
            for _ in range(400):
                sock = socket.socket()
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", server.port))
                flood.append(sock)
            await request(ws, {"type": "getSessions"})
            held = server.open_descriptors()
            assert (await request(ws, {"type": "getServerInfo"}))["type"] == "serverInfo"
            for sock in flood:
                sock.close()
            return held

    assert run(scenario()) <= limit - 48


def test_client_that_stops_reading_is_dropped_and_others_get_everything(start_server):
    server = start_server()
    count = 80000  # about 7 MB of replies, well past the 4 MiB bound

    async def scenario():
        stalled, response = raw_handshake(server.port)
        assert response.startswith(b"HTTP/1.1 101"), response
        async with server.connect() as reader:
            async def send_all():
                for _ in range(count):
                    await reader.send('{"type":"getServerInfo"}')

            sender = asyncio.ensure_future(send_all())
            for _ in range(count):
                assert (await next_message(reader, timeout=30))["type"] == "serverInfo"
            await sender
        assert is_closed_by_peer(stalled)
        stalled.close()

    run(scenario())


def test_shutdown_request_ends_the_server(start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await ws.send('{"type":"shutdown"}')
            with pytest.raises(websockets.ConnectionClosed):
                await asyncio.wait_for(ws.recv(), 10)

    run(scenario())
    assert server.wait() == 0
    assert server.output == serving_line(server)


def test_ctrl_c_stops_the_server_in_order(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await ws.send('{"type":"startMetrics"}')
            await asyncio.sleep(0.3)
            assert server.interrupt() == 0
            with pytest.raises(websockets.ConnectionClosed):
                while True:
                    await asyncio.wait_for(ws.recv(), 10)

    run(scenario())
    assert server.output == serving_line(server)
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", server.port), timeout=1).close()


def serving_line(server):
    return f"Serving http://127.0.0.1:{server.port}/ (WebSocket sub-protocol zelvar-beta)\n"


def test_serving_line_names_a_listen_address_as_a_browser_takes_it(start_server):
    server = start_server("--listen", "::1", host="::1")
    assert server.interrupt() == 0
    assert server.output == f"Serving http://[::1]:{server.port}/ (WebSocket sub-protocol zelvar-beta)\n"


def test_taken_port_is_reported(emulator, start_server):
    server = start_server()
    output = emulator.run_zvr("server", "run", "--port", str(server.port), timeout=10, status=1)
    assert output == (f"Cannot listen on 127.0.0.1 port {server.port}: the port is taken by another program.\n")


@pytest.mark.parametrize("address", ["192.0.2.1", "2001:db8::1", "no-such-interface"])
def test_address_not_on_this_machine_is_reported(emulator, address):
    # Only a bind is tried: nothing is sent to the address.
    output = emulator.run_zvr("server", "run", "--port", "7999", "--listen", address, timeout=10, status=1)
    assert output == (f"Cannot listen on {address} port 7999: the address is not one of this machine's.\n")


USAGE = "zvr server run\n  Starts the server at port 7681.\n"


@pytest.mark.parametrize("arguments, first_line", [
    (["server"], "Missing argument.\n"),
    (["server", "stop"], "Unknown argument: 'stop'.\n"),
])
def test_server_without_run_prints_its_usage(emulator, arguments, first_line):
    output = emulator.run_zvr(*arguments, timeout=10, status=1)
    assert output.startswith(first_line + USAGE)


def test_service_does_nothing(emulator):
    assert emulator.run_zvr("service", timeout=10) == ""


@pytest.mark.parametrize("arguments, message", [
    (["--port"], "Missing value after '--port'."),
    (["--port", "0"], "Invalid port: '0'. It must be a number from 1 to 65535."),
    (["--port", "http"], "Invalid port: 'http'. It must be a number from 1 to 65535."),
    (["--port", "65536"], "Invalid port: '65536'. It must be a number from 1 to 65535."),
    (["--port", "1e9"], "Invalid port: '1e9'. It must be a number from 1 to 65535."),  # once port 1
    (["--port", "4294968977"],  # once wrapped to 7681
     "Invalid port: '4294968977'. It must be a number from 1 to 65535."),
    (["--listen"], "Missing value after '--listen'."),
    (["--listen", ""], "Missing value after '--listen'."),
    (["--verbose", "1"], "Unknown option: '--verbose'."),
    (["--port", "7681", "--verbose"], "Unknown option: '--verbose'."),
])
def test_bad_server_options_name_the_word_before_the_usage(emulator, arguments, message):
    output = emulator.run_zvr("server", "run", *arguments, timeout=10, status=1)
    assert output.startswith(message + "\n" + USAGE)


# Listening and handshakes ------------------------------------------------


def test_listens_on_loopback_only(start_server):
    server = start_server()
    # A listener on every interface would also answer on the rest of 127/8.
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.2", server.port), timeout=2)
    socket.create_connection(("::1", server.port), timeout=2).close()


def test_listen_option_opts_in_to_another_address(start_server):
    server = start_server("--listen", "127.0.0.2", host="127.0.0.2")
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", server.port), timeout=2)

    async def scenario():
        async with server.connect() as ws:
            assert (await request(ws, {"type": "getServerInfo"}))["type"] == "serverInfo"

    run(scenario())


@pytest.mark.parametrize("origin, accepted", [
    (None, True),
    ("http://127.0.0.1:7681", True),
    ("http://localhost:7681", True),
    ("https://localhost", True),
    ("http://[::1]:8080", True),
    ("http://LOCALHOST:3000", True),
    ("http://evil.example", False),
    ("http://localhost.evil.example", False),
    ("http://127.0.0.1.evil.example:7681", False),
    ("http://evil.example/http://localhost", False),
    ("file://localhost", False),
    ("null", False),
    ("http://app.example:8000", True),  # named with --allow-origin
])
def test_websocket_origin(start_server, origin, accepted):
    server = start_server("--allow-origin", "http://app.example:8000")

    async def scenario():
        options = {"origin": origin} if origin else {}
        async with server.connect(**options) as ws:
            return (await request(ws, {"type": "getServerInfo"}))["type"]

    if accepted:
        assert run(scenario()) == "serverInfo"
    else:
        # An HTTP answer that says why, not a dropped connection.
        with pytest.raises(websockets.InvalidStatusCode) as refused:
            run(scenario())
        assert refused.value.status_code == 403


@pytest.mark.parametrize("host, accepted", [
    ("localhost:{port}", True),
    ("127.0.0.1:{port}", True),
    ("[::1]:{port}", True),
    ("localhost", True),
    ("evil.example:{port}", False),
    ("localhost.evil.example", False),
    ("127.0.0.1:{port}@evil.example", False),
])
def test_host_header(start_server, host, accepted):
    # A DNS-rebinding page reaches the loopback server with its own name as Host.
    server = start_server()
    host = host.format(port=server.port)
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
    connection.putrequest("GET", "/", skip_host=True)
    connection.putheader("Host", host)
    connection.endheaders()
    status = connection.getresponse().status
    connection.close()
    assert status == (200 if accepted else 403)

    sock, response = raw_handshake(server.port, host=host)
    sock.close()
    assert response.startswith(b"HTTP/1.1 101" if accepted else b"HTTP/1.1 403"), response


@pytest.mark.parametrize("protocol", [None, "http-only", "zelvar-beta"])
def test_host_and_origin_hold_whatever_the_protocol(start_server, protocol):
    # Once only the zelvar-beta handshake was checked: the status page's
    # handler took the others and answered 101 to any page.
    server = start_server()
    ours = f"127.0.0.1:{server.port}"
    for host, origin, accepted in [
        (ours, None, True),
        (ours, f"http://{ours}", True),
        ("evil.com", "http://evil.com", False),
        ("evil.com", None, False),
        (ours, "http://evil.com", False),
    ]:
        sock, response = raw_handshake(server.port, host=host, protocol=protocol, origin=origin)
        sock.close()
        # Past the checks, a handshake without our protocol is told so (400).
        passed = b"HTTP/1.1 101" if protocol == "zelvar-beta" else b"HTTP/1.1 400"
        assert response.startswith(passed if accepted else b"HTTP/1.1 403"), (host, origin, response)


def test_plain_http_from_a_foreign_origin_is_refused(start_server):
    server = start_server()
    for origin, status in [(f"http://localhost:{server.port}", 200), ("http://evil.com", 403)]:
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
        connection.request("GET", "/", headers={"Origin": origin})
        assert connection.getresponse().status == status, origin
        connection.close()


def test_listen_address_is_an_accepted_host(start_server):
    server = start_server("--listen", "127.0.0.2", host="127.0.0.2")
    connection = http.client.HTTPConnection("127.0.0.2", server.port, timeout=5)
    connection.request("GET", "/")
    assert connection.getresponse().status == 200
    connection.close()


def test_sessions_in_a_fresh_directory(start_server):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            assert await request(ws, {"type": "getSessions"}) == {"type": "sessions"}
            # No such session file: the list instead.
            assert await request(ws, {"type": "getSession", "timestamp": 1700000000000}) == {"type": "sessions"}
            assert await request(ws, {"type": "removeSession", "timestamp": 1700000000000}) == {"type": "sessions"}

    run(scenario())


def test_a_session_whose_files_cannot_be_deleted_stays_listed_with_an_error(emulator, start_server):
    start = 1700000000
    directory = os.path.join(emulator.workdir, "sessions", str(start >> 20))
    os.makedirs(os.path.join(directory, f"{start}.csv", "held"))  # a directory with something in it
    with open(os.path.join(directory, str(start)), "wb") as summary:
        summary.write(b"ZVR\x01" + bytes(4) + struct.pack("<q", start) + bytes(16)
                      + struct.pack("<q", start + 60) + bytes(16))
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            assert (await request(ws, {"type": "getSessions"}))["sessions"] == [start * 1000]
            error = await request(ws, {"type": "removeSession", "timestamp": start * 1000, "id": 4})
            assert error == {"type": "error", "request": "removeSession", "requestId": 4,
                             "message": f"session {start * 1000} could not be deleted: its files stay",
                             "code": "storage-failed"}
            listed = json.loads(await asyncio.wait_for(ws.recv(), 5))
            assert listed["type"] == "sessions" and listed["sessions"] == [start * 1000]

    run(scenario())
    # Still there for the next server.
    assert os.path.exists(os.path.join(directory, str(start)))


def test_select_profile_answers_with_that_profile(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            tarvik = await wait_for_device(ws, "tarvik")
            reply = await request(ws, {"type": "selectProfile", "deviceName": "tarvik", "profileIndex": 1,
                                       "dpiIndex": 0})
            # The connection task may broadcast the device list or the new
            # selection in between.
            while reply["type"] in ("devices", "deviceChanged"):
                reply = await next_message(ws)
            assert list(reply) == ["type", "deviceName", "profileIndex", "profile"]
            assert reply["deviceName"] == "tarvik"
            assert reply["profileIndex"] == 1
            assert reply["profile"] == tarvik["profiles"][1]

    run(scenario())


def test_keyboard_is_listed(emulator, start_server):
    emulator.attach("lumo")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            lumo = await wait_for_device(ws, "lumo")
            assert lumo["deviceInfo"]["productType"] == "keyboard"
            assert lumo["deviceInfo"]["mode"] == "normal"
            assert "productColor" not in lumo["deviceInfo"]

    run(scenario())
