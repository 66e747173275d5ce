"""Profile, profile editing and macro commands: the real zvr against an
emulated mouse, comparing console text and the bytes the device was sent
and holds afterwards."""

import struct
from pathlib import Path

import pytest

GOLDEN = Path(__file__).parent / "golden"
VID = 0x3E5A
TARVIK_PID = 0x1321

SET_PROFILE = 0x41
SET_KEY_COMMANDS = 0x43
SELECT_PROFILE = 0x3D
ADD_PROFILE = 0x3E
DELETE_PROFILE = 0x3F

MOUSE_SUBCOMMANDS = ["print", "add", "delete", "dpi", "dpiselect", "logo", "wheel", "snapping",
                     "angletuning", "pollingrate", "clickdelay", "heartrate", "assign"]
# These work on the keyboard too.
FILE_SUBCOMMANDS = ["export", "import", "save", "load"]
SUBCOMMANDS = MOUSE_SUBCOMMANDS + FILE_SUBCOMMANDS


def golden(name):
    return (GOLDEN / name).read_text()


@pytest.fixture
def tarvik(emulator):
    emulator.attach("tarvik", fresh=True)
    return emulator


def zvr(emu, *args, status=0):
    return emu.run_zvr(*args, status=status)


def usage(emu, command):
    return zvr(emu, "help", "profile", command)


def requests(emu, device, command):
    """Messages (header and payload) of the requests with that command byte."""
    return [bytes.fromhex(e["message"]) for e in emu.log(device) if e["command"] == command]


def stored_block(emu, device, index):
    return bytes.fromhex(emu.state(device)["profiles"][index]["block"])


def unset_block(**fields):
    """A 60-byte profile block, all ones but for fields given as offset -> bytes."""
    block = bytearray(b"\xff" * 60)
    for offset, data in fields.items():
        start = int(offset[1:])
        block[start:start + len(data)] = data
    return bytes(block)


def le16(*words):
    return struct.pack("<%dH" % len(words), *words)


def le32(*words):
    return struct.pack("<%dI" % len(words), *words)


def dpi_bytes(xs, ys):
    return le16(*xs) + le16(*ys)


# --------------------------------------------------------------------------
# Help

def test_detailed_help_of_every_profile_command(emulator):
    text = zvr(emulator, "help", "profile") + "".join(usage(emulator, c) for c in SUBCOMMANDS)
    assert text == golden("profile_help.txt")
    assert zvr(emulator, "help", "profile", "3", "dpi") == usage(emulator, "dpi")
    assert zvr(emulator, "help", "macro") == (
        "zvr <device> macro\n  Prints available macros.\n"
        "zvr <device> macro <id>\n  Prints the macro with the specified id.\n"
        "zvr <device> macro <key>\n  On the keyboard: prints the macro of that key in the current profile "
        "(without <key>, the keys that have one).\n"
        "zvr <device> macro export <id> [<file>]\n"
        "  Writes the macro with the specified id as text, to the file or to the screen.\n"
        "  The text form: down KeyA, 30 ms, up KeyA, ... (see docs/macro-text.md).\n"
        "zvr <device> macro import <file>\n"
        "  Stores the macro written as text in the file in a free slot of the device\n"
        "  and prints its id (assign it to a key with profile assign <mousekey> macro <id>).\n")


# --------------------------------------------------------------------------
# Selection and listing

LIST_3_SELECTED_0 = ("There are 3 profiles out of 5 possible. Each profile is 60 bytes.\n"
                     "- profile 0 [selected] (dpi: 1)\n- profile 1\n- profile 2\n")


def test_list_and_select(tarvik):
    assert zvr(tarvik, "tarvik", "profile") == LIST_3_SELECTED_0
    assert zvr(tarvik, "tarvik", "profile", "1") == (
        "Succeeded to switch profile.\n"
        "There are 3 profiles out of 5 possible. Each profile is 60 bytes.\n"
        "- profile 0\n- profile 1 [selected] (dpi: 0)\n- profile 2\n")
    assert requests(tarvik, "tarvik", SELECT_PROFILE) == [bytes([1, SELECT_PROFILE, 1, 0])]
    state = tarvik.state("tarvik")
    assert state["selectedProfile"] == 1
    assert stored_block(tarvik, "tarvik", 1)[46] == 0


@pytest.mark.parametrize("args, expected, status", [
    (["4"], "Failed to switch profile.\nReason: the mouse refused it\n", 1),
    (["255", "print"], "Invalid profile index 255. It must be in range 0-254.\n", 1),
    (["-1"], "Invalid profile index -1. It must be in range 0-254.\n", 1),
    # Once read as 1 and as a wrapped 1215752191.
    (["1e9", "print"], "Invalid profile index 1e9. It must be in range 0-254.\n", 1),
    (["99999999999"], "Invalid profile index 99999999999. It must be in range 0-254.\n", 1),
])
def test_selection_refused(tarvik, args, expected, status):
    assert zvr(tarvik, "tarvik", "profile", *args, status=status) == expected
    assert tarvik.state("tarvik")["selectedProfile"] == 0


# The keyboard has its own list, print, editors and macros (test_keyboard_console).
@pytest.mark.parametrize("args", [["profile", c, "1"] for c in MOUSE_SUBCOMMANDS if c != "print"])
def test_mouse_editors_need_a_mouse(emulator, args):
    emulator.attach("lumo")
    assert zvr(emulator, "lumo", *args, status=1) == "Device not supported.\n"


def test_add_and_delete_use_the_end_of_the_list_without_an_index(tarvik):
    assert zvr(tarvik, "tarvik", "profile", "add") == (
        "Succeeded to add profile.\n"
        "There are 4 profiles out of 5 possible. Each profile is 60 bytes.\n"
        "- profile 0 [selected] (dpi: 1)\n- profile 1\n- profile 2\n- profile 3\n")
    assert zvr(tarvik, "tarvik", "profile", "0", "add") == (
        "Succeeded to add profile.\n"
        "There are 5 profiles out of 5 possible. Each profile is 60 bytes.\n"
        "- profile 0\n- profile 1 [selected] (dpi: 1)\n- profile 2\n- profile 3\n- profile 4\n")
    assert zvr(tarvik, "tarvik", "profile", "add", status=1) == "Failed to add profile.\nReason: the mouse refused it\n"
    assert zvr(tarvik, "tarvik", "profile", "delete") == (
        "Succeeded to delete profile.\n"
        "There are 4 profiles out of 5 possible. Each profile is 60 bytes.\n"
        "- profile 0\n- profile 1 [selected] (dpi: 1)\n- profile 2\n- profile 3\n")
    assert zvr(tarvik, "tarvik", "profile", "1", "delete").startswith("Succeeded to delete profile.\n")
    assert [m[2] for m in requests(tarvik, "tarvik", ADD_PROFILE)] == [255, 0, 255]
    assert [m[2] for m in requests(tarvik, "tarvik", DELETE_PROFILE)] == [255, 1]
    assert tarvik.state("tarvik")["profileCount"] == 3


def test_delete_of_the_only_profile_is_refused(tarvik):
    tarvik.set("tarvik", profiles=[{}])
    assert zvr(tarvik, "tarvik", "profile", "delete", status=1) == "Failed to delete profile.\nReason: the mouse refused it\n"
    assert tarvik.state("tarvik")["profileCount"] == 1


# --------------------------------------------------------------------------
# print

# Every form of line printProfile has, with and without the default mark.
MARKED_BLOCK = unset_block(
    o0=bytes([0x81, 0x02, 0x41, 0x0E, 0xFF, 0x8E, 0x1F, 0xC3, 0x80, 0x0E]),
    o12=dpi_bytes([0x0320, 0x8320, 0xFFFF, 0x0640, 0x8000], [0xFFFF, 0xFFFF, 0x0100, 0x8960, 0x8000]),
    o32=le32(0x02FF0000, 0x84FFFFFF),
    o40=bytes([0x01, 0x35, 0x82, 0x08, 0x8F, 0x03, 0x03]),
)
MARKED_KEYS = [0xFFFF, 0xFFFF, 0xFFFF, 0x0204, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF]

# Default-marked and unusual settings; the slot without a button holds nothing.
DEFAULTS_BLOCK = unset_block(
    o0=bytes([0x8E, 0xFF]),
    o12=dpi_bytes([0xFFFF] * 5, [0xFFFF] * 5),
    o32=le32(0xFFFFFFFF, 0x83000080),
    o40=bytes([0x80, 0xC1, 0xFF, 0x80, 0x70, 0x87]),
)


@pytest.mark.parametrize("block, keys, name", [
    (MARKED_BLOCK, MARKED_KEYS, "print_marks.txt"),
    (DEFAULTS_BLOCK, [0x8105] + [0xFFFF] * 9, "print_defaults.txt"),
])
def test_print_marks_user_values(tarvik, block, keys, name):
    tarvik.set("tarvik", profiles=[{}, {"block": block.hex(), "keyCommands": keys}])
    assert zvr(tarvik, "tarvik", "profile", "1", "print") == golden(name)


def test_print_of_the_current_profile(tarvik):
    assert zvr(tarvik, "tarvik", "profile", "print") == golden("print_factory.txt")


@pytest.mark.parametrize("args, fault, expected", [
    (["3", "print"], None, "Failed to get profile 3.\nThere are 3 profiles: index 0 to 2.\n"),
    (["print"], 0x40, "Failed to get the current profile.\n"),
])
def test_print_failure_names_the_index_given(tarvik, args, fault, expected):
    if fault is not None:
        tarvik.fault("tarvik", "wrong-length", command=fault)
    assert zvr(tarvik, "tarvik", "profile", *args, status=1) == expected


# --------------------------------------------------------------------------
# Editors: what each valid argument writes into an otherwise unset block

ALL_DPI_DEFAULT = dpi_bytes([0x8000] * 5, [0x8000] * 5)

WRITES = [
    (["dpi", "800"], {"o12": dpi_bytes([800] + [0x8000] * 4, [0x8000] * 5)}),
    (["dpi", "1000:1200", "1800:1900"],
     {"o12": dpi_bytes([1000, 1800] + [0x8000] * 3, [1200, 1900] + [0x8000] * 3)}),
    (["dpi", "100", "200", "300", "400", "32767"],
     {"o12": dpi_bytes([100, 200, 300, 400, 0x7FFF], [0x8000] * 5)}),
    (["dpi", "default"], {"o12": ALL_DPI_DEFAULT}),
    (["logo", "red", "pulse"], {"o32": le32(0x02FF0000)}),
    (["logo", "white", "disabled"], {"o32": le32(0x01FFFFFF)}),
    (["logo", "000000"], {"o32": le32(0x00000000)}),
    (["logo", "default"], {"o32": le32(0x80000000)}),
    (["wheel", "00ff80"], {"o36": le32(0x0000FF80)}),
    (["wheel", "navy", "rainbow"], {"o36": le32(0x03000080)}),
    (["snapping", "2"], {"o40": b"\x02"}),
    (["snapping", "default"], {"o40": b"\x80"}),
    (["angletuning", "-10"], {"o41": bytes([53])}),
    (["angletuning", "10"], {"o41": bytes([73])}),
    (["angletuning", "default"], {"o41": b"\x80"}),
    (["pollingrate", "1000"], {"o43": b"\x01"}),
    (["pollingrate", "500"], {"o43": b"\x02"}),
    (["pollingrate", "125"], {"o43": b"\x08"}),
    (["pollingrate", "8"], {"o43": bytes([125])}),
    (["pollingrate", "disabled"], {"o43": b"\x00"}),
    (["pollingrate", "default"], {"o43": b"\x80"}),
    (["clickdelay", "0"], {"o44": b"\x00"}),
    (["clickdelay", "15"], {"o44": b"\x0f"}),
    (["clickdelay", "default"], {"o44": b"\x80"}),
    (["heartrate", "off"], {"o45": b"\x01"}),
    (["heartrate", "auto"], {"o45": b"\x02"}),
    (["heartrate", "on"], {"o45": b"\x03"}),
    (["heartrate", "default"], {"o45": b"\x80"}),
    (["assign", "leftbutton", "rightclick"], {"o0": b"\x02"}),
    (["assign", "rightbutton", "disabled", "ignored"], {"o1": b"\x00"}),
    (["assign", "wheelup", "default"], {"o8": b"\x80"}),
    (["assign", "buttonsix", "dpiroll"], {"o5": bytes([13])}),
]


@pytest.mark.parametrize("args, fields", WRITES, ids=[" ".join(a) for a, _ in WRITES])
def test_editor_writes_one_setting(tarvik, args, fields):
    out = zvr(tarvik, "tarvik", "profile", "2", *args)
    assert out.startswith("Action assignment:\n"), out
    written = requests(tarvik, "tarvik", SET_PROFILE)
    assert written == [bytes([1, SET_PROFILE, 2, 0]) + unset_block(**fields)]
    # No key command changed, so none was sent.
    assert requests(tarvik, "tarvik", SET_KEY_COMMANDS) == []


def test_editor_output_is_what_the_device_stored(tarvik):
    before = stored_block(tarvik, "tarvik", 0)
    assert zvr(tarvik, "tarvik", "profile", "dpi", "800") == golden("dpi_800.txt")
    stored = stored_block(tarvik, "tarvik", 0)
    assert stored[12:32] == dpi_bytes([800] + [0x8000] * 4, [0x8000] * 5)
    assert stored[:12] + stored[32:] == before[:12] + before[32:]
    assert zvr(tarvik, "tarvik", "profile", "pollingrate", "125").endswith(
        "\nPolling rate: 125*\n\nClick delay: 2\n\nSelected DPI: 1\n  (level 2 of the DPI levels above)\n")
    assert stored_block(tarvik, "tarvik", 0)[43] == 8


@pytest.mark.parametrize("hertz, kept", [("8", "125 Hz"), ("60", "125 Hz"), ("126", "250 Hz"), ("300", "500 Hz"),
                                         ("1000", None), ("250", None)])
def test_polling_rate_says_what_the_mouse_kept(tarvik, hertz, kept):
    out = zvr(tarvik, "tarvik", "profile", "pollingrate", hertz)
    notice = f"The mouse does not poll at {hertz} Hz; it kept {kept}.\n"
    assert out.endswith(notice) if kept else "does not poll" not in out, out


def test_pelago_reads_leftover_replies_away(emulator):
    emulator.attach("pelago")
    listing = zvr(emulator, "pelago", "profile")
    # Once taken for the answers: the listing then showed no profile at all.
    emulator.fault("pelago", "stale", count=3)
    warning = "Warning: Unexpected messages in the USB pipe [id: 1 size: 6 bytes].\n"
    assert zvr(emulator, "pelago", "profile") == 3 * warning + listing
    assert zvr(emulator, "pelago", "profile") == listing


def test_editor_on_the_pelago_sends_58_bytes(emulator):
    emulator.attach("pelago", fresh=True)
    zvr(emulator, "pelago", "profile", "clickdelay", "7")
    [message] = requests(emulator, "pelago", SET_PROFILE)
    assert message == bytes([1, SET_PROFILE, 255, 0]) + unset_block(o44=b"\x07")[:58]
    assert stored_block(emulator, "pelago", 0)[44] == 7


INVALID = [
    # A bare "dpi" once reset every level.
    ["dpi"],
    ["dpi", "1", "2", "3", "4", "5", "6"],
    ["dpi", "-5"],
    ["dpi", "abc"],
    ["dpi", "800:"],
    ["dpi", "800", "default"],
    ["dpi", "default", "800"],
    ["dpi", "32768"],
    ["dpi", "800:70000"],
    ["dpiselect"],
    ["dpiselect", "6"],
    ["dpiselect", "0"],
    ["dpiselect", "-1"],
    ["dpiselect", "one"],
    ["dpiselect", "1", "2"],
    ["logo"],
    ["logo", "purple2"],
    ["wheel", "12345"],
    # Once written as solid.
    ["wheel", "teal", "sparkle"],
    ["logo", "red", "pulse", "now"],
    ["snapping"],
    ["snapping", "x"],
    ["snapping", "-1"],
    ["snapping", "128"],
    ["angletuning", "65"],
    ["angletuning", "-64"],
    ["angletuning", "left"],
    ["angletuning", "99999999999999999999"],  # once wrapped to -1 degree
    ["angletuning", "5x"],
    ["clickdelay", "4294967298"],  # once wrapped to 2
    ["pollingrate"],
    ["pollingrate", "0"],
    ["pollingrate", "1001"],
    ["pollingrate", "7"],
    ["pollingrate", "1"],
    ["pollingrate", "fast"],
    ["clickdelay", "16"],
    ["clickdelay", "-1"],
    ["heartrate"],
    ["heartrate", "Auto"],
    ["heartrate", "2"],
    ["assign"],
    ["assign", "leftbutton"],
]


@pytest.mark.parametrize("args", INVALID, ids=[" ".join(a) for a in INVALID])
def test_editor_refuses_invalid_argument(tarvik, args):
    before = tarvik.state("tarvik")["profiles"]
    assert zvr(tarvik, "tarvik", "profile", *args, status=1) == "Invalid argument.\n" + usage(tarvik, args[0])
    assert requests(tarvik, "tarvik", SET_PROFILE) == []
    assert tarvik.state("tarvik")["profiles"] == before


@pytest.mark.parametrize("args, message", [
    (["dpi", "0"], "Invalid Profile: DPI X-value 0 is not in supported range.\n"),
    (["dpi", "850"], "Invalid Profile: DPI X-value 850 is not in supported range.\n"),
    (["dpi", "800", "900:1000", "7000"], "Invalid Profile: DPI X-value 7000 is not in supported range.\n"),
    (["angletuning", "64"], "Invalid Profile: Angle tuning 64 is not in supported range.\n"),
    (["snapping", "3"], "Invalid Profile: Snapping value 3 is not in supported range.\n"),
])
def test_record_check_stops_the_write(emulator, args, message):
    # Olren Sense: DPI 100 to 6400 in steps of 100.
    emulator.attach("olrensense", fresh=True)
    out = zvr(emulator, "olrensense", "profile", *args, status=1)
    assert out == message + "Failed to verify profile change.\n"
    assert requests(emulator, "olrensense", SET_PROFILE) == []


def test_led_the_device_lacks_fails_the_check(emulator):
    emulator.attach("olrensense", fresh=True)
    assert zvr(emulator, "olrensense", "profile", "wheel", "red", status=1) == (
        "Invalid Profile: Led 1 is not supported by this device.\nFailed to verify profile change.\n")


def test_refused_write_names_the_index(tarvik):
    assert zvr(tarvik, "tarvik", "profile", "4", "snapping", "1", status=1) == "Failed to update profile 4.\nReason: the mouse sent an unexpected reply of 4 bytes\n"


# --------------------------------------------------------------------------
# dpiselect (and select): the argument names the level as print numbers it, from 1

@pytest.mark.parametrize("word", ["dpiselect", "select"])
def test_dpiselect_selects_the_named_level(tarvik, word):
    out = zvr(tarvik, "tarvik", "profile", word, "4")
    # The stored byte counts from 0; a line of its own names the level as print and select do.
    assert out.endswith("\nSelected DPI: 3\n  (level 4 of the DPI levels above)\n")
    assert requests(tarvik, "tarvik", SELECT_PROFILE) == [bytes([1, SELECT_PROFILE, 255, 3])]
    assert requests(tarvik, "tarvik", SET_PROFILE) == [
        bytes([1, SET_PROFILE, 255, 0]) + unset_block(o46=b"\x03")]
    assert stored_block(tarvik, "tarvik", 0)[46] == 3
    assert zvr(tarvik, "tarvik", "profile") == LIST_3_SELECTED_0.replace("(dpi: 1)", "(dpi: 3)")


def test_dpiselect_of_an_index_switches_to_that_profile(tarvik):
    zvr(tarvik, "tarvik", "profile", "2", "dpiselect", "1")
    assert tarvik.state("tarvik")["selectedProfile"] == 2
    assert stored_block(tarvik, "tarvik", 2)[46] == 0


def test_dpiselect_refuses_a_level_not_in_use(tarvik):
    zvr(tarvik, "tarvik", "profile", "dpi", "800", "1600")
    tarvik.log("tarvik", clear=True)
    assert zvr(tarvik, "tarvik", "profile", "dpiselect", "2").endswith("\nSelected DPI: 1\n  (level 2 of the DPI levels above)\n")
    tarvik.log("tarvik", clear=True)
    assert zvr(tarvik, "tarvik", "profile", "dpiselect", "3", status=1) == (
        "Invalid argument.\n" + usage(tarvik, "dpiselect"))
    assert requests(tarvik, "tarvik", SET_PROFILE) == []
    assert requests(tarvik, "tarvik", SELECT_PROFILE) == []


def test_dpiselect_refuses_a_level_beyond_the_device(tarvik):
    caps = bytearray(bytes.fromhex(tarvik.state("tarvik")["capabilities"]))
    caps[14] = 3
    tarvik.set("tarvik", capabilities=caps.hex())
    assert zvr(tarvik, "tarvik", "profile", "dpiselect", "4", status=1) == (
        "Invalid argument.\n" + usage(tarvik, "dpiselect"))


# --------------------------------------------------------------------------
# assign

@pytest.mark.parametrize("args, keys", [
    (["keyboard", "2", "4"], 0x0204),
    (["keyboard", "1e"], 0x001E),
    (["keyboard", "FE", "e2"], 0xFEE2),
    # Key names of the JSON mapping; a bare word is still hexadecimal.
    (["keyboard", "KeyA"], 0x0004),
    (["keyboard", "a"], 0x000A),
    (["keyboard", "2", "Enter"], 0x0228),
    (["keyboard", "F13"], 0x0068),
    (["keyboard", "F1"], 0x003A),
])
def test_assign_keyboard_key(tarvik, args, keys):
    out = zvr(tarvik, "tarvik", "profile", "1", "assign", "backbutton", *args)
    assert "  backbutton: [keyboard %x:%x]*\n" % (keys & 0xFF, keys >> 8) in out
    assert requests(tarvik, "tarvik", SET_PROFILE) == [bytes([1, SET_PROFILE, 1, 0]) + unset_block(o3=b"\x0e")]
    key_block = bytearray(b"\xff" * 48)
    key_block[3] = keys >> 8
    key_block[12 + 3] = keys & 0xFF
    assert requests(tarvik, "tarvik", SET_KEY_COMMANDS) == [bytes([1, SET_KEY_COMMANDS, 1, 0]) + key_block]
    assert tarvik.state("tarvik")["profiles"][1]["keyCommands"][3] == keys


def test_assign_keyboard_output(tarvik):
    assert zvr(tarvik, "tarvik", "profile", "assign", "leftbutton", "keyboard", "2", "4") == golden(
        "assign_keyboard.txt")


@pytest.mark.parametrize("args, expected", [
    (["foo", "rightclick"], "Invalid <key>.\n{usage}"),
    # The Tarvik has no eighth button: nothing would be written.
    (["buttoneight", "rightclick"], "Invalid <key>.\n{usage}"),
    (["leftbutton", "jump"], "Invalid <action>.\n{usage}"),
    (["leftbutton", "keyboard"], "Invalid <action>.\n{usage}"),
    (["leftbutton", "Rightclick"], "Invalid <action>.\n{usage}"),
    (["leftbutton", "keyboard", "1FF"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "FF"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "zz"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "keya"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "MediaPlayPause"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "-1"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "100", "4"], "Invalid key modifiers.\n"),
    (["leftbutton", "keyboard", "shift", "4"], "Invalid key modifiers.\n"),
    (["leftbutton", "keyboard", "1FF", "100"], "Invalid key code.\n"),
    (["leftbutton", "keyboard", "1", "2", "3"], "Too many arguments.\n"),
    (["leftbutton", "macro"], "Invalid macro id.\n"),
    (["leftbutton", "macro", "x"], "Invalid macro id.\n"),
    (["leftbutton", "macro", "255"], "Invalid macro id.\n"),
    # An action byte holds five bits of macro number.
    (["leftbutton", "macro", "32"], "Invalid macro id.\n"),
    (["leftbutton", "macro", "3"], "No macro found on device with id 3.\n"),
    (["leftbutton", "macro", "20"], "No macro found on device with id 20.\n"),
])
def test_assign_refusals(tarvik, args, expected):
    out = zvr(tarvik, "tarvik", "profile", "assign", *args, status=1)
    assert out == expected.format(usage=usage(tarvik, "assign"))
    assert requests(tarvik, "tarvik", SET_PROFILE) == []
    assert requests(tarvik, "tarvik", SET_KEY_COMMANDS) == []


def test_assign_macro_when_the_states_cannot_be_read(tarvik):
    tarvik.fault("tarvik", "wrong-length", command=0x49, length=4)
    assert zvr(tarvik, "tarvik", "profile", "assign", "leftbutton", "macro", "0", status=1) == (
        "Failed to get macro ids from device.\nReason: the mouse sent an unexpected reply of 4 bytes\nNo macro found on device with id 0.\n")


def test_assign_writes_nothing_when_the_macro_does_not_come_through(tarvik):
    # The test macro cannot be stored: the record is not written as if it were.
    tarvik.fault("tarvik", "no-reply", command=0x46, count=0)
    out = zvr(tarvik, "tarvik", "profile", "assign", "leftbutton", "macro", "write", status=1)
    assert out.endswith("\nFailed to add macro.\n")  # after the transport's own lines
    assert requests(tarvik, "tarvik", SET_PROFILE) == []
    tarvik.clear_faults("tarvik")

    # A stored macro that cannot be read is not assigned half read.
    upload_macro(tarvik, 0, [(1, 0x1E, 20), (2, 0x1E, 20)])
    tarvik.fault("tarvik", "no-reply", command=0x48, count=0)
    out = zvr(tarvik, "tarvik", "profile", "assign", "leftbutton", "macro", "0", status=1)
    assert out.endswith("Failed to get macro 0.\n")
    assert requests(tarvik, "tarvik", SET_PROFILE) == []


# --------------------------------------------------------------------------
# Macros

def upload_macro(emu, slot, events, header=0):
    """Stores a macro through the device protocol, as another host would."""
    with emu.connect() as host:
        handle = host.request("usb.open", vid=VID, pid=TARVIK_PID)["handle"]

        def exchange(message):
            assert host.request("usb.write", handle=handle, pipe=2, data=message.hex(), timeout=5000)["ok"]
            reply = host.request("usb.read", handle=handle, pipe=1, max=64, timeout=5000)
            return bytes.fromhex(reply["data"])

        for part in range(0, len(events), 15):
            payload = b"".join(struct.pack("<BBH", *e) for e in events[part:part + 15])
            assert exchange(bytes([1, 0x46, slot, part // 15]) + payload)[2] == slot
        assert exchange(bytes([1, 0x46, slot, 0xFF, header]) + bytes(55))[2] == slot
        host.request("usb.close", handle=handle)


# Keyboard-page names: consumer codes that share a byte with a keyboard usage
# (0xE2 is also the consumer volume mute) print the keyboard key, and codes
# only the consumer page names (0xB1, 0xCD) print no name.
NAMED_EVENTS = [(1, 0x04, 10), (2, 0x04, 0), (1, 0xE2, 250), (2, 0xE2, 1000), (1, 0xB1, 5),
                (2, 0xCD, 5), (1, 0x00, 0), (1, 0xD7, 7), (3, 0x28, 65535)]


def test_macro_list_print_and_purge(tarvik):
    assert zvr(tarvik, "tarvik", "macro") == "The following macro ids are available out of 16 possible:\n"
    upload_macro(tarvik, 0, [(1, 0x1E, 20), (2, 0x1E, 20)], header=1)
    upload_macro(tarvik, 2, NAMED_EVENTS)
    # A macro given to a button is referenced; the other one only stored.
    out = zvr(tarvik, "tarvik", "profile", "assign", "middlebutton", "macro", "0")
    assert "  middlebutton: [macro 0]*\n" in out
    assert requests(tarvik, "tarvik", SET_PROFILE)[0][4 + 2] == 0x40
    assert zvr(tarvik, "tarvik", "macro") == (
        "The following macro ids are available out of 16 possible:\n0\n2 (unreferenced)\n")
    assert zvr(tarvik, "tarvik", "macro", "2") == golden("macro_print.txt")
    assert zvr(tarvik, "tarvik", "macro", "0") == "PRESS   Digit1 20 ms\nRELEASE Digit1 20 ms\n\n"
    assert zvr(tarvik, "tarvik", "macro", "purge") == "Succeeded to purge macros.\n"
    assert tarvik.state("tarvik")["macros"] == []
    assert zvr(tarvik, "tarvik", "macro", "2", status=1) == "Failed to get macro 2.\nReason: the mouse refused it\n"


def test_macro_of_many_parts_prints_every_event(tarvik):
    events = [(1 + i % 2, 0x04 + i // 2, i) for i in range(20)]
    upload_macro(tarvik, 5, events)
    lines = zvr(tarvik, "tarvik", "macro", "5").split("\n")
    assert len(lines) == 22 and lines[-2:] == ["", ""]
    assert lines[0] == "PRESS   KeyA 0 ms" and lines[19] == "RELEASE KeyJ 19 ms"


@pytest.mark.parametrize("args, expected", [
    (["255"], "Invalid macro id.\n"),
    (["x"], "Invalid macro id.\n"),
    (["-1"], "Invalid macro id.\n"),
    (["3", "extra"], "'macro' failed; see 'zvr help macro' for what it takes.\n"),
    (["x", "extra"], "Invalid macro id.\n"),
])
def test_macro_arguments(tarvik, args, expected):
    assert zvr(tarvik, "tarvik", "macro", *args, status=1) == expected


def test_macro_failures(tarvik):
    tarvik.fault("tarvik", "wrong-length", command=0x49, length=4)
    assert zvr(tarvik, "tarvik", "macro", status=1) == "Failed to get macro ids.\nReason: the mouse sent an unexpected reply of 4 bytes\n"
    tarvik.fault("tarvik", "wrong-length", command=0x4A, length=5)
    assert zvr(tarvik, "tarvik", "macro", "purge", status=1) == "Failed to purge macros.\n"


def test_assign_macro_write_stores_the_test_macro(tarvik):
    out = zvr(tarvik, "tarvik", "profile", "assign", "leftbutton", "macro", "write")
    assert out.startswith("Action assignment:\n  leftbutton: [leftclick]\n")
    # The record goes out unchanged.
    assert requests(tarvik, "tarvik", SET_PROFILE) == [bytes([1, SET_PROFILE, 255, 0]) + unset_block()]
    [stored] = tarvik.state("tarvik")["macros"]
    assert stored["slot"] == 0 and stored["state"] == 2 and stored["header"] == 0
    # The pipe drops the last event's delay (the upload sends each part two bytes short).
    assert [(e["type"], e["key"], e["delay"]) for e in stored["events"]] == [(1, 1, 10)] * 3 + [(1, 1, 0)]
