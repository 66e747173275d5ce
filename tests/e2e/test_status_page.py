"""The status page over plain HTTP."""

import http.client
import re

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

HEADING = re.compile(r"<h1>Zelvar Hub Service 1\.5 \(([0-9a-f]+|unknown)\)</h1>")


def get(server, path):
    connection = http.client.HTTPConnection(server.host, server.port, timeout=10)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def list_items(page, heading):
    section = page.split(f"<h2>{heading}</h2><ul>", 1)[1].split("</ul>", 1)[0]
    return re.findall(r"<li>(.*?)</li>", section)


def test_root_lists_running_devices_and_clients(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            return get(server, "/")

    response, body = run(scenario())
    assert response.status == 200
    assert response.getheader("Content-Type") == "text/html; charset=utf-8"
    assert int(response.getheader("Content-Length")) == len(body)
    assert response.getheader("Cache-Control") == "no-store"
    page = body.decode("utf-8")
    assert page.startswith(
        "<!DOCTYPE html><html><head><title>Zelvar Hub Service</title>"
        '<meta http-equiv="refresh" content="2"></head><body>')
    assert page.endswith("</ul></body></html>")
    assert HEADING.search(page)
    # The page leads to the app; every link goes somewhere.
    assert '</h1><p><a href="/app/">Open the configuration app</a></p><h2>Devices</h2>' in page
    assert re.findall(r"<a(?![^>]*\bhref=)[^>]*>", page) == []
    # The other six devices have no open connection and are not listed.
    assert list_items(page, "Devices") == ['<a href="/app/">Zelvar Tarvik | NORMAL MODE</a>']
    clients = list_items(page, "Clients")
    assert len(clients) == 1
    assert re.fullmatch(r"[^<>|]*\|127\.0\.0\.1\| ZELVAR-BETA API ", clients[0]), clients


def test_boot_mode_and_no_client(emulator, start_server):
    emulator.attach("pelago", mode="boot")
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "pelago")

    run(scenario())
    _, body = get(server, "/")
    page = body.decode("utf-8")
    assert list_items(page, "Devices") == ['<a href="/app/">Zelvar Pelago | BOOT MODE</a>']
    assert list_items(page, "Clients") == []


def test_other_paths_get_the_heading_only(start_server):
    server = start_server()
    for path in ("/status", "/index.html", "/a"):
        response, body = get(server, path)
        assert response.status == 200
        page = body.decode("utf-8")
        assert HEADING.search(page)
        assert "<h2>" not in page
        assert page.endswith("</h1></body></html>")


def test_favicon_without_a_platform_icon_is_the_apps_icon(start_server):
    server = start_server()
    response, body = get(server, "/favicon.ico")
    assert response.status == 200
    assert response.getheader("Content-Type") == "image/svg+xml"
    _, app_icon = get(server, "/app/favicon.svg")
    assert body == app_icon and body.startswith(b"<svg")
