"""The X window stage: the unchanged game in a real window on Xvfb, keys from
xdotool, the pad a FIFO that SDL reads as its joystick, the screen read back
with xwd, the menu stand-in put at its path inside a private mount namespace.
Which SDL 1.2 the game loads is the stage's SDL choice. A loaded machine slows
the game down without stopping it, so every wait follows the game's work, not
the clock."""

import array
import collections
import contextlib
import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time

from rig.board import PICTURE_NAMES, SCREEN_HEIGHT, SCREEN_WIDTH, PlayFailure, differences
from rig.controls import stage_keys
from rig.screens import COLOUR_NAMES, ROOT, decode_xwd, fixture_sprites, write_pictures
from rig.stage import StartedProcess, Stage
from rig.steps import StepFailed, failure_text, remove_folder, stop

# Which SDL 1.2 the game runs on: a name for the results, and the folder whose
# libSDL-1.2.so.0 the loader takes first (None: the system's own, found as
# usual). The pad stand-in answers SDL2's questions too, so the pad FIFO needs
# nothing more on either.
SDL = collections.namedtuple("SDL", "name library_folder")

# The SDLs the game can be played on in a window, one window stage each;
# LIFE_SDL picks the one a run plays on.
SDL_NAMES = ("classic", "compat")


def chosen_sdl():
    """The SDL that LIFE_SDL names (unset, the system's own), with its folder,
    as scripts/sdl-choice knows them; that script also refuses a name it does
    not know and an SDL that this system lacks."""
    answers = []
    for question in ("name", "folder"):
        asked = subprocess.run([os.path.join(ROOT, "scripts", "sdl-choice"), question],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if asked.returncode != 0:
            raise SystemExit("play-test: %s" % asked.stderr.strip())
        answers.append(asked.stdout.strip())
    return SDL(answers[0], answers[1] or None)


# X's names, as xdotool takes them, for the keys that SDL's symbols stand for.
X_KEY_NAMES = {
    "SDLK_UP": "Up",
    "SDLK_DOWN": "Down",
    "SDLK_LEFT": "Left",
    "SDLK_RIGHT": "Right",
    "SDLK_SPACE": "space",
    "SDLK_DELETE": "Delete",
    "SDLK_ESCAPE": "Escape",
    "SDLK_RETURN": "Return",
}
KEYS = stage_keys(X_KEY_NAMES, "the window stage (X_KEY_NAMES, tests/rig/window.py)")


def js_event(value, kind, number):
    """One struct js_event as the kernel's joystick driver writes it: time in
    milliseconds, value, type (1 button), number. Both the PC and the handheld
    are little-endian."""
    return struct.pack("<IhBB", 0, value, kind, number)


NOTHING = js_event(0, 0, 0)  # neither a button nor an axis: read by SDL, then dropped

# However busy the game looks, no wait lasts longer than this many patiences.
LONGEST_WAIT = 10


class Patience:
    """A wait that lasts while the game shows signs of work: the patience
    counts from the last change in them, and the whole wait is bounded."""

    def __init__(self, seconds):
        now = time.monotonic()
        self.seconds = seconds
        self.deadline = now + seconds
        self.last_chance = now + LONGEST_WAIT * seconds
        self.signs = None

    def lasts(self, signs):
        now = time.monotonic()
        if signs != self.signs:
            self.signs = signs
            self.deadline = now + self.seconds
        return now <= min(self.deadline, self.last_chance)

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


def window_name(sdl_name):
    return "x" if sdl_name == "classic" else "x-" + sdl_name


def mapped_libraries(pid):
    """The shared libraries in a process's memory, by path."""
    with open("/proc/%d/maps" % pid) as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


def expect_sdl_loaded(sdl, pid, what):
    """A library folder without sdl12-compat leaves the loader on the classic
    library without a word, so the SDL asked for is checked in the game itself."""
    paths = mapped_libraries(pid)
    sdl1 = sorted(path for path in paths if "/libSDL-1.2.so" in path)
    sdl2 = sorted(path for path in paths if "/libSDL2-2.0.so" in path)
    loaded = ", ".join(sdl1 + sdl2) or "no libSDL"
    if sdl.name == "classic":
        if sdl2 or any("sdl12-compat" in path for path in sdl1):
            raise PlayFailure("%s: the game was to run on classic SDL, but it loaded %s" % (what, loaded))
        return
    if not sdl2:
        raise PlayFailure("%s: the game was to run on sdl12-compat over SDL2, but it loaded %s" % (what, loaded))
    if sdl.library_folder:
        folder = os.path.realpath(sdl.library_folder)
        if not any(os.path.dirname(os.path.realpath(path)) == folder for path in sdl1):
            raise PlayFailure("%s: the game was to run on SDL %s from %s, but it loaded %s"
                              % (what, sdl.name, folder, loaded))


def regex_literal(text):
    """The text as a POSIX extended regular expression, which xdotool search takes."""
    return re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", text)


class WindowStage(Stage):
    # Keys cost the window a few milliseconds each.
    keys_are_cheap = True
    # The pad is the runner's own FIFO (see pad_taken).
    pad_is_fifo = True
    # holds_keys stays off: a key held in a window repeats by X's own
    # autorepeat, which the handheld does not have; the boxes hold keys at
    # the machine's keyboard.

    def __init__(self, build, exe, sdl):
        name = window_name(sdl.name)
        super().__init__(name, ["window", name], "play-test")
        self.sdl = sdl
        self.exe = exe or os.path.abspath(os.path.join(build, "life"))
        self.window_class = os.environ.get("LIFE_WINDOW_CLASS") or os.path.basename(self.exe)
        self.menu = os.path.abspath(os.environ.get("LIFE_MENU_STANDIN")
                                    or os.path.join(build, "tests", "menu_standin"))
        self.own_pad_library = not os.environ.get("LIFE_PAD_PRELOAD")
        self.pad_library = os.path.abspath(os.path.join(build, "tests", "play", "libpad_buttons.so"))
        self.patience = float(os.environ.get("LIFE_PLAY_PATIENCE") or 5)
        needed = [self.exe, self.menu] + ([self.pad_library] if self.own_pad_library else [])
        if sdl.library_folder:
            needed.append(os.path.join(sdl.library_folder, "libSDL-1.2.so.0"))
        for path in needed:
            if not os.path.isfile(path):
                raise SystemExit("play-test: %s is missing; build it first (scripts/play-test does)" % path)
        for tool in ("Xvfb", "xdotool", "xwd", "unshare", "mount"):
            if shutil.which(tool) is None:
                raise SystemExit("play-test: %s is missing; scripts/setup installs it" % tool)
        self.folder = None
        self.display = None

    @contextlib.contextmanager
    def opened(self):
        self.folder = tempfile.mkdtemp(prefix="life-play-")
        xvfb = None
        try:
            xvfb = self.start_x()
            print("play-test: %s on display %s, SDL %s" % (self.exe, self.display, self.sdl.name), flush=True)
            yield self
        finally:
            if xvfb is not None:
                stop(xvfb, signal.SIGTERM)
            remove_folder(self.folder)

    def start_x(self):
        # Xvfb picks a free display number itself and writes it to the pipe once
        # it takes connections; -noreset keeps it up between the games.
        reader, writer = os.pipe()
        command = ["Xvfb", "-displayfd", str(writer), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"]
        said = os.path.join(self.folder, "xvfb.txt")
        with open(said, "wb") as errors:
            xvfb = subprocess.Popen(command, pass_fds=[writer], stdout=subprocess.DEVNULL, stderr=errors,
                                    start_new_session=True)
        os.close(writer)
        with os.fdopen(reader) as pipe:
            number = pipe.readline().strip()
        if not number:
            stop(xvfb)
            with open(said, errors="replace") as errors:
                raise StepFailed(failure_text("starting the X server", command, xvfb.returncode, errors.read()))
        self.display = ":" + number
        return xvfb

    def x_command(self, *arguments):
        # The X tools are the runner's own and always finish, however slowly.
        try:
            return subprocess.run(arguments, env=dict(os.environ, DISPLAY=self.display),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=LONGEST_WAIT * self.patience)
        except subprocess.TimeoutExpired:
            raise PlayFailure("%s did not finish" % " ".join(arguments)) from None

    def game(self, name, pictures=PICTURE_NAMES, menu=True, video=True):
        return WindowGame(self, name, pictures, menu, video)

    def environment(self, pad):
        """The game's: the runner's own SDL variables and none inherited."""
        env = {name: value for name, value in os.environ.items() if not name.startswith("SDL_")}
        env.update(DISPLAY=self.display, SDL_JOYSTICK_DEVICE=pad, SDL_AUDIODRIVER="dummy")
        if self.sdl.library_folder:
            env["LD_LIBRARY_PATH"] = ":".join(filter(None, [self.sdl.library_folder, env.get("LD_LIBRARY_PATH")]))
        return env


class WindowGame(StartedProcess):
    """One run of the game in its own folder and mount namespace."""

    KEYS = KEYS

    def __init__(self, stage, name, pictures, menu, video):
        self.stage = stage
        self.name = "%s %s" % (stage.name, name)
        self.folder = os.path.join(stage.folder, name)
        self.sprites = fixture_sprites(pictures or ())
        self.pictures = pictures
        self.menu = menu
        self.video = video
        self.process = None
        self.pad_fd = None
        self.window = None
        self.looked = None  # the last look at the game's reads and processor time
        self.ticks_working = 0

    def start(self):
        play = os.path.join(self.folder, "play")
        layers = os.path.join(self.folder, "layers")
        for folder in (play, layers + "/upper", layers + "/work"):
            os.makedirs(folder)
        if self.pictures is not None:
            write_pictures(play, self.sprites)
        pad = os.path.join(self.folder, "pad")
        os.mkfifo(pad)
        # Opened read-write and kept open: SDL's read-only open does not block,
        # and what the runner writes waits in the FIFO until SDL reads it.
        self.pad_fd = os.open(pad, os.O_RDWR | os.O_NONBLOCK)

        env = self.stage.environment(pad)
        if not self.video:
            env["SDL_VIDEODRIVER"] = "no-such-driver"
        command = [self.stage.exe]
        if self.stage.own_pad_library:
            command = ["env", "LD_PRELOAD=" + self.stage.pad_library] + command
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            namespace.insert(1, "--map-root-user")
        self.out_path = os.path.join(self.folder, "out.txt")
        self.err_path = os.path.join(self.folder, "err.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                namespace + ["sh", "-c", STAGING, "stage", layers, self.stage.menu if self.menu else "", play]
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

    def gone(self, what):
        text = self.errors().strip()
        return PlayFailure("%s: the game has ended with status %s%s" % (
            what, self.process.returncode, "; it said:\n" + text if text else ""))

    def patience(self):
        return Patience(self.stage.patience)

    # -- signs of work --------------------------------------------------------
    # What the game reads is its work while it polls: every redraw reads the
    # pictures again, and every record taken from the pad is read. Its
    # processor time counts only where it does not poll: the game polls
    # without pause, so that time grows while it only waits for input. Polling
    # shows as read calls that bring nothing (the pad, every time round).

    def proc(self, name):
        try:
            with open("/proc/%d/%s" % (self.pid, name)) as file:
                return file.read()
        except OSError:  # ended and reaped, or not ours to read
            return ""

    def processor_ticks(self):
        fields = self.proc("stat").rpartition(")")[2].split()
        return int(fields[11]) + int(fields[12]) if len(fields) > 12 else None

    def reads(self):
        """The game's read calls so far and the bytes they brought."""
        counts = dict(line.split(":", 1) for line in self.proc("io").splitlines() if ":" in line)
        return counts.get("syscr"), counts.get("rchar")

    def program(self):
        try:
            return os.readlink("/proc/%d/exe" % self.pid)
        except OSError:
            return None

    def written(self):
        return tuple(os.path.getsize(path) for path in (self.out_path, self.err_path))

    def signs_of_work(self):
        """What the runner can see of the game's work so far: the bytes it
        read, what it wrote, the program it runs (the menu after the
        hand-over), and its processor time spent while it did not poll."""
        calls, got = self.reads()
        ticks = self.processor_ticks()
        if self.looked is not None:
            last_calls, last_got, last_ticks = self.looked
            polling = calls != last_calls and got == last_got
            if not polling and ticks is not None and last_ticks is not None:
                self.ticks_working += ticks - last_ticks
        self.looked = (calls, got, ticks)
        return (got, self.written(), self.program(), self.ticks_working)

    def ended_in_time(self):
        patience = self.patience()
        while self.process.poll() is None:
            if not patience.lasts(self.signs_of_work()):
                return False
            time.sleep(0.01)
        return True

    # -- the window -------------------------------------------------------

    def find_window(self, what="waiting for the window", gone_window=None):
        """Waits for a visible window of the game's class, other than one
        already known to be gone."""
        pattern = "^%s$" % regex_literal(self.stage.window_class)
        patience = self.patience()
        while patience.lasts(self.signs_of_work()):
            found = self.stage.x_command("xdotool", "search", "--onlyvisible", "--classname", pattern)
            windows = [window for window in found.stdout.decode().split() if window != gone_window]
            if windows:
                self.window = windows[0]
                self.stage.x_command("xdotool", "windowfocus", "--sync", self.window)
                expect_sdl_loaded(self.stage.sdl, self.pid, "the game's window")
                return
            if self.ended():
                raise self.gone(what)
            time.sleep(0.02)
        raise PlayFailure("%s: no visible window of class %r appeared (LIFE_WINDOW_CLASS names it)"
                          % (what, self.stage.window_class))

    def dump_window(self):
        return self.stage.x_command("xwd", "-silent", "-id", self.window)

    def capture(self, what):
        dump = self.dump_window()
        if dump.returncode != 0 and not self.ended():
            # The window found first can be gone while the game runs on, as
            # one CI run saw at the splash: follow the game to the window it
            # shows now.
            self.find_window(what, gone_window=self.window)
            dump = self.dump_window()
        if dump.returncode != 0:
            # Most likely the game has closed its window on its way out.
            if not self.ended_in_time():
                raise PlayFailure("%s: xwd cannot read the window: %s" % (
                    what, dump.stderr.decode().strip().splitlines()[0]))
            raise self.gone(what)
        width, height, pixels = decode_xwd(dump.stdout)
        if (width, height) != (SCREEN_WIDTH, SCREEN_HEIGHT):
            raise PlayFailure("%s: the window is %dx%d, not 320x240" % (what, width, height))
        return pixels

    def expect(self, picture, what):
        """Waits for the screen to show the picture in two captures in a row.
        The game may still be working through the input: the patience counts
        from its last sign of work, a screen that changed among them."""
        if self.window is None:
            self.find_window()
        patience = self.patience()
        previous = None
        while True:
            seen = self.capture(what)
            if seen == previous == picture.pixels:
                return
            if not patience.lasts((seen,) + self.signs_of_work()):
                raise PlayFailure("%s: the screen is not as it should be:\n%s"
                                  % (what, differences(picture, seen, COLOUR_NAMES)))
            previous = seen
            time.sleep(0.01)

    # -- input ------------------------------------------------------------

    def keys(self, *names):
        sent = self.stage.x_command("xdotool", "key", "--delay", "4", *names)
        if sent.returncode != 0:
            raise PlayFailure("xdotool could not send %s: %s" % (" ".join(names), sent.stderr.decode().strip()))

    def buttons(self, *actions):
        """Writes the records at once: SDL takes them as one batch of events."""
        os.write(self.pad_fd, b"".join(js_event(int(action == "p"), 1, number) for action, number in actions))

    def pad_taken(self, what):
        """Waits until SDL has read everything written to the pad."""
        patience = self.patience()
        waiting = array.array("i", [0])
        while True:
            fcntl.ioctl(self.pad_fd, termios.FIONREAD, waiting)
            if waiting[0] == 0:
                return
            if self.ended():
                raise self.gone(what)
            if not patience.lasts((waiting[0],) + self.signs_of_work()):
                raise PlayFailure("%s: the game no longer reads the pad" % what)
            time.sleep(0.002)

    def still_waiting(self, what):
        """Proves that the game is still polling for input: records that change
        nothing are written one after another, and each must be read. A game
        that had gone on to shut down would stop reading within one poll."""
        self.pad_taken(what)
        for _ in range(3):
            os.write(self.pad_fd, NOTHING)
            self.pad_taken(what)
        if self.ended():
            raise self.gone(what)

    # -- the end ----------------------------------------------------------

    def wait_end(self, what):
        if not self.ended_in_time():
            raise PlayFailure("%s: the game has not ended" % what)
        return self.process.returncode
