#!/usr/bin/env python3
"""Play-tests the built game: the unchanged executable in a real X window,
driven by keys and by a stand-in for the button pad, read back from the screen.
The rig and the scenarios are the package tests/rig; this runs its window stages.

usage: play_test.py BUILD_FOLDER [SCENARIO ...]
       play_test.py --list [SCENARIO ...]
       play_test.py --help

BUILD_FOLDER is a CMake build of this project holding the game (life), the menu
stand-in (tests/menu_standin) and the pad library (tests/play/libpad_buttons.so);
the variables below can name each of them elsewhere.
Without SCENARIO names every scenario runs. --list names them, with every stage
each runs on and why.

Environment:
  LIFE_EXE           the game to test (default BUILD_FOLDER/life). It may be a
                     wrapper script that execs the game, for example under an
                     emulator. It is started where it stands, with a fresh
                     folder of fixture pictures as its working directory, so a
                     wrapper must name the game by an absolute path.
  LIFE_WINDOW_CLASS  the class name of the game's window (default: the file
                     name of LIFE_EXE). Give the name of the executable that a
                     wrapper runs.
  LIFE_PAD_PRELOAD   a pad library built for the game's machine. Unset, the
                     runner preloads BUILD_FOLDER/tests/play/libpad_buttons.so
                     itself with LD_PRELOAD. Set, the runner leaves LD_PRELOAD
                     alone and passes LIFE_PAD_PRELOAD on to LIFE_EXE, which
                     must load it into the game, e.g.
                       exec env -u LD_PRELOAD qemu-arm -L "$ROOT" \\
                         -E LD_PRELOAD="$LIFE_PAD_PRELOAD" /abs/path/life
  LIFE_MENU_STANDIN  the menu stand-in to put at /usr/gp2x/gp2xmenu; it must run
                     on this machine (default BUILD_FOLDER/tests/menu_standin,
                     which a cross build too makes for this machine).
  LIFE_SDL           the SDL 1.2 that the game loads: classic (SDL 1.2.15) or
                     compat (sdl12-compat over SDL2); unset, the system's own
                     (scripts/sdl-choice). The runner checks the game's memory
                     for the one asked for.
  LIFE_PLAY_PATIENCE how many seconds a wait (for the window, a screen, the pad
                     to be read, the end) goes on after the game's last sign of
                     work before calling it a failure (default 5): a screen
                     that changed, bytes it read (every redraw reads the
                     pictures, and the pad's records are read), its output, the
                     program it runs, and its processor time while it does not
                     poll (polling, it reads the pad and gets nothing). No wait
                     lasts longer than ten times that, however busy the game
                     looks.

The game's SDL variables are the runner's: it sets SDL_JOYSTICK_DEVICE to its
pad FIFO and SDL_AUDIODRIVER to dummy, and drops any SDL_ variable inherited.
It needs root (or unprivileged user namespaces) to put the menu stand-in at
/usr/gp2x/gp2xmenu inside a private mount namespace, and Xvfb, xdotool and xwd.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from rig.runner import play_test  # noqa: E402
from rig.steps import finish  # noqa: E402

if __name__ == "__main__":
    sys.exit(finish(lambda arguments: play_test(arguments, __doc__), "play-test", sys.argv[1:]))
