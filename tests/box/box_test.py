#!/usr/bin/env python3
"""Play-tests the game in a handheld in a box: a QEMU virtual machine with a
Linux kernel of Debian 12, a 320x240 framebuffer at 16 bits a pixel and a
pad. There are two boxes, each defined whole by its folder (tests/box/x86,
tests/box/arm: its QEMU, its kernel, its pad, its profiles and the devices
each profile must have and must not have, checked at every boot): an x86 one
that plays the x86 build on Debian's own kernel with a PC's keyboard, and an
ARM one that plays the static old-ABI game of the handheld package
(life.gpe), the file a player copies onto the card, on a kernel built from
Debian 12's source that runs the old ABI. The ARM box is a stock handheld: no
keyboard and no mouse, its keys played on the pad; its "USB host on" profile
adds a USB keyboard and mouse, as the handheld's menu allows. The game draws
through SDL's framebuffer-console driver, its 32-bit screen converted to
RGB565 at each flip; keys come through the kernel's console, the pad through
uinput and joydev in the x86 box and as the handheld's pad word in /dev/GPIO
in the ARM box. The menu stand-in starts the game as the handheld's menu does
and is the file the game hands over to. The game's folder is on an SD card, a
FAT image attached as USB mass storage and mounted at /mnt/sd, laid out as
the package unpacks it; the card can be pulled mid-game, or carry bad sectors.
The rig and the scenarios are the package tests/rig; this runs its box stages.

usage: box_test.py BUILD_FOLDER [SCENARIO ...]
       box_test.py --list [SCENARIO ...]
       box_test.py --kernel
       box_test.py --help

BUILD_FOLDER is a CMake build of this project holding the x86 game (life) and
the x86 box's static helpers (tests/box/box_pad, box_menu, box_fb_depths), and
in arm/ the ARM box's helpers and its old-ABI probe (box_oabi_probe), built
from tests/box alone with the ARM cross compiler. Without SCENARIO names every
scenario of a box runs, one after another in as few boots as their cards
allow; a scenario that fails may leave the console in any state, so the next
one gets a fresh boot. The boxes (each profile a box of its own) play side
by side, as many at once as the machine has cores: each is one QEMU that
keeps a core busy. --list names them, with the boxes each plays in and why;
a box skips a name it does not play.
--kernel builds the ARM box's kernel, or finds it built, prints its folder and
plays nothing: CI starts it early, beside other work.

Environment:
  LIFE_BOX_ARCH      x86 or arm: play in that box alone, every profile of it
                     (default: both).
  LIFE_EXE           the x86 game to test (default BUILD_FOLDER/life): an x86 ELF
                     executable, put on the card as life.gpe, with every
                     library ldd lists in the box itself.
  LIFE_BOX_CACHE     where the x86 box's kernel is kept between runs
                     (default .box-cache beside this project's README).
  LIFE_BOX_KERNEL_CACHE  where the ARM box's kernel is built and kept
                     (default /var/cache/life/box-kernel).
  LIFE_BOX_SCREENS   a folder to keep every screen dump in, as PNG files named
                     after the box, the scenario and the check.
  LIFE_BOX_PATIENCE  how many seconds to wait for a screen, a line or an exit
                     before calling it a failure, and for any answer from QEMU
                     (default 30). A scenario whose QEMU stops answering is
                     played once more in a fresh box.

The box sets none of SDL's variables: SDL picks its framebuffer driver itself.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.runner import box_test  # noqa: E402
from rig.steps import finish  # noqa: E402

if __name__ == "__main__":
    if sys.argv[1:] == ["--kernel"]:
        from rig.assets import built_kernel  # noqa: E402
        from rig.boxes import MACHINES  # noqa: E402
        sys.exit(finish(lambda arguments: print(os.path.dirname(built_kernel(None, MACHINES["arm"]).vmlinuz)),
                        "box-test", []))
    sys.exit(finish(lambda arguments: box_test(arguments, __doc__), "box-test", sys.argv[1:]))
