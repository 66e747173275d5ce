"""HTTP details of the status page: HEAD answers without a body (a keep-alive
client reads the next answer intact), and a request head too large for the
server is answered 431 with a reason rather than a closed connection."""

import socket

import pytest

from server import start_server  # noqa: F401  (fixture)
from test_firmware_post import read_to_end


def read_answer(connection, buffered=b""):
    """One answer off a keep-alive connection: (status line, headers, body, rest)."""
    data = buffered
    while b"\r\n\r\n" not in data and connection is not None:
        data += connection.recv(65536)
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return lines[0], headers, rest


# Every kind of answer the server gives to a GET: the status page, the app's
# files, its redirect, and a bare status (a file the app does not have).
@pytest.mark.parametrize("path, status", [
    ("/", "HTTP/1.1 200 OK"),
    ("/favicon.ico", "HTTP/1.1 200 OK"),
    ("/app/", "HTTP/1.1 200 OK"),
    ("/app/favicon.svg", "HTTP/1.1 200 OK"),
    ("/app", "HTTP/1.1 301 Redirect"),
    ("/app/nothing", "HTTP/1.1 404 Not Found"),
])
def test_head_sends_the_headers_alone_and_the_connection_stays_in_step(emulator, start_server, path, status):
    server = start_server()
    host = f"Host: 127.0.0.1:{server.port}\r\n".encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as connection:
        connection.sendall(b"HEAD " + path.encode() + b" HTTP/1.1\r\n" + host + b"\r\n")
        head_status, headers, rest = read_answer(connection)
        connection.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\n" + host + b"Connection: close\r\n\r\n")
        data = read_to_end(connection, rest)
    assert head_status == status
    # What follows the HEAD answer is the GET's answer, from its first byte.
    assert data.startswith(status.encode() + b"\r\n"), data[:80]
    _, get_headers, body = read_answer(None, data)
    if status != "HTTP/1.1 404 Not Found":  # a bare status's page is the library's
        assert headers["content-length"] == get_headers["content-length"] == str(len(body))


@pytest.mark.parametrize("cookies, status", [(43, 200), (150, 200), (180, 431), (300, 431), (400, 431), (600, 431)])
def test_a_head_full_of_cookies_loads_or_says_why_not(emulator, start_server, cookies, status):
    server = start_server()
    cookie = "; ".join(f"app{i}_session={'v' * 90}" for i in range(cookies))
    request = (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\nCookie: {cookie}\r\n"
               "Connection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as connection:
        connection.sendall(request)
        data = read_to_end(connection)
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.split(b" ")[1] == str(status).encode()
    if status == 431:
        assert head.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n")
        assert body == b"the request head is larger than 16384 bytes (too many cookies for this address?)\n"
