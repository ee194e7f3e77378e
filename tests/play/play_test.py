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

class PlayFailure(Exception):
    """The game did not behave as it should; the message says where."""


# ---------------------------------------------------------------------------
# The game as the player sees it

SCREEN_WIDTH, SCREEN_HEIGHT = 320, 240
TILE = 8
WORLD_COLUMNS, WORLD_ROWS = 39, 24
FIELD_COLUMNS, FIELD_ROWS = 38, 23  # the last world column and row are never shown
FRAME_COLUMNS, FRAME_ROWS = 40, 25  # piece positions on the frame's outline
KEYS_AT, KEYS_SIZE = (0, 200), (240, 40)
LOGO_AT, LOGO_SIZE = (240, 200), (80, 40)

Control = collections.namedtuple("Control", "key button")
CONTROLS = {
    "up": Control("Up", 0),
    "down": Control("Down", 4),
    "left": Control("Left", 2),
    "right": Control("Right", 6),
    "toggle": Control("space", 14),
    "clear": Control("Delete", 13),
    "step": Control("Escape", 12),
    "quit": Control("Return", 9),
}
MOVES = {"up": (0, -1), "down": (0, 1), "left": (-1, 0), "right": (1, 0)}
BUTTONS_OUTSIDE_THE_TABLE = (1, 3, 5, 7, 8, 10, 11, 15, 16, 17, 18)

MENU_PROGRAM = "/usr/gp2x/gp2xmenu"
TRACE_START = [
    "call start_SDL",
    "init done",
    "video mode set",
    "joystick init",
    "return from start_SDL",
    "go to display_splash",
    "entering display_splash image",
]
TRACE_SPLASH_SHOWN = ["splash fine so display"]
TRACE_SPLASH_MISSING = ["splash failed"]
TRACE_UP_TO_QUIT = [
    "going to wait_for_key",
    "leaving display_splash",
    "returned from display_splash",
    "call quit_SDL",
]
TRACE_FAILED_HAND_OVER = ["return from quit_SDL"]

# ---------------------------------------------------------------------------
# Fixture pictures: one distinct solid colour each, so that every wrong pixel
# on the screen names the picture that is missing, misplaced or in excess.

BACKGROUND = (238, 238, 238)
MAGENTA = (255, 0, 255)  # the cursor picture's transparent colour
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
BLACK = (0, 0, 0)
COLOUR_NAMES = {colour: name for name, colour in COLOURS.items()}
COLOUR_NAMES.update({BACKGROUND: "background", MAGENTA: "magenta", BLACK: "black"})

PICTURE_SIZES = {
    "splash": (320, 240),
    "logo": LOGO_SIZE,
    "keys": KEYS_SIZE,
    "borderW": (TILE, TILE),
    "borderH": (TILE, TILE),
    "live": (TILE, TILE),
    "dead": (TILE, TILE),
    "cursor": (TILE, TILE),
}


def cursor_pixel(x, y):
    ring = x in (0, TILE - 1) or y in (0, TILE - 1)
    return COLOURS["cursor"] if ring else MAGENTA


def write_bmp(path, width, height, pixel):
    """A 24-bit Windows BMP, rows bottom-up, each padded to 4 bytes."""
    row_size = (width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row) + bytes(row_size - len(row)))
    image = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as file:
        file.write(header + info + image)


def write_pictures(folder, names):
    os.makedirs(os.path.join(folder, "images"))
    for name in names:
        width, height = PICTURE_SIZES[name]
        pixel = cursor_pixel if name == "cursor" else (lambda x, y, colour=COLOURS[name]: colour)
        write_bmp(os.path.join(folder, "images", name + ".bmp"), width, height, pixel)


# ---------------------------------------------------------------------------
# What the screen should show

class World:
    """The player's own reckoning of the world: 39 x 24 cells, nothing beyond."""

    def __init__(self, live=()):
        self.live = set(live)

    def toggle(self, cell):
        self.live ^= {cell}

    def clear(self):
        self.live = set()

    def step(self):
        counts = collections.Counter(
            (x + dx, y + dy) for x, y in self.live for dx in (-1, 0, 1) for dy in (-1, 0, 1) if dx or dy)
        self.live = {
            (x, y) for (x, y), n in counts.items()
            if 0 <= x < WORLD_COLUMNS and 0 <= y < WORLD_ROWS and (n == 3 or (n == 2 and (x, y) in self.live))}

    def visible(self):
        return {(x, y) for x, y in self.live if x < FIELD_COLUMNS and y < FIELD_ROWS}


class Picture:
    """A screen's worth of RGB pixels, and a name for each part of it."""

    def __init__(self, fill, describe):
        self.pixels = bytearray(bytes(fill) * (SCREEN_WIDTH * SCREEN_HEIGHT))
        self.describe = describe  # region -> what it should show

    def paint(self, left, top, width, height, colour):
        row = bytes(colour) * width
        for y in range(top, top + height):
            at = (y * SCREEN_WIDTH + left) * 3
            self.pixels[at:at + len(row)] = row

    def paint_cursor(self, left, top):
        """The cursor's ring; its magenta inside lets the cell show through."""
        for y in range(TILE):
            for x in range(TILE):
                if cursor_pixel(x, y) != MAGENTA:
                    at = ((top + y) * SCREEN_WIDTH + left + x) * 3
                    self.pixels[at:at + 3] = bytes(COLOURS["cursor"])


def solid_screen(name, colour):
    return Picture(colour, lambda region: name)


def frame_piece(column, row):
    """Each run of the frame starts at its own corner and stops one piece short
    of the next: top and bottom runs horizontal pieces, left and right vertical."""
    if row == 0 and column < FRAME_COLUMNS - 1:
        return "borderW"
    if column == FRAME_COLUMNS - 1 and row < FRAME_ROWS - 1:
        return "borderH"
    if row == FRAME_ROWS - 1 and column > 0:
        return "borderW"
    return "borderH"


def frame_positions():
    for column in range(FRAME_COLUMNS):
        for row in range(FRAME_ROWS):
            if column in (0, FRAME_COLUMNS - 1) or row in (0, FRAME_ROWS - 1):
                yield column, row


def board(world, cursor):
    """The board with the world's visible cells and the cursor at its cell, or
    no cursor at all when cursor is None."""
    visible = world.visible()

    def describe(region):
        kind, where = region
        if kind == "cell":
            text = "a live cell" if where in visible else "a dead cell"
            return text + (" under the cursor" if where == cursor else "")
        if kind == "frame":
            return "the %s frame piece" % ("horizontal" if frame_piece(*where) == "borderW" else "vertical")
        return "the %s picture" % kind

    picture = Picture(BACKGROUND, describe)
    picture.paint(*KEYS_AT, *KEYS_SIZE, COLOURS["keys"])
    picture.paint(*LOGO_AT, *LOGO_SIZE, COLOURS["logo"])
    for column, row in frame_positions():
        picture.paint(column * TILE, row * TILE, TILE, TILE, COLOURS[frame_piece(column, row)])
    for x in range(FIELD_COLUMNS):
        for y in range(FIELD_ROWS):
            picture.paint(cell_pixel(x), cell_pixel(y), TILE, TILE, COLOURS["live" if (x, y) in visible else "dead"])
    if cursor is not None:
        picture.paint_cursor(cell_pixel(cursor[0]), cell_pixel(cursor[1]))
    return picture


def cell_pixel(cell):
    return TILE * cell + TILE


def region_of(x, y):
    if y >= KEYS_AT[1]:
        return ("keys", None) if x < LOGO_AT[0] else ("logo", None)
    column, row = x // TILE, y // TILE
    if column in (0, FRAME_COLUMNS - 1) or row in (0, FRAME_ROWS - 1):
        return ("frame", (column, row))
    return ("cell", (column - 1, row - 1))


def region_name(region):
    kind, where = region
    if kind == "cell":
        return "cell (%d, %d)" % where
    if kind == "frame":
        return "frame position (%d, %d)" % (where[0] * TILE, where[1] * TILE)
    return {"keys": "key help", "logo": "logo"}[kind]


def colour_name(colour):
    return COLOUR_NAMES.get(colour, "rgb%s" % (colour,))


def differences(expected, seen, most=12):
    """The regions where the screen differs from the picture, top first."""
    if seen == seen[:3] * (SCREEN_WIDTH * SCREEN_HEIGHT):
        return "        the whole screen is one colour: %s" % colour_name(tuple(seen[:3]))
    regions = collections.OrderedDict()
    for y in range(SCREEN_HEIGHT):
        start = y * SCREEN_WIDTH * 3
        if expected.pixels[start:start + SCREEN_WIDTH * 3] == seen[start:start + SCREEN_WIDTH * 3]:
            continue
        for x in range(SCREEN_WIDTH):
            at = start + x * 3
            want, got = tuple(expected.pixels[at:at + 3]), tuple(seen[at:at + 3])
            if want != got:
                region = region_of(x, y)
                if region not in regions:
                    regions[region] = [0, (x, y), want, got]
                regions[region][0] += 1
    lines = []
    for region, (count, (x, y), want, got) in list(regions.items())[:most]:
        lines.append("        %s should show %s: %d pixels differ, first at (%d, %d): %s instead of %s" % (
            region_name(region), expected.describe(region), count, x, y, colour_name(got), colour_name(want)))
    if len(regions) > most:
        lines.append("        ... and %d more regions" % (len(regions) - most))
    return "\n".join(lines)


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

    def __init__(self, rig, name, pictures=tuple(COLOURS), menu=True, video=True):
        self.rig = rig
        self.folder = os.path.join(rig.folder, name)
        self.pictures = pictures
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
        write_pictures(play, self.pictures)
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
                raise PlayFailure("%s: the screen is not as it should be:\n%s" % (what, differences(picture, seen)))

    # -- input ------------------------------------------------------------

    def keys(self, *names):
        sent = self.rig.x_command("xdotool", "key", "--delay", "4", *names)
        if sent.returncode != 0:
            raise PlayFailure("xdotool could not send %s: %s" % (" ".join(names), sent.stderr.decode().strip()))

    def pad(self, *records):
        """Writes the records at once: SDL takes them as one batch of events."""
        os.write(self.pad_fd, b"".join(records))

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


# ---------------------------------------------------------------------------
# The player: keeps its own reckoning of the world and the cursor and checks
# the screen against it after every burst of input.

class Player:
    def __init__(self, game, cursor_shown=True):
        self.game = game
        self.world = World()
        self.cursor = (0, 0)
        self.cursor_shown = cursor_shown

    def apply(self, command):
        x, y = self.cursor
        if command in MOVES:
            dx, dy = MOVES[command]
            self.cursor = (min(max(x + dx, 0), FIELD_COLUMNS - 1), min(max(y + dy, 0), FIELD_ROWS - 1))
        elif command == "toggle":
            self.world.toggle(self.cursor)
        elif command == "clear":
            self.world.clear()
        elif command == "step":
            self.world.step()

    def board(self):
        return board(self.world, self.cursor if self.cursor_shown else None)

    def check(self, what):
        self.game.expect(self.board(), what)

    def by_keys(self, commands, what):
        self.game.keys(*(CONTROLS[command].key for command in commands))
        for command in commands:
            self.apply(command)
        self.check(what)

    def by_buttons(self, commands, what, before=b""):
        self.game.pad(before, *(click(CONTROLS[command].button) for command in commands))
        for command in commands:
            self.apply(command)
        self.check(what)

    def enter(self, cells, what):
        """Walks the cursor to each cell in turn and toggles it, in one burst."""
        commands, at = [], self.cursor
        for cell in cells:
            commands += moves_between(at, cell) + ["toggle"]
            at = cell
        self.by_keys(commands, what)

    def start(self):
        """Splash, then a key outside the controls, then the first board."""
        self.game.find_window()
        self.game.expect(solid_screen("the splash picture", COLOURS["splash"]), "the splash")
        self.game.keys("a")
        self.check("the first board")


def moves_between(start, end):
    (x, y), (to_x, to_y) = start, end
    return ["right"] * (to_x - x) + ["left"] * (x - to_x) + ["down"] * (to_y - y) + ["up"] * (y - to_y)


def expect_lines(seen, expected, what):
    if seen != expected:
        raise PlayFailure("%s: the output should be\n          %s\n        but is\n          %s" % (
            what, "\n          ".join(expected), "\n          ".join(seen) or "(nothing)"))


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

GLIDER = [(11, 10), (12, 11), (10, 12), (11, 12), (12, 12)]


def whole_session(rig):
    """Splash, a pattern entered and stepped, the four bounds, Clear, Quit and
    one more press, the hand-over, and every trace line in order."""
    with Game(rig, "session") as game:
        player = Player(game)
        player.start()
        player.by_keys(["up", "left", "toggle"], "held at the top and left bounds, then Toggle")
        # Blinkers on the world's top and left edges show whether the world wraps.
        player.enter([(0, 5), (0, 6), (0, 7)] + [(20, 0), (21, 0), (22, 0)] + GLIDER, "a pattern entered")
        player.by_keys(["right"] * 40 + ["down"] * 25 + ["toggle"], "held at the right and bottom bounds, then Toggle")
        for generation in range(1, 5):
            player.by_keys(["step"], "generation %d" % generation)
        player.by_keys(["clear"], "Clear")
        game.keys(CONTROLS["quit"].key)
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
        player = Player(game)
        player.start()
        entered = [cell for cells, _ in EDGE_BLINKERS for cell in cells]
        swung = [cell for _, cells in EDGE_BLINKERS for cell in cells]
        player.enter(entered, "blinkers at the field's edges")
        player.by_keys(moves_between(player.cursor, (20, 5)), "the cursor out of the way")
        for generation in range(1, 5):
            game.keys(CONTROLS["step"].key)
            shown = World(swung if generation % 2 else entered)
            game.expect(board(shown, player.cursor), "generation %d" % generation)


def pad(rig):
    """Every command from its button, buttons outside the table, Quit and
    Toggle in one batch, and a release that is no go-ahead."""
    with Game(rig, "pad") as game:
        player = Player(game)
        game.find_window()
        game.expect(solid_screen("the splash picture", COLOURS["splash"]), "the splash")
        game.pad(click(18))
        try:
            player.check("the first board after a button press")
        except PlayFailure as failure:
            raise PlayFailure("%s\n        (button 18 does not reach the game: is the pad library loaded?)"
                              % failure) from None
        for command in ["right", "down", "toggle", "right", "toggle", "right", "toggle", "left", "up"]:
            player.by_buttons([command], "button %d (%s)" % (CONTROLS[command].button, command))
        outside = b"".join(click(button) for button in BUTTONS_OUTSIDE_THE_TABLE)
        player.by_buttons(["right"], "buttons %s, then Right" % ", ".join(map(str, BUTTONS_OUTSIDE_THE_TABLE)),
                          before=outside)
        for command in ["step", "clear"]:
            player.by_buttons([command], "button %d (%s)" % (CONTROLS[command].button, command))
        # Quit, then Toggle held down, in one batch: the cell is still switched.
        game.pad(press(CONTROLS["quit"].button), press(CONTROLS["toggle"].button))
        player.apply("toggle")
        player.check("Quit and Toggle in one batch")
        game.pad(release(CONTROLS["quit"].button), release(CONTROLS["toggle"].button))
        game.still_waiting("releases after Quit are no go-ahead")
        player.check("the board after the releases")
        game.pad(press(8))
        expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def signals(rig):
    """SIGTERM and SIGINT do not end the game."""
    with Game(rig, "signals") as game:
        player = Player(game)
        player.start()
        for number in (signal.SIGTERM, signal.SIGINT):
            os.kill(game.pid, number)
            player.by_keys(["right"], "a move after %s" % signal.Signals(number).name)
        player.by_keys(["quit"], "Quit")
        game.keys("x")
        expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def no_splash_no_cursor(rig):
    """Without the splash and cursor pictures the screen stays black until a
    press, and the board has no cursor."""
    pictures = [name for name in COLOURS if name not in ("splash", "cursor")]
    with Game(rig, "no-splash", pictures=pictures) as game:
        player = Player(game, cursor_shown=False)
        black = solid_screen("black", BLACK)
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
        player = Player(game)
        player.start()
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
    if not arguments or arguments[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if arguments else 2
    if arguments[0] == "--list":
        for name, scenario in SCENARIOS.items():
            print("%-20s %s" % (name, " ".join(scenario.__doc__.split())))
        return 0
    build, chosen = arguments[0], arguments[1:] or list(SCENARIOS)
    unknown = [name for name in chosen if name not in SCENARIOS]
    if unknown:
        print("play-test: no scenario %s; --list names them" % ", ".join(unknown), file=sys.stderr)
        return 2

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
