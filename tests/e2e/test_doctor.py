"""zvr doctor against the emulator: each check's line, and the status that
says whether any found a problem."""

import os
import re

from server import start_server  # noqa: F401  (fixture)


def doctor(emulator, status, **env):
    home = os.path.join(emulator.workdir, "home")
    os.makedirs(home, exist_ok=True)
    extra = {"HOME": home, "XDG_DATA_HOME": ""}
    extra.update(env)
    return emulator.run_zvr("doctor", env_extra=extra, status=status)


def test_all_is_well(emulator):
    emulator.attach("tarvik")
    emulator.attach("lumo")
    out = doctor(emulator, 0)
    lines = out.splitlines()
    assert lines[0] == "udev rule: not needed while ZVR_EMULATOR is set (the devices are the emulator's)."
    assert "tarvik: attached and reachable." in lines and "lumo: attached and reachable." in lines
    assert any(line.startswith("server: ") for line in lines)
    assert any(line.startswith("focus source: ") for line in lines), out
    home = os.path.join(emulator.workdir, "home")
    assert f"profile library: {home}/.local/share/zvr/profiles: writable." in lines
    assert "sessions: sessions: writable." in lines
    assert lines[-2] == f"emulator: ZVR_EMULATOR={emulator.socket_path}; the devices are the emulator's, not the real ones."
    assert lines[-1] == "All is well."
    # In that order.
    order = [next(i for i, line in enumerate(lines) if line.startswith(p))
             for p in ("udev rule", "tarvik", "server", "focus source", "profile library", "sessions", "emulator")]
    assert order == sorted(order)


def test_a_device_held_by_another_program(emulator):
    emulator.attach("tarvik")
    emulator.attach("pelago")
    # The emulator refuses the open as the kernel does for a device another program claimed.
    emulator.fault("tarvik", "busy")
    out = doctor(emulator, 1)
    assert re.search(r"^tarvik: attached but held by another program; stop it", out, re.M), out
    assert "pelago: attached and reachable.\n" in out
    assert out.endswith("Some checks found a problem: see the lines above.\n")


def test_a_running_server_is_found_with_its_port(emulator, start_server):
    emulator.attach("tarvik")
    server = start_server()
    # A server of other devices (here: of another emulator) is no business of
    # this console: counted, not listed.
    elsewhere = start_server(env_extra={"ZVR_EMULATOR": os.path.join(emulator.workdir, "other.sock")})
    out = doctor(emulator, 0)
    line = next(line for line in out.splitlines() if line.startswith("server: "))
    assert re.search(rf"; listening: zvr \(pid {server.process.pid}\) on port {server.port}, holding tarvik\b",
                     line), out
    assert f"pid {elsewhere.process.pid})" not in line, line
    assert re.search(r"\(\d+ other zvr servers? of other users or emulators left out\)\.$", line), line
    assert (f"tarvik: attached, held by the zvr server zvr (pid {server.process.pid}) on port {server.port}; "
            "the console goes through it.\n") in out


def test_directories_that_take_no_files(emulator):
    home = os.path.join(emulator.workdir, "home")
    os.makedirs(os.path.join(home, ".local", "share", "zvr"))
    # A file where the library's directory should be.
    with open(os.path.join(home, ".local", "share", "zvr", "profiles"), "w") as f:
        f.write("")
    with open(os.path.join(emulator.workdir, "sessions"), "w") as f:
        f.write("")
    out = doctor(emulator, 1)
    assert (f"profile library: {home}/.local/share/zvr/profiles: not a directory; zvr cannot keep files there.\n"
            in out), out
    assert "sessions: sessions: not a directory; zvr cannot keep files there.\n" in out
    out = doctor(emulator, 1, HOME="relative")
    assert "profile library: (none): neither XDG_DATA_HOME nor HOME is set.\n" in out, out


def test_an_emulator_variable_that_names_nothing(emulator):
    missing = os.path.join(emulator.workdir, "no.sock")
    out = doctor(emulator, 1, ZVR_EMULATOR=missing)
    assert f"emulator: ZVR_EMULATOR={missing}, but nothing answers there; start zvr-emulator or unset the variable.\n" \
        in out, out


def test_extra_words_are_refused(emulator):
    assert emulator.run_zvr("doctor", "now", status=1) == "Unknown argument: 'now'. 'zvr doctor' takes none.\n"
