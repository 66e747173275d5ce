"""What installing zvr puts on a machine: udev rules, user unit, bash
completion, manual page, and the Debian package that holds them."""

import gzip
import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from emulator import check_status

ZVR = os.environ.get("ZVR_BIN", "zvr")
BUILD = Path(ZVR).resolve().parent
RULES = BUILD / "packaging" / "70-zvr.rules"
COMPLETION = BUILD / "packaging" / "zvr.bash"
MANPAGE = BUILD / "packaging" / "zvr.1"
DEVICES = ["tarvik", "olrensense", "pelago", "lumo", "old_tarvik", "olren_classic", "olrenpro"]

pytestmark = [
    pytest.mark.skipif(
        not (BUILD / "CMakeCache.txt").is_file(), reason="ZVR_BIN is not the zvr of a CMake build tree"
    ),
    # cmake --install and cpack share the build tree's install state: one worker runs them all.
    pytest.mark.xdist_group("build-tree"),
]


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def udev_hex(value):
    return "%04x" % int(value, 0)


def zvr(*args, status=0):
    env = dict(os.environ)
    env.pop("ZVR_EMULATOR", None)
    result = subprocess.run([ZVR, *args], capture_output=True, env=env, timeout=60)
    output = result.stdout.decode()
    check_status(result, status, output)
    return output


# --- udev rules -------------------------------------------------------------

RULE_KEY = re.compile(r'^(?P<key>[A-Z]+)(\{(?P<attr>[A-Za-z_]+)\})?(?P<op>==|!=|\+=|:=|=)"(?P<value>[^"]*)"$')


def parse_rules(text):
    """udev's rule syntax, as far as we use it: one rule a line, keys separated by commas."""
    rules = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        keys = []
        for part in line.split(","):
            m = RULE_KEY.match(part.strip())
            assert m, "line %d: cannot read %r" % (number, part)
            keys.append((m["key"], m["attr"], m["op"], m["value"]))
        rules.append(keys)
    return rules


def test_rules_give_the_seat_user_our_vendors_nodes_and_nothing_else():
    vendors = {udev_hex(cache_value("ZVR_VENDOR_ID")), udev_hex(cache_value("ZVR_KEYBOARD_VENDOR_ID"))}
    assert vendors == {"3e5a", "3f1c"}
    rules = parse_rules(RULES.read_text())
    covered = set()
    for keys in rules:
        matches = {(k, a): v for k, a, op, v in keys if op == "=="}
        assigns = [(k, a, op, v) for k, a, op, v in keys if op != "=="]
        # Access through the uaccess ACL only: no mode, owner, group or program.
        assert assigns == [("TAG", None, "+=", "uaccess")], keys
        subsystem = matches[("SUBSYSTEM", None)]
        if subsystem == "hidraw":
            vendor = matches[("ATTRS", "idVendor")]
        else:
            assert subsystem == "usb"
            assert matches[("ENV", "DEVTYPE")] == "usb_device"
            vendor = matches[("ATTR", "idVendor")]
        assert vendor in vendors, keys
        covered.add((subsystem, vendor))
    assert covered == {(s, v) for s in ("hidraw", "usb") for v in vendors}


def test_rule_file_sets_the_tag_before_the_seat_rules_apply_it():
    # logind's 73-seat-late.rules turns the tag into an ACL.
    assert int(RULES.name.split("-", 1)[0]) < 73


# --- install and package ----------------------------------------------------

INSTALLED = {
    "bin/zvr",
    "lib/udev/rules.d/70-zvr.rules",
    "lib/systemd/user/zvr.service",
    "share/bash-completion/completions/zvr",
    "share/man/man1/zvr.1.gz",
    "share/doc/zvr/copyright",
    "share/doc/zvr/changelog.gz",
    "share/gnome-shell/extensions/focus@zvr/metadata.json",
    "share/gnome-shell/extensions/focus@zvr/extension.js",
    "share/zvr/gnome-shell-45/focus@zvr/metadata.json",
    "share/zvr/gnome-shell-45/focus@zvr/extension.js",
}


def verify_unit(path):
    """systemd's own check of the unit; it prints what it does not like."""
    if shutil.which("systemd-analyze") is None:
        pytest.skip("systemd-analyze is missing: run scripts/install-deps")
    result = subprocess.run(
        ["systemd-analyze", "--man=no", "verify", str(path)], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0 and result.stderr == "", result.stderr


def test_cmake_install_puts_every_file_in_its_place(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True, capture_output=True)
    files = {str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()}
    assert files == INSTALLED
    assert os.access(prefix / "bin/zvr", os.X_OK)
    assert (prefix / "lib/udev/rules.d/70-zvr.rules").read_text() == RULES.read_text()
    unit = (prefix / "lib/systemd/user/zvr.service").read_text()
    assert "ExecStart=%s server run" % (prefix / "bin/zvr") in unit.splitlines()
    verify_unit(prefix / "lib/systemd/user/zvr.service")
    # The page of the build, but its FILES section names where the files went.
    installed = gzip.decompress((prefix / "share/man/man1/zvr.1.gz").read_bytes()).decode()
    files = installed[installed.index(".SH FILES"):installed.index(".SH ENVIRONMENT")]
    for path in ("lib/udev/rules.d/70-zvr.rules", "lib/systemd/user/zvr.service",
                 "share/bash-completion/completions/zvr"):
        assert ".I " + str(prefix / path).replace("-", "\\-") + "\n" in files, (path, files)
    assert "profiles" in files
    assert installed[:installed.index(".SH FILES")] == MANPAGE.read_text()[:installed.index(".SH FILES")]


def test_user_unit_runs_the_server_restarts_it_and_stops_it_with_sigterm(tmp_path):
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(tmp_path)], check=True, capture_output=True)
    service = {}
    section = None
    for line in (tmp_path / "lib/systemd/user/zvr.service").read_text().splitlines():
        if line.startswith("["):
            section = line
        elif "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            service[(section, key)] = value
    assert shlex.split(service[("[Service]", "ExecStart")])[1:] == ["server", "run"]
    assert service[("[Service]", "Restart")] == "on-failure"
    assert service[("[Service]", "KillSignal")] == "SIGTERM"
    # Above the connection cap plus the descriptors kept for devices and files.
    assert int(service[("[Service]", "LimitNOFILE")]) >= 1024 + 64
    assert service[("[Install]", "WantedBy")] == "default.target"


def test_debian_package_holds_the_files_at_their_paths(tmp_path):
    for tool in ("cpack", "dpkg-deb"):
        if shutil.which(tool) is None:
            pytest.skip("%s is missing: run scripts/install-deps" % tool)
    subprocess.run(
        ["cpack", "-G", "DEB", "-B", str(tmp_path), "--config", str(BUILD / "CPackConfig.cmake")],
        check=True,
        capture_output=True,
        cwd=BUILD,
    )
    packages = list(tmp_path.glob("zvr_*.deb"))
    assert len(packages) == 1, list(tmp_path.iterdir())
    deb = str(packages[0])

    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines() if not line.startswith("d")}
    assert files == {"/usr/" + path for path in INSTALLED}

    control = subprocess.run(["dpkg-deb", "-f", deb], check=True, capture_output=True, text=True).stdout
    depends = re.search(r"^Depends: (.*)$", control, re.M).group(1)
    for library in ("libhidapi-hidraw0", "libusb-1.0-0", "libudev1", "libwebsockets17"):
        assert library in depends, depends

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True)
    unit = root / "usr/lib/systemd/user/zvr.service"
    assert "ExecStart=/usr/bin/zvr server run" in unit.read_text().splitlines()

    scripts = tmp_path / "control"
    subprocess.run(["dpkg-deb", "-e", deb, str(scripts)], check=True)
    postinst = (scripts / "postinst").read_text()
    assert os.access(scripts / "postinst", os.X_OK)
    subprocess.run(["sh", "-n", str(scripts / "postinst")], check=True)
    # Replays the events of our attached devices only.
    assert "3e5a|3f1c)" in postinst


# --- bash completion --------------------------------------------------------


def complete(*words, zvr=ZVR, cwd=None, home=None):
    """What the completion offers for `zvr <words>` with the cursor after the last word."""
    script = 'source %s; COMP_WORDS=(%s); COMP_CWORD=%d; _zvr; printf "%%s\\n" "${COMPREPLY[@]}"' % (
        shlex.quote(str(COMPLETION)),
        " ".join(shlex.quote(w) for w in (zvr, *words)),
        len(words),
    )
    env = dict(os.environ)
    env.pop("ZVR_EMULATOR", None)
    if home:
        env["HOME"] = str(home)
    out = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True, env=env, check=True,
                         cwd=cwd)
    return set(out.stdout.split("\n")) - {""}


# Named by the build, but with no transport on this platform: help says so once.
SUPPORTED = [name for name in DEVICES if name != "olrenpro"]


def test_completion_offers_commands_and_device_names():
    first = complete("")
    assert set(SUPPORTED) <= first and "olrenpro" not in first
    assert {"help", "devices", "server", "--help", "--version"} <= first
    assert "reset" not in first  # needs a device first
    assert complete("ol") == {"olrensense", "old_tarvik", "olren_classic"}
    assert complete("--h") == {"--help"}


def test_completion_runs_zvr_once(tmp_path):
    # A wrapper that counts its runs: the first TAB once ran zvr 34 times.
    calls = tmp_path / "calls"
    wrapper = tmp_path / "zvr"
    wrapper.write_text(f'#!/bin/sh\necho run >> {shlex.quote(str(calls))}\nexec {shlex.quote(str(ZVR))} "$@"\n')
    wrapper.chmod(0o755)
    script = 'source %s; for line in "tarvik profile" "tarvik" "help"; do COMP_WORDS=(%s $line ""); ' \
             'COMP_CWORD=${#COMP_WORDS[@]}; ((COMP_CWORD--)); _zvr; done' % (
                 shlex.quote(str(COMPLETION)), shlex.quote(str(wrapper)))
    subprocess.run(["bash", "--norc", "-c", script], check=True, capture_output=True)
    assert calls.read_text().count("run") == 1


def test_completion_of_help_server_options_files_and_library_names(tmp_path):
    assert {"devices", "flash", "profiles", "server", "profile"} <= complete("help", "")
    assert "dump" not in complete("help", "")  # not listed in help either
    assert "effect" in complete("help", "profile", "")
    assert complete("server", "run", "") == {"--listen", "--allow-origin", "--port"}
    assert complete("server", "run", "--port", "") == set()
    (tmp_path / "saved.json").write_text("{}")
    prefix = str(tmp_path) + "/"
    assert complete("tarvik", "profile", "import", prefix) == {prefix + "saved.json"}
    assert complete("lumo", "profile", "2", "export", prefix) == {prefix + "saved.json"}
    library = tmp_path / "home" / ".local" / "share" / "zvr" / "profiles"
    library.mkdir(parents=True)
    (library / "fast.json").write_text("{}")
    (library / "my game.json").write_text("{}")
    home = tmp_path / "home"
    assert complete("tarvik", "profile", "load", "", home=home) == {"fast", "my game"}
    assert complete("profiles", "delete", "", home=home) == {"fast", "my game"}


def test_every_offered_device_name_is_a_device_word_of_zvr():
    for name in DEVICES:
        # Without an emulator nothing is attached: the command fails, but past the device word.
        out = zvr(name, "version", status=1)
        assert "Unknown command" not in out, out
        assert "No valid device" not in out, out


def test_completion_follows_the_device_commands_and_their_words():
    commands = complete("tarvik", "")
    assert {"reset", "poke", "version", "errors", "mode", "flash", "profile", "macro"} <= commands
    assert "devices" not in commands
    assert complete("tarvik", "mode", "") == {"boot", "normal"}
    assert complete("tarvik", "errors", "") == {"reset"}
    assert complete("tarvik", "poke", "") == {"forever"}
    assert complete("server", "") == {"run"}
    # The product colours, not the 16 LED colours of profile logo.
    assert complete("pelago", "color", "") == {"black", "blue", "red", "yellow", "grey"}
    # The keyboard answers none of the mice's own commands ("Device not supported.").
    keyboard = complete("lumo", "")
    assert {"reset", "poke", "version", "mode", "flash", "profile", "macro"} <= keyboard
    assert not keyboard & {"errors", "squal", "color", "metrics", "bio"}, keyboard
    assert {"errors", "squal", "color", "metrics", "bio"} <= complete("olren_classic", "")


def test_completion_offers_profile_sub_commands_and_their_words():
    subs = {"print", "add", "delete", "dpi", "dpiselect", "logo", "wheel", "snapping", "angletuning",
            "pollingrate", "clickdelay", "heartrate", "assign", "export", "import", "save", "load"}
    assert complete("tarvik", "profile", "") == subs
    assert complete("pelago", "profile", "2", "") == subs
    # The keyboard gets its own editors and none of the mice's.
    assert complete("lumo", "profile", "") == {"print", "effect", "color", "keycolor", "remap", "macro",
                                               "export", "import", "save", "load"}
    assert complete("lumo", "profile", "effect", "") == set(help_list("profile", "effect", "<effect>"))
    # Key and action names after keycolor, remap and macro.
    lights = complete("lumo", "profile", "keycolor", "")
    assert {"all", "KeyA", "Space", "F5"} <= lights and "ZelvarData1" not in lights
    assert complete("lumo", "profile", "2", "keycolor", "Key") == {n for n in lights if n.startswith("Key")}
    keys = complete("lumo", "profile", "remap", "")
    assert {"KeyA", "Escape", "ControlLeft"} <= keys
    assert {"KeyB", "MediaPlayPause", "AudioVolumeUp", "default"} <= complete("lumo", "profile", "remap", "KeyA", "")
    assert complete("lumo", "profile", "macro", "") == keys
    assert complete("tarvik", "profile", "heartrate", "") == {"default", "off", "on", "auto"}
    assert complete("tarvik", "profile", "1", "pollingrate", "") == {"default", "disabled"}
    assert complete("tarvik", "profile", "assign", "") == set(help_list("profile", "assign", "<key>"))
    actions = set(help_list("profile", "assign", "<action>"))
    assert {"leftclick", "dpiup", "keyboard"} <= actions
    assert complete("tarvik", "profile", "assign", "leftbutton", "") == actions | {"macro", "default"}
    assert complete("tarvik", "profile", "logo", "") == {"default"} | set(help_list("profile", "logo", "<color>"))
    assert {"navy", "black"} <= complete("pelago", "profile", "1", "wheel", "")
    effects = set(help_list("profile", "logo", "<effect>"))
    assert effects == {"pulse", "rainbow", "disabled"}
    assert complete("tarvik", "profile", "logo", "red", "") == effects


def help_list(*words):
    """The words that the detailed help of `zvr help <words[:-1]>` lists for the token words[-1]."""
    *command, token = words
    for line in zvr("help", *command).splitlines():
        if token in line and ":" in line and line.endswith("."):
            return line.split(":", 1)[1].rstrip(".").split()
    raise AssertionError(f"zvr help {' '.join(command)} lists no {token}")


def test_completion_offers_firmware_files_after_flash(tmp_path):
    (tmp_path / "images").mkdir()
    for name in ("fw 1.bin", "FW2.BIN", "all.zvr", "lumo.hex", "notes.txt"):
        (tmp_path / name).write_text("")
    prefix = str(tmp_path) + "/"
    assert complete("tarvik", "flash", prefix) == {prefix + n for n in ("fw 1.bin", "FW2.BIN", "all.zvr", "lumo.hex",
                                                                        "images")}

    # A macro's or a profile's text file may have any name.
    assert complete("tarvik", "macro", "import", prefix) == {
        prefix + n for n in ("fw 1.bin", "FW2.BIN", "all.zvr", "lumo.hex", "notes.txt", "images")}
    assert {"export", "import"} <= complete("tarvik", "macro", "")
    assert complete("tarvik", "macro", "export", "3", prefix + "n") == {prefix + "notes.txt"}


def test_completion_works_when_zvr_is_run_by_a_path(tmp_path):
    relative = os.path.relpath(ZVR, BUILD.parent)
    assert "/" in relative
    assert complete("tarvik", "mode", "", zvr=relative, cwd=BUILD.parent) == {"boot", "normal"}
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "zvr").symlink_to(ZVR)
    assert complete("tarvik", "profile", "", zvr="~/bin/zvr", home=tmp_path) == complete("tarvik", "profile", "")


# --- manual page ------------------------------------------------------------


def render(page):
    """The page as man shows it, with groff's warnings."""
    if shutil.which("groff") is None:
        pytest.skip("groff is missing: run scripts/install-deps")
    result = subprocess.run(
        ["groff", "-man", "-Tutf8", "-ww", "-P-cbou"], input=page, capture_output=True, text=True, check=True
    )
    assert result.stderr == "", result.stderr
    return result.stdout


def flat(text):
    return " ".join(text.replace("\u2010", "-").split())


def test_manual_page_holds_every_help_text():
    page = flat(render(MANPAGE.read_text()))
    brief = [line for line in zvr("help").splitlines() if line.strip()]
    assert brief
    for line in brief:
        assert flat(line) in page, line
    # The detailed texts too, of every command word the list shows.
    words = {line.split()[2] if line.split()[1] == "<device>" else line.split()[1]
             for line in brief if line.startswith("zvr ")}
    for word in sorted(words - {"profile"}):
        for line in zvr("help", word).splitlines():
            assert flat(line) in page, (word, line)
    for line in zvr("help", "profile").splitlines():
        assert flat(line) in page, line
    for name in DEVICES:
        assert name in page
    assert "70-zvr.rules" in page


def test_manual_page_breaks_lines_only_between_sentences_and_list_items():
    text = MANPAGE.read_text()
    # The synopsis is a list of forms; from the description on, text is filled.
    lines = text[text.index(".SH DESCRIPTION"):].splitlines()
    for before, br, after in zip(lines, lines[1:], lines[2:]):
        if br == ".br" and not before.startswith("."):
            assert before.endswith((".", ":", ";")) or after.startswith("\\-"), (before, after)
    page = flat(render(MANPAGE.read_text()))
    # Warnings do not all go to standard output, and the page says so.
    assert "All text goes to standard output" not in page
    assert "Standard error gets one warning" in page
