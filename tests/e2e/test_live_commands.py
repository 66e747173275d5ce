"""The live data commands through the real binary against emulated mice.

Each live command runs in the background for a few seconds of scripted use
and is then interrupted as a user would, with Ctrl-C (SIGINT)."""

import os
import re
import signal
import subprocess
import time

import pytest

from emulator import check_exit

TABLE_BORDER = "----------|-------------|-------------|-------------|-------------|"
SESSION_HEADER = ("Time;TotalDistance;Distance;Speed;MaxSpeed;TotalClicks;Clicks;ClickRate;MaxClickRate;"
                  "TotalScrolls;Scrolls;ScrollRate;MaxScrollRate;HeartRate;MaxHeartRate")
RAW_HEADER = "hrd0;hrd1;hrd2;hrd3;hrd4;hrd5;hrd6;hrd7;hrd8;hrd9;hrd10;hrd11;hrd12;status;heartrate;signalgrade"


class LiveRun:
    """zvr running in the background in the emulator's working directory."""

    def __init__(self, emulator, *args, env_extra=None):
        env = dict(os.environ)
        env["ZVR_EMULATOR"] = emulator.socket_path
        env.update(env_extra or {})
        self.process = subprocess.Popen(
            [emulator.zvr_binary, *args],
            cwd=emulator.workdir,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )

    def interrupt(self, after, timeout=10, status=0):
        """Lets it run `after` seconds, sends SIGINT, returns its output."""
        time.sleep(after)
        assert self.process.poll() is None, "ended before it was interrupted"
        self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            pytest.fail("did not end after Ctrl-C")
        # Ended by its own hand, not by the signal's default action.
        check_exit("zvr " + " ".join(self.process.args[1:]), self.process.returncode, err)
        assert self.process.returncode == status, err
        return out.decode("utf-8")


def files(emulator, pattern):
    return sorted(name for name in os.listdir(emulator.workdir) if re.fullmatch(pattern, name))


def read(emulator, name):
    with open(os.path.join(emulator.workdir, name), encoding="utf-8") as f:
        return f.read()


def in_use(emulator, model, **usage):
    emulator.set(model, inUse=True, **({"usage": usage} if usage else {}))


def blocked_names(emulator, pattern, seconds=8):
    """Directories under the names a recording started in the next seconds
    would take, so that its file cannot be created (even by root)."""
    now = time.time()
    for offset in range(-1, seconds):
        name = time.strftime(pattern, time.localtime(now + offset))
        os.makedirs(os.path.join(emulator.workdir, name), exist_ok=True)


def prime(emulator, model):
    """Reads the metrics block once, so that totals set through the control
    interface do not show up as movement in the first interval."""
    LiveRun(emulator, model, "test", "moment", "1000").interrupt(after=0.5)


# metrics ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "model, args, expected, status",
    [
        ("tarvik", ["save"], "Succeeded to save mouse metrics.\n", 0),
        ("pelago", ["reset"], "Succeeded to reset mouse metrics.\n", 0),
        ("tarvik", ["foo"], "'metrics' failed; see 'zvr help metrics' for what it takes.\n", 1),
        ("tarvik", ["save", "now"], "'metrics' failed; see 'zvr help metrics' for what it takes.\n", 1),
    ],
)
def test_metrics_save_reset_and_other_words(emulator, model, args, expected, status):
    emulator.attach(model)
    emulator.set(model, metrics={"saveCount": 4, "totalScrolls": 99})
    assert emulator.run_zvr(model, "metrics", *args, status=status) == expected
    metrics = emulator.state(model)["metrics"]
    if args == ["save"]:
        assert metrics["saveCount"] == 5
    elif args == ["reset"]:
        assert metrics["totalScrolls"] == 0 and metrics["saveCount"] == 4
    else:
        assert metrics["saveCount"] == 4 and metrics["totalScrolls"] == 99


def test_metrics_save_without_an_answer_fails(emulator):
    emulator.attach("tarvik")
    emulator.fault("tarvik", "no-reply", command=0x1D)
    assert emulator.run_zvr("tarvik", "metrics", "save", status=1).endswith("\nFailed to save mouse metrics.\n")


def test_live_commands_on_the_keyboard_are_not_supported(emulator):
    emulator.attach("lumo")
    for args in (["metrics"], ["metrics", "save"], ["test"], ["test", "moment"]):
        assert emulator.run_zvr("lumo", *args, timeout=10, status=1) == "Device not supported.\n", args


def test_metrics_table_follows_use_and_ends_on_ctrl_c(emulator):
    emulator.attach("tarvik")
    emulator.set("tarvik", metrics={"totalTime": 3600000, "totalHalfClicks": 2000, "totalScrolls": 50,
                                    "totalDistance": [750000, 250000], "saveCount": 7})
    prime(emulator, "tarvik")
    in_use(emulator, "tarvik", distancePerSecond=360, halfClicksPerSecond=8, scrollsPerSecond=2)
    out = LiveRun(emulator, "tarvik", "metrics").interrupt(after=3.5)

    assert 4 <= out.count(" Zelvar Mouse Metrics    Session since: ") <= 8, out
    assert out.endswith(TABLE_BORDER + "\n")
    last = out[out.rindex(" MOVEMENT |"):]
    lines = last.splitlines()
    assert lines[0] == " MOVEMENT |    TIME     |   DISTANCE  |    SPEED    |  MAX SPEED  |"
    # 360 mm/s is 1.3 km/h; the average also covers the start before use.
    recent = next(line for line in lines if line.startswith("   recent |") and "km/h" in line)
    match = re.fullmatch(r"   recent \|  .{10} \|  .{10} \| +([\d.]+) km/h \|    1\.3 km/h \|", recent)
    assert match and 0.8 <= float(match.group(1)) <= 1.3, recent
    assert "   latest |" in last
    assert re.search(r"\n                         Total autosave: +\d+%      7 writes       \|\n", last), last
    since = re.search(r" Zelvar Mouse Metrics    Session since: (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)       \|\n"
                      r"                         Running since: (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)       \|\n", last)
    assert since, last
    # Session clicks grow from 0 while the totals start at 1000.
    session_clicks = re.findall(r"\n  session \|  .{10} \| +(\d+) #   \|", out)
    total_clicks = re.findall(r"\n    total \|  .{10} \| +(\d+) #   \|", out)
    assert int(session_clicks[0]) <= 4 and int(session_clicks[-2]) >= 8, session_clicks
    assert int(total_clicks[0]) >= 1000
    # The console follows sessions in memory only.
    assert not os.path.exists(os.path.join(emulator.workdir, "sessions"))


def test_metrics_table_with_empty_filters(emulator):
    emulator.attach("pelago")
    out = LiveRun(emulator, "pelago", "metrics").interrupt(after=1.2)
    # The first table comes before a second of clicks has formed a sample.
    first = out.split(" SCROLL   |")[0].split(" CLICK    |")[1]
    assert re.search(r"\n   latest \|  +0\.0 ms +\|       0 #   \|    0\.0 #/s  \|    0\.0 #/s  \|\n", first), first


# bio ----------------------------------------------------------------------------


def test_bio_lines_follow_the_sensor_and_end_on_ctrl_c(emulator):
    emulator.attach("olrensense")
    in_use(emulator, "olrensense")
    emulator.set("olrensense", heartRate={"bpm": 96})
    out = LiveRun(emulator, "olrensense", "bio").interrupt(after=10)
    lines = out.splitlines()
    assert len(lines) >= 50, out
    pattern = re.compile(r"-*\| *\| HR(     -         |    <-         | [ \d]{5} [ \d]{5} SG)"
                         r"\| AVG [ \d]{5} \| MAX [ \d]{5}")
    for line in lines:
        assert pattern.fullmatch(line) and line.index("| HR") == 29, line
    # The first record comes before any sample; then contact gives a
    # skin-response bar (1800 of 4095 is about 0.44: 12 of 29 columns) while
    # the heart rate gathers signal, and then the pulse's rate with a good grade.
    assert lines[0] == "|" + " " * 28 + "| HR     -         | AVG     0 | MAX     0"
    assert re.match(r"-*\| *\| HR    <-  ", lines[5]), out
    rates = [int(m.group(1)) for m in (re.match(r"-{10,11}\| {16,17}\| HR +(\d+)     1 SG", line)
                                       for line in lines) if m]
    assert len(rates) >= 5 and all(abs(rate - 96) <= 3 for rate in rates), out


def test_bio_with_the_sensor_off(emulator):
    emulator.attach("olrensense")
    emulator.run_zvr("olrensense", "profile", "heartrate", "off")
    in_use(emulator, "olrensense")
    out = LiveRun(emulator, "olrensense", "bio").interrupt(after=1.5)
    lines = out.splitlines()
    assert lines[-1].endswith("| HR    OFF        "), out
    assert "AVG" not in lines[-1]


# They printed nothing and ran until Ctrl-C, ending with status 0.
@pytest.mark.parametrize("model, args, refusal", [
    ("tarvik", ["bio"], "tarvik has no heart-rate sensor.\n"),
    ("pelago", ["bio"], "pelago has no heart-rate sensor.\n"),
    ("lumo", ["bio"], "lumo has no heart-rate sensor.\n"),
    ("old_tarvik", ["metrics"], "old_tarvik does not report usage metrics.\n"),
    ("olren_classic", ["metrics"], "olren_classic does not report usage metrics.\n"),
])
def test_live_commands_refuse_a_device_without_the_feature(emulator, model, args, refusal):
    emulator.attach(model)
    assert emulator.run_zvr(model, *args, timeout=10, status=1) == refusal


def test_ctrl_c_before_any_reading_ends_with_a_failure(emulator):
    emulator.attach("tarvik", mode="boot")
    assert LiveRun(emulator, "tarvik", "metrics").interrupt(after=1, status=1) == "No readings came from the Tarvik.\n"


# Unplugged, they printed the transport's failure once per poll and never
# showed readings again after the mouse came back. Back within one presence
# check (re-enumerated), the mouse is on the bus throughout while the handle
# is gone: that showed no readings again either.
@pytest.mark.parametrize("quick", [False, True], ids=["replugged", "re-enumerated"])
@pytest.mark.parametrize("model, name, command, reading", [
    ("tarvik", "Tarvik", "metrics", TABLE_BORDER),
    ("olrensense", "Olren Sense", "bio", "| AVG"),
    ("pelago", "Pelago", "metrics", TABLE_BORDER),
])
def test_live_commands_ride_out_an_unplug_and_replug(emulator, model, name, command, reading, quick):
    emulator.attach(model)
    in_use(emulator, model)
    run = LiveRun(emulator, model, command)
    time.sleep(1.5)
    if quick:
        emulator.reenumerate(model)
    else:
        emulator.detach(model)
        time.sleep(1.5)
        emulator.attach(model)
    in_use(emulator, model)
    out = run.interrupt(after=2)
    gone = f"{name} was unplugged; waiting for it to come back.\n"
    back = f"{name} is back.\n"
    assert out.count(gone) == 1 and out.count(back) == 1, out[-2000:]
    before, rest = out.split(gone)
    between, after = rest.split(back)
    assert reading in before and reading in after
    # Nothing while it was away: no reading, no failure per poll.
    assert between == "", between


# session record -----------------------------------------------------------------


def session_rows(emulator):
    names = files(emulator, r"session-\d{8}-\d{6}\.csv")
    assert len(names) == 1, names
    lines = read(emulator, names[0]).split("\n")
    assert lines[0] == SESSION_HEADER
    assert lines[-1] == "", "the file ends with a complete row"
    return names[0], [line.split(";") for line in lines[1:-1]]


def test_session_record_writes_a_row_per_interval(emulator):
    emulator.attach("tarvik")
    emulator.set("tarvik", metrics={"totalHalfClicks": 400, "totalScrolls": 30})
    in_use(emulator, "tarvik", distancePerSecond=200, halfClicksPerSecond=4, scrollsPerSecond=1)
    out = LiveRun(emulator, "tarvik", "session", "record", env_extra={"LC_ALL": "C"}).interrupt(after=4.5)
    name, rows = session_rows(emulator)
    assert out == 'Recording: "%s"\nRecording done.\n' % name
    # The first record sets the base: about three rows in 4.5 s.
    assert 2 <= len(rows) <= 4, rows
    for row in rows:
        assert len(row) == 15, row
        assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", row[0])
        float(row[1]), float(row[3])
    total_clicks = [int(row[5]) for row in rows]
    assert total_clicks == sorted(total_clicks) and total_clicks[-1] >= 4
    # Clicks per row: 4 half clicks a second are 2 clicks.
    assert all(1 <= int(row[6]) <= 3 for row in rows[1:]), rows
    assert all(row[13] == "0" and row[14] == "0" for row in rows), "no bio mouse"


def test_session_record_with_an_interval_and_heart_rate(emulator):
    emulator.attach("olrensense")
    in_use(emulator, "olrensense", distancePerSecond=150)
    LiveRun(emulator, "olrensense", "session", "record", "2", env_extra={"LC_ALL": "C"}).interrupt(after=5)
    _, rows = session_rows(emulator)
    assert 1 <= len(rows) <= 2, rows
    # Two seconds a row: 300 mm at 150 mm/s, and the time stamps two seconds apart.
    for row in rows:
        assert 270 <= float(row[2]) <= 330, rows
    if len(rows) == 2:
        stamps = [time.mktime(time.strptime(row[0], "%Y-%m-%d %H:%M:%S")) for row in rows]
        assert 1 <= stamps[1] - stamps[0] <= 3, rows
    # The bio mouse fills the heart-rate columns: the history's average and
    # maximum once a reading was accepted (by chance, by its grade), else 0.
    for row in rows:
        average, maximum = float(row[13]), float(row[14])
        assert (average, maximum) == (0, 0) or 25 < average <= maximum < 250, rows
    assert (float(rows[-1][13]) > 0) >= (float(rows[0][13]) > 0), "the history is kept"


def test_session_record_in_an_unknown_locale_still_records(emulator):
    emulator.attach("tarvik")
    in_use(emulator, "tarvik")
    out = LiveRun(emulator, "tarvik", "session", "record",
                  env_extra={"LC_ALL": "xx_XX.NOPE"}).interrupt(after=2.5)
    name, rows = session_rows(emulator)
    assert out == 'Recording: "%s"\nRecording done.\n' % name
    assert rows


def test_session_record_where_no_file_can_be_created(emulator):
    emulator.attach("tarvik")
    in_use(emulator, "tarvik")
    blocked_names(emulator, "session-%Y%m%d-%H%M%S.csv")
    out = LiveRun(emulator, "tarvik", "session", "record").interrupt(after=1.5)
    assert re.fullmatch(r'Recording: "session-\d{8}-\d{6}\.csv"\nRecording done\.\n', out), out
    for name in os.listdir(emulator.workdir):
        assert os.listdir(os.path.join(emulator.workdir, name)) == []


def test_session_without_record_only_starts_and_stops_the_manager(emulator):
    emulator.attach("tarvik")
    assert emulator.run_zvr("tarvik", "session", timeout=10) == ""
    assert emulator.run_zvr("tarvik", "session", "play", timeout=10) == ""


# test ---------------------------------------------------------------------------


def test_default_test_shows_heart_rate_and_surface_quality(emulator):
    emulator.attach("olrensense")
    in_use(emulator, "olrensense")
    emulator.set("olrensense", surfaceQuality=64)
    out = LiveRun(emulator, "olrensense", "test").interrupt(after=2.5)
    lines = out.splitlines()
    assert len(lines) >= 10, out
    for line in lines:
        assert line.index("| HR") == 39, line
        assert line.endswith(" | SQUAL 50%"), line  # 64 of 128


def test_default_test_when_surface_quality_fails(emulator):
    emulator.attach("tarvik")
    emulator.set("tarvik", lifted=True)
    # The bio mouse is absent: no record, no line.
    assert LiveRun(emulator, "tarvik", "test").interrupt(after=1) == ""
    emulator.attach("olrensense")
    emulator.set("olrensense", lifted=True)
    out = LiveRun(emulator, "olrensense", "test").interrupt(after=1.5)
    assert out and all(line.endswith("| HR     -          |") or line.endswith(" |")
                       for line in out.splitlines()), out


def test_test_record_writes_raw_heart_rate_rows(emulator):
    emulator.attach("olrensense")
    in_use(emulator, "olrensense")
    emulator.set("olrensense", heartRate={"bpm": 66})
    out = LiveRun(emulator, "olrensense", "test", "record", env_extra={"LC_ALL": "C"}).interrupt(after=12)
    names = files(emulator, r"heartrate-\d{8}-\d{6}\.csv")
    assert len(names) == 1
    head = 'PxiAlg version 100\nRecording: "%s"\nHR READY\n' % names[0]
    assert out.startswith(head) and out.endswith("\nRecording done.\n"), out
    # A line whenever the rate or its grade changes, once there is one.
    shown = out[len(head):-len("Recording done.\n")].splitlines()
    assert shown and all(re.fullmatch(r"HR    6[5-7]     1 SG", line) for line in shown), out
    lines = read(emulator, names[0]).split("\n")
    assert lines[0] == RAW_HEADER and lines[-1] == ""
    assert len(lines) > 100
    graded = 0
    for line in lines[1:-1]:
        fields = line.split(";")
        assert all(0 <= int(byte) <= 255 for byte in fields[:13])
        assert fields[12] == "2" and fields[11] == "1"  # gain, contact
        # Gathering signal: status 0 and no rate, no grade; then rate and grade.
        if len(fields) == 15:
            assert fields[13:] == ["0", "0"], line
        else:
            assert len(fields) == 16 and fields[13] == "0", line
            assert abs(float(fields[14]) - 66) <= 3 and 0.7 <= float(fields[15]) <= 1, line
            graded += 1
    assert graded > 50


def test_test_record_where_no_file_can_be_created(emulator):
    emulator.attach("olrensense")
    blocked_names(emulator, "heartrate-%Y%m%d-%H%M%S.csv")
    out = emulator.run_zvr("olrensense", "test", "record", timeout=10, status=1)
    assert re.fullmatch(r'Unable to create file: "heartrate-\d{8}-\d{6}\.csv"\n', out), out


@pytest.mark.parametrize("interval, most_lines", [("200", 12), ("-3", 200)])
def test_moment_prints_distance_and_speed(emulator, interval, most_lines):
    emulator.attach("tarvik")
    in_use(emulator, "tarvik", distancePerSecond=1000)
    out = LiveRun(emulator, "tarvik", "test", "moment", interval).interrupt(after=2)
    lines = out.splitlines()
    assert 3 <= len(lines) <= most_lines, len(lines)
    pattern = re.compile(r"Distance: +[\d.]+ \| Time: +[\d.]+ \| Speed: +[\d.]+ \| MaxSpeed: +[\d.]+")
    assert all(pattern.fullmatch(line) for line in lines), out
    # 1000 mm/s is 3.6 km/h; the counters are whole millimetres and milliseconds.
    speeds = [float(line.split("Speed:")[1].split("|")[0]) for line in lines[2:]]
    assert all(2.5 <= s <= 4.7 for s in speeds), speeds


def test_lighting_prints_the_sensor_bar(emulator):
    emulator.attach("tarvik")
    emulator.set("tarvik", ambientLight=40)
    out = LiveRun(emulator, "tarvik", "test", "lighting", "100", "80").interrupt(after=1)
    lines = out.splitlines()
    assert 3 <= len(lines) <= 7, out
    # ambient 40, level 40 + 50 + 20 = 110: 10 "-", "|", 17 "=", "|", blanks to 70.
    expected = "-" * 10 + "|" + "=" * 17 + "|" + " " * 41 + "A:  40 T: 110"
    assert all(line == expected for line in lines), out


@pytest.mark.parametrize("args", [["lighting", "300"], ["lighting", "10", "x"], ["lighting", "-1"],
                                  ["foo"], ["record", "now"]])
def test_test_with_bad_arguments_ends_silently(emulator, args):
    emulator.attach("tarvik")
    assert emulator.run_zvr("tarvik", "test", *args, timeout=10) == ""
