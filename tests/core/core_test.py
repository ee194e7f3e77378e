#!/usr/bin/env python3
"""Play-tests the handheld package's own life.gpe on an ARMv4T core: Debian
12's qemu-arm with -cpu ti925t (QEMU has no ARM920T), with no screen. The pad
is a regular file at /dev/GPIO whose 4-byte word the runner rewrites, the word
the handheld's SDL reads at every poll; the menu stand-in, built with the
handheld's toolchain, is at /usr/gp2x/gp2xmenu; both live in a private user
and mount namespace per game, which also has its own binfmt_misc that sends
ARM programs to the same qemu-arm, so that the game's execve of the menu
starts it. The checks read the trace, the exit and the menu's start, and
qemu-arm -strace: each press must be read from the pad and answered by a
redraw, and every system call the game makes must be in the table of the
handheld's own Linux 2.4 (handheld/linux-2.4-arm-calls.txt), its flags,
commands and ioctl numbers ones that kernel knows
(handheld/linux-2.4-arm-arguments.txt). The rig and the scenarios are the
package tests/rig; this runs its ARMv4T core stage.

usage: core_test.py BUILD_FOLDER [SCENARIO ...]
       core_test.py --list [SCENARIO ...]
       core_test.py --help

BUILD_FOLDER holds menu_standin, the menu stand-in built with the handheld's
toolchain. The game is life/life.gpe of dist/life-handheld.zip. Without
SCENARIO names every scenario this stage plays runs. --list names them, with
every stage each runs on and why.

Environment:
  LIFE_QEMU_ARM        the qemu-arm to run (scripts/core-test sets the pinned one)
  LIFE_CORE_PATIENCE   how many seconds any wait lasts at most (default 30)

It needs a kernel with binfmt_misc per user namespace (Linux 6.7 or later) and
unprivileged user namespaces, or root; nothing is changed outside them.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.runner import core_test  # noqa: E402
from rig.steps import finish  # noqa: E402

if __name__ == "__main__":
    sys.exit(finish(lambda arguments: core_test(arguments, __doc__), "core-test", sys.argv[1:]))
