"""The box stages: a handheld in a QEMU virtual machine with a Linux kernel
of Debian 12, a 320x240 framebuffer at 16 bits, a keyboard and a pad, the menu
program at its real path and the game's folder on an SD card. Two machines:
an x86 one on Debian's own kernel, with the pad as a kernel joystick, and an
ARM one on a kernel built here that runs the handheld's old-ABI programs, with
the pad as the handheld's SDL reads it. Everything that differs between them
is their Machine entry here."""

import contextlib
import hashlib
import os
import time
import zipfile

from rig.assets import built_kernel, fetch_kernel, host_libraries, with_libgcc_s
from rig.board import MENU_PROGRAM, PICTURE_NAMES, TRACE_LINES, PlayFailure, differences
from rig.card import Card
from rig.initramfs import BARE_FOLDER, CARD_MOUNT, GAME, GAME_FOLDER, build_initramfs
from rig.qemu import Box
from rig.screens import ROOT, conversion_note, shipped_sprites
from rig.stage import Game, Stage
from rig.steps import StepFailed, log, run

# QEMU's names for the keys of the controls table.
QCODES = {
    "up": "up",
    "down": "down",
    "left": "left",
    "right": "right",
    "toggle": "spc",
    "clear": "delete",
    "step": "esc",
    "quit": "ret",
}

GAME_STDIN = "/dev/null"  # as a launcher leaves it: the keys come through the console
CONSOLE = "/dev/console"  # the serial console, where the trace lines go
STARTED_WITH = [(0, GAME_STDIN), (1, CONSOLE), (2, CONSOLE)]
FRAMEBUFFER = "/dev/fb0"  # taken away for a game without a screen
FRAMEBUFFER_MAJOR = 29


class Machine:
    """One kind of box: its QEMU, its kernel and modules, its pad, where its
    game comes from and how the box tells that the game runs on the
    handheld's SDL."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


# ---------------------------------------------------------------------------
# Where each box's game comes from: the life/ folder laid out for the card, and
# the libraries the game loads, as (path in the box, file here)

class Packed:
    def __init__(self, shown, libraries, program):
        self.shown = shown
        self.libraries = with_libgcc_s(libraries) if libraries else []
        self.program = program  # the game's file here, as it lies on the card


def x86_game(stage, staged):
    """The x86 build as life.gpe in the package's folder (scripts/package lays
    it out), its libraries where ldd finds them."""
    run([os.path.join(ROOT, "scripts", "package"), "--folder", staged], "packing %s with scripts/package" % stage.exe,
        env=dict(os.environ, LIFE_PACKAGE_EXE=stage.exe))
    return Packed(stage.exe, host_libraries(stage.exe), stage.exe)


def arm_game(stage, staged):
    """The life/ folder of the handheld package as a player unpacks it: its
    life.gpe is one static program, so the box needs no library for it."""
    package = os.path.join(ROOT, "dist", "life-handheld.zip")
    doing = "laying out the ARM box's card from %s" % package
    try:
        with zipfile.ZipFile(package) as archive:
            for entry in archive.infolist():
                if entry.filename.startswith("life/"):
                    archive.extract(entry, staged)
                    os.chmod(os.path.join(staged, entry.filename), (entry.external_attr >> 16) & 0o777 or 0o755)
    except (OSError, zipfile.BadZipFile) as error:
        raise StepFailed("%s: %s (scripts/package builds it)" % (doing, error)) from None
    game = os.path.join(staged, os.path.relpath(GAME, CARD_MOUNT))
    if not os.path.isfile(game):
        raise StepFailed("%s: it holds no %s" % (doing, os.path.relpath(GAME, CARD_MOUNT)))
    return Packed("%s from %s" % (os.path.basename(GAME), package), [], game)


# ---------------------------------------------------------------------------
# The two boxes: everything that differs between them is here

# The SD card: a USB mass-storage device with a FAT file system, in the order
# the modules load.
CARD_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "scsi_common", "scsi_mod", "usb-storage",
                "crct10dif_common", "crc-t10dif", "crc64", "crc64-rocksoft", "t10-pi", "sd_mod",
                "fat", "vfat", "nls_cp437", "nls_ascii"]

X86 = Machine(
    name="x86",
    qemu=["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-device", "cirrus-vga",
          "-serial", "stdio", "-serial", "unix:{pad},server=on,wait=off"],
    memory_mb=256,
    serial_console="ttyS0",
    card_reader=["-device", "qemu-xhci,id=usb"],
    kernel=fetch_kernel,
    kernel_package="linux-image-amd64",
    busybox_package="busybox-static:amd64",
    # The screen, the pad and the card, in the order they load: the package
    # has no modules.dep, so the box loads them one by one.
    modules=["drm", "drm_kms_helper", "drm_shmem_helper", "cirrus", "uinput", "joydev"] + CARD_MODULES,
    dump_repeats_top_bits=True,  # how QEMU's screen dump widens the 16-bit colours
    pad_channel="/dev/ttyS1",  # the second serial port
    # The pad helper makes a uinput joystick, which joydev offers to SDL.
    pad_needs="/dev/uinput",
    pad_device="/dev/input/js0",
    helpers="tests/box",
    probes={},
    exe_variable="LIFE_EXE",
    game=x86_game,
    static_game=False,
)

ARM = Machine(
    name="arm",
    # versatilepb: an ARM926 (ARMv5TE), the ARM board of QEMU's whose screen
    # Linux drives at 16 bits; QEMU's only ARMv4T core, ti925t, sits in OMAP1
    # boards only. Memory as the handheld's. Its second serial port carries
    # the pad's channel.
    # The board's sound chip wants a sound back end, and QEMU 10 has no
    # default one without its audio modules: the box gives it none.
    qemu=["qemu-system-arm", "-machine", "versatilepb,accel=tcg", "-cpu", "arm926",
          "-audiodev", "none,id=silence", "-global", "pl041.audiodev=silence",
          "-serial", "stdio", "-serial", "unix:{pad},server=on,wait=off"],
    memory_mb=64,
    serial_console="ttyAMA0",
    card_reader=["-device", "pci-ohci,id=usb"],
    kernel=built_kernel,
    kernel_target="zImage",
    device_tree="versatile-pb.dtb",
    busybox_package="busybox-static:armel",
    modules=[],  # all built in
    dump_repeats_top_bits=False,
    pad_channel="/dev/ttyAMA1",
    # The pad helper makes /dev/GPIO, whose state word the handheld's SDL reads.
    pad_needs="",
    pad_device="/dev/GPIO",
    helpers="arm",
    # An old-ABI program, run at boot: the box is ready only when it says so.
    probes={"box_oabi_probe": "old-abi"},
    exe_variable=None,
    game=arm_game,
    static_game=True,
)

MACHINES = {machine.name: machine for machine in (X86, ARM)}


def handheld_sdl(machine):
    """The handheld's SDL that scripts/handheld-sdl built for the x86 box:
    the library every game in it must load."""
    return os.path.join(ROOT, "build-sdl", "handheld-" + machine.name, "lib", "libSDL-1.2.so.0")


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


# ---------------------------------------------------------------------------
# The stage

class BoxStage(Stage):
    """One machine's box. Its scenarios run one after another in as few boots
    as their cards allow: a scenario that fails may leave the console in any
    state, and a pulled card is gone, so the next one gets a fresh boot."""

    # Every key costs a box QEMU's hold and release in emulated time, and
    # every check a screen dump: the boxes leave the long walks to the window.
    keys_are_cheap = False
    # QEMU holds a key for a set time at the machine's own keyboard, the
    # handheld's way to a held key: the boards' PS/2 keyboards send no repeats
    # of their own.
    holds_keys = True
    # The pad is a kernel joystick or a state word: the pad helper hands over
    # one button at a time, and a batch is not read at once.
    pad_is_fifo = False

    def __init__(self, machine, build, exe, cache, patience, screens):
        super().__init__(machine.name, ["box", machine.name], "box-test")
        self.machine = machine
        self.build = build
        self.exe = exe
        if machine is X86:
            self.exe = exe or os.path.abspath(os.path.join(build, "life"))
        self.cache = cache
        self.patience = patience
        self.screens = screens
        self.box = None

    @contextlib.contextmanager
    def opened(self):
        helpers = os.path.join(self.build, self.machine.helpers)
        for name in ["box_pad", "box_menu"] + list(self.machine.probes):
            if not os.path.isfile(os.path.join(helpers, name)):
                raise SystemExit("box-test: %s is missing; build it first (scripts/box-test does)"
                                 % os.path.join(helpers, name))
        self.kernel = self.machine.kernel(self.cache, self.machine)
        self.card = Card(lambda staged: self.machine.game(self, staged))
        try:
            self.initramfs = build_initramfs(self.machine, self.kernel, self.card.packed.libraries, helpers)
            log("box-test: %s box: %s on the card, %d of its libraries in a %.1f MB initramfs"
                % (self.machine.name, self.card.packed.shown, len(self.card.packed.libraries),
                   len(self.initramfs) / 1e6))
            yield self
        finally:
            self.shut_down()
            self.card.close()

    def shut_down(self):
        if self.box is not None:
            self.box.close()
            self.box = None

    def prepare(self, scenario):
        bad = tuple(self.card.sector_under(path, offset) for path, offset in scenario.card_faults)
        if self.box is not None and self.box.bad_sectors != bad:
            self.shut_down()
        if self.box is None:
            booting = time.monotonic()
            self.box = Box(self.machine, self.kernel, self.initramfs, self.card, self.patience, self.screens, bad)
            log("box-test: %s box booted in %.1f s" % (self.machine.name, time.monotonic() - booting))

    def play(self, scenario):
        try:
            scenario.body(self)
        except BaseException:
            self.shut_down()
            raise
        if scenario.spoils_box:
            self.shut_down()

    def game(self, name, pictures=PICTURE_NAMES, menu=True, video=True):
        return BoxGame(self, name, pictures, menu, video)

    def pull_card(self):
        self.box.pull_card()

    @property
    def io_errors(self):
        return self.box.io_errors


class BoxGame(Game):
    """The game started from the box's shell as a background job, the way a
    launcher starts it: in its folder, with the serial console for output.
    The card holds the shipped pictures; the box's own bare folder none."""

    KEYS = QCODES

    def __init__(self, stage, name, pictures, menu, video):
        if pictures not in (PICTURE_NAMES, None):
            raise PlayFailure("a box plays the shipped pictures on its card, or none; not %s" % ", ".join(pictures))
        box = self.box = stage.box
        self.stage = stage
        self.name = "%s %s" % (stage.name, name)
        self.sprites = shipped_sprites() if pictures else {}
        self.video = video
        box.shell("rm -f %s" % MENU_PROGRAM + ("; cp /box/menu %s" % MENU_PROGRAM if menu else ""), "the menu")
        if not video:
            box.shell("rm %s" % FRAMEBUFFER, "taking the screen away")
        self.start = box.mark()
        answer = box.shell("cd %s && %s <%s >%s 2>&1 & echo @pid $!" % (
            GAME_FOLDER if pictures else BARE_FOLDER, GAME, GAME_STDIN, CONSOLE), "starting the game")
        self.pid = int(answer[0].split()[1])
        self.end = None
        self.status = None

    def __exit__(self, *exception):
        if not self.video and self.stage.box is self.box:
            self.box.shell("[ -e %s ] || mknod %s c %d 0" % (FRAMEBUFFER, FRAMEBUFFER, FRAMEBUFFER_MAJOR),
                           "giving the screen back")

    def signal(self, number):
        self.box.shell("kill -%d %d" % (number, self.pid), "sending signal %d" % number)

    def errors(self):
        """Standard error shares the console with the trace: the game's lines
        that are no trace line, before the menu's."""
        lines = self.output()
        own = lines[:next((at for at, line in enumerate(lines) if line.startswith("menu ")), len(lines))]
        return "".join(line + "\n" for line in own if line not in TRACE_LINES)

    def output(self):
        """The game's own lines, and after the hand-over the menu's: everything
        on the console since the start that is not the shell's (marked @) and
        not ALSA's complaint about the missing sound card."""
        with self.box.changed:
            lines = self.box.lines[self.start:self.end]
        return [line for line in lines if line is not None and not line.startswith("@")
                and not line.startswith("ALSA lib") and line.strip()]

    def descriptors(self):
        return self.box.shell('for f in /proc/%d/fd/*; do echo "@fd ${f##*/} $(readlink $f)"; done' % self.pid,
                              "the game's open files")

    def sdl_variables(self):
        """SDL's variables in the game's memory: its stack, where the environment
        it was started with lies, its heap, where setenv puts a variable, and
        its own file, where putenv's text lies. SDL's own getenv copies nothing."""
        return self.box.shell(
            "grep -e '\\[heap\\]' -e '\\[stack\\]' -e ' %(exe)s$' /proc/%(pid)d/maps | while read range perms rest; do"
            " start=$((0x${range%%-*})); end=$((0x${range#*-}));"
            " case $perms in r*) dd if=/proc/%(pid)d/mem bs=4096 skip=$((start/4096))"
            " count=$(((end-start)/4096)) 2>/dev/null;; esac;"
            " done | strings -n 5 | grep -o 'SDL_[A-Z_]*=.*' | sed 's/^/@env /'"
            % {"exe": GAME, "pid": self.pid}, "SDL's variables in the game")

    def started(self):
        """SDL's framebuffer driver, picked by SDL itself: the game draws on the
        framebuffer, and neither the box nor the game has set an SDL variable."""
        opened = [line.split(None, 2)[-1] for line in self.descriptors()]
        if "/dev/fb0" not in opened:
            raise PlayFailure("the game does not draw on the framebuffer; it has open:\n          %s"
                              % "\n          ".join(opened))
        variables = [line.split(None, 1)[1] for line in self.sdl_variables()]
        if variables:
            raise PlayFailure("SDL's choices are made for it: the game holds %s" % ", ".join(variables))
        if self.stage.machine.static_game:
            self.runs_packed_program()
        else:
            self.loaded_handheld_sdl()

    def runs_packed_program(self):
        """The handheld's SDL is inside the package's static life.gpe: the
        running program must be that very file, told by its checksum, and
        must have mapped no SDL library besides."""
        wanted = sha256(self.stage.card.packed.program)
        answer = self.box.shell("echo \"@exe $(sha256sum /proc/%d/exe)\"; grep -o '/[^ ]*libSDL[^ ]*' /proc/%d/maps"
                                " | sort -u | sed 's/^/@sdl /'" % (self.pid, self.pid), "the game's program")
        running = next((line.split()[1] for line in answer if line.startswith("exe ") and len(line.split()) > 1),
                       None)
        libraries = [line.split(None, 1)[1] for line in answer if line.startswith("sdl ")]
        if running != wanted:
            raise PlayFailure("the game running is not the package's %s (sha256 %s) but sha256 %s"
                              % (GAME, wanted, running))
        if libraries:
            raise PlayFailure("the package's static %s has loaded an SDL library besides: %s"
                              % (GAME, ", ".join(libraries)))
        log("box-test: %s box: the game is the package's own static %s, with no SDL library loaded"
            % (self.stage.machine.name, GAME))

    def loaded_handheld_sdl(self):
        """The box stands for the handheld, so its game runs on the handheld's
        SDL and no other: every SDL library in the game's memory map must be
        the very file that scripts/handheld-sdl built, told by its checksum."""
        wanted = handheld_sdl(self.stage.machine)
        checksum = sha256(wanted)
        answer = self.box.shell(
            "for f in $(grep -o '/[^ ]*libSDL[^ ]*' /proc/%d/maps | sort -u); do echo \"@sdl $(sha256sum $f)\"; done"
            % self.pid, "the game's SDL")
        loaded = [line.split()[1:3] for line in answer if len(line.split()) >= 3]
        if not loaded:
            raise PlayFailure("the game loaded no SDL library; it was to load the handheld's SDL, %s" % wanted)
        others = ["%s (sha256 %s)" % (path, found) for found, path in loaded if found != checksum]
        if others:
            raise PlayFailure("the game loaded another SDL than the handheld's own: %s, not a copy of %s "
                              "(sha256 %s, built by scripts/handheld-sdl)" % (", ".join(others), wanted, checksum))
        log("box-test: %s box: the game runs on the handheld's SDL, %s" % (
            self.stage.machine.name, ", ".join(path for _, path in loaded)))

    def menu_handed(self):
        """A console in text mode with the usual keyboard, the first console
        active, nothing of SDL's open and no SDL variable set."""
        return ["menu console mode KD_TEXT", "menu keyboard mode K_UNICODE", "menu active console 1"] + [
            "menu fd %d %s" % (fd, path) for fd, path in STARTED_WITH]

    def peak_memory(self):
        """The most the game has held in memory so far (VmHWM), in kB."""
        answer = self.box.shell("awk '/^VmHWM:/ { print \"@\" $2 }' /proc/%d/status" % self.pid,
                                "the game's peak memory")
        if not answer:
            raise PlayFailure("the game's status has no VmHWM line")
        return int(answer[0])

    def ended(self):
        """Whether the game's process has ended (a zombie until the shell waits)."""
        answer = self.box.shell('grep -q "^State:.*Z" /proc/%d/status 2>/dev/null || [ ! -e /proc/%d ] && echo @ended'
                                % (self.pid, self.pid), "is the game running")
        return answer == ["ended"]

    def gone(self, what):
        status = self.wait_end(what)
        said = "\n".join("          " + line for line in self.output()) or "          (nothing)"
        return PlayFailure("%s: the game has ended with status %d; it said:\n%s" % (what, status, said))

    def wait_end(self, what):
        answer = self.box.shell("wait %d; echo @status $?" % self.pid, what)
        self.end = self.box.mark()
        self.status = int(answer[-1].split()[1])
        return self.status

    # -- what the player does and sees --------------------------------------

    def keys(self, *qcodes):
        for qcode in qcodes:
            self.box.key(qcode)

    def hold(self, command, milliseconds):
        self.box.key(QCODES[command], hold=milliseconds)

    def buttons(self, *actions):
        self.box.buttons(actions)

    def expect(self, picture, what):
        """Waits for a screen dump that shows the picture as the 16-bit screen
        shows it. The game may still be working through the input, and the
        console may still be up before the game's first flip. On a loaded host
        a burst of keys can take the box longer than the patience, so the
        patience counts from the last sign of work: a screen that changed, or
        a line on the console (the game's trace as it starts). The screen is
        judged only once it has stood still, and the console too, that long.
        A screen that never stops changing is judged after ten times that."""
        wanted = picture.in_rgb565(self.stage.machine.dump_repeats_top_bits)
        deadline = time.monotonic() + self.box.patience
        last_chance = time.monotonic() + 10 * self.box.patience
        seen, previous = None, None
        console = self.box.lines_not_answers
        next_look = time.monotonic() + 1
        while True:
            seen = self.box.screen(what)
            if seen == wanted.pixels:
                self.box.keep("%s %s" % (self.name, what), seen)
                return
            if time.monotonic() > last_chance:
                break
            if seen != previous or self.box.lines_not_answers != console:
                deadline = time.monotonic() + self.box.patience
                console = self.box.lines_not_answers
            elif time.monotonic() > deadline:
                break
            if time.monotonic() > next_look:
                if self.ended():
                    self.box.keep("%s %s GONE" % (self.name, what), seen)
                    raise self.gone(what)
                next_look = time.monotonic() + 1
            previous = seen
        self.box.keep("%s %s MISMATCH" % (self.name, what), seen)
        if seen is None:
            raise PlayFailure("%s: the screen is not 320x240; the game has not set its mode" % what)
        raise PlayFailure("%s: the screen is not as it should be:\n%s%s" % (
            what, differences(wanted, seen), conversion_note(picture, seen)))
