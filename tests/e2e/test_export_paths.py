"""`profile export <path>` never replaces what the path holds unless it is a
regular file (or nothing): links and device nodes stay, streams (a FIFO, a
terminal, a character device, the process's own descriptors) are written
into."""

import json
import os
import stat
import subprocess
import threading

import pytest


def export(emu, path, status=0):
    return emu.run_zvr("tarvik", "profile", "0", "export", str(path), status=status)


def profile_of(text):
    return json.loads(text)["profile"]


def held_profile(emu):
    return profile_of(emu.run_zvr("tarvik", "profile", "0", "export"))


@pytest.fixture
def mouse(emulator):
    emulator.attach("tarvik", fresh=True)
    return emulator


@pytest.mark.parametrize("kind", ["link to a file", "dangling link", "directory"])
def test_links_and_directories_are_refused_and_kept(mouse, tmp_path, kind):
    target = tmp_path / "target.json"
    target.write_text("mine")
    path = tmp_path / "out.json"
    if kind == "link to a file":
        path.symlink_to(target)
    elif kind == "dangling link":
        path.symlink_to(tmp_path / "nowhere")
    else:
        path.mkdir()
    reason = "it is a directory" if kind == "directory" else "it is a symbolic link"
    assert export(mouse, path, status=1) == f"Failed to write {path}: {reason}.\n"
    assert path.is_dir() if kind == "directory" else path.is_symlink()
    assert target.read_text() == "mine"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(["target.json", "out.json"])


def test_a_fifo_is_written_into_and_stays_a_fifo(mouse, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    assert export(mouse, fifo) == f"Succeeded to export profile to {fifo}.\n"
    reader.join(10)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert profile_of(received[0]) == held_profile(mouse)


def test_a_terminal_is_written_into(mouse):
    master, slave = os.openpty()
    try:
        name = os.ttyname(slave)
        assert export(mouse, name) == f"Succeeded to export profile to {name}.\n"
        os.set_blocking(master, False)
        echoed = os.read(master, 65536).replace(b"\r\n", b"\n")
        assert profile_of(echoed) == held_profile(mouse)
        assert stat.S_ISCHR(os.stat(name).st_mode)
    finally:
        os.close(master)
        os.close(slave)


# The descriptor paths, not "/dev/stdout" itself: a zvr that renamed over the
# path would replace this machine's /dev/stdout link. Under /proc nothing can
# be created, so such a zvr fails here instead.
@pytest.mark.parametrize("path", ["/dev/fd/1", "/proc/self/fd/1"])
def test_a_descriptor_path_means_that_descriptor(mouse, path):
    out = export(mouse, path)
    text, _, last = out.rstrip("\n").rpartition("\n")
    assert last == f"Succeeded to export profile to {path}."
    assert profile_of(text) == held_profile(mouse)


@pytest.mark.skipif(os.geteuid() != 0, reason="only root makes device nodes")
def test_device_nodes_stay_device_nodes(mouse, tmp_path):
    """Private nodes of /dev/null and /dev/full (a test must not risk the machine's own)."""
    null, full = tmp_path / "null", tmp_path / "full"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    assert export(mouse, null) == f"Succeeded to export profile to {null}.\n"
    assert export(mouse, full, status=1) == f"Failed to write {full}.\n"
    for node in (null, full):
        assert stat.S_ISCHR(os.lstat(node).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["full", "null"]


def test_a_regular_file_is_replaced_whole(mouse, tmp_path):
    path = tmp_path / "out.json"
    path.write_text("old " * 5000)
    export(mouse, path)
    assert profile_of(path.read_text()) == held_profile(mouse)
    assert [p.name for p in tmp_path.iterdir()] == ["out.json"]


def test_the_file_keeps_its_permissions_and_a_new_one_follows_the_umask(mouse, tmp_path):
    private = tmp_path / "private.json"
    private.write_text("old")
    private.chmod(0o600)
    shared = tmp_path / "shared.json"
    shared.write_text("old")
    shared.chmod(0o664)
    new = tmp_path / "new.json"
    previous = os.umask(0o077)
    try:
        for path in (private, shared, new):
            export(mouse, path)
    finally:
        os.umask(previous)
    assert [stat.S_IMODE(p.stat().st_mode) for p in (private, shared, new)] == [0o600, 0o664, 0o600]
    assert profile_of(private.read_text()) == held_profile(mouse)


def test_a_descriptor_zvr_opened_for_itself_is_refused_one_it_was_given_is_written(mouse, tmp_path):
    """zvr's own descriptors hold its devices and peers (here the emulator's
    socket, the first it opens): the file must not be sent to them."""
    given = tmp_path / "given.json"
    with open(given, "w") as file:
        descriptor = file.fileno()
        result = subprocess.run([mouse.zvr_binary, "tarvik", "profile", "0", "export", f"/proc/self/fd/{descriptor}"],
                                cwd=mouse.workdir, env={**os.environ, "ZVR_EMULATOR": mouse.socket_path},
                                pass_fds=(descriptor,), capture_output=True, timeout=60)
    assert result.returncode == 0, result.stdout
    assert profile_of(given.read_text()) == held_profile(mouse)
    own = 3  # zvr starts with 0, 1 and 2 alone
    out = export(mouse, f"/proc/self/fd/{own}", status=1)
    assert out == f"Failed to write /proc/self/fd/{own}: it is a descriptor zvr opened for itself.\n"
    assert mouse.log("tarvik")  # the emulator still served zvr
