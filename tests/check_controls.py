#!/usr/bin/env python3
"""What the docs, the key help and the rig say of the controls, held to the
game's controls table in src/main.cpp (read by tests/rig/controls.py), which
owns every binding:
  README.md                  its controls table, and what its Controls
                             section says of a key or button ("Escape steps")
  docs/playing.md            which button does what on the handheld
  handheld/package/life.txt.in  the package's list of buttons
  the key help               make_images --key-help, the lines it draws
  docs/board.png, docs/board-16bit.png  their key help is images/keys.bmp
                             (which CommittedPicturesMatchTheGenerator holds
                             to make_images), on the 16-bit one as the x86
                             box's screen shows it
  the rig's stages           each names every key of the table its own way
                             (tests/rig/window.py, tests/rig/boxes.py)
Each failure names the file and what it should say.

How the docs name things, and so what this check expects:
  - A command's word is its name, and Move for the four moves. A table row or
    a list line names its command by its first word (Toggle the cell ...); a
    sentence by "<key or button> <word>s" (X toggles, Escape steps).
  - A key is SDL's name for it, capitalised (SDLK_SPACE: Space); the key help
    writes capitals and shortens the keys of KEY_HELP_SHORT.
  - A button is the handheld's name for it (PAD_NAMES), with its number in
    the README's table: X (14).
  - The four moves go together: the arrow keys and the D-pad, each move on
    its own direction; a table that moves them elsewhere stops the check
    until the docs and this check say how to name them.
The screenshots in docs/ are drawn by the game from images/ and held to it by
DocPicturesOfTheBoardMatchTheGame, so they show the key help it draws.
usage: tests/check_controls.py MAKE_IMAGES
  MAKE_IMAGES       the picture generator (the build's make_images)"""

import collections
import os
import re
import subprocess
import sys

TESTS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS)
from rig.controls import TableUnreadable, bindings  # noqa: E402
from rig.screens import ROOT  # noqa: E402

# The handheld's names for SDL's pad buttons: the SDL port's
# libs/SDL-1.2.9/include/SDL_joystick.h (GP2X_VK_*), in lheckemann/open2x;
# docs/device.md has the pad word behind them.
PAD_NAMES = {
    0: "up", 1: "up-left", 2: "left", 3: "down-left", 4: "down", 5: "down-right", 6: "right", 7: "up-right",
    8: "Start", 9: "Select", 10: "L", 11: "R", 12: "A", 13: "B", 14: "X", 15: "Y",
    16: "Volume up", 17: "Volume down", 18: "Stick push",
}
# The key help leaves a key six letters (slashColumn in tools/make_images.cpp):
# these keys go short there.
KEY_HELP_LETTERS = 6
KEY_HELP_SHORT = {"SDLK_ESCAPE": "ESC", "SDLK_DELETE": "DEL", "SDLK_RETURN": "ENTER"}
README_HEADER = ["| Command | Keyboard | Pad button (SDL number) |", "|---|---|---|"]


class Mismatch(Exception):
    """A doc or the key help says otherwise than the controls table."""


class Command:
    """A command as the docs name it: its word, and its key and button in
    each of the docs' ways."""

    def __init__(self, word, controls):
        self.word = word
        self.verb = word.lower() + "s"
        if word == "Move":
            expect_moves_together(controls)
            self.key = "arrow keys"
            self.key_help = "ARROWS"
            self.pad = "D-pad"
            self.pad_numbered = "D-pad: " + ", ".join(
                "%s %d" % (PAD_NAMES[button], button) for button in sorted(c.button for c in controls))
        else:
            control, = controls
            self.key = control.key[len("SDLK_"):].capitalize()
            self.key_help = KEY_HELP_SHORT.get(control.key, self.key.upper())
            if len(self.key_help) > KEY_HELP_LETTERS:
                raise Mismatch("the key help has room for %d letters of a key, not %r: give %s a short name in "
                               "KEY_HELP_SHORT (tests/check_controls.py)" % (
                                   KEY_HELP_LETTERS, self.key_help, control.key))
            self.pad = pad_name(control)
            self.pad_numbered = "%s (%d)" % (self.pad, control.button)


def pad_name(control):
    if control.button not in PAD_NAMES:
        raise Mismatch("src/main.cpp's table puts %s on button %d, which the handheld's pad does not have" % (
            control.command, control.button))
    return PAD_NAMES[control.button]


def expect_moves_together(moves):
    for control in moves:
        direction = control.command[len("Move"):]
        if control.key != "SDLK_" + direction.upper() or pad_name(control) != direction.lower():
            raise Mismatch("the docs name the moves together as the arrow keys and the D-pad, but src/main.cpp's "
                           "table puts %s on %s and button %d: say in the docs and in this check how they are "
                           "named now" % (control.command, control.key, control.button))


def commands():
    """Each command's word -> the Command, in the table's order."""
    grouped = collections.OrderedDict()
    for control in bindings().values():
        word = "Move" if control.command.startswith("Move") else control.command
        grouped.setdefault(word, []).append(control)
    return collections.OrderedDict((word, Command(word, controls)) for word, controls in grouped.items())


def read(path):
    with open(os.path.join(ROOT, path)) as file:
        return file.read()


def first_word(text):
    match = re.match(r"\s*([A-Za-z]+)", text)
    return match.group(1).capitalize() if match else text


def expect_every_command(named, known, where, once=True):
    """Each command named, once in a table or a list, and nothing else named."""
    for word in named:
        if word not in known:
            raise Mismatch("%s names a command %r that src/main.cpp's table does not have" % (where, word))
        if once and named.count(word) > 1:
            raise Mismatch("%s names %s more than once" % (where, word))
    for word in known:
        if word not in named:
            raise Mismatch("%s says nothing of %s: src/main.cpp's table gives it %s and %s" % (
                where, word, known[word].key, known[word].pad_numbered))


def expect_same(seen, wanted, where, word):
    if seen != wanted:
        raise Mismatch("%s gives %s %r; src/main.cpp's table says %r" % (where, word, seen, wanted))


def sentences_of(text, known, where, every_command):
    """Each "<key or button> <word>s" in the text names that command's key or
    button; with every_command, each command is named so."""
    verbs = {command.verb: command for command in known.values()}
    named = []
    for name, verb in re.findall(r"\b([A-Z][\w+-]*)\s+(%s)\b" % "|".join(verbs), text):
        command = verbs[verb]
        if name not in (command.key, command.pad):
            raise Mismatch("%s says %r; src/main.cpp's table gives %s to %s and %s" % (
                where, name + " " + verb, command.word, command.key, command.pad))
        named.append(command.word)
    if every_command:
        expect_every_command(named, known, where, once=False)


def check_readme(known):
    text = read("README.md")
    match = re.search(r"^## Controls\n(.*?)(?=^## )", text, re.M | re.S)
    if not match:
        raise Mismatch("README.md has no section '## Controls'")
    lines = match.group(1).splitlines()
    table = [line for line in lines if line.startswith("|")]
    if table[:2] != README_HEADER:
        raise Mismatch("README.md's controls table should start\n  %s" % "\n  ".join(README_HEADER))
    named = []
    for row in table[2:]:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        if len(cells) != 3:
            raise Mismatch("README.md's controls table: a row of three cells expected: %s" % row)
        word = first_word(cells[0])
        named.append(word)
        if word in known:
            expect_same(cells[1], known[word].key, "README.md's controls table", word)
            expect_same(cells[2], known[word].pad_numbered, "README.md's controls table", word)
    expect_every_command(named, known, "README.md's controls table")
    prose = "\n".join(line for line in lines if not line.startswith("|"))
    sentences_of(prose, known, "README.md's Controls", every_command=False)


def check_playing(known):
    sentences_of(read("docs/playing.md"), known, "docs/playing.md", every_command=True)


def check_life_txt(known):
    where = "handheld/package/life.txt.in's list of buttons"
    named = []
    for button, action in re.findall(r"^ {4}(\S+) {2,}(\S.*)$", read("handheld/package/life.txt.in"), re.M):
        word = first_word(action)
        named.append(word)
        if word in known:
            expect_same(button, known[word].pad, where, word)
    expect_every_command(named, known, where)


def check_key_help(make_images, known):
    where = "the key help (tools/make_images.cpp)"
    answer = subprocess.run([make_images, "--key-help"], stdout=subprocess.PIPE, universal_newlines=True, check=True)
    named = []
    for line in answer.stdout.splitlines():
        key, pad, action = line.split("\t")
        word = first_word(action)
        named.append(word)
        if word in known:
            expect_same(key, known[word].key_help, where, word)
            expect_same(pad, known[word].pad.upper(), where, word)
    expect_every_command(named, known, where)


def main(arguments):
    if arguments in (["--help"], ["-h"]):
        print(__doc__)
        return 0
    if len(arguments) != 1 or arguments[0].startswith("-"):
        print("check_controls.py: make_images alone: %s\n%s" % (" ".join(arguments), __doc__),
              file=sys.stderr)
        return 2
    try:
        known = commands()
        check_readme(known)
        check_playing(known)
        check_life_txt(known)
        check_key_help(arguments[0], known)
        from rig import boxes, window  # noqa: F401  each stage names the table's keys as it loads
    except (Mismatch, TableUnreadable) as mismatch:
        print("check_controls.py: %s" % mismatch, file=sys.stderr)
        return 1
    print("the README, playing.md, life.txt, the key help and the rig's stages follow the "
          "controls table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
