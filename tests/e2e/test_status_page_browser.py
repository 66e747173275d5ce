"""The status page as a browser renders it: headless Chromium from Debian's
packages, installed on first use. Slow to set up, so it runs only when asked
for (ZVR_BROWSER_TEST=1; ctest's e2e-browser entry sets it)."""

import asyncio
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from server import run, wait_for_device
from server import start_server  # noqa: F401  (fixture)

pytestmark = pytest.mark.skipif(os.environ.get("ZVR_BROWSER_TEST") != "1",
                                reason="browser tests run with ZVR_BROWSER_TEST=1")

BROWSER_TIMEOUT = 120


def install_chromium():
    if os.geteuid() == 0:
        sudo = []
    elif shutil.which("sudo"):
        sudo = ["sudo", "-n"]
    else:
        pytest.fail("Chromium is not installed, and installing it needs root or sudo")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for command in (["apt-get", "update"], ["apt-get", "install", "-y", "--no-install-recommends", "chromium"]):
        subprocess.run(sudo + command, env=env, check=True, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def chromium():
    if shutil.which("chromium") is None:
        install_chromium()
    return shutil.which("chromium")


async def dump_dom(chromium, url):
    """The page's DOM after loading, as Chromium serialises it."""
    with tempfile.TemporaryDirectory(prefix="zvr-chromium-") as profile:
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={profile}", "--dump-dom", url]
        if os.geteuid() == 0:
            # Chromium refuses to run as root inside its sandbox.
            args.insert(1, "--no-sandbox")
        # Asynchronously: the WebSocket client must stay responsive meanwhile.
        process = await asyncio.create_subprocess_exec(
            *args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out, _ = await asyncio.wait_for(process.communicate(), BROWSER_TIMEOUT)
        assert process.returncode == 0
        return out.decode("utf-8")


def test_browser_shows_the_device_and_the_client(emulator, start_server, chromium):
    emulator.attach("tarvik")
    # A free port rather than 7681, which a running zvr may hold.
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            await wait_for_device(ws, "tarvik")
            return await dump_dom(chromium, server.http_url("/"))

    dom = run(scenario())
    assert "<title>Zelvar Hub Service</title>" in dom
    assert re.search(r'<meta http-equiv="refresh" content="2">', dom), dom
    assert re.search(r"<h1>Zelvar Hub Service 1\.5 \(([0-9a-f]+|unknown)\)</h1>", dom), dom
    devices = dom.split("<h2>Devices</h2>", 1)[1].split("</ul>", 1)[0]
    assert re.findall(r"<li>(.*?)</li>", devices) == ['<a href="/app/">Zelvar Tarvik | NORMAL MODE</a>'], dom
    clients = dom.split("<h2>Clients</h2>", 1)[1].split("</ul>", 1)[0]
    items = re.findall(r"<li>(.*?)</li>", clients)
    assert len(items) == 1 and re.fullmatch(r"[^<>|]*\|127\.0\.0\.1\| ZELVAR-BETA API ", items[0]), dom
