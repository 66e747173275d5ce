"""Drive zvr-emulator from end-to-end tests: a raw protocol client, the
control operations, and running zvr against the emulator."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def _program(name):
    # zvr runs in its own working directory, so a relative path must not stay relative.
    return os.path.abspath(name) if os.sep in name else name


# What the sanitizer runtimes print when they find a fault (AddressSanitizer,
# LeakSanitizer, UndefinedBehaviorSanitizer).
SANITIZER_REPORT = re.compile(rb"(?:ERROR|WARNING|SUMMARY): \w*Sanitizer|runtime error: ")


def check_exit(what, returncode, stderr):
    """Fails when a process died by a signal or printed a sanitizer report.

    A fault under the sanitizers often ends the process with a normal exit
    status, after its output: only its standard error tells."""
    stderr = stderr or b""
    if isinstance(stderr, str):
        stderr = stderr.encode("utf-8", "replace")
    shown = stderr.decode("utf-8", "replace")[-4000:]
    if returncode is not None and returncode < 0:
        raise AssertionError(f"{what}: killed by {signal.Signals(-returncode).name}\n{shown}")
    if SANITIZER_REPORT.search(stderr):
        raise AssertionError(f"{what}: sanitizer report on standard error\n{shown}")


class EmulatorError(Exception):
    """A control request the emulator refused."""

    def __init__(self, answer):
        super().__init__(f"{answer.get('error')}: {answer.get('message', '')}")
        self.answer = answer


class Client:
    """One connection to the emulator socket; answers come back as dicts."""

    def __init__(self, path, hello=True, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.file = self.sock.makefile("rwb")
        if hello:
            answer = self.request("hello", protocol=1)
            if not answer["ok"]:
                raise EmulatorError(answer)

    def send_line(self, line):
        """Sends raw text as one line and returns the parsed answer."""
        if isinstance(line, str):
            line = line.encode("utf-8")
        self.file.write(line + b"\n")
        self.file.flush()
        reply = self.file.readline()
        if not reply:
            raise ConnectionError("the emulator closed the connection")
        return json.loads(reply)

    def request(self, op, **members):
        return self.send_line(json.dumps({"op": op, **members}))

    def close(self):
        self.file.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Emulator:
    """A zvr-emulator process on a private socket, with its control interface."""

    def __init__(self, binary=None, zvr_binary=None):
        self.binary = _program(binary or os.environ.get("ZVR_EMULATOR_BIN", "zvr-emulator"))
        self.zvr_binary = _program(zvr_binary or os.environ.get("ZVR_BIN", "zvr"))
        # Short paths: a UNIX socket path has at most 107 bytes.
        self.directory = tempfile.mkdtemp(prefix="zvr-emu-")
        self.socket_path = os.path.join(self.directory, "emulator.sock")
        self.workdir = os.path.join(self.directory, "work")
        os.mkdir(self.workdir)
        self.process = None
        self.control = None

    def start(self, *attachments):
        """Starts the emulator; attachments are "model" or "model:mode"."""
        args = [self.binary, "--socket", self.socket_path]
        for attachment in attachments:
            args += ["--attach", attachment]
        # Its standard error is kept for the check at stop().
        self.stderr = open(os.path.join(self.directory, "emulator.err"), "w+b")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.control = Client(self.socket_path)
                return self
            except (FileNotFoundError, ConnectionRefusedError):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("zvr-emulator did not start")
                time.sleep(0.005)

    def stop(self):
        if self.control:
            self.control.close()
            self.control = None
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        try:
            if self.process:
                self.stderr.seek(0)
                check_exit("zvr-emulator", self.process.returncode, self.stderr.read())
        finally:
            self.process = None
            self.stderr.close()
            shutil.rmtree(self.directory, ignore_errors=True)

    def connect(self, hello=True):
        """A further raw connection, as zvr would open one."""
        return Client(self.socket_path, hello=hello)

    # Control interface -------------------------------------------------

    def call(self, op, **members):
        answer = self.control.request(op, **members)
        if not answer["ok"]:
            raise EmulatorError(answer)
        return answer

    def attach(self, model, mode=None, fresh=False):
        members = {"model": model}
        if mode:
            members["mode"] = mode
        if fresh:
            members["fresh"] = True
        return self.call("emu.attach", **members)

    def detach(self, device):
        self.call("emu.detach", device=device)

    def mode(self, device, mode):
        self.call("emu.mode", device=device, mode=mode)

    def reenumerate(self, device):
        self.call("emu.reenumerate", device=device)

    def fault(self, device, kind, **members):
        """kind: no-reply, wrong-length, other-command, stale, busy, clear."""
        self.call("emu.fault", device=device, fault=kind, **members)

    def clear_faults(self, device):
        self.fault(device, "clear")

    def state(self, device, image=False):
        return self.call("emu.state", device=device, image=image)["state"]

    def set(self, device, **state):
        self.call("emu.set", device=device, state=state)

    def log(self, device, clear=False):
        return self.call("emu.log", device=device, clear=clear)["requests"]

    def commands(self, device, clear=False):
        """Command bytes of the requests the device was sent, in order."""
        return [e["command"] for e in self.log(device, clear) if e["command"] >= 0]

    def freeze(self, frozen=True):
        return self.call("emu.clock", frozen=frozen)["now"]

    def advance(self, ms):
        return self.call("emu.advance", ms=ms)["now"]

    def devices(self):
        return self.call("emu.list")["devices"]

    # zvr ---------------------------------------------------------------

    def run_zvr(self, *args, timeout=60, env_extra=None, status=0):
        """Runs zvr against this emulator and returns its standard output.

        The exit status must be `status` (0 success, 1 a failed command, 2 an
        unreadable command line); None leaves it unchecked."""
        env = dict(os.environ)
        env["ZVR_EMULATOR"] = self.socket_path
        env.update(env_extra or {})
        result = subprocess.run(
            [self.zvr_binary, *args],
            cwd=self.workdir,
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=timeout,
        )
        output = result.stdout.decode("utf-8")
        check_status(result, status, output)
        return output


def check_status(result, status, output):
    """Fails with the command line and what it printed when the exit status is
    not `status`, when zvr died by a signal or printed a sanitizer report."""
    check_exit(f"zvr {' '.join(map(str, result.args[1:]))}", result.returncode, result.stderr)
    if status is not None and result.returncode != status:
        raise AssertionError(
            f"zvr {' '.join(map(str, result.args[1:]))}: exit status {result.returncode}, expected {status}\n"
            f"{output}"
        )
