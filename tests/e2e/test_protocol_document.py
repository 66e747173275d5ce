"""docs/protocol.md against the schemas and the server: every request,
message and member has its "added in" entry, the additions "hello" names are
the ones the document lists, and the examples match the schemas."""

import asyncio
import glob
import json
import os
import re

import pytest

from server import SCHEMA_DIR, check_message, request, run
from server import start_server  # noqa: F401  (fixture)

DOCUMENT = os.path.join(SCHEMA_DIR, "..", "protocol.md")


def document():
    with open(DOCUMENT, encoding="utf-8") as file:
        return file.read()


def section(text, heading):
    """The text under a heading, up to the next heading of its level or above."""
    level = heading.split(" ")[0]
    start = text.index(heading + "\n")
    stop = re.compile(r"^#{1,%d} " % len(level), re.M).search(text, start + len(heading) + 1)
    return text[start:stop.start() if stop else len(text)]


def table_rows(text):
    """The cells of each body row of the Markdown tables in text."""
    rows = []
    for line in text.splitlines():
        if line.startswith("|") and not re.fullmatch(r"\|(\s*-+\s*\|)+", line):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return [row for row in rows if row and row[0] not in ("kind", "addition", "protocol version")]


def names(cell):
    return re.findall(r"`([^`]+)`", cell)


def members(schema, prefix=""):
    """Member paths of a schema, not following $ref: a.b, a[] for array
    elements, a{} for the values of an object keyed by name."""
    found = []
    for name, sub in schema.get("properties", {}).items():
        if name == "type" and not prefix:
            continue
        path = f"{prefix}.{name}" if prefix else name
        found.append(path)
        found += inner(sub, path)
    return found


def inner(sub, path):
    found = []
    if not isinstance(sub, dict):
        return found
    if sub.get("type") == "object" or "properties" in sub:
        found += members(sub, path)
    if isinstance(sub.get("items"), dict):
        found += inner(sub["items"], path + "[]")
    for key in ("anyOf", "oneOf", "allOf"):
        for alternative in sub.get(key, []):
            found += inner(alternative, path)
    if isinstance(sub.get("additionalProperties"), dict):
        found += inner(sub["additionalProperties"], path + "{}")
    return found


def schema_entries():
    """{(kind, name): set of member paths} of every request, message and
    shared object with members."""
    entries = {}
    for kind, directory in (("request", "requests"), ("message", "messages")):
        for path in glob.glob(os.path.join(SCHEMA_DIR, directory, "*.json")):
            with open(path, encoding="utf-8") as file:
                schema = json.load(file)
            entries[(kind, schema["properties"]["type"]["const"])] = set(members(schema))
    with open(os.path.join(SCHEMA_DIR, "defs.json"), encoding="utf-8") as file:
        for name, schema in json.load(file)["$defs"].items():
            if found := inner(schema, ""):
                entries[("object", name)] = {path.lstrip(".") for path in found}
    return entries


def versions():
    part = section(document(), "## Versions")
    part = part[part.index("| protocol version |"):part.index("The additions")]
    return {row[0] for row in table_rows(part)}


def test_every_request_message_and_member_has_its_added_in_entry():
    known = versions()
    assert known == {"1", "2"}
    table = {}
    for kind, name, added, first, second in table_rows(section(document(), "### Added in")):
        key = (kind, names(name)[0])
        assert key not in table, f"{key} twice"
        assert added in known, key
        by_version = {member: "1" for member in names(first)}
        by_version.update({member: "2" for member in names(second)})
        if added == "2":
            assert not names(first), f"{key} was added in 2, so its members cannot be older"
        table[key] = (added, by_version)
    entries = schema_entries()
    assert sorted(set(entries) - set(table)) == [], "requests, messages or objects without an entry"
    assert sorted(set(table) - set(entries)) == [], "entries the schemas do not have"
    for key, paths in entries.items():
        listed = table[key][1]
        assert sorted(paths - set(listed)) == [], f"members of {key} without an entry"
        assert sorted(set(listed) - paths) == [], f"entries of {key} the schema does not have"


def documented_additions():
    part = section(document(), "## Versions")
    part = part[part.index("| addition |"):part.index("**Compatibility promise.**")]
    return [names(row[0])[0] for row in table_rows(part)]


def test_the_example_messages_match_their_schemas():
    # Example requests include deliberately bad ones; the messages are all real.
    checked = 0
    for line in document().splitlines():
        if not line.startswith("< {"):
            continue
        try:
            json.loads(line[2:])
        except ValueError:
            continue  # shortened with "…"
        check_message(line[2:])
        checked += 1
    assert checked > 10


@pytest.mark.parametrize("version", [1, 2, 99])
def test_hello_names_the_version_and_the_documented_additions(start_server, version):
    server = start_server()

    async def scenario():
        async with server.connect() as asking, server.connect() as other:
            hello = await request(asking, {"type": "hello", "protocolVersion": version, "id": "hi"})
            return hello, json.loads(await asyncio.wait_for(other.recv(), 5))

    hello, heard = run(scenario())
    assert heard == hello
    assert hello == {"type": "hello", "protocolVersion": 2, "serverVersion": "1.5",
                     "additions": documented_additions(), "requestId": "hi"}


@pytest.mark.parametrize("bad", [{}, {"protocolVersion": "2"}, {"protocolVersion": -1}])
def test_hello_without_a_version_is_answered_with_an_error_alone(start_server, bad):
    server = start_server()

    async def scenario():
        async with server.connect() as ws:
            error = await request(ws, {"type": "hello", "id": 5, **bad})
            # Nothing else came: the next message answers the next request.
            return error, await request(ws, {"type": "getServerInfo"})

    error, after = run(scenario())
    assert error == {"type": "error", "request": "hello", "requestId": 5,
                     "message": 'hello needs an unsigned integer member "protocolVersion"', "code": "bad-request"}
    assert after["type"] == "serverInfo"
