"""The box stages: a handheld in a QEMU virtual machine with a Linux kernel
of Debian 12, a 320x240 framebuffer at 16 bits, a pad, the menu program at
its real path and the game's folder on an SD card. Two machines, each defined
whole by its folder under tests/box (rig/machines.py reads it): an x86 one on
Debian's own kernel, with a PC's keyboard and the pad as a kernel joystick,
and an ARM one on a kernel built here that runs the handheld's old-ABI
programs, a stock handheld with no keyboard or mouse and the pad as the
handheld's SDL reads it, and a second profile of it with USB host on. Each
profile of a box is one stage."""

import contextlib
import hashlib
import os
import time
import zipfile

from rig.assets import built_kernel, fetch_kernel, host_libraries, with_libgcc_s
from rig.board import (BUTTONS, BUTTONS_OUTSIDE_THE_TABLE, MENU_PROGRAM, PICTURE_NAMES, TRACE_LINES, Picture,
                       PlayFailure, differences)
from rig.card import Card
from rig.controls import stage_keys
from rig.machines import read_machines
from rig.initramfs import BARE_FOLDER, GAME, GAME_FOLDER, TRACING, build_initramfs
from rig.qemu import Box
from rig.screens import ROOT, conversion_note, shipped_sprites
from rig.stage import Game, Stage, click
from rig.steps import StepFailed, log, run
from rig.syscalls import ftrace_findings

# QEMU's names (its key codes, "qcodes") for the keys that SDL's symbols stand for.
QEMU_KEY_NAMES = {
    "SDLK_UP": "up",
    "SDLK_DOWN": "down",
    "SDLK_LEFT": "left",
    "SDLK_RIGHT": "right",
    "SDLK_SPACE": "spc",
    "SDLK_DELETE": "delete",
    "SDLK_ESCAPE": "esc",
    "SDLK_RETURN": "ret",
}
QCODES = stage_keys(QEMU_KEY_NAMES, "the boxes (QEMU_KEY_NAMES, tests/rig/boxes.py)")

GAME_STDIN = "/dev/null"  # as a launcher leaves it: the keys come through the console
# The ways the firmware may start the menu, and the game with it. The maker's
# root file system is not public, so nothing says which it is: as the box's
# shell starts a job, as a session leader whose controlling terminal is the
# console (where a TIOCNOTTY would send SIGHUP, tty_io.c of the maker's
# 2.4.25 kernel), with the console in front left in graphics mode, or with
# switching consoles left locked (where a switch is refused and VT_WAITACTIVE
# sleeps for ever, vt.c).
STARTS = {
    "menu": "%(menu_start)s <%(stdin)s >%(out)s 2>&1",
    "session-leader": "setsid -c sh -c 'exec %(menu_start)s <%(stdin)s' </dev/tty1 >%(out)s 2>&1",
    "graphics": "/box/box_console graphics && %(menu_start)s <%(stdin)s >%(out)s 2>&1",
    "locked": "/box/box_console lock && %(menu_start)s <%(stdin)s >%(out)s 2>&1",
}
# What puts the console back after such a start. Back in text mode the console
# is unblanked (vt.c, KDSETMODE): no scenario can follow in that boot.
CONSOLE_RESTORED = {"graphics": "/box/box_console text", "locked": "/box/box_console unlock"}
# The trace of the game's calls: tracefs's raw_syscalls:sys_enter events of
# the game's program alone, never overwritten, less the calls its loop makes
# without pause: the pad's seek and read and the console's select, whose
# arguments the ARMv4T core's trace holds to the handheld kernel's rules.
TRACE_ARMED = ("cd %(t)s && echo 0 >tracing_on && echo 0 >events/enable && echo >trace && echo 0 >options/overwrite"
               " && echo 'comm == \"%(comm)s\" && id != 3 && id != 19 && id != 142'"
               " >events/raw_syscalls/sys_enter/filter"
               " && echo 1 >events/raw_syscalls/sys_enter/enable && echo 1 >tracing_on; cd /"
               % {"t": TRACING, "comm": os.path.basename(GAME)})
# Read back, each call once: its time and the registers no call of the game
# takes an argument from (r4 and r5, but _llseek's whence in r4) are left
# out, so that SDL's 32,768 reads of the keymap come over the serial console
# as a few lines.
TRACE_READ = ("echo 0 >%(t)s/tracing_on; echo \"@lost $(sed -n 's/^dropped events: //p' %(t)s/per_cpu/cpu0/stats)\";"
              " grep -v '^#' %(t)s/trace | sed -e 's/^ *//; s/ *\\[[0-9]*\\] [^ ]* *[0-9.]*: / [000] ..... 0.0: /'"
              " -e '/NR 140 /!s/, [0-9a-f]*, [0-9a-f]*)$/, 0, 0)/' -e '/NR 140 /s/, [0-9a-f]*)$/, 0)/'"
              " | sort -u | sed 's/^/@call /'" % {"t": TRACING})
CONSOLE = "/dev/console"  # the serial console, where the trace lines go
STARTED_WITH = [(0, GAME_STDIN), (1, CONSOLE), (2, CONSOLE)]
FRAMEBUFFER = "/dev/fb0"  # taken away for a game without a screen
FRAMEBUFFER_MAJOR = 29
MENU_COLOUR = (255, 0, 255)  # as tests/box/menu_console.cpp draws it
# A console's cursor blinks every 200 ms (Linux's fbcon): eight looks over two
# seconds see it.
MENU_LOOKS = 8
MENU_LOOK_EVERY = 0.25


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
    in_package = os.path.relpath(GAME, os.path.dirname(GAME_FOLDER))  # life/life.gpe
    game = os.path.join(staged, in_package)
    if not os.path.isfile(game):
        raise StepFailed("%s: it holds no %s" % (doing, in_package))
    return Packed("%s from %s" % (os.path.basename(GAME), package), [], game)


# ---------------------------------------------------------------------------
# The boxes, each read from its own folder (tests/box/x86, tests/box/arm)

MACHINES = read_machines()
KERNELS = {"debian": fetch_kernel, "built": built_kernel}
GAMES = {"build": x86_game, "package": arm_game}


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
    """One profile of one machine's box. Its scenarios run one after another
    in as few boots as their cards allow: a scenario that fails may leave the
    console in any state, and a pulled card is gone, so the next one gets a
    fresh boot."""

    # Every key costs a box QEMU's hold and release in emulated time, and
    # every check a screen dump: the boxes leave the long walks to the window.
    keys_are_cheap = False
    # The pad is a kernel joystick or a state word: the pad helper hands over
    # one button at a time, and a batch is not read at once.
    pad_is_fifo = False

    def __init__(self, machine, profile, build, exe, cache, patience, screens):
        # A box's first profile is the box itself, which scenarios meet by
        # "box" or by the box's name; another plays only the scenarios that
        # name its stage.
        kinds = ["box", machine.name] if profile is machine.profiles[0] else []
        super().__init__(profile.stage, kinds + [profile.stage], "box-test")
        self.machine = machine
        self.profile = profile
        # QEMU holds a key for a set time at the box's own keyboard, the
        # handheld's way to a held key: without a keyboard a key of the
        # controls is the pad's button for the same command, as on the
        # handheld, and nothing can be held.
        self.holds_keys = profile.keyboard
        self.build = build
        self.exe = exe
        if machine.game_from == "build":
            self.exe = exe or os.path.abspath(os.path.join(build, "life"))
        self.cache = cache
        self.patience = patience
        self.screens = screens
        self.box = None

    @contextlib.contextmanager
    def opened(self):
        helpers = os.path.join(self.build, self.machine.helpers)
        for name in ["box_pad", "box_menu", "box_fb_depths"] + list(self.machine.probes):
            if not os.path.isfile(os.path.join(helpers, name)):
                raise SystemExit("box-test: %s is missing; build it first (scripts/box-test does)"
                                 % os.path.join(helpers, name))
        self.kernel = KERNELS[self.machine.kernel_source](self.cache, self.machine)
        self.card = Card(lambda staged: GAMES[self.machine.game_from](self, staged))
        try:
            self.initramfs = build_initramfs(self.machine, self.profile, self.kernel, self.card.packed.libraries,
                                             helpers)
            log("box-test: %s box, profile %s: %s on the card, %d of its libraries in a %.1f MB initramfs"
                % (self.machine.name, self.profile.name, self.card.packed.shown, len(self.card.packed.libraries),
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
            self.box = Box(self.machine, self.profile, self.kernel, self.initramfs, self.card, self.patience,
                           self.screens, bad)
            log("box-test: %s box booted in %.1f s; %s" % (self.name, time.monotonic() - booting,
                                                             self.box.devices_seen))

    def play(self, scenario):
        try:
            scenario.body(self)
        except BaseException:
            self.shut_down()
            raise
        if scenario.spoils_box:
            self.shut_down()

    def game(self, name, pictures=PICTURE_NAMES, menu=True, video=True, start="menu"):
        return BoxGame(self, name, pictures, menu, video, start)

    def pull_card(self):
        self.box.pull_card()

    @property
    def io_errors(self):
        return self.box.io_errors


class BoxGame(Game):
    """The game started by the menu stand-in, as the stock menu starts it (in
    its folder, ./life.gpe in the menu's own process, no shell), the menu
    itself a background job of the box's shell with the serial console for
    output. The card holds the shipped pictures; the box's own bare folder
    none. Without a keyboard the keys of the controls are the pad's buttons
    for the same commands, and a key outside them a button outside the table."""

    def __init__(self, stage, name, pictures, menu, video, start):
        self.KEYS = QCODES if stage.profile.keyboard else dict(BUTTONS)
        if start not in STARTS:
            raise PlayFailure("no box starts a game %s; only %s" % (start, ", ".join(STARTS)))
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
        self.how = start
        self.typed = False  # a key pressed on the box's keyboard
        if stage.machine.traces_calls:
            box.shell(TRACE_ARMED, "arming the trace of the game's calls")
        self.start = box.mark()
        menu_start = "/box/menu start %s %s" % (GAME_FOLDER if pictures else BARE_FOLDER, os.path.basename(GAME))
        answer = box.shell(STARTS[start] % {"menu_start": menu_start, "stdin": GAME_STDIN, "out": CONSOLE}
                           + " & echo @pid $!", "starting the game %s" % start)
        self.pid = int(answer[0].split()[1])
        self.end = None
        self.status = None

    def __exit__(self, *exception):
        if self.how in CONSOLE_RESTORED and self.stage.box is self.box:
            self.box.shell(CONSOLE_RESTORED[self.how], "the console as it was before the game")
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

    def open_files(self):
        return [line.split(None, 2)[-1] for line in self.descriptors()]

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
        framebuffer, and neither the box nor the game has set an SDL variable.
        A black splash looks like the console before the game's first flip,
        so the game is given the box's patience to open the framebuffer."""
        # SDL's framebuffer driver opens the mouse where there is one, and
        # comes up without one where there is none.
        mouse = "/dev/input/mice" in self.stage.profile.must_have
        deadline = time.monotonic() + self.box.patience
        opened = self.open_files()
        while (("/dev/fb0" not in opened or mouse != ("/dev/input/mice" in opened))
               and time.monotonic() < deadline and not self.ended()):
            time.sleep(0.2)
            opened = self.open_files()
        if "/dev/fb0" not in opened:
            raise PlayFailure("the game does not draw on the framebuffer; it has open:\n          %s"
                              % "\n          ".join(opened))
        if mouse != ("/dev/input/mice" in opened):
            raise PlayFailure("the box has %s, and the game has %s open:\n          %s"
                              % ("/dev/input/mice" if mouse else "no /dev/input/mice",
                                 "no mouse" if mouse else "a mouse", "\n          ".join(opened)))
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
        """The console in the mode it was left in, text unless the firmware
        left it in graphics, with the usual keyboard, the first console active
        and still blanked where it starts so, nothing of SDL's open and no SDL
        variable set; then
        the menu's own screen, where there is one. A key pressed on a
        keyboard unblanks a console in text mode whatever the game does, on
        the handheld with USB host on as in the box (keyboard.c of the maker's
        2.4.25 kernel, handle_scancode, and console.c, poke_blanked_console)."""
        mode = "KD_GRAPHICS" if self.how == "graphics" else "KD_TEXT"
        return ["menu console mode %s" % mode, "menu keyboard mode K_UNICODE", "menu active console 1",
                "menu console %s" % ("blanked" if self.stage.machine.console_starts_blanked and not self.typed
                                     else "unblanked")] + [
            "menu fd %d %s" % (fd, path) for fd, path in STARTED_WITH] + [
            "menu screen drawn" if self.video else "menu screen none"]

    def menu_screen_kept(self):
        """The menu's screen stays as the menu stand-in drew it: a console
        that the game unblanked would blink its cursor over it."""
        if not self.video or self.typed:
            return  # a console that a key unblanked blinks its cursor over it
        wanted = Picture(MENU_COLOUR, {}).in_rgb565(self.stage.machine.dump_repeats_top_bits).pixels
        # A screen driver may show what was written a moment later (the x86
        # box's copies its shadow to the card by a worker of its own).
        deadline = time.monotonic() + self.box.patience
        while self.box.screen("the menu's screen") != wanted:
            if time.monotonic() > deadline:
                raise PlayFailure("the screen never showed what the menu drew (all magenta)")
            time.sleep(MENU_LOOK_EVERY)
        for look in range(1, MENU_LOOKS + 1):
            time.sleep(MENU_LOOK_EVERY)
            seen = self.box.screen("the menu's screen")
            if seen != wanted:
                self.box.keep("%s the menu's screen CHANGED" % self.name, seen)
                raise PlayFailure("the menu's screen, %.2f s after it showed, is no longer as the menu drew it "
                                  "(all magenta): the console draws over it" % (look * MENU_LOOK_EVERY))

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
        if self.stage.machine.traces_calls:
            self.calls_as_the_handheld_takes_them()
        return self.status

    def calls_as_the_handheld_takes_them(self):
        """Every call the game made, held to the handheld kernel's table and
        to the flags, commands and ioctl numbers that kernel knows. The trace
        keeps only the game's own calls (its program's name), and no
        overwriting: a trace that lost calls fails, as it proves nothing."""
        answer = self.box.shell(TRACE_READ, "the trace of the game's calls")
        lost = [line for line in answer if line.startswith("lost ")]
        if lost and lost[0].split()[1] != "0":
            raise PlayFailure("the trace of the game's calls lost %s of them: it proves nothing" % lost[0].split()[1])
        trace = "\n".join(line[len("call "):] for line in answer if line.startswith("call "))
        # The kernel kept the calls of the game's program alone; the trace names
        # each by the process's name when it is read, the menu's after a hand-over.
        faults = ftrace_findings(trace, pid=self.pid)
        if faults:
            raise PlayFailure("the game made calls the handheld's kernel does not take as made:\n          %s"
                              % "\n          ".join(faults))

    # -- what the player does and sees --------------------------------------

    def keys(self, *keys):
        if not self.stage.profile.keyboard:
            self.buttons(*(action for number in keys for action in click(number)))
            return
        for qcode in keys:
            self.box.key(qcode)
        self.typed = True

    def other_key(self, letter):
        self.keys(letter if self.stage.profile.keyboard else BUTTONS_OUTSIDE_THE_TABLE[0])

    def hold(self, command, milliseconds):
        self.box.key(QCODES[command], hold=milliseconds)
        self.typed = True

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
