"""Faults that once went unseen because no test looked where the user looks:
a file on disk after a failed save, a keyboard's other profiles after an
edit, the answer a foreign page gets, the app's security headers, and what
is left on disk when a refused upload is answered."""

import http.client
import json
import os
import resource
import shutil
import socket
import subprocess

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)
from test_protocol import runtime_dir, uploads_in  # noqa: F401  (fixture)
from test_server import raw_handshake
from test_server_keyboard import replies, settle, set_profile


# --- a save that cannot be written -------------------------------------------


def zvr_limited(emulator, data_home, *args, file_size):
    """zvr under a file-size limit, with SIGXFSZ ignored as a shell's
    `trap '' XFSZ` leaves it: a write past the limit fails instead of
    killing the process."""
    env = dict(os.environ, ZVR_EMULATOR=emulator.socket_path, XDG_DATA_HOME=str(data_home))

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    return subprocess.run([emulator.zvr_binary, *map(str, args)], env=env, cwd=emulator.workdir,
                          preexec_fn=limit, restore_signals=False, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("device", ["tarvik", "lumo"])
def test_a_save_that_cannot_be_written_fails_and_keeps_the_kept_profile(emulator, tmp_path, device):
    emulator.attach(device, fresh=True)
    data_home = tmp_path / "data"
    kept = data_home / "zvr" / "profiles" / "mine.json"
    first = emulator.run_zvr(device, "profile", "save", "mine", env_extra={"XDG_DATA_HOME": str(data_home)})
    assert first == "Succeeded to save profile as 'mine'.\n"
    whole = kept.read_bytes()
    json.loads(whole)

    # Room for a fraction of the file only.
    result = zvr_limited(emulator, data_home, device, "profile", "save", "mine", file_size=len(whole) // 3)
    assert result.returncode == 1, result
    assert "Succeeded" not in result.stdout
    assert result.stdout.startswith("Failed to save profile:"), result.stdout
    assert kept.read_bytes() == whole
    # No half-written temporary beside it either.
    assert sorted(p.name for p in kept.parent.iterdir()) == ["mine.json"]


# --- the keyboard's other profiles after an edit ------------------------------


def test_an_edit_of_one_keyboard_profile_keeps_the_others_in_the_device_list(emulator, start_server):
    emulator.attach("lumo", fresh=True)
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "lumo")
            await settle(ws)
            # Three profiles, each with its own lighting.
            for _ in range(2):
                await ws.send('{"type":"addProfile","deviceName":"lumo"}')
                await replies(ws, 1)
            for index, effect in enumerate((1, 2, 3)):
                await ws.send(set_profile(index, effect, 1))
                await replies(ws, 1)
            await ws.send('{"type":"getDevices"}')
            (before,) = await replies(ws, 1)
            await ws.send(set_profile(1, 4, 2))
            (edited,) = await replies(ws, 1)
            await ws.send('{"type":"getDevices"}')
            (after,) = await replies(ws, 1)
            return before["devices"]["lumo"]["profiles"], edited["profile"], after["devices"]["lumo"]["profiles"]

    before, edited, after = run(scenario())
    assert [p["ledEffect"] for p in before] == [1, 2, 3]
    assert len(after) == 3, after
    assert after[0] == before[0] and after[2] == before[2]
    assert after[1] == edited and (edited["ledEffect"], edited["ledIntensity"]) == (4, 2)


# --- a foreign page with a long name ----------------------------------------


def long_host(length):
    """A host name of exactly `length` characters, in DNS labels of 62."""
    body = ".".join(["a" * 62] * (length // 63 + 1))[: length - len(".example")]
    return body[:-1] + "b" + ".example" if body.endswith(".") else body + ".example"


@pytest.mark.parametrize("length", [200, 248, 250, 1000, 3000])
def test_a_foreign_origin_is_refused_however_long_its_name(start_server, length):
    # The Origin header is copied into a fixed buffer; one that does not fit
    # was once taken for an allowed one.
    server = start_server()
    origin = "http://" + long_host(length)
    sock, response = raw_handshake(server.port, origin=origin)
    sock.close()
    assert response.startswith(b"HTTP/1.1 403"), response[:80]
    for method, path in [("GET", "/"), ("GET", "/app/"), ("POST", "/firmware?device=tarvik")]:
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        try:
            connection.request(method, path, body=b"x" if method == "POST" else None, headers={"Origin": origin})
            response = connection.getresponse()
            assert response.status == 403, (method, path, response.status)
        except (ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected):
            # A header too large for the server's own table closes the
            # connection, which refuses the page as well.
            pass
        finally:
            connection.close()


# --- the app's security headers ---------------------------------------------


def policy(header):
    directives = {}
    for part in header.split(";"):
        words = part.split()
        if words:
            directives[words[0].lower()] = words[1:]
    return directives


@pytest.mark.parametrize("path", ["/app/", "/app/index.html", "/app/app.js"])
def test_no_other_site_may_frame_or_script_the_app(start_server, path):
    server = start_server()
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
    connection.request("GET", path)
    response = connection.getresponse()
    response.read()
    connection.close()
    assert response.status == 200
    csp = policy(response.getheader("Content-Security-Policy", ""))
    # A page elsewhere that frames the app could trick clicks into it.
    assert csp.get("frame-ancestors") == ["'none'"], csp
    assert csp.get("default-src") == ["'self'"], csp
    assert "script-src" not in csp or csp["script-src"] == ["'self'"], csp
    assert response.getheader("X-Content-Type-Options") == "nosniff"


# --- a refused upload leaves nothing once answered --------------------------


@pytest.fixture
def slow_rmdir():
    """Makes every rmdir of the process `pid` take a second (strace's fault
    injection), so a directory removed after the answer instead of before it
    is still there, every time, when the answer arrives."""
    if shutil.which("strace") is None:
        pytest.skip("strace is missing: run scripts/install-deps")
    tracers = []

    def attach(pid):
        tracer = subprocess.Popen(
            ["strace", "-f", "-p", str(pid), "-o", "/dev/null", "-e", "trace=rmdir",
             "-e", "inject=rmdir:delay_enter=1000000"],
            stderr=subprocess.PIPE, text=True)
        tracers.append(tracer)
        line = tracer.stderr.readline()
        if "attached" not in line:
            pytest.skip(f"cannot trace the server: {line.strip()}")

    yield attach
    for tracer in tracers:
        tracer.terminate()
        tracer.wait(timeout=10)


OVERSIZED_BODY = (b"1000\r\n" + b"y" * 4096 + b"\r\n") * (0x40000 // 4096 + 1)
# A good first chunk, so that the file and its directory exist, then a broken size line.
MALFORMED_BODY = b"1000\r\n" + b"y" * 4096 + b"\r\nzz\r\n"


@pytest.mark.parametrize("body, status, reason", [
    (OVERSIZED_BODY, b"413", b"the file is larger than 262143 bytes\n"),
    (MALFORMED_BODY, b"400", b"the chunked body is malformed\n"),
], ids=["oversized", "malformed"])
def test_a_refused_upload_leaves_nothing_when_its_answer_arrives(emulator, start_server, runtime_dir,
                                                                 slow_rmdir, body, status, reason):
    emulator.attach("tarvik")
    server = start_server()
    slow_rmdir(server.process.pid)
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=20)
    sock.sendall(b"POST /firmware?device=tarvik HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n" % server.port)
    try:
        for start in range(0, len(body), 4102):
            sock.sendall(body[start:start + 4102])
    except OSError:
        pass  # the server stopped reading once the body was refused
    answer = b""
    while not answer.endswith(reason):
        piece = sock.recv(4096)
        if not piece:
            break
        answer += piece
    # Checked before our side closes: the server's close is not what cleans up.
    left = uploads_in(runtime_dir)
    sock.close()
    assert answer.startswith(b"HTTP/1.1 " + status), answer
    assert answer.endswith(reason), answer
    assert left == []
