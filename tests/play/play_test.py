#!/usr/bin/env python3
"""Play-tests the built game: the unchanged executable in a real X window,
driven by keys and by a stand-in for the button pad, read back from the screen.

usage: play_test.py BUILD_FOLDER [SCENARIO ...]

BUILD_FOLDER is a CMake build of this project holding the game (life), the menu
stand-in (tests/menu_standin) and the pad library (tests/play/libpad_buttons.so);
the variables below can name each of them elsewhere.
Without SCENARIO names every scenario runs; --list names them.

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
                     on this machine (default BUILD_FOLDER/tests/menu_standin_host
                     when a cross build made one, else BUILD_FOLDER/tests/menu_standin).
  LIFE_PLAY_PATIENCE how many seconds to wait for a screen, a window or an exit
                     before calling it a failure (default 5; raise it for an
                     emulator).

The game's SDL variables are the runner's: it sets SDL_JOYSTICK_DEVICE to its
pad FIFO and SDL_AUDIODRIVER to dummy, and drops any SDL_ variable inherited.
It needs root (or unprivileged user namespaces) to put the menu stand-in at
/usr/gp2x/gp2xmenu inside a private mount namespace, and Xvfb, xdotool and xwd.
"""

import array
import collections
import fcntl
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

from board import (BACKGROUND, BLACK, BUTTONS, BUTTONS_OUTSIDE_THE_TABLE, GLIDER, MAGENTA, MENU_PROGRAM,
                   PICTURE_NAMES, SCREEN_HEIGHT, SCREEN_WIDTH, TILE, TRACE_FAILED_HAND_OVER, TRACE_SPLASH_MISSING,
                   TRACE_SPLASH_SHOWN, TRACE_START, TRACE_UP_TO_QUIT, KEYS_AT, LOGO_AT, PlayFailure, Player,
                   World, board, chosen_scenarios, differences, expect_lines, moves_between, splash_screen,
                   sprite_from, write_bmp)

KEYS = {
    "up": "Up",
    "down": "Down",
    "left": "Left",
    "right": "Right",
    "toggle": "space",
    "clear": "Delete",
    "step": "Escape",
    "quit": "Return",
}

# ---------------------------------------------------------------------------
# Fixture pictures: one distinct solid colour each, so that every wrong pixel
# on the screen names the picture that is missing, misplaced or in excess.

COLOURS = {
    "splash": (40, 0, 110),
    "logo": (0, 150, 150),
    "keys": (130, 70, 0),
    "borderW": (200, 0, 0),
    "borderH": (210, 180, 0),
    "live": (0, 170, 0),
    "dead": (0, 0, 160),
    "cursor": (255, 130, 0),  # a ring one pixel wide, magenta inside
}
COLOUR_NAMES = {colour: name for name, colour in COLOURS.items()}
COLOUR_NAMES.update({BACKGROUND: "background", MAGENTA: "magenta", BLACK: "black"})

PICTURE_SIZES = {
    "splash": (SCREEN_WIDTH, SCREEN_HEIGHT),
    "logo": (SCREEN_WIDTH - LOGO_AT[0], SCREEN_HEIGHT - LOGO_AT[1]),
    "keys": (LOGO_AT[0] - KEYS_AT[0], SCREEN_HEIGHT - KEYS_AT[1]),
    "borderW": (TILE, TILE),
    "borderH": (TILE, TILE),
    "live": (TILE, TILE),
    "dead": (TILE, TILE),
    "cursor": (TILE, TILE),
}


def cursor_pixel(x, y):
    ring = x in (0, TILE - 1) or y in (0, TILE - 1)
    return COLOURS["cursor"] if ring else MAGENTA


def fixture_sprites(names):
    sprites = {}
    for name in names:
        pixel = cursor_pixel if name == "cursor" else (lambda x, y, colour=COLOURS[name]: colour)
        sprites[name] = sprite_from(*PICTURE_SIZES[name], pixel)
    return sprites


def write_pictures(folder, sprites):
    os.makedirs(os.path.join(folder, "images"))
    for name, sprite in sprites.items():
        write_bmp(os.path.join(folder, "images", name + ".bmp"), sprite)


# ---------------------------------------------------------------------------
# Reading the window back

def decode_xwd(data):
    """The RGB pixels of an XWD dump of a 32-bit TrueColor window."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    if bits_per_pixel != 32:
        raise PlayFailure("the window has %d bits per pixel; the runner reads 32" % bits_per_pixel)
    offsets = []
    for mask in masks:
        if mask not in (0xff, 0xff00, 0xff0000, 0xff000000):
            raise PlayFailure("the window's colour masks %s are not whole bytes" % (masks,))
        low_first = mask.bit_length() // 8 - 1
        offsets.append(low_first if byte_order == 0 else 3 - low_first)
    start = header_size + colours * 12
    rows = [data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4] for y in range(height)]
    pixels = b"".join(rows)
    rgb = bytearray(width * height * 3)
    for channel, offset in enumerate(offsets):
        rgb[channel::3] = pixels[offset::4]
    return width, height, bytes(rgb)


# ---------------------------------------------------------------------------
# The rig: an X server, the game's folder, the pad and the menu stand-in

def js_event(value, kind, number):
    """One struct js_event as the kernel's joystick driver writes it: time in
    milliseconds, value, type (1 button), number. Both the PC and the handheld
    are little-endian."""
    return struct.pack("<IhBB", 0, value, kind, number)


def press(button):
    return js_event(1, 1, button)


def release(button):
    return js_event(0, 1, button)


def click(button):
    return press(button) + release(button)


NOTHING = js_event(0, 0, 0)  # neither a button nor an axis: read by SDL, then dropped

# Puts the menu stand-in at its fixed path (or makes sure that none is there)
# inside the private mount namespace, then becomes the game.
STAGING = r'''
set -e
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$1/upper,workdir=$1/work" /usr
if [ -n "$2" ]; then
  mkdir -p /usr/gp2x
  cp "$2" /usr/gp2x/gp2xmenu
  chmod 755 /usr/gp2x/gp2xmenu
else
  rm -f /usr/gp2x/gp2xmenu
fi
cd "$3"
shift 3
exec "$@"
'''


def host_menu_standin(build):
    """A cross build keeps a stand-in for this machine beside its own."""
    tests = os.path.join(build, "tests")
    host = os.path.join(tests, "menu_standin_host")
    return host if os.path.isfile(host) else os.path.join(tests, "menu_standin")


class Rig:
    def __init__(self, build):
        self.exe = os.path.abspath(os.environ.get("LIFE_EXE") or os.path.join(build, "life"))
        self.window_class = os.environ.get("LIFE_WINDOW_CLASS") or os.path.basename(self.exe)
        self.menu = os.path.abspath(os.environ.get("LIFE_MENU_STANDIN") or host_menu_standin(build))
        self.own_pad_library = not os.environ.get("LIFE_PAD_PRELOAD")
        self.pad_library = os.path.abspath(os.path.join(build, "tests", "play", "libpad_buttons.so"))
        self.patience = float(os.environ.get("LIFE_PLAY_PATIENCE") or 5)
        needed = [self.exe, self.menu] + ([self.pad_library] if self.own_pad_library else [])
        for path in needed:
            if not os.path.isfile(path):
                raise SystemExit("play-test: %s is missing; build it first (scripts/play-test does)" % path)
        for tool in ("Xvfb", "xdotool", "xwd", "unshare", "mount"):
            if shutil.which(tool) is None:
                raise SystemExit("play-test: %s is missing; scripts/setup installs it" % tool)
        self.folder = None
        self.xvfb = None
        self.display = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="life-play-")
        try:
            self.start_x()
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exception):
        if self.xvfb is not None:
            stop(self.xvfb, signal.SIGTERM)
        remove_folder(self.folder)

    def start_x(self):
        # Xvfb picks a free display number itself and writes it to the pipe once
        # it takes connections; -noreset keeps it up between the games.
        reader, writer = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(writer), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(writer)
        with os.fdopen(reader) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise SystemExit("play-test: Xvfb did not start")
        self.display = ":" + number

    def x_command(self, *arguments):
        try:
            return subprocess.run(arguments, env=dict(os.environ, DISPLAY=self.display),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=self.patience)
        except subprocess.TimeoutExpired:
            raise PlayFailure("%s did not finish" % " ".join(arguments)) from None


def stop(process, first_signal=signal.SIGKILL):
    """Ends a process group that this runner started, by its own id."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, first_signal)
            process.wait(timeout=3)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)  # whatever the group still holds
    except ProcessLookupError:
        pass
    process.wait()


def regex_literal(text):
    """The text as a POSIX extended regular expression, which xdotool search takes."""
    return re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", text)


def remove_folder(folder):
    # The overlay leaves a folder without permissions behind; root removes it
    # anyway, anyone else has to open it up first.
    def open_up_and_retry(function, path, _):
        os.chmod(path, stat.S_IRWXU)
        function(path)
    if folder and os.path.isdir(folder):
        shutil.rmtree(folder, onerror=open_up_and_retry)


class Game:
    """One run of the game in its own folder and mount namespace."""

    def __init__(self, rig, name, pictures=PICTURE_NAMES, menu=True, video=True):
        self.rig = rig
        self.folder = os.path.join(rig.folder, name)
        self.sprites = fixture_sprites(pictures)
        self.menu = menu
        self.video = video
        self.process = None
        self.pad_fd = None
        self.window = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def start(self):
        play = os.path.join(self.folder, "play")
        layers = os.path.join(self.folder, "layers")
        for folder in (play, layers + "/upper", layers + "/work"):
            os.makedirs(folder)
        write_pictures(play, self.sprites)
        pad = os.path.join(self.folder, "pad")
        os.mkfifo(pad)
        # Opened read-write and kept open: SDL's read-only open does not block,
        # and what the runner writes waits in the FIFO until SDL reads it.
        self.pad_fd = os.open(pad, os.O_RDWR | os.O_NONBLOCK)

        env = {name: value for name, value in os.environ.items() if not name.startswith("SDL_")}
        env.update(DISPLAY=self.rig.display, SDL_JOYSTICK_DEVICE=pad, SDL_AUDIODRIVER="dummy")
        if not self.video:
            env["SDL_VIDEODRIVER"] = "no-such-driver"
        command = [self.rig.exe]
        if self.rig.own_pad_library:
            command = ["env", "LD_PRELOAD=" + self.rig.pad_library] + command
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            namespace.insert(1, "--map-root-user")
        self.out_path = os.path.join(self.folder, "out.txt")
        self.err_path = os.path.join(self.folder, "err.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                namespace + ["sh", "-c", STAGING, "stage", layers, self.rig.menu if self.menu else "", play]
                + command, cwd=play, env=env, stdout=out, stderr=err, start_new_session=True)

    def __exit__(self, *exception):
        if self.process is not None:
            stop(self.process)
        if self.pad_fd is not None:
            os.close(self.pad_fd)

    @property
    def pid(self):
        return self.process.pid  # every step of the staging execs: the game keeps this id

    def ended(self):
        return self.process.poll() is not None

    def output(self):
        with open(self.out_path, errors="replace") as file:
            return file.read().splitlines()

    def errors(self):
        with open(self.err_path, errors="replace") as file:
            return file.read()

    def gone(self, what):
        text = self.errors().strip()
        return PlayFailure("%s: the game has ended with status %s%s" % (
            what, self.process.returncode, "; it said:\n" + text if text else ""))

    def deadline(self):
        return time.monotonic() + self.rig.patience

    # -- the window -------------------------------------------------------

    def find_window(self):
        pattern = "^%s$" % regex_literal(self.rig.window_class)
        deadline = self.deadline() + self.rig.patience
        while time.monotonic() < deadline:
            found = self.rig.x_command("xdotool", "search", "--onlyvisible", "--classname", pattern)
            if found.stdout.split():
                self.window = found.stdout.split()[0].decode()
                self.rig.x_command("xdotool", "windowfocus", "--sync", self.window)
                return
            if self.ended():
                raise self.gone("waiting for the window")
            time.sleep(0.02)
        raise PlayFailure("no visible window of class %r appeared (LIFE_WINDOW_CLASS names it)"
                          % self.rig.window_class)

    def capture(self, what):
        dump = self.rig.x_command("xwd", "-silent", "-id", self.window)
        if dump.returncode != 0:
            # Most likely the game has closed its window on its way out.
            try:
                self.process.wait(timeout=self.rig.patience)
            except subprocess.TimeoutExpired:
                raise PlayFailure("%s: xwd cannot read the window: %s" % (
                    what, dump.stderr.decode().strip().splitlines()[0])) from None
            raise self.gone(what)
        width, height, pixels = decode_xwd(dump.stdout)
        if (width, height) != (SCREEN_WIDTH, SCREEN_HEIGHT):
            raise PlayFailure("%s: the window is %dx%d, not 320x240" % (what, width, height))
        return pixels

    def stable_screen(self, what, deadline):
        """The screen once two captures in a row are alike."""
        previous = self.capture(what)
        while True:
            time.sleep(0.01)
            current = self.capture(what)
            if current == previous or time.monotonic() > deadline:
                return current
            previous = current

    def expect(self, picture, what):
        """Waits for a stable screen that shows the picture; the game may still
        be working through the input when the first stable screen is taken."""
        deadline = self.deadline()
        while True:
            seen = self.stable_screen(what, deadline)
            if seen == picture.pixels:
                return
            if time.monotonic() > deadline:
                raise PlayFailure("%s: the screen is not as it should be:\n%s" % (what, differences(picture, seen, COLOUR_NAMES)))

    # -- input ------------------------------------------------------------

    def keys(self, *names):
        sent = self.rig.x_command("xdotool", "key", "--delay", "4", *names)
        if sent.returncode != 0:
            raise PlayFailure("xdotool could not send %s: %s" % (" ".join(names), sent.stderr.decode().strip()))

    def keys_for(self, commands):
        self.keys(*(KEYS[command] for command in commands))

    def pad(self, *records):
        """Writes the records at once: SDL takes them as one batch of events."""
        os.write(self.pad_fd, b"".join(records))

    def buttons_for(self, commands, before=()):
        self.pad(*(click(button) for button in list(before) + [BUTTONS[command] for command in commands]))

    def pad_taken(self, what):
        """Waits until SDL has read everything written to the pad."""
        deadline = self.deadline()
        waiting = array.array("i", [0])
        while True:
            fcntl.ioctl(self.pad_fd, termios.FIONREAD, waiting)
            if waiting[0] == 0:
                return
            if self.ended():
                raise self.gone(what)
            if time.monotonic() > deadline:
                raise PlayFailure("%s: the game no longer reads the pad" % what)
            time.sleep(0.002)

    def still_waiting(self, what):
        """Proves that the game is still polling for input: records that change
        nothing are written one after another, and each must be read. A game
        that had gone on to shut down would stop reading within one poll."""
        self.pad_taken(what)
        for _ in range(3):
            self.pad(NOTHING)
            self.pad_taken(what)
        if self.ended():
            raise self.gone(what)

    # -- the end ----------------------------------------------------------

    def wait_end(self, what):
        try:
            return self.process.wait(timeout=self.rig.patience)
        except subprocess.TimeoutExpired:
            raise PlayFailure("%s: the game has not ended" % what) from None


def start(game, player):
    """Splash, then a key outside the controls, then the first board."""
    game.find_window()
    game.expect(splash_screen(player.sprites), "the splash")
    game.keys("a")
    player.check("the first board")


def expect_hand_over(game, trace):
    """After the go-ahead the menu stand-in runs in the game's own process."""
    status = game.wait_end("the hand-over to the menu")
    expected = trace + [
        "menu pid %d" % game.pid,
        "menu argc 1",
        "menu argv[0] %s" % MENU_PROGRAM,
        "menu cwd /usr/gp2x",
    ]
    expect_lines(game.output(), expected, "the trace and the menu stand-in")
    if status != 0:
        raise PlayFailure("the menu stand-in ended with status %s, not 0" % status)


# ---------------------------------------------------------------------------
# Scenarios

def whole_session(rig):
    """Splash, a pattern entered and stepped, the four bounds, Clear, Quit and
    one more press, the hand-over, and every trace line in order."""
    with Game(rig, "session") as game:
        player = Player(game, game.sprites)
        start(game, player)
        player.by_keys(["up", "left", "toggle"], "held at the top and left bounds, then Toggle")
        # Blinkers on the world's top and left edges show whether the world wraps.
        player.enter([(0, 5), (0, 6), (0, 7)] + [(20, 0), (21, 0), (22, 0)] + GLIDER, "a pattern entered")
        player.by_keys(["right"] * 40 + ["down"] * 25 + ["toggle"], "held at the right and bottom bounds, then Toggle")
        for generation in range(1, 5):
            player.by_keys(["step"], "generation %d" % generation)
        player.by_keys(["clear"], "Clear")
        game.keys(KEYS["quit"])
        player.check("after Quit the board stays")
        game.still_waiting("after Quit the game waits for one more press")
        game.keys("x")
        expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


# Blinkers on the field's last column and row: as entered, and after one step,
# as far as that shows; the third cell of each lies in the unseen column or row.
EDGE_BLINKERS = [
    ([(37, 10), (37, 11), (37, 12)], [(36, 11), (37, 11)]),
    ([(10, 22), (11, 22), (12, 22)], [(11, 21), (11, 22)]),
]


def hidden_margin(rig):
    """Blinkers in the last visible column and row swing through the unseen
    column and row and come back."""
    with Game(rig, "margin") as game:
        player = Player(game, game.sprites)
        start(game, player)
        entered = [cell for cells, _ in EDGE_BLINKERS for cell in cells]
        swung = [cell for _, cells in EDGE_BLINKERS for cell in cells]
        player.enter(entered, "blinkers at the field's edges")
        player.by_keys(moves_between(player.cursor, (20, 5)), "the cursor out of the way")
        for generation in range(1, 5):
            game.keys(KEYS["step"])
            shown = World(swung if generation % 2 else entered)
            game.expect(board(shown, player.cursor, game.sprites), "generation %d" % generation)


def pad(rig):
    """Every command from its button, buttons outside the table, Quit and
    Toggle in one batch, and a release that is no go-ahead."""
    with Game(rig, "pad") as game:
        player = Player(game, game.sprites)
        game.find_window()
        game.expect(splash_screen(game.sprites), "the splash")
        game.pad(click(18))
        try:
            player.check("the first board after a button press")
        except PlayFailure as failure:
            raise PlayFailure("%s\n        (button 18 does not reach the game: is the pad library loaded?)"
                              % failure) from None
        for command in ["right", "down", "toggle", "right", "toggle", "right", "toggle", "left", "up"]:
            player.by_buttons([command], "button %d (%s)" % (BUTTONS[command], command))
        player.by_buttons(["right"], "buttons %s, then Right" % ", ".join(map(str, BUTTONS_OUTSIDE_THE_TABLE)),
                          before=BUTTONS_OUTSIDE_THE_TABLE)
        for command in ["step", "clear"]:
            player.by_buttons([command], "button %d (%s)" % (BUTTONS[command], command))
        # Quit, then Toggle held down, in one batch: the cell is still switched.
        game.pad(press(BUTTONS["quit"]), press(BUTTONS["toggle"]))
        player.apply("toggle")
        player.check("Quit and Toggle in one batch")
        game.pad(release(BUTTONS["quit"]), release(BUTTONS["toggle"]))
        game.still_waiting("releases after Quit are no go-ahead")
        player.check("the board after the releases")
        game.pad(press(8))
        expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def signals(rig):
    """SIGTERM and SIGINT do not end the game."""
    with Game(rig, "signals") as game:
        player = Player(game, game.sprites)
        start(game, player)
        for number in (signal.SIGTERM, signal.SIGINT):
            os.kill(game.pid, number)
            player.by_keys(["right"], "a move after %s" % signal.Signals(number).name)
        player.by_keys(["quit"], "Quit")
        game.keys("x")
        expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def no_splash_no_cursor(rig):
    """Without the splash and cursor pictures the screen stays black until a
    press, and the board has no cursor."""
    pictures = [name for name in PICTURE_NAMES if name not in ("splash", "cursor")]
    with Game(rig, "no-splash", pictures=pictures) as game:
        player = Player(game, game.sprites)
        black = splash_screen(game.sprites)
        game.find_window()
        game.expect(black, "without the splash picture")
        game.pad(release(8))
        game.still_waiting("a release is no press")
        game.expect(black, "after a release the screen stays black")
        game.pad(click(8))
        player.check("the first board, without a cursor")
        player.by_keys(["down", "right", "toggle"], "Toggle without a cursor")
        player.by_keys(["quit"], "Quit")
        game.keys("x")
        expect_hand_over(game, TRACE_START + TRACE_SPLASH_MISSING + TRACE_UP_TO_QUIT)


def no_menu(rig):
    """Without the menu program the hand-over fails, is traced, and the game
    ends with status 1."""
    with Game(rig, "no-menu", menu=False) as game:
        player = Player(game, game.sprites)
        start(game, player)
        player.by_keys(["quit"], "Quit")
        game.keys("x")
        status = game.wait_end("the failed hand-over")
        expect_lines(game.output(), TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT + TRACE_FAILED_HAND_OVER,
                     "the trace")
        if status != 1:
            raise PlayFailure("the game ended with status %s, not 1" % status)


def no_video(rig):
    """When video cannot start: one clear message and status 1."""
    with Game(rig, "no-video", video=False) as game:
        status = game.wait_end("without video")
        lines = game.errors().splitlines()
        if status != 1:
            raise PlayFailure("the game ended with status %s, not 1" % status)
        if len(lines) != 1 or "video" not in lines[0].lower():
            raise PlayFailure("standard error should hold one line about the video, not:\n%s" % game.errors())
        trace = game.output()
        if "video mode set" in trace or trace != (TRACE_START)[:len(trace)]:
            raise PlayFailure("the game went on without video; it traced:\n%s" % "\n".join(trace))


SCENARIOS = collections.OrderedDict((scenario.__name__.replace("_", "-"), scenario) for scenario in [
    whole_session, hidden_margin, pad, signals, no_splash_no_cursor, no_menu, no_video])


def main(arguments):
    build, chosen = chosen_scenarios(arguments, SCENARIOS, "play-test", __doc__)

    # A stop request still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began = time.monotonic()
    failed = []
    with Rig(build) as rig:
        print("play-test: %s on display %s" % (rig.exe, rig.display))
        for name in chosen:
            started = time.monotonic()
            try:
                SCENARIOS[name](rig)
                print("  pass  %-20s %.1f s" % (name, time.monotonic() - started))
            except PlayFailure as failure:
                failed.append(name)
                print("  FAIL  %-20s %s" % (name, failure))
            except Exception:  # a fault of the runner itself: shown, and the rest still run
                failed.append(name)
                print("  ERROR %-20s\n%s" % (name, traceback.format_exc()))
            sys.stdout.flush()
    print("play-test: %d of %d scenarios passed in %.1f s" % (
        len(chosen) - len(failed), len(chosen), time.monotonic() - began))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
