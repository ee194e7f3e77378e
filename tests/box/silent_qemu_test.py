#!/usr/bin/env python3
"""The box rig's own test: a QEMU that stops answering ends every wait of the
rig within the box's patience, is killed with SIGKILL, and costs its scenario
one more try in a fresh box, counted in the summary; a game that answers
wrongly is never tried again.

QEMU here is fake_qemu.py, stopped with SIGSTOP as a deadlocked QEMU stops:
its sockets still accept, nothing answers, and SIGTERM would wait for ever.
scripts/box-test runs this before it boots a real box."""

import contextlib
import io
import os
import signal
import sys
import time
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.board import PlayFailure  # noqa: E402
from rig.boxes import BoxStage  # noqa: E402
from rig.machines import Profile  # noqa: E402
from rig.qemu import Box, QemuSilent  # noqa: E402
from rig.runner import play  # noqa: E402
from rig.scenarios import Scenario  # noqa: E402

PATIENCE = 2.0
# Without a bound a wait on a stopped QEMU never ends; the test calls it
# stuck long before anyone would give up on it.
STUCK = 10 * PATIENCE
FAKE_QEMU = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_qemu.py")


# A profile that the stand-in's empty answers satisfy: it checks no input
# device and no depth, and names no device.
PROFILE = Profile("fake", {"stage": "fake", "keyboard": True})


def machine(*options):
    return types.SimpleNamespace(
        name="fake", serial_console="ttyS0", memory_mb=64, card_reader=[], probes={}, profiles=[PROFILE], command_line=[],
        traces_calls=False,
        game_from="fake", qemu=[sys.executable, FAKE_QEMU] + list(options) + ["-serial", "unix:{pad},server=on,wait=off"])


class NoKernel:
    vmlinuz = "/nonexistent/vmlinuz"
    device_tree = None


class NoCard:
    image = "/nonexistent/card.img"

    def close(self):
        pass


def boot(*options):
    return Box(machine(*options), PROFILE, NoKernel(), b"", NoCard(), PATIENCE, None)


def stop(box):
    """Stops QEMU and waits until every thread of it has stopped: a signal to
    another process is on its way, not yet obeyed, when kill returns."""
    os.kill(box.qemu.pid, signal.SIGSTOP)
    tasks = "/proc/%d/task" % box.qemu.pid
    while not all(state(os.path.join(tasks, task, "stat")) == "T" for task in os.listdir(tasks)):
        time.sleep(0.001)


def state(stat):
    with open(stat) as file:
        return file.read().rsplit(")", 1)[1].split()[0]


class StuckWait(Exception):
    pass


def stuck(*_):
    raise StuckWait("the rig still waits on a stopped QEMU after %.0f s" % STUCK)


class Bounded(unittest.TestCase):
    def setUp(self):
        signal.signal(signal.SIGALRM, stuck)
        signal.alarm(int(STUCK))
        self.boxes = []

    def tearDown(self):
        signal.alarm(0)
        for box in self.boxes:
            box.close()

    def booted(self):
        box = boot()
        self.boxes.append(box)
        return box

    def assertSilentInTime(self, wait, *said, within=PATIENCE + PATIENCE / 2):
        """The wait fails as QEMU's fault within the patience and a little
        more for a busy host, its message holding what was said."""
        began = time.monotonic()
        with self.assertRaises(QemuSilent) as raised:
            wait()
        self.assertLess(time.monotonic() - began, within)
        for text in said:
            self.assertIn(text, str(raised.exception))

    def assertKilled(self, box):
        self.assertEqual(box.qemu.returncode, -signal.SIGKILL)


class EveryWaitOnQemu(Bounded):
    # These two count QEMU's start as well, which a busy host makes slow.
    def test_the_greeting(self):
        self.assertSilentInTime(lambda: boot("--stop-at", "greeting"), "the greeting of its machine protocol",
                                "Its console said:\n        (nothing)", within=3 * PATIENCE)

    def test_the_boot(self):
        """The boot may keep the console quiet far longer than the patience,
        but QEMU is asked meanwhile."""
        self.assertSilentInTime(lambda: boot("--stop-at", "boot"), "query-status", "the box's boot",
                                within=3 * PATIENCE)

    def test_a_screen_dump(self):
        box = self.booted()
        box.screen("the splash")
        stop(box)
        self.assertSilentInTime(lambda: box.screen("the splash"), "screendump for the splash",
                                "| @box ready 320,240 16 mounted")
        self.assertKilled(box)

    def test_a_key(self):
        box = self.booted()
        stop(box)
        self.assertSilentInTime(lambda: box.key("esc"), "send-key", '"esc"')
        self.assertKilled(box)

    def test_a_shell_command(self):
        box = self.booted()
        box.shell("true", "a command")
        stop(box)
        self.assertSilentInTime(lambda: box.shell("wait 42", "the game's end"), "query-status",
                                "the game's end (`wait 42`)", "| @box ready 320,240 16 mounted")
        self.assertKilled(box)

    def test_the_pad(self):
        box = self.booted()
        box.buttons([("p", 3), ("r", 3)])
        stop(box)
        self.assertSilentInTime(lambda: box.buttons([("p", 4)]), "query-status", "the pad's answer to p 4")
        self.assertKilled(box)

    def test_a_quiet_box_whose_qemu_answers_is_the_games_failure(self):
        box = self.booted()
        with self.assertRaises(PlayFailure) as raised:
            box.shell("mute", "the game's end")
        self.assertIn("the game's end (`mute`): nothing came on the console in time", str(raised.exception))
        self.assertIsNone(box.qemu.poll())


class FakeBoxStage(BoxStage):
    """The box stage itself, on the stand-in QEMU, with nothing to fetch or lay out."""

    def __init__(self):
        super().__init__(machine(), PROFILE, "/nonexistent", None, None, PATIENCE, None)
        self.booted = []

    @contextlib.contextmanager
    def opened(self):
        self.kernel, self.initramfs, self.card = NoKernel(), b"", NoCard()
        try:
            yield self
        finally:
            self.shut_down()


def played(body):
    """The runner's log and status for one scenario on the fake box stage,
    and the QEMU processes the scenario was played in."""
    stage = FakeBoxStage()
    log = io.StringIO()
    with contextlib.redirect_stdout(log):
        status = play("box-test", [stage], [Scenario(body, on=["fake"], why="the stand-in QEMU alone")])
    return log.getvalue(), status, stage.booted


class TheRunner(Bounded):
    def test_plays_a_scenario_once_more_in_a_fresh_box_when_qemu_stopped(self):
        def stops_once(stage):
            """QEMU stops in the first try only."""
            stage.booted.append(stage.box.qemu)
            if len(stage.booted) == 1:
                stop(stage.box)
            stage.box.screen("the board")

        log, status, booted = played(stops_once)
        self.assertEqual(status, 0, log)
        self.assertEqual(len(booted), 2, log)
        self.assertNotEqual(booted[0].pid, booted[1].pid)
        self.assertEqual(booted[0].returncode, -signal.SIGKILL)
        self.assertRegex(log, r"RETRY +fake +stops-once +the fake box's QEMU stopped answering "
                              r"\(screendump for the board: no answer in 2.0 s\)")
        self.assertIn("box-test: 1 of 1 scenarios passed", log)
        self.assertIn("; 1 retried in a fresh box after QEMU stopped answering", log)

    def test_tries_only_once_more(self):
        def stops_always(stage):
            """QEMU stops in every try."""
            stage.booted.append(stage.box.qemu)
            stop(stage.box)
            stage.box.key("esc")

        log, status, booted = played(stops_always)
        self.assertEqual(status, 1, log)
        self.assertEqual(len(booted), 2, log)
        self.assertRegex(log, r"FAIL +fake +stops-always +the fake box's QEMU stopped answering")
        self.assertIn("box-test: 0 of 1 scenarios passed", log)
        self.assertIn("; 1 retried", log)

    def test_never_plays_again_a_game_that_answered_wrongly(self):
        def answers_wrongly(stage):
            """The game draws a wrong board."""
            stage.booted.append(stage.box.qemu)
            stage.box.screen("the board")
            raise PlayFailure("the board: cell (3, 4) should be live")

        log, status, booted = played(answers_wrongly)
        self.assertEqual(status, 1, log)
        self.assertEqual(len(booted), 1, log)
        self.assertNotIn("RETRY", log)
        self.assertNotIn("retried", log)
        self.assertRegex(log, r"FAIL +fake +answers-wrongly +the board: cell \(3, 4\) should be live")


if __name__ == "__main__":
    unittest.main()
