"""One boot of a box: QEMU itself, its serial console (the box's shell and the
game's lines), its machine protocol (keys, screen dumps, pulling the card) and
the pad's channel to the pad helper inside."""

import json
import os
import select
import signal
import socket
import subprocess
import threading
import time

from rig.board import SCREEN_HEIGHT, SCREEN_WIDTH, PlayFailure
from rig.screens import decode_ppm
from rig.steps import StepFailed, failure_text, guarded_folder, remove_guarded, set_parent_death_signal

KEY_HOLD_MS = 50
CARD_ID = "sdcard"  # QEMU's name for the card reader, to pull it by
# A boot prints nothing until init runs (loglevel 3), and took up to 70 s with
# two other CPU-heavy jobs on a 2-core host; waiting longer costs only a box
# that never comes up.
BOOT_PATIENCE = 300
# A console that keeps talking shows the box at work, but not forever: a wait
# ends after this many times the patience however busy the box looks.
LONGEST_WAIT = 10


class QemuSilent(Exception):
    """QEMU itself stopped answering: its machine protocol, asked within the
    box's patience, said nothing. That is QEMU's fault, not the game's, so
    the runner plays the scenario once more in a fresh box; a game that
    answers wrongly is a PlayFailure and never played again."""


class Channel:
    """A socket to QEMU read a line at a time, no read or write waiting past
    its deadline: a deadlocked QEMU still accepts on its sockets (the kernel
    does that) but never answers, and a buffered socket file that once timed
    out can no longer be read."""

    def __init__(self, connection):
        self.connection = connection
        self.pending = b""

    def send(self, data, deadline):
        """False when QEMU took none of it in time."""
        try:
            self.connection.settimeout(max(0.001, deadline - time.monotonic()))
            self.connection.sendall(data)
            return True
        except socket.timeout:
            return False

    def line(self, deadline):
        """The next whole line; b"" when QEMU closed the socket, None when
        nothing came by the deadline."""
        while b"\n" not in self.pending:
            if not select.select([self.connection], [], [], max(0, deadline - time.monotonic()))[0]:
                return None
            data = self.connection.recv(65536)
            if not data:
                return b""
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line + b"\n"

    def close(self):
        self.connection.close()


class Box:
    """One boot of the virtual handheld: its serial console, its pad channel
    and QEMU's machine protocol."""

    def __init__(self, machine, profile, kernel, initramfs, card, patience, screens, bad_sectors=()):
        self.machine = machine
        self.profile = profile
        self.patience = patience
        self.screens = screens
        self.bad_sectors = tuple(bad_sectors)
        self.folder, self.guard = guarded_folder("life-box-")
        self.qemu = None
        self.qmp_channel = self.pad_channel = None
        self.lines = []
        self.lines_not_answers = 0  # what the box said of itself: the game's trace, kernel lines
        self.changed = threading.Condition()
        try:
            self.boot(kernel, initramfs, card)
        except BaseException:
            self.close()
            raise

    def card_drive(self, card):
        """The card, through QEMU's blkdebug driver when it has bad sectors:
        every read that touches one fails with EIO, every time."""
        if not self.bad_sectors:
            return card.image
        rules = os.path.join(self.folder, "bad-sectors.conf")
        with open(rules, "w") as file:
            for sector in self.bad_sectors:
                file.write('[inject-error]\nevent = "read_aio"\nerrno = "5"\nsector = "%d"\n\n' % sector)
        return "blkdebug:%s:%s" % (rules, card.image)

    def boot(self, kernel, initramfs, card):
        initrd = os.path.join(self.folder, "initramfs.cpio.gz")
        with open(initrd, "wb") as file:
            file.write(initramfs)
        qmp, pad = os.path.join(self.folder, "qmp"), os.path.join(self.folder, "pad")
        self.command = ([part.format(pad=pad) for part in self.machine.qemu]
                        + ["-smp", "1", "-m", str(self.machine.memory_mb), "-nodefaults", "-no-user-config",
                           "-no-reboot", "-display", "none", "-kernel", kernel.vmlinuz, "-initrd", initrd,
                           "-append", " ".join(["console=%s loglevel=3 video=320x240M-16" % self.machine.serial_console]
                                               + self.machine.command_line)]
                        + (["-dtb", kernel.device_tree] if kernel.device_tree else [])
                        + self.machine.card_reader + self.profile.qemu
                        + ["-drive", "if=none,id=card,format=raw,snapshot=on,file=%s" % self.card_drive(card),
                           "-device", "usb-storage,bus=usb.0,drive=card,id=%s" % CARD_ID,
                           "-qmp", "unix:%s,server=on,wait=off" % qmp])
        try:
            self.qemu = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, preexec_fn=set_parent_death_signal)
        except FileNotFoundError:
            raise StepFailed("starting the %s box: %s is not installed (scripts/setup installs it)"
                             % (self.machine.name, self.command[0])) from None
        threading.Thread(target=self.read_console, daemon=True).start()
        self.qmp_channel = self.connect(qmp, "its machine protocol")
        self.qmp_reply("the greeting of its machine protocol", self.patience, time.monotonic() + self.patience)
        self.qmp("qmp_capabilities")
        self.pad_channel = self.connect(pad, "the pad's channel")
        # QEMU holds all it needs by now: nothing of the box is left on disk.
        for path in (initrd, qmp, pad):
            os.unlink(path)
        ready = self.wait_line(lambda line: line.startswith("@box "), 0, "the box's boot",
                               quiet=BOOT_PATIENCE, longest=BOOT_PATIENCE)
        probes = list(self.machine.probes.values())
        if ready.split()[1:] != ["ready", "320,240", "16", "mounted"] + probes:
            raise PlayFailure("the box's screen is not 320x240 at 16 bits, its card is not mounted, or a probe "
                              "did not say %s: %s" % (" ".join(probes) or "anything", ready))
        self.check_devices()

    def check_devices(self):
        """The devices the box's profile must have and must not have, the
        input devices the kernel knows by name, and the depths its screen
        takes: a box that grows a mouse stands for no device of the box's."""
        profile = self.profile
        answer = self.shell(
            "for f in %s; do [ -e $f ] || echo \"@missing $f\"; done; for f in %s; do [ -e \"$f\" ] && echo "
            "\"@present $f\"; done; sed -n 's/^N: Name=\"\\(.*\\)\"$/@input \\1/p' /proc/bus/input/devices; "
            "/box/fb_depths" % (" ".join(profile.must_have) or "''", " ".join(profile.must_not_have) or "''"),
            "the box's devices")
        missing = [line.split(None, 1)[1] for line in answer if line.startswith("missing ")]
        present = [line.split(None, 1)[1] for line in answer if line.startswith("present ")]
        inputs = sorted(line.split(None, 1)[1] for line in answer if line.startswith("input "))
        depths = next(([int(word) for word in line.split()[1:]] for line in answer if line.startswith("fb-depths")),
                      None)
        faults = (["it lacks %s" % ", ".join(missing)] if missing else []) + (
            ["it has %s" % ", ".join(present)] if present else [])
        if profile.input_devices is not None and inputs != sorted(profile.input_devices):
            faults.append("its input devices are %s, not %s" % (", ".join(inputs) or "none",
                                                               ", ".join(profile.input_devices) or "none"))
        if profile.fb_depths is not None and depths != profile.fb_depths:
            faults.append("its framebuffer takes the depths %s, not %s"
                          % (" ".join(map(str, depths or [])) or "none", " ".join(map(str, profile.fb_depths))))
        if faults:
            raise StepFailed("the %s box (profile %s, tests/box/%s/box.toml) is not the box it is defined to be: %s"
                             % (self.machine.name, profile.name, self.machine.name, "; ".join(faults)))
        self.devices_seen = "input devices: %s; framebuffer depths: %s" % (
            ", ".join(inputs) or "none", " ".join(map(str, depths or [])) or "not asked")

    def connect(self, path, what):
        deadline = time.monotonic() + self.patience
        while True:
            connection = socket.socket(socket.AF_UNIX)
            try:
                connection.settimeout(max(0.001, deadline - time.monotonic()))
                connection.connect(path)
                return Channel(connection)
            except (FileNotFoundError, ConnectionRefusedError, socket.timeout):
                connection.close()
                if self.qemu.poll() is not None:
                    raise StepFailed(failure_text("starting the %s box" % self.machine.name, self.command,
                                                  self.qemu.returncode, self.qemu.stderr.read().decode()))
                if time.monotonic() > deadline:
                    raise self.silent("no socket for %s at %s in %.1f s" % (what, path, self.patience))
                time.sleep(0.02)

    def close(self):
        self.kill()
        for channel in (self.qmp_channel, self.pad_channel):
            if channel is not None:
                channel.close()
        remove_guarded(self.folder, self.guard)

    def kill(self):
        """SIGKILL, since a deadlocked QEMU ignores SIGTERM, and the process
        reaped."""
        if self.qemu is not None and self.qemu.poll() is None:
            self.qemu.send_signal(signal.SIGKILL)
        if self.qemu is not None:
            self.qemu.wait()
            self.qemu.stdin.close()
            self.qemu.stderr.close()

    def silent(self, fault):
        """QEMU has stopped answering: it is killed at once, and the fault
        names what the runner waited for and what the console said last."""
        self.kill()
        return QemuSilent("the %s box's QEMU stopped answering (%s); it was killed with SIGKILL. "
                          "Its console said:\n%s" % (self.machine.name, fault, self.console_tail()))

    # -- the serial console ----------------------------------------------

    def read_console(self):
        """The console's lines, the shell's answers taken apart from the game's
        lines. The game's standard error shares the console with the shell,
        and ALSA writes its complaint in pieces: an answer (always one whole
        line from "@" on, written at once) can land in the middle of such a line.
        The piece before it then belongs to the line that follows."""
        cut_off = ""
        for raw in self.qemu.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n").replace("\r", "")
            answer_at = line.find("@")
            if answer_at > 0:
                cut_off, line = cut_off + line[:answer_at], line[answer_at:]
            elif answer_at < 0:
                cut_off, line = "", cut_off + line
            with self.changed:
                self.lines.append(line)
                self.lines_not_answers += not line.startswith("@")
                self.changed.notify_all()
        self.qemu.stdout.close()
        with self.changed:
            if cut_off:
                self.lines.append(cut_off)
            self.lines.append(None)  # QEMU has gone
            self.changed.notify_all()

    def wait_line(self, wanted, start, what, quiet=None, longest=None):
        """The first line from index start on that is wanted. Every line that
        comes meanwhile shows the box at work and gives it the full quiet
        time again (the patience unless given): a loaded host slows the box
        down, but does not stop it. A quiet box is asked whether QEMU still
        answers, so that a stopped QEMU is told from a game gone wrong."""
        quiet = quiet or self.patience
        longest = time.monotonic() + (longest or LONGEST_WAIT * self.patience)
        at = start
        last_sign = ask_at = time.monotonic()
        while True:
            with self.changed:
                if at < len(self.lines):
                    last_sign = ask_at = time.monotonic()
                while at < len(self.lines):
                    line = self.lines[at]
                    if line is None:
                        raise PlayFailure("%s: the box has stopped; its console said:\n%s"
                                          % (what, self.console_tail()))
                    if wanted(line):
                        return line
                    at += 1
                now = time.monotonic()
                if now > longest:
                    raise PlayFailure("%s: the console went on without it for too long; it said:\n%s"
                                      % (what, self.console_tail()))
                if now > last_sign + quiet:
                    raise PlayFailure("%s: nothing came on the console in time; it said:\n%s"
                                      % (what, self.console_tail()))
                if now < ask_at + self.patience / 2:
                    self.changed.wait(timeout=min(ask_at + self.patience / 2, last_sign + quiet, longest) - now)
                    continue
            self.still_answers("%s, the console quiet for %.1f s" % (what, time.monotonic() - last_sign))
            ask_at = time.monotonic()

    def console_tail(self, count=25):
        return "\n".join("        | " + line for line in self.lines[-count:] if line is not None) or "        (nothing)"

    def mark(self):
        with self.changed:
            return len(self.lines)

    def shell(self, command, what):
        """Runs a command in the box's shell and returns the lines it marked
        with @ (the marks themselves removed)."""
        start = self.mark()
        token = "@done%d" % start
        self.qemu.stdin.write(("%s; echo %s\n" % (command, token)).encode())
        self.qemu.stdin.flush()
        self.wait_line(lambda line: line == token, start, "%s (`%s`)" % (what, shortened(command)))
        with self.changed:
            answer = self.lines[start:self.lines.index(token, start)]
        return [line[1:] for line in answer if line.startswith("@")]

    @property
    def io_errors(self):
        """The card's reads that failed so far, as QEMU counts them in the
        drive's statistics. QEMU 7.2 also sends a BLOCK_IO_ERROR event for
        each, but QEMU 10.0 (Debian 13's) sends none for this card."""
        return sum(entry["stats"]["failed_rd_operations"] for entry in self.qmp("query-blockstats")
                   if entry.get("device") == "card")

    # -- QEMU's machine protocol -----------------------------------------

    def qmp_reply(self, what, within, deadline):
        """The reply, past any events, by the deadline."""
        while True:
            line = self.qmp_channel.line(deadline)
            if line is None:
                raise self.silent("%s: no answer in %.1f s" % (what, within))
            if not line:
                raise PlayFailure("QEMU closed its machine protocol")
            reply = json.loads(line)
            if "event" not in reply:
                return reply

    def qmp(self, command, **arguments):
        return self.ask(command, arguments, "%s %s" % (command, json.dumps(arguments)) if arguments else command)

    def ask(self, command, arguments, what, within=None):
        """One command of QEMU's machine protocol and its reply, both within
        the patience or the time given."""
        within = within or self.patience
        deadline = time.monotonic() + within
        request = json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n"
        if not self.qmp_channel.send(request, deadline):
            raise self.silent("%s: not taken in %.1f s" % (what, within))
        reply = self.qmp_reply(what, within, deadline)
        if "error" in reply:
            raise PlayFailure("QEMU refused %s: %s" % (command, reply["error"].get("desc")))
        return reply.get("return")

    def still_answers(self, waiting):
        """Asked once a wait on the box has been quiet for half the patience:
        a QEMU that answers within the other half has a box that is slow or a
        game gone wrong, one that does not has stopped, and the rest of the
        wait would only stretch QEMU's fault into the game's."""
        self.ask("query-status", {}, "query-status, asked while the runner waited for %s" % waiting,
                 self.patience / 2)

    def key(self, qcode, hold=KEY_HOLD_MS):
        """QEMU queues keys behind each other's release, so a burst keeps its order."""
        self.qmp("send-key", keys=[{"type": "qcode", "data": qcode}], **{"hold-time": hold})

    def screen(self, what="the screen"):
        path = os.path.join(self.folder, "screen.ppm")
        self.ask("screendump", {"filename": path}, "screendump for %s" % what)
        with open(path, "rb") as file:
            width, height, pixels = decode_ppm(file.read())
        os.unlink(path)
        if (width, height) != (SCREEN_WIDTH, SCREEN_HEIGHT):
            return None  # the console, before the game sets its mode
        return pixels

    def keep(self, name, pixels):
        if self.screens is not None and pixels is not None:
            self.screens.keep(name, pixels)

    # -- the card ----------------------------------------------------------

    def pull_card(self):
        """Takes the card reader away, as a player pulls the card, and waits
        until the kernel has let the disk go."""
        self.qmp("device_del", id=CARD_ID)
        self.shell("until [ ! -e /sys/block/sda ]; do usleep 20000; done", "the card pulled")

    # -- the pad -----------------------------------------------------------

    def buttons(self, actions):
        """Presses and releases ("p", 12) in order; returns once the kernel has
        every one of them."""
        what = "the pad's answer to %s" % ", ".join("%s %d" % action for action in actions)
        if not self.pad_channel.send(b"".join(b"%s %d\n" % (action.encode(), number) for action, number in actions),
                                     time.monotonic() + self.patience):
            raise self.silent("%s: the pad's channel took nothing in %.1f s" % (what, self.patience))
        for action, number in actions:
            answer = self.pad_answer(what)
            if answer != b"ok":
                raise PlayFailure("the pad did not take %s %d: %r" % (action, number, answer))

    def pad_answer(self, what):
        """The pad helper's next answer. It comes through QEMU, so a pad quiet
        for half the patience has QEMU asked whether it still answers."""
        deadline = time.monotonic() + self.patience
        line = self.pad_channel.line(deadline - self.patience / 2)
        if line is None:
            self.still_answers("%s, the pad quiet for %.1f s" % (what, self.patience / 2))
            line = self.pad_channel.line(deadline)
        if line is None:
            raise PlayFailure("the pad helper does not answer; the console said:\n%s" % self.console_tail())
        return line.strip()


def shortened(command, width=72):
    return command if len(command) <= width else command[:width - 1] + "…"
