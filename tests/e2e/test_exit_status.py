"""The exit status of the real zvr: 0 when the command did its job, 1 when it
failed, 2 when the command line could not be read."""

import pytest

# (devices to attach, a fault to set up, the command line, expected status)
CASES = [
    # the framework
    ([], None, [], 0),
    ([], None, ["help"], 0),
    ([], None, ["help", "profile", "dpi"], 0),
    ([], None, ["--help"], 0),
    ([], None, ["--version"], 0),
    ([], None, ["devices"], 0),
    ([], None, ["foo"], 1),
    ([], None, ["help", "foo"], 1),
    ([], None, ["tarvik"], 1),
    ([], None, ["reset"], 1),
    ([], None, ["olrenpro", "version"], 1),
    ([], None, ["tarvik", "version"], 1),
    (["tarvik"], ("tarvik", "busy", {}), ["tarvik", "version"], 1),
    (["tarvik"], None, ["tarvik", "version"], 0),
    # device maintenance
    ([], None, ["devices", "foo"], 1),
    (["tarvik"], None, ["tarvik", "reset"], 0),
    (["tarvik"], None, ["tarvik", "reset", "all"], 1),
    (["tarvik"], None, ["tarvik", "poke"], 0),
    (["tarvik"], ("tarvik", "no-reply", {}), ["tarvik", "poke"], 1),
    (["tarvik"], None, ["tarvik", "mode", "boot"], 0),
    (["tarvik"], None, ["tarvik", "mode", "fast"], 1),
    (["tarvik"], None, ["tarvik", "errors"], 0),
    (["tarvik"], None, ["tarvik", "errors", "foo"], 1),
    (["lumo"], None, ["lumo", "errors"], 1),
    (["pelago"], None, ["pelago", "color"], 0),
    (["pelago"], None, ["pelago", "color", "red"], 0),
    (["pelago"], None, ["pelago", "color", "purple"], 1),
    (["olrensense"], None, ["olrensense", "squal"], 0),
    # flash
    (["tarvik"], None, ["tarvik", "flash"], 1),
    (["tarvik"], None, ["tarvik", "flash", "fw.hex"], 1),
    (["tarvik"], None, ["tarvik", "flash", "missing.bin"], 1),
    (["lumo"], None, ["lumo", "flash", "fw.bin"], 1),
    # macros and metrics
    (["tarvik"], None, ["tarvik", "macro"], 0),
    (["tarvik"], None, ["tarvik", "macro", "x"], 1),
    (["tarvik"], None, ["tarvik", "macro", "3"], 1),
    (["tarvik"], ("tarvik", "wrong-length", {"command": 0x4A, "length": 5}), ["tarvik", "macro", "purge"], 1),
    (["tarvik"], None, ["tarvik", "metrics", "save"], 0),
    (["tarvik"], ("tarvik", "no-reply", {"command": 0x1D}), ["tarvik", "metrics", "save"], 1),
    (["tarvik"], None, ["tarvik", "metrics", "foo"], 1),
    (["tarvik"], None, ["tarvik", "metrics", "save", "extra"], 1),
    ([], None, ["devices", "extra"], 1),
    # profiles
    (["tarvik"], None, ["tarvik", "profile", "print"], 0),
    (["tarvik"], None, ["tarvik", "profile", "255", "print"], 1),
    (["tarvik"], None, ["tarvik", "profile", "snapping", "1"], 0),
    (["tarvik"], None, ["tarvik", "profile", "4", "snapping", "1"], 1),
    (["olrensense"], None, ["olrensense", "profile", "dpi", "850"], 1),
    (["tarvik"], None, ["tarvik", "profile"], 0),
    (["tarvik"], None, ["tarvik", "profile", "4"], 1),
    (["tarvik"], None, ["tarvik", "profile", "3", "print"], 1),
    (["tarvik"], None, ["tarvik", "profile", "dpiselect", "9"], 1),
    (["tarvik"], None, ["tarvik", "profile", "logo", "red"], 0),
    (["tarvik"], None, ["tarvik", "profile", "logo", "purple2"], 1),
    (["tarvik"], None, ["tarvik", "profile", "logo", "red", "sparkle"], 1),
    (["tarvik"], None, ["tarvik", "profile", "assign", "backbutton", "keyboard", "KeyA"], 0),
    (["tarvik"], None, ["tarvik", "profile", "assign", "backbutton", "keyboard", "KeyAA"], 1),
    (["tarvik"], None, ["tarvik", "profile", "assign", "leftbutton", "rightclick"], 0),
    (["tarvik"], None, ["tarvik", "profile", "assign", "leftbutton", "jump"], 1),
    (["tarvik"], None, ["tarvik", "profile", "assign", "leftbutton", "macro", "3"], 1),
    (["lumo"], None, ["lumo", "profile", "print"], 0),
    (["lumo"], None, ["lumo", "profile", "effect", "sparkle"], 1),
    # the server's command line
    ([], None, ["server"], 1),
    ([], None, ["server", "stop"], 1),
    ([], None, ["server", "run", "--port", "http"], 1),
    ([], None, ["server", "run", "--verbose"], 1),
    ([], None, ["service"], 0),
    # focus and rules: a refused argument is a failed command, as everywhere
    ([], None, ["focus"], 1),
    ([], None, ["rules"], 1),
    ([], None, ["focus", "nothing"], 1),
    ([], None, ["focus", "set", "--title", "t"], 1),
    ([], None, ["rules", "add", "r", "--app-id", "a", "--device", "tarvik"], 1),
    ([], None, ["rules", "add", "r", "--app-id", "a", "--device", "tarvik", "--slot", "256"], 1),
    ([], None, ["rules", "test"], 1),
]


@pytest.mark.parametrize("attach, fault, args, status", CASES, ids=[" ".join(c[2]) or "(none)" for c in CASES])
def test_exit_status(emulator, attach, fault, args, status):
    for model in attach:
        emulator.attach(model, fresh=True)
    if fault:
        device, kind, members = fault
        emulator.fault(device, kind, **members)
    output = emulator.run_zvr(*args, timeout=20, status=status)
    # A failure always says what failed.
    if status == 1:
        assert output.strip(), "status 1 without a line"
        # Usage forms and their descriptions alone do not say what failed.
        said = [line for line in output.splitlines()
                if line.strip() and not line.startswith(("zvr ", " ", "<device> is one of", "olrenpro:",
                                                          "'zvr devices' lists", "Available ", "The <"))]
        assert said, f"status 1 with only usage lines:\n{output}"
