"""POST /firmware on the edges: every framing a client may send (chunked,
bad or missing lengths, a body that trickles), an upload whose body completes
during another update, and the leftovers of a server killed mid-upload. No
answer may leave a file behind."""

import http.client
import os
import socket
import time

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)
from test_protocol import runtime_dir, uploads_in  # noqa: F401  (fixture)
from test_server_flash import TARVIK, container, drain, firmware, flash_state, until_result, upload, write

HEAD = "POST /firmware?device=tarvik HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"


def runs_zvr(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(os.environ["ZVR_BIN"])
    except OSError:
        return False


def read_to_end(connection, data=b""):
    while True:
        more = connection.recv(65536)
        if not more:
            return data
        data += more


def exchange(server, raw, timeout=15):
    """Sends raw bytes and returns (status, first body line, seconds taken)
    of the answer, read to the end."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as connection:
        connection.sendall(raw)
        answer = read_to_end(connection)
    head, _, body = answer.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head else None
    return status, body.decode("utf-8").strip(), time.monotonic() - started


def chunked(data, size=1000):
    framed = b""
    for offset in range(0, len(data), size):
        part = data[offset:offset + size]
        framed += b"%x;note=1\r\n" % len(part) + part + b"\r\n"
    return framed + b"0\r\nX-Trailer: yes\r\n\r\n"


def test_a_chunked_upload_is_flashed_as_one_with_a_length(emulator, start_server, runtime_dir):
    emulator.attach("tarvik")
    image = firmware(3000, 1, 8)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            body = container([(TARVIK, image)])
            connection.request("POST", "/firmware?device=tarvik",
                               body=(body[i:i + 700] for i in range(0, len(body), 700)), encode_chunked=True)
            response = connection.getresponse()
            answer = (response.status, response.read())
            connection.close()
            messages, _ = await until_result(ws)
            return answer, messages

    answer, messages = run(scenario())
    assert answer == (202, b"firmware update of tarvik started\n")
    assert messages[-1]["result"] == "FlashResult_Succeeded"
    assert flash_state(emulator, "tarvik") == (1, image)
    assert uploads_in(runtime_dir) == []


@pytest.mark.parametrize("framing, body, status, reason", [
    ("Content-Length: 12abc\r\n", b"x" * 12, 400, "the Content-Length must be one decimal number"),
    ("Content-Length: +5\r\n", b"x" * 5, 400, "the Content-Length must be one decimal number"),
    ("Content-Length: 5\r\nContent-Length: 7\r\n", b"x" * 7, 400, "the Content-Length must be one decimal number"),
    ("Content-Length: 5, 7\r\n", b"x" * 7, 400, "the Content-Length must be one decimal number"),
    ("", b"x" * 5, 411, "send the file with a Content-Length (or chunked)"),
    ("Transfer-Encoding: gzip\r\n", b"x", 501, "the only transfer coding understood is chunked"),
    ("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"5\r\nxxxxx\r\n0\r\n\r\n", 400,
     "send either a Content-Length or a chunked body, not both"),
    ("Transfer-Encoding: chunked\r\n", b"zz\r\nxx\r\n0\r\n\r\n", 400, "the chunked body is malformed"),
    ("Transfer-Encoding: chunked\r\n", b"2\r\nxxx\r\n0\r\n\r\n", 400, "the chunked body is malformed"),
    ("Transfer-Encoding: chunked\r\n", b"0\r\n\r\n", 400, "the body is empty: send the firmware file"),
    ("Transfer-Encoding: chunked\r\n", b"40000\r\n" + b"x" * 0x40000, 413, "the file is larger than 262143 bytes"),
], ids=["letters", "sign", "two", "two-joined", "none", "gzip", "both", "bad-size", "long-chunk", "empty",
        "too-large"])
def test_a_body_framed_any_other_way_is_refused_with_its_reason(emulator, start_server, runtime_dir, framing,
                                                                body, status, reason):
    emulator.attach("tarvik")
    server = start_server()
    head = HEAD.format(port=server.port) + framing + "\r\n"
    answer = exchange(server, head.encode() + body)
    assert answer[:2] == (status, reason)
    assert uploads_in(runtime_dir) == []
    assert emulator.state("tarvik")["flash"]["flashCount"] == 0


def test_a_body_that_trickles_is_cut_off_at_its_deadline(emulator, start_server, runtime_dir):
    emulator.attach("tarvik")
    server = start_server()
    with socket.create_connection(("127.0.0.1", server.port), timeout=30) as connection:
        connection.sendall((HEAD.format(port=server.port) + "Content-Length: 100\r\n\r\n").encode())
        answer = b""
        # One byte every half second: always something new, never the whole body.
        while not answer:
            try:
                connection.sendall(b"x")
            except OSError:
                pass
            connection.settimeout(0.5)
            try:
                answer = connection.recv(4096)
            except socket.timeout:
                continue
        assert answer.startswith(b"HTTP/1.1 408 ")
        assert answer.endswith(b"the body did not arrive within 5 s\n")
    assert uploads_in(runtime_dir) == []


def test_a_body_completing_during_another_update_leaves_nothing(emulator, start_server, runtime_dir):
    emulator.attach("tarvik")
    # Long enough that the second body completes while it runs.
    path = write(emulator, "long.bin", firmware(60_000))
    server = start_server()
    body = container([(TARVIK, firmware(500))])

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            await drain(ws)
            with socket.create_connection(("127.0.0.1", server.port), timeout=15) as connection:
                connection.sendall((HEAD.format(port=server.port) + f"Content-Length: {len(body)}\r\n\r\n").encode()
                                   + body[:10])
                await ws.send(upload("tarvik", path))
                # The update is under way once a new upload is refused at its head.
                probe = (HEAD.format(port=server.port) + "Content-Length: 1\r\n\r\nx").encode()
                while exchange(server, probe)[0] != 409:
                    pass
                connection.sendall(body[10:])
                answer = connection.recv(4096)
                left = uploads_in(runtime_dir)
            messages, _ = await until_result(ws)
            return answer, left, messages

    answer, left, messages = run(scenario())
    assert answer.startswith(b"HTTP/1.1 409 ") and answer.endswith(b"a firmware update is running\n")
    assert left == []
    assert messages[-1]["result"] == "FlashResult_Succeeded"


def test_a_server_sweeps_its_own_leftovers_at_start_and_nothing_else(emulator, start_server, runtime_dir):
    emulator.attach("tarvik")
    running = start_server()  # another server of this user, still running
    server = start_server()
    # Killed while a body comes in: its private directory stays.
    with socket.create_connection(("127.0.0.1", server.port), timeout=15) as connection:
        connection.sendall((HEAD.format(port=server.port) + "Content-Length: 100\r\n\r\n").encode() + b"x" * 10)
        deadline = time.monotonic() + 10
        while not uploads_in(runtime_dir) and time.monotonic() < deadline:
            time.sleep(0.01)
        server.kill()
    (killed,) = uploads_in(runtime_dir)
    assert killed.name.startswith(f"zvr-firmware-{server.process.pid}-")

    # What is not such a leftover stays: a running server's upload, a
    # directory holding more than our file, another program's names, a link.
    # A process id now taken by another program names a leftover.
    alive = runtime_dir / f"zvr-firmware-{running.process.pid}-abcdef"
    reused = runtime_dir / f"zvr-firmware-{os.getpid()}-mnopqr"
    crowded = runtime_dir / f"zvr-firmware-{killed.name.split('-')[2]}-ghijkl"
    foreign = runtime_dir / "zvr-firmware-Qx7aZ2"
    for directory in (alive, reused, crowded, foreign):
        directory.mkdir()
        (directory / "firmware.zvr").write_bytes(b"x")
    (crowded / "notes.txt").write_text("mine")
    target = runtime_dir / "elsewhere"
    target.mkdir()
    (target / "firmware.zvr").write_bytes(b"x")
    link = runtime_dir / f"zvr-firmware-{killed.name.split('-')[2]}-linked"
    link.symlink_to(target)

    start_server()
    # Under a loaded test run the killed server's process id may already be
    # another zvr's; that one's directory is rightly kept.
    assert not killed.exists() or runs_zvr(server.process.pid)
    assert not reused.exists()
    assert (alive / "firmware.zvr").exists() and (foreign / "firmware.zvr").exists()
    assert (crowded / "notes.txt").exists()
    assert (target / "firmware.zvr").exists() and link.is_symlink()
