"""The box's root file system, written as an initramfs: busybox and its init,
the kernel's modules, the game's libraries, the pad helper, the menu stand-in
and the box's probes. The game itself and its pictures are on the card. One
per profile: its init loads the box's modules and the profile's."""

import gzip
import os
import stat

from rig.board import PICTURE_NAMES

CARD_MOUNT = "/mnt/sd"
GAME_FOLDER = CARD_MOUNT + "/game/life"  # the package's folder where the stock menu's browser looks
GAME = GAME_FOLDER + "/life.gpe"
TRACING = "/sys/kernel/tracing"
# Room for every call a game makes but its loop's: SDL's framebuffer driver
# alone reads the console's whole keymap at start, 32,768 ioctls.
TRACE_SET_UP = "mount -t tracefs tracefs %(tracing)s && echo 4096 >%(tracing)s/buffer_size_kb\n"
BARE_FOLDER = "/bare"               # a folder without images/, in the box itself, whose life.gpe is the card's

INIT = r'''#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in %(modules)s; do
  insmod /box/$module.ko || echo "@box cannot load $module"
done
until [ -e /dev/fb0 ] && [ -e %(pad_channel)s ]%(pad_needs)s; do usleep 20000; done
/box/pad %(pad_channel)s %(pad_idle_word)s &
until [ -e %(pad_device)s ]; do usleep 20000; done
# Where the kernel has an alignment trap (ARM), a misaligned access ends in
# SIGBUS: the handheld's ARM920T gives another number without a word, and a
# box that read the bytes as they lie would hide it.
[ -e /proc/cpu/alignment ] && echo 4 >/proc/cpu/alignment
%(tracing)s# Each probe says one word on the ready line, and "failed" when it did not end well.
probes=
for probe in %(probes)s; do
  probes="$probes $(cd /tmp && /box/$probe </dev/null 2>&1 || echo failed)"
done
# The card shows up a moment after its driver loads: a moment that grows with
# the host's load, so the wait is for the card itself, and the runner's patience
# with the whole boot bounds it. noatime: the game's reads must not turn into
# writes to the card's directories.
card=missing
echo "@boot waiting for the card"
until [ -e /dev/sda1 ]; do usleep 20000; done
mkdir -p %(mount)s
mount -t vfat -o noatime,iocharset=utf8 /dev/sda1 %(mount)s && card=mounted
# As the menu mounts it (mainmenuapp.cpp of the maker's gp2xmenu), names on
# the card match byte for byte: the game's file in another case is no file.
for name in %(other_case)s; do [ -e "$name" ] && card=case-blind; done
ln -s %(game)s %(bare)s/
mkdir -p /usr/gp2x
# Commands come from the runner, nothing echoed, so that the serial console
# carries only the game's lines and the answers marked with @. The shell reads
# them as a script, not interactively: an interactive shell takes the signal
# of a game ending while it waits for a line as the end of its input, and init
# must never end.
stty -echo
echo "@box ready $(cat /sys/class/graphics/fb0/virtual_size) $(cat /sys/class/graphics/fb0/bits_per_pixel) $card$probes"
exec sh /dev/console
'''


def in_other_case():
    """The game's file and a picture of its, each named in another case."""
    picture = next(name for name in PICTURE_NAMES if name != name.lower())
    return [os.path.join(GAME_FOLDER, os.path.basename(GAME).upper()),
            os.path.join(GAME_FOLDER, "images", picture[0].upper() + picture[1:] + ".bmp")]


class Cpio:
    """An initramfs in the kernel's "newc" cpio format."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 0
        self.folders = set()

    def entry(self, name, mode, content=b""):
        self.inode += 1
        fields = [self.inode, mode, 0, 0, 1, 0, len(content), 0, 0, 0, 0, len(name) + 1, 0]
        self.data += b"070701" + b"".join(b"%08x" % field for field in fields)
        self.data += name.encode() + b"\0"
        self.pad()
        self.data += content
        self.pad()

    def pad(self):
        self.data += bytes(-len(self.data) % 4)

    def folder(self, path):
        path = path.strip("/")
        if not path or path in self.folders:
            return
        self.folder(os.path.dirname(path))
        self.folders.add(path)
        self.entry(path, stat.S_IFDIR | 0o755)

    def file(self, path, content, mode=0o644):
        self.folder(os.path.dirname(path))
        self.entry(path.strip("/"), stat.S_IFREG | mode, content)

    def copy(self, path, source):
        with open(source, "rb") as file:
            self.file(path, file.read(), os.stat(source).st_mode & 0o777)

    def finish(self):
        self.entry("TRAILER!!!", 0)
        return bytes(self.data)


def build_initramfs(machine, profile, kernel, libraries, helpers):
    cpio = Cpio()
    for folder in ("dev", "proc", "sys", "tmp", "usr", BARE_FOLDER):
        cpio.folder(folder)
    cpio.copy("bin/busybox", kernel.busybox)
    cpio.file("init", (INIT % {"modules": " ".join(machine.base_modules + profile.modules),
                               "pad_channel": machine.pad_channel, "pad_idle_word": "0x%08X" % machine.pad_idle_word,
                               "pad_needs": " && [ -e %s ]" % machine.pad_needs if machine.pad_needs else "",
                               "pad_device": machine.pad_device, "probes": " ".join(machine.probes),
                               "mount": CARD_MOUNT, "game": GAME, "bare": BARE_FOLDER,
                               "other_case": " ".join(in_other_case()),
                               "tracing": TRACE_SET_UP % {"tracing": TRACING} if machine.traces_calls else "",
                               }).encode(), 0o755)
    for path in kernel.modules:
        cpio.copy("box/" + os.path.basename(path), path)
    cpio.copy("box/pad", os.path.join(helpers, "box_pad"))
    cpio.copy("box/menu", os.path.join(helpers, "box_menu"))
    cpio.copy("box/fb_depths", os.path.join(helpers, "box_fb_depths"))
    for name in machine.probes:
        cpio.copy("box/" + name, os.path.join(helpers, name))
    for path, source in libraries:
        cpio.copy(path, source)
    return gzip.compress(cpio.finish(), compresslevel=1)
