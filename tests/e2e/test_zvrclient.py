"""clients/python/zvrclient.py against the real server: as a command, and as
a module whose every request matches its schema."""

import json
import os
import subprocess
import sys

from server import check_request, run, wait_for_device
from server import start_server  # noqa: F401  (fixture)
from test_server_flash import TARVIK, container, firmware, flash_state

CLIENT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "clients", "python")
CLIENT = os.path.join(CLIENT_DIR, "zvrclient.py")
sys.path.insert(0, CLIENT_DIR)

import zvrclient  # noqa: E402


def zvrclient_command(server, *args, timeout=60):
    result = subprocess.run([sys.executable, CLIENT, "--url", server.ws_url, *args],
                            capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout, result.stderr


def test_devices_and_set_dpi_as_a_command(emulator, start_server):
    emulator.attach("tarvik")
    emulator.attach("lumo")
    server = start_server()
    run(wait_for_device_on(server, "lumo"))
    run(wait_for_device_on(server, "tarvik"))

    status, out, err = zvrclient_command(server, "devices")
    assert status == 0, err
    assert "tarvik: Tarvik (mouse), firmware" in out and "mode normal, 3 profiles, profile 0 selected" in out
    assert "lumo: " in out

    status, out, err = zvrclient_command(server, "set-dpi", "tarvik", "2", "1650")
    assert (status, err) == (0, "")
    assert out == "tarvik: DPI levels 400, 1650, 1600, 3200, 6400\n"

    status, out, err = zvrclient_command(server, "set-dpi", "tarvik", "1", "99999")
    assert status == 1 and out == ""
    assert err.startswith("zvrclient: profile refused: ")

    status, _, err = zvrclient_command(server, "set-dpi", "nosuch", "1", "800")
    assert status == 1 and "no device named" in err


async def wait_for_device_on(server, name):
    async with server.connect() as ws:
        await wait_for_device(ws, name)


def test_watch_metrics_and_flash_as_a_command(emulator, start_server):
    emulator.attach("tarvik")
    image = firmware(600, 1, 7)
    path = os.path.join(emulator.workdir, "update.zvr")
    with open(path, "wb") as file:
        file.write(container([(TARVIK, image)]))
    server = start_server()
    run(wait_for_device_on(server, "tarvik"))

    status, out, err = zvrclient_command(server, "watch", "metrics", "--count", "2")
    assert status == 0, err
    lines = out.splitlines()
    assert len(lines) == 2 and all(line.startswith("tarvik: ") for line in lines), out

    status, out, err = zvrclient_command(server, "flash", "tarvik", path)
    assert status == 0, err
    assert out.splitlines()[-1] == "FlashResult_Succeeded" and "100%" in out.splitlines()
    assert flash_state(emulator, "tarvik") == (1, image)

    status, out, err = zvrclient_command(server, "flash", "tarvik", path + ".missing")
    assert (status, out) == (1, "") and err.startswith("zvrclient: cannot read ")


def test_every_request_of_the_module_matches_its_schema(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with zvrclient.connect(server.ws_url) as zvr:
            await wait_for_device_on(server, "tarvik")
            info = await zvr.server_info()
            devices = await zvr.devices()
            profile = await zvr.set_dpi("tarvik", level=1, dpi=800, profile=1)
            try:
                await zvr.request("selectProfile", deviceName="tarvik", profileIndex=9, dpiIndex=0)
                refused = None
            except zvrclient.ZvrError as error:
                refused = error.message
            return zvr.sent, info, devices, profile, refused

    sent, info, devices, profile, refused = run(scenario())
    for text in sent:
        check_request(text)
    assert info["type"] == "serverInfo" and "tarvik" in devices
    assert profile["dpi"]["x"][0] == 800
    assert refused["message"] == "tarvik holds no profile 9 (it holds profiles 0 to 2)"
    assert refused["requestId"] == json.loads(sent[-1])["id"]


def test_watching_with_a_window_tells_the_server_what_it_took(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()

    async def scenario():
        async with zvrclient.connect(server.ws_url) as zvr:
            await wait_for_device_on(server, "tarvik")
            seen = []
            async for metrics in zvr.watch_metrics(window=4):
                seen.append(metrics)
                if len(seen) == 12:
                    break
            return zvr.sent, seen

    sent, seen = run(scenario())
    requests = [json.loads(text) for text in sent]
    for text in sent:
        check_request(text)
    start = next(r for r in requests if r["type"] == "startMetrics")
    counts = [r["count"] for r in requests if r["type"] == "liveTaken"]
    # Half a window at a time, so the stream never stalls on it.
    assert start["window"] == 4 and counts == list(range(2, 2 * len(counts) + 1, 2)) and len(counts) >= 5, counts
    assert [m["deviceName"] for m in seen] == ["tarvik"] * 12
