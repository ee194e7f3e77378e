"""The ARMv4T core stage: the package's own life.gpe under Debian 12's
qemu-arm with -cpu ti925t, an ARMv4T core like the handheld's ARM920T, and no
screen. Each game runs in a private user and mount namespace that gives it
what the handheld has and the host does not:
  /dev/GPIO          the pad: a regular file whose first 4 bytes the runner
                     rewrites in place, the word the handheld's SDL reads at
                     every poll (bit n set while button n is held)
  /usr/gp2x/gp2xmenu the menu stand-in, built with the handheld's toolchain,
                     on an overlay of /usr
  binfmt_misc        the namespace's own instance, which sends ARM programs
                     to qemu-arm on the same core: qemu-arm hands a guest's
                     execve to the host kernel, so without it the ARM menu
                     program could not start
Everything vanishes with the namespace. The game runs on SDL's dummy video
driver: what it draws is the boxes' to check. This stage checks what no
screen is needed for: every press reaches the game through the pad's word and
is answered by a redraw, the trace, the exit and the menu's start in the
game's own process. It reads them from qemu-arm -strace, which also gives
every system call life.gpe makes; each must be in the table of the
handheld's own Linux 2.4, its flags, commands and ioctl numbers ones that
kernel knows, and every line of the trace one the check knows."""

import array
import collections
import contextlib
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import termios
import threading
import time
import zipfile

from rig.board import BUTTONS, BUTTONS_OUTSIDE_THE_TABLE, MENU_PROGRAM, PICTURE_NAMES, PlayFailure
from rig.screens import ROOT, shipped_sprites
from rig.stage import StartedProcess, Stage
from rig.steps import StepFailed, log, remove_guarded, guarded_folder, stop
from rig.syscalls import Arguments, CallCheck, not_in_kernel, read_line, read_table

CPU = "ti925t"  # QEMU has no ARM920T; this is its ARMv4T core
PAD = "/dev/GPIO"
# The pad's word with nothing held on the F100: its kernel's driver
# (drivers/char/mmsp2-key.c) reads bits 19-31 as 1, and buttons set bits 0-18.
IDLE_WORD = 0xFFF80000
PACKAGE = os.path.join(ROOT, "dist", "life-handheld.zip")
GAME_FILE = "life.gpe"
PICTURE_OPEN = '"images/'  # every redraw reads the pictures again, and the splash its own
BINFMT = "/proc/sys/fs/binfmt_misc"
BINFMT_NAME = "life-armv4t"
# An ARM executable of 32 bits, little-endian, of any OS/ABI byte: the
# handheld's programs are static, so it has no interpreter to match on.
ARM_ELF_MAGIC = r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00"
ARM_ELF_MASK = r"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"

# Run as root in a new user and mount namespace: $1 the stage's folder, $2 the
# game's own, $3 the menu stand-in or "" for none, $4 the game's folder; then
# the command, which this shell becomes.
STAGING = r'''
set -e
stage=$1 own=$2 menu=$3 folder=$4
shift 4
mount -t binfmt_misc binfmt_misc %(binfmt)s
found=$(ls %(binfmt)s | tr '\n' ' ')
if [ "$found" != "register status " ]; then
  echo "core-test: binfmt_misc in a new user namespace holds $found: it is the host's, not private" >&2
  exit 97
fi
printf '%%s' ":%(name)s:M::%(magic)s:%(mask)s:$stage/interpreter:F" >%(binfmt)s/register
for node in null zero urandom; do
  mount --bind /dev/$node "$own/dev/$node"
done
mount --rbind "$own/dev" /dev
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$own/upper,workdir=$own/work" /usr
mkdir -p /usr/gp2x
rm -f %(menu)s
[ -z "$menu" ] || cp "$menu" %(menu)s
cd "$folder"
exec "$@"
''' % {"binfmt": BINFMT, "name": BINFMT_NAME, "magic": ARM_ELF_MAGIC, "mask": ARM_ELF_MASK,
       "menu": MENU_PROGRAM}

# However a wait goes, it ends after this many seconds.
PATIENCE = float(os.environ.get("LIFE_CORE_PATIENCE") or 30)

# The pad's state word is re-read at every poll; a state is taken once the
# game has read the pad this many times since it was written: the first read
# may have begun before the write.
READS_TO_TAKE = 2

# The keys of the controls are the pad's buttons for the same commands.
BUTTON_KEYS = dict(BUTTONS)


class CoreStage(Stage):
    # The handheld has no keyboard: a key of the controls is the button of the
    # same command, and a key outside them is a button outside the table.
    keys_are_cheap = False
    holds_keys = False
    # The pad is a word the game polls, not a queue: nothing shows that SDL has
    # taken a state but the reads of it, which buttons() waits for.
    pad_is_fifo = False

    def __init__(self, build, qemu):
        super().__init__("armv4t", ["armv4t"], "core-test")
        self.qemu = qemu
        self.menu = os.path.abspath(os.path.join(build, "menu_standin"))
        for path in (qemu, self.menu):
            if not os.path.isfile(path):
                raise SystemExit("core-test: %s is missing; scripts/core-test builds it" % path)
        for tool in ("unshare", "mount"):
            if shutil.which(tool) is None:
                raise SystemExit("core-test: %s is missing" % tool)
        self.table = read_table()
        self.arguments = Arguments()
        self.calls = collections.Counter()
        self.arguments_seen = set()
        self.folder = None

    @contextlib.contextmanager
    def opened(self):
        self.folder, guard = guarded_folder("life-core-")
        try:
            self.unpack()
            with open(os.path.join(self.folder, "interpreter"), "w") as script:
                # What binfmt_misc runs for an ARM program started from inside
                # the game: the same qemu-arm on the same core.
                script.write('#!/bin/sh\nexec "%s" -U LD_LIBRARY_PATH -cpu %s "$@"\n' % (self.qemu, CPU))
            os.chmod(os.path.join(self.folder, "interpreter"), 0o755)
            log("core-test: %s from %s under qemu-arm -cpu %s" % (GAME_FILE, PACKAGE, CPU))
            yield self
            self.host_binfmt_untouched()
            if self.calls:
                log("core-test: life.gpe made %d system calls of %d kinds, each in the handheld's Linux 2.4 "
                    "table or named above:\n%s" % (sum(self.calls.values()), len(self.calls), ", ".join(sorted(self.calls))))
            if self.arguments_seen:
                log("core-test: the arguments it gave that the rules of handheld/linux-2.4-arm-arguments.txt "
                    "hold, as qemu-arm printed them, each known to Linux 2.4 or named above:\n%s"
                    % "\n".join("  %s %s: %s" % (call, argument, ", ".join(sorted(values)))
                                 for (call, argument), values in sorted(self.by_argument().items())))
        finally:
            remove_guarded(self.folder, guard)

    def unpack(self):
        """The package's life/ folder as a player unpacks it."""
        doing = "unpacking %s" % PACKAGE
        try:
            with zipfile.ZipFile(PACKAGE) as archive:
                for entry in archive.infolist():
                    if entry.filename.startswith("life/"):
                        archive.extract(entry, self.folder)
                        os.chmod(os.path.join(self.folder, entry.filename),
                                 (entry.external_attr >> 16) & 0o777 or 0o755)
        except (OSError, zipfile.BadZipFile) as error:
            raise StepFailed("%s: %s (scripts/arm-test package builds it)" % (doing, error)) from None
        if not os.path.isfile(os.path.join(self.folder, "life", GAME_FILE)):
            raise StepFailed("%s: it holds no life/%s" % (doing, GAME_FILE))

    def host_binfmt_untouched(self):
        """The games' registrations stayed in their namespaces."""
        if os.path.exists(os.path.join(BINFMT, BINFMT_NAME)):
            raise StepFailed("the ARM programs' binfmt_misc entry %s reached the host's %s" % (BINFMT_NAME, BINFMT))

    def by_argument(self):
        values = collections.defaultdict(set)
        for call, argument, value in self.arguments_seen:
            values[call, argument].add(value)
        return values

    def game(self, name, pictures=PICTURE_NAMES, menu=True, video=True):
        return CoreGame(self, name, pictures, menu, video)


class Trace:
    """What qemu-arm -strace says of the game, read from a FIFO as it comes,
    so that the millions of lines of its polling never reach the disk: every
    call's name, the findings on its arguments, the pad's descriptor, and
    where in the stream (bytes from its start) the pad was last read and a
    picture last opened.

    The reader may lag far behind the game. mark() is the end of what qemu-arm
    has written so far: a line past it was written after the mark was taken.
    qemu-arm writes a call's line once the call returns and runs on only when
    the line is written, so the second pad read past a mark began after it."""

    def __init__(self, path, arguments):
        self.path = path
        self.changed = threading.Condition()
        self.calls = collections.Counter()
        self.arguments = CallCheck(arguments)
        self.unknown = []  # the trace's lines that are no call, return or signal
        self.pad_open = None  # the line that opened the pad
        self.pad_fd = None
        self.pad_reads = collections.deque(maxlen=READS_TO_TAKE)  # where the last ones end
        self.last_picture = -1
        self.started_menu = False  # an execve of the menu program
        self.offset = 0  # bytes taken from the FIFO
        self.fd = None
        self.finished = False
        self.thread = threading.Thread(target=self.follow, daemon=True)
        self.thread.start()

    def follow(self):
        rest = b""
        fd = os.open(self.path, os.O_RDONLY)  # once qemu-arm opens it to write
        os.set_blocking(fd, False)
        with self.changed:
            self.fd = fd
        try:
            while True:
                select.select([fd], [], [], 0.5)
                # Read under the lock, so that mark() never misses a chunk
                # that is neither in the FIFO nor counted.
                with self.changed:
                    try:
                        chunk = os.read(fd, 1 << 16)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        break
                    at = self.offset - len(rest)  # where rest + chunk begins in the stream
                    lines = (rest + chunk).split(b"\n")
                    rest = lines.pop()
                    for line in lines:
                        at += len(line) + 1
                        self.take(line.decode("latin-1"), at)
                    self.offset += len(chunk)
                    self.changed.notify_all()
        finally:
            with self.changed:
                # A call that never returns (exit, a successful execve)
                # leaves its line unfinished.
                if rest:
                    self.take(rest.decode("latin-1"), self.offset)
                self.fd = None
                self.finished = True
                self.changed.notify_all()
            os.close(fd)

    def take(self, line, at):
        kind, name = read_line(line)
        if kind == "unknown" and len(self.unknown) < 10:
            self.unknown.append(line)
        if kind != "call":
            return
        self.calls[name] += 1
        self.arguments.take_qemu(line, name)
        if name == "read":
            if self.pad_fd is not None and line.split("(", 1)[1].startswith(self.pad_fd + ","):
                self.pad_reads.append(at)
        elif name in ("open", "openat"):
            if '"%s"' % PAD in line:
                self.pad_open = line.split(" ", 1)[1]
                answer = re.search(r" = (\d+)", line)
                self.pad_fd = answer.group(1) if answer else None
            elif PICTURE_OPEN in line:
                self.last_picture = at
        elif name == "execve" and line.split("(", 1)[1].startswith('"%s"' % MENU_PROGRAM):
            self.started_menu = True

    def mark(self):
        waiting = array.array("i", [0])
        with self.changed:
            if self.fd is not None:
                fcntl.ioctl(self.fd, termios.FIONREAD, waiting)
            return self.offset + waiting[0]

    def read_pad_after(self, mark):
        """Whether the game has read the pad twice past the mark."""
        return len(self.pad_reads) == READS_TO_TAKE and self.pad_reads[0] > mark

    def wait(self, condition, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: condition() or self.finished, seconds) and condition()

    def release(self):
        """Ends a follower still waiting for qemu-arm to open the FIFO."""
        if self.thread.is_alive():
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        self.thread.join(PATIENCE)


class CoreGame(StartedProcess):
    """One run of life.gpe in a copy of the package's folder, in its own
    namespace, with its own pad word."""

    KEYS = BUTTON_KEYS

    def __init__(self, stage, name, pictures, menu, video):
        if pictures not in (PICTURE_NAMES, None):
            raise PlayFailure("this stage plays the package's own pictures, or none; not %s" % ", ".join(pictures))
        self.video = video
        self.stage = stage
        self.name = "%s %s" % (stage.name, name)
        self.sprites = shipped_sprites() if pictures else {}
        self.folder = os.path.join(stage.folder, name)
        self.play_folder = os.path.join(self.folder, "life")
        shutil.copytree(os.path.join(stage.folder, "life"), self.play_folder)
        if pictures is None:
            shutil.rmtree(os.path.join(self.play_folder, "images"))
        self.menu = stage.menu if menu else ""
        self.word = IDLE_WORD
        self.last_pixels = None
        self.input_mark = -1  # where in the trace the last input began: before the start
        self.process = None
        self.trace = None

    def start(self):
        own = self.folder
        for folder in ("dev", "upper", "work"):
            os.makedirs(os.path.join(own, folder))
        for node in ("null", "zero", "urandom"):
            open(os.path.join(own, "dev", node), "w").close()
        self.pad = os.path.join(own, "dev", os.path.basename(PAD))
        with open(self.pad, "wb") as pad:
            pad.write(struct.pack("<I", IDLE_WORD))
        strace = os.path.join(own, "strace.fifo")
        os.mkfifo(strace)
        self.trace = Trace(strace, self.stage.arguments)
        # SDL's dummy video: there is no framebuffer here; without video, a
        # driver SDL does not have. Nothing else of the runner's environment
        # reaches the game.
        env = {"PATH": "/usr/bin:/bin", "SDL_VIDEODRIVER": "dummy" if self.video else "no-such-driver",
               "SDL_AUDIODRIVER": "dummy"}
        command = ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private",
                   "sh", "-c", STAGING, "stage", self.stage.folder, own, self.menu, self.play_folder,
                   self.stage.qemu, "-U", "LD_LIBRARY_PATH", "-cpu", CPU, "-strace", "-D", strace,
                   os.path.join(self.play_folder, GAME_FILE)]
        self.out_path = os.path.join(own, "out.txt")
        self.err_path = os.path.join(own, "err.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(command, cwd=self.play_folder, env=env, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err, start_new_session=True)

    def __exit__(self, *exception):
        if self.process is not None:
            stop(self.process)
        if self.trace is not None:
            self.trace.release()

    @property
    def pid(self):
        return self.process.pid  # unshare and the staging exec: qemu-arm, and the game, keep this id

    def gone(self, what):
        self.process.wait()
        text = self.errors().strip()
        return PlayFailure("%s: the game has ended with status %s%s" % (
            what, self.process.returncode, "; it said:\n" + text if text else ""))

    def waited(self, condition, what, failure, or_end=False):
        """Whether the condition came true; or_end: False if the game ended
        first, else that is a failure too."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.trace.wait(condition, 0.2):
                return True
        if self.trace.wait(condition, 0):
            return True
        if self.process.poll() is not None:
            if or_end:
                return False
            raise self.gone(what)
        raise PlayFailure("%s: %s within %.0f s" % (what, failure, PATIENCE))

    # -- input ------------------------------------------------------------

    def buttons(self, *actions):
        """Each state of the word in turn, held until the game has read it:
        a press and its release written at once would fall between two polls.
        A press that ends the game (the go-ahead after Quit) is judged by the
        end that follows."""
        trace = self.trace
        # Before the first write: the game may take it and redraw at once.
        self.input_mark = trace.mark()
        for action, number in actions:
            if action == "p":
                self.word |= 1 << number
            else:
                self.word &= ~(1 << number)
            with open(self.pad, "r+b", buffering=0) as pad:
                os.pwrite(pad.fileno(), struct.pack("<I", self.word), 0)
            mark = trace.mark()
            if not self.waited(lambda: trace.read_pad_after(mark), "button %d %s" % (number, action),
                               "the game did not read the pad", or_end=True):
                return

    def keys(self, *numbers):
        self.buttons(*(action for number in numbers for action in (("p", number), ("r", number))))

    def other_key(self, letter):
        self.keys(BUTTONS_OUTSIDE_THE_TABLE[0])

    # -- what this stage sees instead of the screen -----------------------

    def expect(self, picture, what):
        """No screen to read: a picture other than the last one expected must
        have been drawn after the last input, and the game must be back at
        its polling, the pad read again since its last picture. The pixels
        are the boxes' to check."""
        trace = self.trace
        changed = picture.pixels != self.last_pixels
        self.last_pixels = picture.pixels
        since = self.input_mark

        def drawn():
            return ((not changed or trace.last_picture > since)
                    and trace.read_pad_after(max(trace.last_picture, since)))
        self.waited(drawn, what, "the game drew nothing after the input and went back to the pad"
                    if changed else "the game did not go back to the pad")

    def started(self):
        """SDL's pad driver opened the pad's interface, read-only."""
        opened = self.trace.pad_open
        if opened is None or "O_RDONLY" not in opened or " = -" in opened:
            raise PlayFailure("SDL did not open %s read-only: %s" % (PAD, opened or "no open of it at all"))

    def menu_handed(self):
        """Nothing more than every stage's lines; and qemu-arm's trace must
        show the game's execve of the menu program, as it shows the call."""
        if not self.trace.started_menu:
            raise PlayFailure("qemu-arm's trace shows no execve of %s" % MENU_PROGRAM)
        return []

    def wait_end(self, what):
        try:
            self.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            raise PlayFailure("%s: the game has not ended; it said:\n%s" % (what, self.errors())) from None
        self.trace.release()
        self.stage.calls.update(self.trace.calls)
        self.stage.arguments_seen |= self.trace.arguments.seen
        newer = not_in_kernel(self.trace.calls, self.stage.table)
        if newer:
            raise PlayFailure("%s: life.gpe made system calls that the handheld's Linux 2.4 does not have: %s"
                              % (what, ", ".join(newer)))
        if self.trace.arguments.findings:
            raise PlayFailure("%s: life.gpe gave system calls arguments that the handheld's Linux 2.4 does not "
                              "know:\n%s" % (what, "\n".join(self.trace.arguments.findings)))
        if self.trace.unknown:
            raise PlayFailure("%s: qemu-arm's trace has lines that are no call the check knows:\n%s"
                              % (what, "\n".join(self.trace.unknown)))
        return self.process.returncode
