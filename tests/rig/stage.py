"""What a stage is: a place where the game runs and is played, with one
interface that every scenario is written against. The stages are the X window,
one for each SDL 1.2 (window.py), the x86 and ARM boxes (boxes.py), and the
ARMv4T core (core.py).

A Stage
  name          short, in every result line: "x" (the window on classic SDL
                1.2.15), "x-compat" (the window on sdl12-compat over SDL2),
                "x86", "arm", "armv4t"
  kinds         the names scenarios pick it by: "window" or "box", and its own name
  runner        the command that plays it: "play-test", "box-test" or "core-test"
  opened()      a context for everything its scenarios share (an X server; a
                kernel, a card and an initramfs), announced in one line
  prepare(scenario), play(scenario)
                makes ready a footing that the scenarios before it cannot
                have spoiled (a box boots here), then runs the scenario's
                body, scenario.body(stage), on it; only play() is timed. A
                box whose QEMU stops answering raises QemuSilent, and the
                runner prepares and plays that scenario once more
  game(name, pictures=PICTURE_NAMES, menu=True, video=True)
                a context holding one run of the game: in a folder of the
                pictures named (None: a folder without images/), with the
                menu stand-in at its path or none there, with a screen or
                none (the window and the core name a video driver that does
                not exist, a box has no /dev/fb0)

A Game
  sprites       the pictures it was given, as the board model draws them
  pid           its process, which the menu stand-in must keep
  keys_for(commands), other_key(letter), buttons(*actions), buttons_for(...)
                input: the controls by key or by button, a key outside them,
                presses and releases of any button in one batch
  expect(picture, what)
                waits for the screen to show the picture as this stage shows it
  started()     the stage's own check, after the splash, that the game started
                as it should
  signal(number)
                sends it the signal, by its process ID, as kill does
  wait_end(what), output(), errors()
                its exit status, its trace (and, after the hand-over, the
                menu stand-in's lines) and what it wrote to standard error
  menu_handed() what the menu stand-in reports it was handed, beyond its
                process, arguments and folder
  menu_screen_kept()
                checks, where the stage has a screen of the menu's, that it
                stays as the menu stand-in drew it
  peak_memory() the most it held so far in kB, where that is worth a record

Where stages really differ, each stage sets these, once, with the reason:
  keys_are_cheap  long walks of the cursor fit the stage's time
  holds_keys      a key can be held down for a set time at the machine's keyboard
  pad_is_fifo     the pad is the runner's FIFO: what is written at once SDL reads
                  at once, and still_waiting() sees SDL read it
and a stage's own abilities are its own methods (the boxes' pull_card()); a
scenario that uses one names only stages that have it.
"""

import contextlib
import os

from rig.board import BUTTONS


def press(button):
    return ("p", button)


def release(button):
    return ("r", button)


def click(button):
    return [press(button), release(button)]


class Stage:
    keys_are_cheap = False
    holds_keys = False
    pad_is_fifo = False

    def __init__(self, name, kinds, runner):
        self.name = name
        self.kinds = set(kinds)
        self.runner = runner

    def plays(self, scenario):
        return bool(self.kinds & scenario.on)

    @contextlib.contextmanager
    def opened(self):
        yield self

    def prepare(self, scenario):
        pass

    def play(self, scenario):
        scenario.body(self)


class Game:
    """What every stage's game shares: the controls turned into the stage's
    own keys (its KEYS, command -> key name) and buttons."""

    KEYS = {}

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        pass

    def keys(self, *names):
        raise NotImplementedError

    def keys_for(self, commands):
        self.keys(*(self.KEYS[command] for command in commands))

    def other_key(self, letter):
        """A key outside the controls; X and QEMU both name letters by themselves."""
        self.keys(letter)

    def buttons(self, *actions):
        raise NotImplementedError

    def buttons_for(self, commands, before=()):
        numbers = list(before) + [BUTTONS[command] for command in commands]
        self.buttons(*(action for number in numbers for action in click(number)))

    def started(self):
        pass

    def menu_handed(self):
        return []

    def menu_screen_kept(self):
        pass

    def peak_memory(self):
        return None


class StartedProcess(Game):
    """A game that the runner starts as a process of its own here, with its
    output and errors in files (out_path, err_path): start() starts it, and
    __exit__ ends it, also when the start itself fails half-way."""

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self):
        raise NotImplementedError

    def output(self):
        with open(self.out_path, errors="replace") as file:
            return file.read().splitlines()

    def errors(self):
        with open(self.err_path, errors="replace") as file:
            return file.read()

    def signal(self, number):
        os.kill(self.pid, number)
