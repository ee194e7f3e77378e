#!/usr/bin/env python3
"""The window rig's own test: when the X window it found is gone, the rig
follows the game to the window it shows now while the game runs on, says
the game has ended when it has, and says no window is up when none comes
back, each within its patience.

The X server here is a stand-in that answers the rig's xdotool and xwd calls
from a list of live windows; the game is a process that sleeps or has ended.
scripts/play-test runs this before it plays."""

import os
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.board import SCREEN_HEIGHT, SCREEN_WIDTH, PlayFailure  # noqa: E402
from rig.window import LONGEST_WAIT, SDL, WindowGame  # noqa: E402

PATIENCE = 0.5
STUCK = 10  # seconds: a wait this long means the rig waits without a bound


def xwd_dump(red, green, blue):
    """An XWD dump of a 32-bit TrueColor window filled with one colour."""
    header_size, bytes_per_line = 100, SCREEN_WIDTH * 4
    fields = [0] * 25
    fields[0], fields[4], fields[5] = header_size, SCREEN_WIDTH, SCREEN_HEIGHT
    fields[7], fields[11], fields[12] = 0, 32, bytes_per_line
    fields[14:17] = [0xff0000, 0xff00, 0xff]
    pixel = bytes([blue, green, red, 0])
    return struct.pack(">25I", *fields) + pixel * (SCREEN_WIDTH * SCREEN_HEIGHT)


BAD_WINDOW = "X Error of failed request:  BadWindow (invalid Window parameter)\n"


class FakeX:
    """The windows of the game's class that the search lists, each with its
    colour, and those of them that xwd can no longer read."""

    def __init__(self, windows):
        self.windows = dict(windows)
        self.dead = set()

    def run(self, arguments):
        if arguments[:2] == ("xdotool", "search"):
            return self.answer(0, "".join("%s\n" % window for window in self.windows))
        if arguments[:2] == ("xdotool", "windowfocus"):
            return self.answer(0 if arguments[-1] in self.windows else 1)
        if arguments[0] == "xwd":
            window = arguments[-1]
            if window not in self.windows or window in self.dead:
                return self.answer(1, err=BAD_WINDOW)
            return subprocess.CompletedProcess(arguments, 0, xwd_dump(*self.windows[window]), b"")
        raise AssertionError("the rig asked the X stand-in for %s" % " ".join(arguments))

    @staticmethod
    def answer(code, out="", err=""):
        return subprocess.CompletedProcess((), code, out.encode(), err.encode())


class FakeStage:
    def __init__(self, x):
        self.name = "x-fake"
        self.folder = "/nonexistent"
        self.window_class = "life"
        self.patience = PATIENCE
        self.sdl = SDL("classic", None)
        self.x = x

    def x_command(self, *arguments):
        return self.x.run(arguments)


def stuck(*_):
    raise AssertionError("the rig still waits after %d s" % STUCK)


class AWindowGone(unittest.TestCase):
    def setUp(self):
        signal.signal(signal.SIGALRM, stuck)
        signal.alarm(STUCK)
        self.x = FakeX({"100": (255, 0, 0)})
        self.game = WindowGame(FakeStage(self.x), "follow", None, True, True)
        folder = tempfile.TemporaryDirectory(prefix="life-window-test-")
        self.addCleanup(folder.cleanup)
        self.game.out_path = os.path.join(folder.name, "out.txt")
        self.game.err_path = os.path.join(folder.name, "err.txt")
        for path in (self.game.out_path, self.game.err_path):
            open(path, "w").close()
        self.game.process = subprocess.Popen(["sleep", "60"], stdout=subprocess.DEVNULL)
        self.addCleanup(self.end_game)
        self.game.find_window()

    def tearDown(self):
        signal.alarm(0)

    def end_game(self):
        self.game.process.kill()
        self.game.process.wait()

    def test_while_the_game_runs_the_rig_follows_it_to_its_new_window(self):
        self.x.windows = {"200": (0, 0, 255)}
        pixels = self.game.capture("the splash")
        self.assertEqual(self.game.window, "200")
        self.assertEqual(pixels[:3], bytes([0, 0, 255]))

    def test_a_window_still_listed_but_gone_is_not_taken_again(self):
        self.x.windows["200"] = (0, 255, 0)
        self.x.dead.add("100")
        self.assertEqual(self.game.capture("the splash")[:3], bytes([0, 255, 0]))
        self.assertEqual(self.game.window, "200")

    def test_when_the_game_has_ended_the_rig_says_so(self):
        self.x.windows = {}
        self.end_game()
        with self.assertRaisesRegex(PlayFailure, "the splash: the game has ended"):
            self.game.capture("the splash")

    def test_when_no_window_comes_back_the_rig_says_so_within_its_bound(self):
        self.x.windows = {}
        began = time.monotonic()
        with self.assertRaisesRegex(PlayFailure, "the splash: no visible window of class 'life'"):
            self.game.capture("the splash")
        self.assertLess(time.monotonic() - began, LONGEST_WAIT * PATIENCE + 1)


if __name__ == "__main__":
    unittest.main()
