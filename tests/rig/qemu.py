"""One boot of a box: QEMU itself, its serial console (the box's shell and the
game's lines), its machine protocol (keys, screen dumps, pulling the card) and
the pad's channel to the pad helper inside."""

import json
import os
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


class Box:
    """One boot of the virtual handheld: its serial console, its pad channel
    and QEMU's machine protocol."""

    def __init__(self, machine, kernel, initramfs, card, patience, screens, bad_sectors=()):
        self.machine = machine
        self.patience = patience
        self.screens = screens
        self.bad_sectors = tuple(bad_sectors)
        self.folder, self.guard = guarded_folder("life-box-")
        self.qemu = None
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
                        + ["-smp", "1", "-m", "256", "-nodefaults", "-no-user-config", "-no-reboot",
                           "-display", "none", "-kernel", kernel.vmlinuz, "-initrd", initrd,
                           "-append", "console=%s loglevel=3 video=320x240M-16" % self.machine.serial_console,
                           "-device", "qemu-xhci,id=xhci",
                           "-drive", "if=none,id=card,format=raw,snapshot=on,file=%s" % self.card_drive(card),
                           "-device", "usb-storage,bus=xhci.0,drive=card,id=%s" % CARD_ID,
                           "-qmp", "unix:%s,server=on,wait=off" % qmp])
        try:
            self.qemu = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, preexec_fn=set_parent_death_signal)
        except FileNotFoundError:
            raise StepFailed("starting the %s box: %s is not installed (scripts/setup installs it)"
                             % (self.machine.name, self.command[0])) from None
        threading.Thread(target=self.read_console, daemon=True).start()
        self.qmp_socket = self.connect(qmp)
        self.qmp_file = self.qmp_socket.makefile("rwb")
        self.qmp_reply()  # the greeting
        self.qmp("qmp_capabilities")
        self.pad_socket = self.connect(pad)
        self.pad_socket.settimeout(self.patience)
        self.pad_file = self.pad_socket.makefile("rwb")
        # QEMU holds all it needs by now: nothing of the box is left on disk.
        for path in (initrd, qmp, pad):
            os.unlink(path)
        ready = self.wait_line(lambda line: line.startswith("@box "), 0, "the box's boot", patience=BOOT_PATIENCE)
        if ready.split()[1:] != ["ready", "320,240", "16", "mounted"]:
            raise PlayFailure("the box's screen is not 320x240 at 16 bits, or its card is not mounted: %s" % ready)

    def connect(self, path):
        deadline = time.monotonic() + self.patience
        while True:
            try:
                connection = socket.socket(socket.AF_UNIX)
                connection.connect(path)
                return connection
            except (FileNotFoundError, ConnectionRefusedError):
                connection.close()
                if self.qemu.poll() is not None:
                    raise StepFailed(failure_text("starting the %s box" % self.machine.name, self.command,
                                                  self.qemu.returncode, self.qemu.stderr.read().decode()))
                if time.monotonic() > deadline:
                    raise PlayFailure("QEMU offers no socket at %s" % path)
                time.sleep(0.02)

    def close(self):
        if self.qemu is not None and self.qemu.poll() is None:
            self.qemu.kill()
        if self.qemu is not None:
            self.qemu.wait()
        remove_guarded(self.folder, self.guard)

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
        with self.changed:
            if cut_off:
                self.lines.append(cut_off)
            self.lines.append(None)  # QEMU has gone
            self.changed.notify_all()

    def wait_line(self, wanted, start, what, patience=None):
        """The first line from index start on that is wanted. Every line that
        comes meanwhile shows the box at work and gives it the full patience
        again: a loaded host slows the box down, but does not stop it."""
        patience = patience or self.patience
        deadline = time.monotonic() + patience
        with self.changed:
            at = start
            while True:
                if at < len(self.lines):
                    deadline = time.monotonic() + patience
                while at < len(self.lines):
                    line = self.lines[at]
                    if line is None:
                        raise PlayFailure("%s: the box has stopped; its console said:\n%s"
                                          % (what, self.console_tail()))
                    if wanted(line):
                        return line
                    at += 1
                if not self.changed.wait(timeout=max(0, deadline - time.monotonic())):
                    raise PlayFailure("%s: nothing came on the console in time; it said:\n%s"
                                      % (what, self.console_tail()))

    def console_tail(self, count=25):
        return "\n".join("        | " + line for line in self.lines[-count:] if line is not None)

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
        self.wait_line(lambda line: line == token, start, what)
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

    def qmp_reply(self):
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise PlayFailure("QEMU closed its machine protocol")
            reply = json.loads(line)
            if "event" not in reply:
                return reply

    def qmp(self, command, **arguments):
        self.qmp_file.write(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        self.qmp_file.flush()
        reply = self.qmp_reply()
        if "error" in reply:
            raise PlayFailure("QEMU refused %s: %s" % (command, reply["error"].get("desc")))
        return reply.get("return")

    def key(self, qcode, hold=KEY_HOLD_MS):
        """QEMU queues keys behind each other's release, so a burst keeps its order."""
        self.qmp("send-key", keys=[{"type": "qcode", "data": qcode}], **{"hold-time": hold})

    def screen(self):
        path = os.path.join(self.folder, "screen.ppm")
        self.qmp("screendump", filename=path)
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
        self.pad_file.write(b"".join(b"%s %d\n" % (action.encode(), number) for action, number in actions))
        self.pad_file.flush()
        for action, number in actions:
            try:
                answer = self.pad_file.readline().strip()
            except socket.timeout:
                raise PlayFailure("the pad helper does not answer; the console said:\n%s"
                                  % self.console_tail()) from None
            if answer != b"ok":
                raise PlayFailure("the pad did not take %s %d: %r" % (action, number, answer))
