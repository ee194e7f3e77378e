"""The game's controls table, read from src/main.cpp, where every binding is
written once: the rig presses what it says, and tests/check_controls.py holds
the docs and the key help to it.

The reader is strict on purpose: a table whose shape it does not know stops
it with the line it could not read, rather than leaving it with a guess."""

import collections
import os
import re

MAIN_CPP = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "src", "main.cpp")
TABLE_START = "const Control controls[] = {"
TABLE_END = "};"
# One binding a line: {Command, SDLK_KEY, button}, and perhaps a comment.
ROW = re.compile(r" {4}\{(?P<command>[A-Z]\w*), (?P<key>SDLK_\w+), (?P<button>\d+)\},(?: +//.*)?")

Control = collections.namedtuple("Control", "command key button")


class TableUnreadable(Exception):
    """src/main.cpp's controls table is not in the shape the reader knows."""


def read_controls(path=MAIN_CPP):
    """Every row of the table, in its order."""
    with open(path) as source:
        lines = source.read().splitlines()
    starts = [number for number, line in enumerate(lines) if line == TABLE_START]
    if len(starts) != 1:
        raise TableUnreadable("%s: %d lines read %r, with which the controls table starts; one was expected" % (
            path, len(starts), TABLE_START))
    rows = []
    for number in range(starts[0] + 1, len(lines)):
        line = lines[number]
        if line == TABLE_END:
            break
        match = ROW.fullmatch(line)
        if not match:
            raise TableUnreadable("%s:%d: not a row {Command, SDLK_KEY, button}: %r" % (path, number + 1, line))
        rows.append(Control(match["command"], match["key"], int(match["button"])))
    else:
        raise TableUnreadable("%s: the controls table has no end %r" % (path, TABLE_END))
    if not rows:
        raise TableUnreadable("%s:%d: the controls table is empty" % (path, starts[0] + 1))
    return rows


def rig_name(command):
    """The rig's name for a command: MoveUp is "up", Toggle "toggle"."""
    return (command[len("Move"):] if command.startswith("Move") else command).lower()


def bindings(path=MAIN_CPP):
    """The rig's name of each command -> its row. The rig presses one key and
    one button a command, so a second row for a command is refused."""
    found = collections.OrderedDict()
    for control in read_controls(path):
        name = rig_name(control.command)
        if name in found:
            raise TableUnreadable("%s: %s has two rows; the rig and the docs' check know one binding a command" % (
                path, control.command))
        found[name] = control
    return found


def stage_keys(names, whose):
    """A stage's names for the table's keys, by command, from its names for
    SDL's key symbols; a bound key the stage cannot name stops it here."""
    keys = {}
    for command, control in bindings().items():
        if control.key not in names:
            raise TableUnreadable("%s has no name for %s, which the controls table binds to %s" % (
                whose, control.key, control.command))
        keys[command] = names[control.key]
    return keys
