"""The play-test rig: the game played as a person plays it, on several stages.

The work is scenarios x stages. A scenario (scenarios.py) is written once
against one interface (stage.py) and names the stages it runs on; each stage
implements that interface once:
  window.py     the X window on Xvfb, on the SDL its SDL choice names
  boxes.py      the x86 and ARM boxes: QEMU virtual handhelds on a framebuffer
  core.py       the package's life.gpe on an ARMv4T core under qemu-arm, no screen
and what they are built from:
  board.py      the board model, the player and the report of a mismatch
  controls.py   the game's controls table, read from src/main.cpp
  screens.py    the pictures the game is given and the screens read back
  qemu.py       one boot of a box: QEMU, its console, its machine protocol, the pad
  assets.py     the box's kernel, modules and busybox, cached; the game's libraries
  initramfs.py  the box's root file system
  card.py       the box's SD card image
  steps.py      the programs the rig starts, and what it leaves behind (nothing)
  syscalls.py   the trace's calls held to the handheld kernel's table
  runner.py     the command lines of scripts/play-test, box-test and core-test
"""
