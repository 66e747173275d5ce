#!/usr/bin/python3
"""Writes the manual page zvr(1) from the help texts of a built zvr.

The command sections are zvr's own `zvr help <command>` output, so the page
says what the binary says; only the frame around them is written here.
"""

import argparse
import gzip
import os
import subprocess
import sys


def run_help(zvr, *words):
    env = dict(os.environ)
    # Help never touches a device; keep an emulator setting from leaking in.
    env.pop("ZVR_EMULATOR", None)
    result = subprocess.run([zvr, "help", *words], env=env, capture_output=True, check=True)
    return result.stdout.decode("utf-8").splitlines()


def command_words(brief, profile_detailed):
    """The top-level command words of `zvr help`, in order, and the profile
    sub-command words the bare profile command's help lists."""
    top = []
    for line in brief:
        tokens = line.split()
        if len(tokens) < 2 or tokens[0] != "zvr":
            continue
        rest = tokens[1:]
        if rest[0] == "<device>":
            rest = rest[1:]
        if rest and rest[0] not in top:
            top.append(rest[0])
    # A form may name its sub-command otherwise than the command line does
    # (dpiselect shows "select <index>"): the list is the authority.
    profile = []
    for line in profile_detailed:
        if line.startswith("Available <command> values:"):
            profile = line.split(":", 1)[1].strip().rstrip(".").split()
    return top, profile


def device_notes(brief):
    """The lines of `zvr help` after the command list."""
    return [line.strip() for line in brief if line.strip() and not line.startswith("zvr ")]


def forms(detailed):
    """Splits detailed help into (form line, description lines)."""
    entries = []
    for line in detailed:
        if line.startswith("  ") and entries:
            entries[-1][1].append(line[2:])
        elif line.strip():
            entries.append((line.strip(), []))
        elif entries:
            entries[-1][1].append("")
    return entries


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def section(entries):
    out = []
    for form, description in entries:
        if not form.startswith("zvr"):
            # A note after the forms, such as the list of accepted values.
            out += [".PP", roff(form)]
            continue
        out += [".TP", ".B " + roff(form)]
        lines = description
        while lines and not lines[-1].strip():
            lines = lines[:-1]
        # Line for line as the help prints it where the help lays out a table
        # or a list; a sentence the help wraps is filled as one.
        previous = ""
        for index, line in enumerate(lines):
            text = line.strip()
            if index > 0 and (not previous or previous.endswith((".", ":", ";")) or text.startswith("-")):
                out.append(".br")
            if text:
                out.append(roff(text))
            previous = text
    return out


def page(zvr, version, devices, rules_file, paths):
    brief = run_help(zvr)
    profile_detailed = run_help(zvr, "profile")
    top, profile = command_words(brief, profile_detailed)
    commands = []
    for word in top:
        if word != "profile":
            commands += forms(run_help(zvr, word))
    profile_commands = forms(profile_detailed)
    for sub in profile:
        profile_commands += forms(run_help(zvr, "profile", sub))
    notes = device_notes(brief)
    for device in devices:
        if not any(device in note for note in notes):
            raise SystemExit("zvr-manpage: zvr help does not name the device " + device)
    for form, _ in commands + profile_commands:
        if form.startswith("Unknown command"):
            raise SystemExit("zvr-manpage: zvr help does not know a word it lists: " + form)

    lines = [
        '.TH ZVR 1 "" "zvr %s" "User Commands"' % roff(version),
        ".nh",
        ".ad l",
        ".SH NAME",
        "zvr \\- desktop companion for Zelvar gaming mice and the Lumo keyboard",
        ".SH SYNOPSIS",
        ".B zvr",
        ".I command",
        "[\\fIargument\\fR ...]",
        ".br",
        ".B zvr",
        ".I device command",
        "[\\fIargument\\fR ...]",
        ".br",
        ".B zvr",
        ".I device",
        ".B profile",
        "[\\fIindex\\fR]",
        ".I command",
        "[\\fIargument\\fR ...]",
        ".br",
        ".B zvr",
        "[\\fB\\-\\-help\\fR | \\fB\\-h\\fR | \\fB\\-\\-version\\fR]",
        ".SH DESCRIPTION",
        "zvr lists the supported devices, reads their versions and error codes, switches",
        "their firmware mode, flashes firmware, edits the profiles stored in a mouse or the keyboard and",
        "shows live metrics.",
        "With",
        ".B server run",
        "it serves a status page and a WebSocket configuration interface on TCP port 7681.",
        ".PP",
        "What a command prints, its error messages included, goes to standard output.",
        "Standard error gets one warning: that the emulator named by",
        ".B ZVR_EMULATOR",
        "cannot be reached; the server's own network errors go to the system log.",
        "The sections below are the output of",
        ".BR \"zvr help\" ;",
        ".B zvr help",
        ".I command",
        "prints the same for one command.",
        ".SH OPTIONS",
        ".TP",
        ".BR \\-\\-help \", \" \\-h",
        "The same as",
        ".BR \"zvr help\" ;",
        "words after it name the command to explain.",
        ".TP",
        ".B \\-\\-version",
        "Prints the version line of the banner.",
        ".SH DEVICES",
        "A command that acts on one device takes the device's name first, in place of",
        ".I <device>",
        "in the forms below.",
        # What zvr help says about them after its list.
        *[line for note in notes for line in (".PP", roff(note))],
        ".SH COMMANDS",
        *section(commands),
        ".SH PROFILE COMMANDS",
        "These edit the profiles stored in a mouse or the keyboard; the list of",
        ".B zvr help profile",
        "says which are for the mice only and which for the keyboard only.",
        "Without an index they act on the selected profile.",
        *section(profile_commands),
        ".SH DEVICE ACCESS",
        "The udev rule file",
        ".I " + roff(rules_file),
        "gives the user of the active local session read and write access to the",
        "devices' hidraw and USB nodes (the uaccess tag).",
        "The package and",
        ".B cmake \\-\\-install",
        "install it; plug a device in again, or replay its events with",
        ".BR \"udevadm trigger\" ,",
        "for the rules to apply to it.",
        "Without the rules only root can open the devices, and zvr names the file",
        "when an open fails for lack of permission.",
        ".SH FILES",
        ".TP",
        ".I " + roff(paths["udev"] + "/" + rules_file),
        "Device access for the seat's user.",
        ".TP",
        ".I " + roff(paths["unit"] + "/zvr.service"),
        "Runs",
        ".B zvr server run",
        "as a systemd user service:",
        ".BR \"systemctl \\-\\-user start zvr\" .",
        "It records usage sessions in the user's state directory.",
        ".TP",
        ".I " + roff(paths["completion"] + "/zvr"),
        "Completion of commands, device names, profile words and file names for bash.",
        ".TP",
        ".I ~/.local/share/zvr/profiles/",
        "The profile library of",
        ".BR \"zvr profiles\" ,",
        ".B profile save",
        "and",
        ".BR \"profile load\" :",
        "one file",
        ".IR name .json",
        "per profile (under",
        ".B $XDG_DATA_HOME/zvr/profiles",
        "when that variable holds an absolute path).",
        ".TP",
        ".I sessions/",
        "Recorded usage sessions, under the working directory of",
        ".BR \"zvr server run\" .",
        ".SH ENVIRONMENT",
        ".TP",
        ".B ZVR_EMULATOR",
        "Path of the socket of a running zvr\\-emulator; zvr then talks to its emulated",
        "devices instead of real ones.",
        ".SH EXIT STATUS",
        ".TP",
        ".B 0",
        "The command did its job.",
        ".TP",
        ".B 1",
        "The command failed: no such device or command, a device that is not attached",
        "or could not be opened, a refused argument, a device operation that failed,",
        "or a server that could not start (the port is taken, the address is not one",
        "of this machine's).",
        "The text says what went wrong.",
        ".TP",
        ".B 2",
        "The command line could not be read (an argument that is not valid text in",
        "the character encoding).",
        ".SH SEE ALSO",
        ".BR udev (7),",
        ".BR systemctl (1)",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--zvr", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--devices-file", required=True,
                        help="the device names, separated by blanks (the build writes them from its device table)")
    parser.add_argument("--rules-file", required=True)
    parser.add_argument("--prefix", required=True, help="the install prefix the FILES section names")
    parser.add_argument("--udev-dir", required=True, help="relative to the prefix, or absolute")
    parser.add_argument("--unit-dir", required=True, help="relative to the prefix, or absolute")
    parser.add_argument("--completion-dir", required=True, help="relative to the prefix, or absolute")
    parser.add_argument("--output", required=True, help="the page; a .gz copy is written next to it")
    args = parser.parse_args()

    def under_prefix(path):
        return path if path.startswith("/") else args.prefix.rstrip("/") + "/" + path

    paths = {"udev": under_prefix(args.udev_dir), "unit": under_prefix(args.unit_dir),
             "completion": under_prefix(args.completion_dir)}
    with open(args.devices_file, encoding="utf-8") as names:
        devices = names.read().split()
    text = page(args.zvr, args.version, devices, args.rules_file, paths)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "w", encoding="utf-8") as out:
        out.write(text)
    # Fixed time stamp and no name in the header: the same page gives the same bytes.
    with open(args.output + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as out:
            out.write(text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
