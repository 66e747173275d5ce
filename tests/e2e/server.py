"""Run `zvr server run` against an emulator, and talk to it as a client would.

Every message a client made here receives is checked against its JSON Schema
in docs/schema/messages; a message that does not match, or whose type has no
schema, fails the test that received it."""

import asyncio
import glob
import json
import os
import resource
import select
import signal
import socket
import subprocess
import time

import pytest
import websockets
import websockets.client
from jsonschema import Draft202012Validator, RefResolver

from emulator import check_exit

PROTOCOL = "zelvar-beta"
SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "schema")


def _load_validators(kind):
    """Validators by type for kind "messages" or "requests"; refs resolve
    between the files by their $id."""
    store = {}
    for path in glob.glob(os.path.join(SCHEMA_DIR, "**", "*.json"), recursive=True):
        with open(path, encoding="utf-8") as file:
            schema = json.load(file)
        Draft202012Validator.check_schema(schema)
        store[schema["$id"]] = schema
    validators = {}
    for schema_id, schema in store.items():
        if schema_id.startswith(f"/schema/{kind}/"):
            resolver = RefResolver(base_uri=schema_id, referrer=schema, store=store)
            validators[schema["properties"]["type"]["const"]] = Draft202012Validator(schema, resolver=resolver)
    return validators


MESSAGE_VALIDATORS = _load_validators("messages")
REQUEST_VALIDATORS = _load_validators("requests")


def _check(validators, text, what):
    if not isinstance(text, str):
        raise AssertionError(f"{what} is not a text frame: {text[:200]!r}")
    try:
        message = json.loads(text)
    except ValueError as error:
        raise AssertionError(f"{what} is not JSON ({error}): {text[:500]!r}") from None
    if not isinstance(message, dict) or not isinstance(message.get("type"), str):
        raise AssertionError(f"{what} has no type: {text[:500]!r}")
    validator = validators.get(message["type"])
    if validator is None:
        raise AssertionError(f"{what} type {message['type']!r} has no schema in docs/schema")
    error = next(iter(sorted(validator.iter_errors(message), key=lambda e: list(e.absolute_path))), None)
    if error is not None:
        where = "/".join(str(p) for p in error.absolute_path)
        raise AssertionError(f"{message['type']} {what} does not match its schema at /{where}: "
                             f"{error.message[:300]}\n{text[:1000]}")
    return message


def check_message(text):
    """The parsed message if `text` matches the schema of its type; else AssertionError."""
    return _check(MESSAGE_VALIDATORS, text, "message")


def check_request(request):
    """The same for a request (a dict or its text), against docs/schema/requests."""
    return _check(REQUEST_VALIDATORS, request if isinstance(request, str) else json.dumps(request), "request")


class CheckedClientProtocol(websockets.client.WebSocketClientProtocol):
    """A client connection whose every received message is checked against its schema."""

    async def recv(self):
        text = await super().recv()
        check_message(text)
        return text


def free_port():
    """A port free on both loopback addresses, which the server listens on."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as v4:
            v4.bind(("127.0.0.1", 0))
            port = v4.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as v6:
                    v6.bind(("::1", port))
                    return port
            except OSError:
                continue


class Server:
    """A zvr server process on a private port, in the emulator's working directory."""

    def __init__(self, emulator, *options, host="127.0.0.1", env_extra=None, descriptors=None):
        self.emulator = emulator
        self.host = host
        self.env_extra = env_extra or {}
        # The server's limit of open descriptors, as a unit's LimitNOFILE sets it.
        self.descriptors = descriptors
        # Tests run in parallel: a port can be taken between choosing and
        # binding it, so a server that could not bind is started again.
        for _ in range(5):
            if self._start(options):
                return
        raise RuntimeError(f"zvr server did not start: {self.output!r}")

    def _start(self, options):
        self.port = free_port()
        env = dict(os.environ)
        env["ZVR_EMULATOR"] = self.emulator.socket_path
        env.update(self.env_extra)
        self.process = subprocess.Popen(
            [self.emulator.zvr_binary, "server", "run", "--port", str(self.port), *options],
            cwd=self.emulator.workdir,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=self._limit_descriptors if self.descriptors else None,
        )
        # Ready once it says so: another test's server may hold the same port
        # for a moment, and a port that answers would then not be this one.
        self._early = b""
        deadline = time.monotonic() + 10
        descriptor = self.process.stdout.fileno()
        while b"Serving " not in self._early:
            ready, _, _ = select.select([descriptor], [], [], 0.05)
            chunk = os.read(descriptor, 4096) if ready else None
            if chunk:
                self._early += chunk
                continue
            exited = chunk == b"" or self.process.poll() is not None
            if exited and time.monotonic() < deadline:
                self.wait()
                return False
            if exited or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"zvr server did not start: {self.output!r}")
        return True

    def _limit_descriptors(self):
        resource.setrlimit(resource.RLIMIT_NOFILE, (self.descriptors, self.descriptors))

    def open_descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    @property
    def ws_url(self):
        return f"ws://{self.host}:{self.port}/"

    def http_url(self, path="/"):
        return f"http://{self.host}:{self.port}{path}"

    def connect(self, **options):
        """An async context manager: one WebSocket client of the zelvar-beta protocol."""
        options.setdefault("subprotocols", [PROTOCOL])
        options.setdefault("max_size", None)
        # Every client gets every broadcast, and tests leave most of them
        # unread. With websockets' default bound of 32 unread messages the
        # client stops reading its socket, never sees the server's close reply
        # behind them, and its close waits out close_timeout.
        options.setdefault("max_queue", None)
        options.setdefault("create_protocol", CheckedClientProtocol)
        return websockets.connect(self.ws_url, **options)

    def interrupt(self, timeout=10):
        """Ctrl-C, as a user stops it; returns the exit status."""
        self.process.send_signal(signal.SIGINT)
        return self.wait(timeout)

    def terminate(self, timeout=10):
        """SIGTERM, as systemd stops it; returns the exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.wait(timeout)

    def kill(self):
        """SIGKILL: no chance to clean up; returns the exit status."""
        self.process.kill()
        return self.wait(killed=True)

    def wait(self, timeout=10, killed=False):
        """The exit status; fails when the server died by a signal it was not
        sent to die by, or printed a sanitizer report."""
        out, err = self.process.communicate(timeout=timeout)
        self.output = (getattr(self, "_early", b"") + out).decode("utf-8")
        self.errors = err.decode("utf-8", "replace")
        check_exit("zvr server", None if killed else self.process.returncode, err)
        return self.process.returncode

    def stop(self):
        if self.process.poll() is None:
            try:
                self.interrupt()
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.wait(killed=True)
                raise AssertionError(f"zvr server did not end on Ctrl-C: {self.output!r}")
        elif not hasattr(self, "output"):
            self.wait()


async def request(ws, message, timeout=5):
    """Sends one request and returns the next message, parsed."""
    await ws.send(message if isinstance(message, str) else json.dumps(message))
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


async def exchange(ws, message, timeout=10, leave_out=("deviceChanged",)):
    """The messages a request brought, up to the answer to a getServerInfo sent
    after it, but those of the kinds left out (the device's own events)."""
    await ws.send(json.dumps(message))
    await ws.send(json.dumps({"type": "getServerInfo"}))
    seen = []
    while not seen or seen[-1]["type"] != "serverInfo":
        seen.append(json.loads(await asyncio.wait_for(ws.recv(), timeout)))
    return [m for m in seen[:-1] if m["type"] not in leave_out]


async def wait_for_device(ws, name, timeout=10):
    """Asks for the device list until `name` is in it; returns that device's object."""
    deadline = time.monotonic() + timeout
    while True:
        reply = await request(ws, {"type": "getDevices"})
        device = reply.get("devices", {}).get(name)
        if device is not None:
            return device
        if time.monotonic() > deadline:
            raise AssertionError(f"{name} never appeared: {reply}")
        await asyncio.sleep(0.05)


def run(coroutine):
    return asyncio.run(coroutine)


@pytest.fixture
def start_server(emulator):
    """start_server(*options, host=...) starts a zvr server against the emulator;
    every server started is stopped (Ctrl-C) at the end of the test."""
    servers = []

    def start(*options, host="127.0.0.1", env_extra=None, descriptors=None):
        server = Server(emulator, *options, host=host, env_extra=env_extra, descriptors=descriptors)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()
