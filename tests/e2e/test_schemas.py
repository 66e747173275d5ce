"""docs/schema says what docs/protocol.md says: every example exchange in the
document matches its schema, and what the document refuses in words, the
schema refuses too, so that the message check every test runs sees it."""

import copy
import json
import re
from pathlib import Path

import pytest

from server import check_message, check_request

PROTOCOL = Path(__file__).resolve().parents[2] / "docs" / "protocol.md"


def examples():
    """The `>` (sent) and `<` (received) lines of the document's code blocks
    that are whole JSON (those with an elision, …, are left out), each with
    the code of the error the server answered a request with, if any."""
    found = []
    in_block = False
    lines = PROTOCOL.read_text().splitlines()
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            in_block = not in_block
            continue
        m = re.match(r"^([<>]) (\{.*\})$", line) if in_block else None
        if not m or "…" in line:
            continue
        try:
            json.loads(m.group(2))
        except ValueError:
            continue
        refusal = None
        if m.group(1) == ">" and number < len(lines) and lines[number].startswith("< "):
            try:
                answer = json.loads(lines[number][2:])
            except ValueError:
                answer = {}
            if answer.get("type") == "error":
                refusal = answer.get("code") or answer["message"]
        found.append(pytest.param(m.group(1), m.group(2), refusal, id=f"line {number}"))
    return found


EXAMPLES = examples()


def test_the_document_has_examples_of_both_directions():
    directions = {p.values[0] for p in EXAMPLES}
    assert directions == {"<", ">"} and len(EXAMPLES) >= 10, len(EXAMPLES)
    assert any(p.values[2] for p in EXAMPLES), "refused requests among them"


@pytest.mark.parametrize("direction, text, refusal", EXAMPLES)
def test_each_documented_example_matches_its_schema(direction, text, refusal):
    if direction == "<":
        check_message(text)
    elif refusal == "bad-request":
        # Refused for its form (an unknown type, a member missing or of the
        # wrong kind): its schema refuses it too.
        with pytest.raises(AssertionError, match="has no schema|does not match its schema"):
            check_request(text)
    else:
        # Well-formed, and refused (if at all) for what the device holds,
        # which no schema can know.
        check_request(text)


# A mouse profile as the document's examples show it.
PROFILE = {
    "buttonValues": [1, 2, 3, 4, 5, 11, 12, 6, 7],
    "dpi": {"x": [800, 1600], "y": [800, 1600], "selectedDpi": 1},
    "leds": {"color": [{"color": "#FF2020", "name": "logo"}, {"color": "#FFFFFF", "name": "wheel"}],
             "effect": ["solid", "dpi"]},
    "angleSnapping": 0, "angleTuning": 0, "liftDistance": 1, "pollingPeriod": 2, "clickThreshold": 2,
}


def macro(events):
    return {"action": 15, "fast": False,
            "macro": [{"action": "down" if i % 2 == 0 else "up", "key": "KeyA", "delay": 10} for i in range(events)]}


def profile_message(**changes):
    profile = copy.deepcopy(PROFILE)
    for path, value in changes.items():
        target = profile
        *parents, last = path.split("__")
        for key in parents:
            target = target[key]
        if value is None:
            del target[last]
        else:
            target[last] = value
    return {"type": "profile", "deviceName": "tarvik", "profileIndex": 1, "profile": profile}


def devices_message(**members):
    info = {"productType": "mouse", "model": "Tarvik", "productName": "tarvik", "firmware": "1.4", "mode": "normal"}
    return {"type": "devices", "devices": {"tarvik": {"deviceInfo": info, **members}}}


def set_profile(profile, **members):
    return {"type": "setProfile", "deviceName": "tarvik", "profileIndex": 1, "profile": profile, **members}


def keyboard_macro(repeats):
    macro_data = {"repeatCount": repeats, "fastPlayback": False, "actions": [{"action": "down", "delay": 0, "key": "KeyB"}]}
    return {"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
            "profile": {"remapped": {"KeyA": {"action": "macro", "macroData": macro_data}}}}


# What the document allows, next to the first thing past it. Where a profile
# may be a mouse's or the keyboard's, the check names only where it failed.
ALLOWED = [
    ("a 40-event macro", "request", set_profile({"buttonValues": [1, 2, 3, 4, macro(40)]})),
    ("selectedDpi 1 with two levels", "message", profile_message()),
    ("selectedDpi unset with two levels", "message", profile_message(dpi__selectedDpi=255)),
    ("profile 6 of six active", "message", devices_message(selectedProfileIndex=5)),
    ("an edit of one member", "request", set_profile({"pollingPeriod": 4})),
    ("DPI levels without a selection", "request", set_profile({"dpi": {"x": [800], "y": [800]}})),
    ("a keyboard edit", "request", {"type": "setProfile", "deviceName": "lumo", "profileIndex": 0,
                                    "profile": {"ledEffect": 2, "ledIntensity": 1}}),
    ("an id of 64 characters", "request", {"type": "getDevices", "id": "i" * 64}),
    ("a library name of 64 characters", "request",
     {"type": "saveLibraryProfile", "deviceName": "tarvik", "profileIndex": 0, "name": "n" * 64}),    ("a keyboard macro repeated 65535 times", "request", keyboard_macro(65535)),
    # A message says what the device holds, which is more than a request may ask for.
    ("a 60-event macro held", "message", profile_message(buttonValues=[1, 2, 3, 4, macro(60)])),
    ("a selected level not in use held", "message", profile_message(dpi__selectedDpi=4)),
    ("no level in use held", "message", profile_message(dpi={"x": [], "y": [], "selectedDpi": 1})),
    ("a 60-event macro in a profile file", "request",
     {"type": "importProfile", "deviceName": "tarvik", "profileIndex": 0,
      "file": {"format": "zvr-profile", "version": 1, "device": "Tarvik", "name": "t",
               "profile": profile_message(buttonValues=[1, 2, 3, 4, macro(60)])["profile"]}}),
]

REFUSED = [
    # "at most 40 events"
    ("a 41-event macro", "request", set_profile({"buttonValues": [1, 2, 3, 4, macro(41)]}),
     "at /profile:"),
    # "selectedDpi: the level in use"
    ("selectedDpi 4 with two levels", "request",
     set_profile({"dpi": {"x": [800, 1600], "y": [800, 1600], "selectedDpi": 4}}), "at /profile:"),
    # "x, y: arrays (same length ...)"
    ("X and Y of different lengths", "message", profile_message(dpi__y=[800, 1600, 3200]), "at /profile:"),
    ("six DPI levels", "message", profile_message(dpi__x=[800] * 6, dpi__y=[800] * 6), "at /profile:"),
    # the members the profile objects have, and no others
    ("a made-up profile", "request", set_profile({"brightness": 7, "turbo": True}), "not valid under any"),
    ("a made-up member beside real ones", "request", set_profile({"pollingPeriod": 2, "turbo": True}),
     "not valid under any"),
    # "maxProfileCount: uint 0–6": no slot past the sixth. (A "profile" reply
    # may name any index: it follows the refusal of one the device lacks.)
    ("a seventh profile active", "message", devices_message(selectedProfileIndex=6), "greater than the maximum"),
    ("a profile message without its profile's DPI", "message", profile_message(dpi=None), "at /profile:"),
    ("a keyboard profile without its lighting", "message",
     {"type": "profile", "deviceName": "lumo", "profileIndex": 0, "profile": {"nKey": False}}, "not valid under any"),
    # "string ≤ 64 characters or int"
    ("an id of 65 characters", "request", {"type": "getDevices", "id": "i" * 65}, "is not valid under any"),
    # "1 to 64 bytes of UTF-8, no "/", no "..", ..., not starting with "."
    ("a library name of 65 characters", "request",
     {"type": "saveLibraryProfile", "deviceName": "tarvik", "profileIndex": 0, "name": "n" * 65}, "is too long"),
    ("a library name with a slash", "request",
     {"type": "removeLibraryProfile", "name": "a/b"}, "does not match"),
    ("a library name starting with a dot", "request",
     {"type": "removeLibraryProfile", "name": ".hidden"}, "does not match"),
    # "deviceName (non-empty ...)"
    ("a firmware upload for no device", "request",
     {"type": "firmwareUpload", "deviceName": "", "firmware": "/tmp/image.zvr"}, "is too short"),
    # "repeatCount 0–65535"
    ("a keyboard macro repeated 65536 times", "request", keyboard_macro(65536), "not valid under any"),
    # "dpiIndex uint (required ...)"
    ("a selection without dpiIndex", "request",
     {"type": "selectProfile", "deviceName": "tarvik", "profileIndex": 1}, "'dpiIndex' is a required property"),
]


def check(kind, document):
    return (check_request if kind == "request" else check_message)(json.dumps(document))


@pytest.mark.parametrize("what, kind, document", ALLOWED, ids=[c[0] for c in ALLOWED])
def test_what_the_document_allows_matches_its_schema(what, kind, document):
    check(kind, document)


@pytest.mark.parametrize("what, kind, document, complaint", REFUSED, ids=[c[0] for c in REFUSED])
def test_what_the_document_refuses_its_schema_refuses(what, kind, document, complaint):
    with pytest.raises(AssertionError, match=complaint):
        check(kind, document)
