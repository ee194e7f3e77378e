#!/usr/bin/env python3
"""Play-tests the game in a handheld in a box: a QEMU virtual machine with
Debian's own kernel, a 320x240 framebuffer at 16 bits a pixel, a keyboard and
a kernel joystick, and nothing else. There are two boxes: an x86 one that plays
the x86 build, and an ARM one that plays the ARM game from the handheld package
(life.gpe), the file a player copies onto the card. The game draws through
SDL's framebuffer-console driver, its 32-bit screen converted to RGB565 at
each flip; keys come through the kernel's console, the pad through uinput and
joydev, and the menu program is a file at its real path. The game's folder is
on an SD card, a FAT image attached as USB mass storage and mounted at
/mnt/sd, laid out as the package unpacks it; the card can be pulled mid-game,
or carry bad sectors.

usage: box_test.py BUILD_FOLDER [SCENARIO ...]

BUILD_FOLDER is a CMake build of this project holding the x86 game (life) and
the x86 box's two static helpers (tests/box/box_pad, tests/box/box_menu), and
in arm/ the ARM box's helpers, built from tests/box alone with the ARM cross
compiler. Without SCENARIO names every scenario of a box runs, one after
another in as few boots as their cards allow; a scenario that fails may leave
the console in any state, so the next one gets a fresh boot. --list names them.
The x86 box plays them all; the ARM box plays keys, pad and card-pulled, and a
name it does not play is skipped there.

Environment:
  LIFE_BOX_ARCH      x86 or arm: play in that box alone (default: both).
  LIFE_EXE           the x86 game to test (default BUILD_FOLDER/life): an x86 ELF
                     executable, put on the card as life.gpe, with every
                     library ldd lists in the box itself.
  LIFE_ARM_EXE       another armel build of the game, linked against the armel
                     sysroot, to put on the card in place of life.gpe from the
                     handheld package (dist/life-handheld.zip), whose life/
                     folder the ARM box's card holds.
  LIFE_ARM_SYSROOT   the armel sysroot where the ARM game's libraries are found
                     (default .arm-sysroot of this project).
  LIFE_BOX_CACHE     where Debian's kernels are kept between runs
                     (default .box-cache beside this project's README).
  LIFE_BOX_SCREENS   a folder to keep every screen dump in, as PNG files named
                     after the box, the scenario and the check.
  LIFE_BOX_PATIENCE  how many seconds to wait for a screen, a line or an exit
                     before calling it a failure (default 30).

The box sets none of SDL's variables: SDL picks its framebuffer driver itself.
"""

import collections
import gzip
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "play"))

from board import (BUTTONS, BUTTONS_OUTSIDE_THE_TABLE, GLIDER, MENU_PROGRAM, PICTURE_NAMES,  # noqa: E402
                   SCREEN_HEIGHT, SCREEN_WIDTH, TRACE_FAILED_HAND_OVER, TRACE_SPLASH_MISSING, TRACE_SPLASH_SHOWN,
                   TRACE_START, TRACE_UP_TO_QUIT, PlayFailure, Player, chosen_scenarios, differences, expect_lines,
                   read_bmp, splash_screen)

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
KEY_HOLD_MS = 50
HELD_KEY_MS = 1000

CARD_MOUNT = "/mnt/sd"
GAME_FOLDER = CARD_MOUNT + "/life"  # the package's folder on the card
GAME = GAME_FOLDER + "/life.gpe"
BARE_FOLDER = "/bare"        # a folder without images/, in the box itself
CARD_BYTES = 64 << 20
CARD_PARTITION_AT = 1 << 20  # sector 2048, where partitioning tools start the first one
SECTOR = 512
CARD_ID = "sdcard"           # QEMU's name for the card reader, to pull it by
GAME_STDIN = "/dev/null"     # as a launcher leaves it: the keys come through the console
CONSOLE = "/dev/console"     # the serial console, where the trace lines go


# ---------------------------------------------------------------------------
# The two boxes: everything that differs between them is here

class Machine:
    """One kind of box: its QEMU, its kernel and modules, how it is set up
    before the screen's driver loads, where its game comes from and how the
    game's libraries are found, and which scenarios it plays."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


# No firmware on ARM's virt machine sets the VGA card's colour mode, and a card
# left in monochrome shows QEMU an 8x1 screen. A PC's BIOS writes 0x67 to the
# Miscellaneous Output register, port 0x3c2, which this card also offers at
# 0x02 in its second memory area; the box does the same before cirrus loads.
CIRRUS_COLOUR_MODE = r'''for device in /sys/bus/pci/devices/*; do
  if [ "$(cat $device/vendor) $(cat $device/device)" = "0x1013 0x00b8" ]; then
    echo 1 >$device/enable
    devmem $(( $(sed -n 2p $device/resource | cut -d" " -f1) + 0x02 )) 8 0x67
  fi
done'''

# The SD card: a USB mass-storage device with a FAT file system, in the order
# the modules load.
CARD_MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "scsi_common", "scsi_mod", "usb-storage",
                "crct10dif_common", "crc-t10dif", "crc64", "crc64-rocksoft", "t10-pi", "sd_mod",
                "fat", "vfat", "nls_cp437", "nls_ascii"]

X86 = Machine(
    name="x86",
    qemu=["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-device", "cirrus-vga",
          "-serial", "stdio", "-serial", "unix:{pad},server=on,wait=off"],
    serial_console="ttyS0",
    kernel_package="linux-image-amd64",
    busybox_package=None,  # the host's own busybox-static
    # The screen, the pad and the card, in the order they load: the package
    # has no modules.dep, so the box loads them one by one.
    modules=["drm", "drm_kms_helper", "drm_shmem_helper", "cirrus", "uinput", "joydev"] + CARD_MODULES,
    screen_setup="",
    pad_channel="/dev/ttyS1",  # the second serial port
    helpers="tests/box",
    game=lambda build, staged: x86_game(build, staged),
    scenarios=["keys", "pad", "no-images", "no-menu", "card-pulled", "bad-sectors"],
)

ARM = Machine(
    name="arm",
    # Without highmem=off, Debian's non-LPAE kernel cannot claim the PCI
    # configuration area and finds no PCI device at all. The machine has one
    # serial port, so the pad's channel is a virtio serial port.
    qemu=["qemu-system-arm", "-machine", "virt,highmem=off,accel=tcg", "-cpu", "cortex-a15",
          "-device", "cirrus-vga", "-device", "virtio-keyboard-pci",
          "-device", "virtio-serial-pci", "-chardev", "socket,id=pad,path={pad},server=on,wait=off",
          "-device", "virtserialport,chardev=pad,name=pad", "-serial", "stdio"],
    serial_console="ttyAMA0",
    kernel_package="linux-image-armmp:armhf",
    busybox_package="busybox-static:armhf",
    # usb-common is built into this kernel.
    modules=["virtio_pci_modern_dev", "virtio_pci_legacy_dev", "virtio_pci", "virtio_input", "virtio_console",
             "drm", "drm_kms_helper", "drm_shmem_helper", "cirrus", "uinput", "joydev"]
    + [name for name in CARD_MODULES if name != "usb-common"],
    screen_setup=CIRRUS_COLOUR_MODE,
    pad_channel="/dev/vport*p1",  # devtmpfs numbers it after the virtio device
    helpers="arm",
    game=lambda build, staged: arm_game(build, staged),
    scenarios=["keys", "pad", "card-pulled"],
)

MACHINES = collections.OrderedDict((machine.name, machine) for machine in (X86, ARM))


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# The kernel: Debian's own, fetched once into the cache

def run(command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options)


def kernel_package(machine):
    """The kernel package Debian's kernel meta package names, asking apt to
    refresh its lists once when they do not know it. A kernel for another
    architecture needs that architecture in dpkg's list first."""
    architecture = machine.kernel_package.partition(":")[2]
    if architecture and architecture not in run(["dpkg", "--print-foreign-architectures"]).stdout.split():
        log("box-test: adding the %s architecture to apt, for its kernel" % architecture)
        run(["dpkg", "--add-architecture", architecture])
        run(["apt-get", "update", "-qq"])
    for refreshed in (False, True):
        if refreshed:
            run(["apt-get", "update", "-qq"])
        depends = subprocess.run(["apt-cache", "depends", machine.kernel_package], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True).stdout
        found = re.search(r"Depends: (linux-image-\S+)", depends)
        if found:
            return found.group(1)
    raise SystemExit("box-test: apt knows no kernel for %s" % machine.kernel_package)


class Kernel:
    """A box's kernel, its modules in loading order, and its busybox."""

    def __init__(self, folder, machine):
        self.vmlinuz = os.path.join(folder, "vmlinuz")
        self.modules = [os.path.join(folder, name + ".ko") for name in machine.modules]
        self.busybox = os.path.join(folder, "busybox") if machine.busybox_package else shutil.which("busybox")

    def files(self):
        return [self.vmlinuz, self.busybox] + self.modules


def fetch_kernel(cache, machine):
    """The kernel and the modules the box loads, from the cache, or else from
    Debian's package unpacked into it (only what the box needs is kept), with
    the box's own busybox when the host's cannot run there."""
    package = kernel_package(machine)
    folder = os.path.join(cache, package.replace(":", "_"))
    kernel = Kernel(folder, machine)
    if all(os.path.isfile(path) for path in kernel.files()):
        return kernel
    os.makedirs(cache, exist_ok=True)
    for name in os.listdir(cache):  # left by a run that was killed while it fetched
        if name.startswith("fetching-"):
            shutil.rmtree(os.path.join(cache, name), ignore_errors=True)
    work = tempfile.mkdtemp(prefix="fetching-", dir=cache)
    try:
        packages = [package] + ([machine.busybox_package] if machine.busybox_package else [])
        log("box-test: fetching %s (once; kept in %s)" % (" ".join(packages), cache))
        os.chmod(work, 0o755)  # apt's download user can then write there
        run(["apt-get", "download"] + packages, cwd=work)
        unpacked = os.path.join(work, "unpacked")
        for deb in sorted(name for name in os.listdir(work) if name.endswith(".deb")):
            run(["dpkg-deb", "-x", os.path.join(work, deb), unpacked])
        staged = os.path.join(work, "kept")
        os.makedirs(staged)
        boot = os.path.join(unpacked, "boot")
        shutil.copy(os.path.join(boot, next(n for n in os.listdir(boot) if n.startswith("vmlinuz"))),
                    os.path.join(staged, "vmlinuz"))
        if machine.busybox_package:
            shutil.copy(os.path.join(unpacked, "bin", "busybox"), staged)
        wanted = {name + ".ko": name for name in machine.modules}
        for folder_path, _, names in os.walk(os.path.join(unpacked, "lib", "modules")):
            for name in names:
                if name in wanted:
                    shutil.copy(os.path.join(folder_path, name), staged)
        missing = [name for name in wanted if not os.path.isfile(os.path.join(staged, name))]
        if missing:
            raise SystemExit("box-test: %s holds no %s" % (package, ", ".join(missing)))
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(staged, folder)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel


# ---------------------------------------------------------------------------
# The initramfs: busybox, the game with its pictures and libraries, the
# modules, the pad helper and the menu stand-in

INIT = r'''#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
%(screen_setup)s
for module in %(modules)s; do
  insmod /box/$module.ko || echo "@box cannot load $module"
done
until [ -e /dev/fb0 ] && [ -e /dev/uinput ] && [ -e %(pad_channel)s ]; do usleep 20000; done
/box/pad %(pad_channel)s &
until [ -e /dev/input/js0 ]; do usleep 20000; done
# The card shows up a moment after its driver loads. noatime: the game's reads
# must not turn into writes to the card's directories.
card=missing
for try in $(seq 500); do [ -e /dev/sda1 ] && break; usleep 20000; done
mkdir -p %(mount)s
mount -t vfat -o noatime /dev/sda1 %(mount)s && card=mounted
mkdir -p /usr/gp2x
# Commands come from the runner, nothing echoed, so that the serial console
# carries only the game's lines and the answers marked with @. The shell reads
# them as a script, not interactively: an interactive shell takes the signal
# of a game ending while it waits for a line as the end of its input, and init
# must never end.
stty -echo
echo "@box ready $(cat /sys/class/graphics/fb0/virtual_size) $(cat /sys/class/graphics/fb0/bits_per_pixel) $card"
exec sh /dev/console
'''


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


def host_libraries(exe):
    """Every library an x86 game loads, with the loader, where ldd finds them,
    as (path in the box, file here)."""
    listed = run(["ldd", exe]).stdout
    paths = re.findall(r"(?:=>\s*)?(/\S+)\s+\(0x", listed)
    if not paths:
        raise SystemExit("box-test: ldd lists no libraries for %s; is it a dynamic x86 executable?" % exe)
    return [(path, os.path.realpath(path)) for path in paths]


# Where armel's loader looks for a library that no RUNPATH names.
ARMEL_LIBRARY_FOLDERS = ["/lib/arm-linux-gnueabi", "/usr/lib/arm-linux-gnueabi", "/lib", "/usr/lib"]


def sysroot_libraries(exe, sysroot):
    """Every library an armel game loads, with its loader, found in the
    sysroot the way the loader finds them in the box: ldd cannot read an ARM
    program, so readelf gives each file's NEEDED names and RUNPATH."""
    def dynamic(path, tag):
        listing = run(["readelf", "-dW", path]).stdout
        return re.findall(r"\((?:%s)\)[^[]*\[([^]]*)\]" % tag, listing)

    headers = run(["readelf", "-lW", exe]).stdout
    loader = re.search(r"program interpreter: (/\S+)\]", headers)
    if not loader:
        raise SystemExit("box-test: %s names no loader; is it a dynamic ARM executable?" % exe)
    found = collections.OrderedDict([(loader.group(1), None)])
    pending = [(exe, GAME_FOLDER)]
    while pending:
        path, origin = pending.pop(0)
        runpath = [folder.replace("$ORIGIN", origin) for entry in dynamic(path, "RUNPATH|RPATH")
                   for folder in entry.split(":")]
        for name in dynamic(path, "NEEDED"):
            if any(os.path.basename(known) == name for known in found):
                continue
            where = next((folder for folder in runpath + ARMEL_LIBRARY_FOLDERS
                          if os.path.isfile(sysroot + folder + "/" + name)), None)
            if where is None:
                raise SystemExit("box-test: %s needs %s, which %s does not hold" % (path, name, sysroot))
            found[where + "/" + name] = None
            pending.append((os.path.realpath(sysroot + where + "/" + name), where))
    return [(path, os.path.realpath(sysroot + path)) for path in found]


def with_libgcc_s(libraries):
    """libgcc_s is not always in the lists, but glibc loads it when SDL_Quit
    ends SDL's threads; without it the game dies before the hand-over."""
    libc = next((pair for pair in libraries if os.path.basename(pair[0]).startswith("libc.so")), libraries[0])
    name = "libgcc_s.so.1"
    source = os.path.join(os.path.dirname(libc[1]), name)
    if os.path.isfile(source) and all(os.path.basename(path) != name for path, _ in libraries):
        libraries = libraries + [(os.path.join(os.path.dirname(libc[0]), name), source)]
    return libraries


class Packed:
    """The game's folder laid out for the card, and the libraries the game loads,
    as (path in the box, file here)."""

    def __init__(self, shown, libraries):
        self.shown = shown
        self.libraries = with_libgcc_s(libraries)


def x86_game(build, staged):
    """The x86 build as life.gpe in the package's folder (scripts/package lays
    it out), its libraries where ldd finds them."""
    exe = os.path.abspath(os.environ.get("LIFE_EXE") or os.path.join(build, "life"))
    run([os.path.join(ROOT, "scripts", "package"), "--folder", staged], env=dict(os.environ, LIFE_PACKAGE_EXE=exe))
    return Packed(exe, host_libraries(exe))


def arm_game(build, staged):
    """The life/ folder of the handheld package as a player unpacks it,
    life.gpe taken from another armel build when LIFE_ARM_EXE names one, its
    libraries found in the armel sysroot."""
    package = os.path.join(ROOT, "dist", "life-handheld.zip")
    sysroot = os.path.abspath(os.environ.get("LIFE_ARM_SYSROOT") or os.path.join(ROOT, ".arm-sysroot"))
    with zipfile.ZipFile(package) as archive:
        for entry in archive.infolist():
            if entry.filename.startswith("life/"):
                archive.extract(entry, staged)
                os.chmod(os.path.join(staged, entry.filename), (entry.external_attr >> 16) & 0o777 or 0o755)
    game = os.path.join(staged, os.path.relpath(GAME, CARD_MOUNT))
    if not os.path.isfile(game):
        raise SystemExit("box-test: %s holds no %s" % (package, os.path.relpath(GAME, CARD_MOUNT)))
    shown = "%s from %s" % (os.path.basename(GAME), package)
    other = os.environ.get("LIFE_ARM_EXE")
    if other:
        shutil.copy(other, game)
        shown = "%s in place of %s" % (os.path.abspath(other), shown)
    return Packed(shown, sysroot_libraries(game, sysroot))


def build_initramfs(machine, kernel, libraries, helpers):
    cpio = Cpio()
    for folder in ("dev", "proc", "sys", "tmp", "usr", BARE_FOLDER):
        cpio.folder(folder)
    cpio.copy("bin/busybox", kernel.busybox)
    cpio.file("init", (INIT % {"modules": " ".join(machine.modules), "screen_setup": machine.screen_setup,
                               "pad_channel": machine.pad_channel, "mount": CARD_MOUNT}).encode(), 0o755)
    for path in kernel.modules:
        cpio.copy("box/" + os.path.basename(path), path)
    cpio.copy("box/pad", os.path.join(helpers, "box_pad"))
    cpio.copy("box/menu", os.path.join(helpers, "box_menu"))
    for path, source in libraries:
        cpio.copy(path, source)
    return gzip.compress(cpio.finish(), compresslevel=1)


# ---------------------------------------------------------------------------
# The SD card: the package's folder with the game to test as life.gpe, on a
# FAT16 partition behind an MBR, built without mounting anything

def guarded_folder(prefix):
    """A temporary folder, and a process that removes it when this runner ends,
    even when it is killed outright: it waits for the runner's end of a pipe
    to close, whichever way that happens."""
    folder = tempfile.mkdtemp(prefix=prefix)
    guard = subprocess.Popen(["sh", "-c", 'trap "" INT TERM HUP; cat >/dev/null; rm -rf "$0"', folder],
                             stdin=subprocess.PIPE, start_new_session=True)
    return folder, guard


def remove_guarded(folder, guard):
    shutil.rmtree(folder, ignore_errors=True)
    guard.stdin.close()
    guard.wait()


def system_tool(name):
    """mkfs.vfat lives in sbin, which a user's PATH may lack."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


def partition_entry(first_sector, sectors):
    """An MBR entry for a FAT16 partition that the kernel finds by its LBA fields."""
    fat16_lba = 0x0e
    no_chs = bytes((0xfe, 0xff, 0xff))
    return (bytes((0,)) + no_chs + bytes((fat16_lba,)) + no_chs
            + first_sector.to_bytes(4, "little") + sectors.to_bytes(4, "little"))


class Card:
    """The card image, made once a run in its own folder. Each boot attaches it
    with QEMU's snapshot on, so a box that is killed leaves it unwritten.
    lay_out(folder) puts the package's life/ folder into folder and tells what
    it packed (a Packed)."""

    def __init__(self, lay_out):
        self.folder, self.guard = guarded_folder("life-card-")
        try:
            self.make(lay_out)
        except BaseException:
            self.close()
            raise

    def make(self, lay_out):
        staged = os.path.join(self.folder, "staged")
        self.packed = lay_out(staged)
        self.files = os.path.join(staged, "life")
        partition = os.path.join(self.folder, "partition")
        with open(partition, "wb") as file:
            file.truncate(CARD_BYTES - CARD_PARTITION_AT)
        run([system_tool("mkfs.vfat"), "-F", "16", "-s", "8", "-n", "LIFECARD", partition])
        run(["mcopy", "-i", partition, "-s", "-Q", self.files, "::/"], env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        self.image = os.path.join(self.folder, "sd.img")
        with open(self.image, "wb") as card, open(partition, "rb") as source:
            mbr = bytearray(SECTOR)
            mbr[446:462] = partition_entry(CARD_PARTITION_AT // SECTOR, (CARD_BYTES - CARD_PARTITION_AT) // SECTOR)
            mbr[510:512] = b"\x55\xaa"
            card.write(mbr)
            card.truncate(CARD_BYTES)
            card.seek(CARD_PARTITION_AT)
            while True:
                block = source.read(1 << 20)
                if not block:
                    break
                if block.count(0) == len(block):
                    card.seek(len(block), os.SEEK_CUR)  # left sparse
                else:
                    card.write(block)
        os.unlink(partition)

    def sector_under(self, name, offset):
        """The card's sector that holds byte offset of the game folder's file
        name: a fresh file system lays each small file out in one run."""
        with open(os.path.join(self.files, name), "rb") as file:
            content = file.read()
        with open(self.image, "rb") as card:
            image = card.read()
        at = image.find(content)
        if at < 0 or image.find(content, at + 1) >= 0:
            raise SystemExit("box-test: %s is not on the card once, in one piece" % name)
        return (at + offset) // SECTOR

    def close(self):
        remove_guarded(self.folder, self.guard)


# ---------------------------------------------------------------------------
# The machine

def write_png(path, width, height, rgb):
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes((8, 2, 0, 0, 0))
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
                   + chunk(b"IEND", b""))


def decode_ppm(data):
    """QEMU's screen dump: a binary PPM with 8 bits a channel."""
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6" or parts[3] != b"255":
        raise PlayFailure("the screen dump is not a P6 PPM with 8 bits a channel")
    return int(parts[1]), int(parts[2]), parts[4]


class Screens:
    """Keeps the screen dumps that were judged as PNG files, numbered in the
    order they were taken, across every boot of one run."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    def keep(self, name, pixels):
        self.count += 1
        safe = re.sub(r"[^A-Za-z0-9]+", "-", name).strip("-")
        write_png(os.path.join(self.folder, "%02d-%s.png" % (self.count, safe)), SCREEN_WIDTH, SCREEN_HEIGHT, pixels)


def set_parent_death_signal():
    """QEMU dies with the runner, even when the runner is killed outright."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Box:
    """One boot of the virtual handheld: its serial console, its pad channel
    and QEMU's machine protocol (keys and screen dumps)."""

    def __init__(self, machine, kernel, initramfs, card, patience, screens, bad_sectors=()):
        self.machine = machine
        self.patience = patience
        self.screens = screens
        self.bad_sectors = tuple(bad_sectors)
        self.io_errors = 0
        self.folder, self.guard = guarded_folder("life-box-")
        self.qemu = None
        self.lines = []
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
        self.qemu = subprocess.Popen(
            [part.format(pad=pad) for part in self.machine.qemu]
            + ["-smp", "1", "-m", "256", "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
               "-kernel", kernel.vmlinuz, "-initrd", initrd,
               "-append", "console=%s loglevel=3 video=320x240M-16" % self.machine.serial_console,
               "-device", "qemu-xhci,id=xhci",
               "-drive", "if=none,id=card,format=raw,snapshot=on,file=%s" % self.card_drive(card),
               "-device", "usb-storage,bus=xhci.0,drive=card,id=%s" % CARD_ID,
               "-qmp", "unix:%s,server=on,wait=off" % qmp],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=set_parent_death_signal)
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
        ready = self.wait_line(lambda line: line.startswith("@box "), 0, "the box's boot", patience=120)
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
                    raise PlayFailure("QEMU ended at once: %s" % self.qemu.stderr.read().decode().strip())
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
        for raw in self.qemu.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n").replace("\r", "")
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)  # QEMU has gone
            self.changed.notify_all()

    def wait_line(self, wanted, start, what, patience=None):
        """The first line from index start on that is wanted."""
        deadline = time.monotonic() + (patience or self.patience)
        with self.changed:
            at = start
            while True:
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

    # -- QEMU's machine protocol -----------------------------------------

    def qmp_reply(self):
        while True:
            line = self.qmp_file.readline()
            if not line:
                raise PlayFailure("QEMU closed its machine protocol")
            reply = json.loads(line)
            if reply.get("event") == "BLOCK_IO_ERROR":
                self.io_errors += 1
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


# ---------------------------------------------------------------------------
# One run of the game in the box

class Game:
    """The game started from the box's shell as a background job, the way a
    launcher starts it: in its folder, with the serial console for output."""

    def __init__(self, box, name, folder=GAME_FOLDER, menu=True):
        self.box = box
        self.name = "%s %s" % (box.machine.name, name)
        self.sprites = shipped_sprites() if folder == GAME_FOLDER else {}
        box.shell("rm -f %s" % MENU_PROGRAM + ("; cp /box/menu %s" % MENU_PROGRAM if menu else ""), "the menu")
        self.start = box.mark()
        answer = box.shell("cd %s && %s <%s >%s 2>&1 & echo @pid $!" % (
            folder, GAME, GAME_STDIN, CONSOLE), "starting the game")
        self.pid = int(answer[0].split()[1])
        self.end = None
        self.status = None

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

    def keys_for(self, commands):
        self.keys(*(QCODES[command] for command in commands))

    def buttons_for(self, commands, before=()):
        numbers = list(before) + [BUTTONS[command] for command in commands]
        self.box.buttons([(action, number) for number in numbers for action in ("p", "r")])

    def expect(self, picture, what):
        """Waits for a screen dump that shows the picture as the 16-bit screen
        shows it. The game may still be working through the input, and the
        console may still be up before the game's first flip."""
        wanted = picture.in_rgb565()
        deadline = time.monotonic() + self.box.patience
        seen, previous = None, None
        next_look = time.monotonic() + 1
        while True:
            seen = self.box.screen()
            if seen == wanted.pixels:
                self.box.keep("%s %s" % (self.name, what), seen)
                return
            # Judged only on a screen that has stopped changing.
            if time.monotonic() > deadline and seen == previous:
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


def conversion_note(picture, seen):
    """When every pixel lies within one 16-bit step of the 32-bit picture, the
    screen shows the right picture converted another way than cut to 5, 6 and
    5 bits with the top bits repeated, and the boards cannot be judged."""
    near = all(abs(want - got) < 8 for want, got in zip(picture.pixels, seen))
    return ("\n        (within one 16-bit step of the 32-bit picture everywhere: the screen converts"
            " its colours another way than RGB565 cut and widened)" if near else "")


def shipped_sprites():
    folder = os.path.join(ROOT, "images")
    return {name: read_bmp(os.path.join(folder, name + ".bmp")) for name in PICTURE_NAMES}


def expect_started(game):
    """SDL's framebuffer driver, picked by SDL itself: the game draws on the
    framebuffer, and neither the box nor the game has set an SDL variable."""
    opened = [line.split(None, 2)[-1] for line in game.descriptors()]
    if "/dev/fb0" not in opened:
        raise PlayFailure("the game does not draw on the framebuffer; it has open:\n          %s"
                          % "\n          ".join(opened))
    variables = [line.split(None, 1)[1] for line in game.sdl_variables()]
    if variables:
        raise PlayFailure("SDL's choices are made for it: the game holds %s" % ", ".join(variables))


def expect_hand_over(game, trace, menu_descriptors):
    """The menu stand-in runs in the game's own process, with its path as its
    only argument, in its folder, and is handed a console in text mode with
    the usual keyboard, the first console active, nothing of SDL's open and no
    SDL variable set."""
    status = game.wait_end("the hand-over to the menu")
    lines = game.output()
    menu_at = next((at for at, line in enumerate(lines) if line.startswith("menu ")), len(lines))
    expect_lines(lines[:menu_at], trace, "the trace")
    menu = lines[menu_at:]
    expected = [
        "menu pid %d" % game.pid,
        "menu argc 1",
        "menu argv[0] %s" % MENU_PROGRAM,
        "menu cwd /usr/gp2x",
        "menu console mode KD_TEXT",
        "menu keyboard mode K_UNICODE",
        "menu active console 1",
    ] + ["menu fd %d %s" % (fd, path) for fd, path in menu_descriptors]
    expect_lines(menu, expected, "the menu stand-in (what it was handed)")
    if status != 0:
        raise PlayFailure("the menu stand-in ended with status %s, not 0" % status)


STARTED_WITH = [(0, GAME_STDIN), (1, CONSOLE), (2, CONSOLE)]


def start(game, player, what="the splash"):
    game.expect(splash_screen(player.sprites), what)
    expect_started(game)


# ---------------------------------------------------------------------------
# Scenarios, each one run of the game in the same boot

def keys(box):
    """Splash, first board without a pointer, a glider entered and stepped by
    keys, a held key that moves once, Clear, Quit and one more key, and the
    hand-over to a console that is back in text mode."""
    game = Game(box, "keys")
    player = Player(game, game.sprites)
    start(game, player)
    game.keys("a")
    player.check("the first board (no pointer)")
    player.enter(GLIDER, "a glider entered")
    for generation in range(1, 5):
        player.by_keys(["step"], "generation %d" % generation)
    # The PC's PS/2 keyboard sends no repeats of its own; the ARM box's virtio
    # keyboard has the kernel repeat a held key, and SDL drops those as presses
    # of a key already down. Either way only SDL's key repeat, which the game
    # leaves off, could turn a held key into more moves.
    box.key(QCODES["right"], hold=HELD_KEY_MS)
    player.apply("right")
    player.by_keys(["toggle"], "Right held for %d ms moves once, then Toggle" % HELD_KEY_MS)
    player.by_keys(["clear"], "Clear")
    # For the record: the handheld leaves a program about 23 of its 64 MB.
    log("        %s: the game's peak resident memory before Quit: %d kB" % (game.name, game.peak_memory()))
    player.by_keys(["quit"], "after Quit the board stays")
    game.keys("x")
    expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT, STARTED_WITH)


def pad(box):
    """Every command from its button on a kernel joystick, buttons outside the
    table doing nothing, Quit and one more button, and the hand-over."""
    game = Game(box, "pad")
    player = Player(game, game.sprites)
    start(game, player)
    box.buttons([("p", 18), ("r", 18)])
    player.check("the first board after a button press")
    for command in ["right", "down", "toggle", "right", "toggle", "right", "toggle", "left", "up", "step"]:
        player.by_buttons([command], "button %d (%s)" % (BUTTONS[command], command))
    player.by_buttons(["right"], "buttons %s, then Right" % ", ".join(map(str, BUTTONS_OUTSIDE_THE_TABLE)),
                      before=BUTTONS_OUTSIDE_THE_TABLE)
    player.by_buttons(["clear"], "button %d (clear)" % BUTTONS["clear"])
    player.by_buttons(["quit"], "after Quit the board stays")
    box.buttons([("p", 8), ("r", 8)])
    expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT, STARTED_WITH)


def no_images(box):
    """Without images/: the splash fails, the screen stays black until a
    press, and the board is the background alone."""
    game = Game(box, "no-images", folder=BARE_FOLDER)
    player = Player(game, game.sprites)
    start(game, player, "a black screen without the splash")
    game.keys("a")
    player.check("the board without pictures")
    player.by_keys(["down", "right", "toggle"], "Toggle without pictures")
    player.by_keys(["quit"], "Quit")
    game.keys("x")
    expect_hand_over(game, TRACE_START + TRACE_SPLASH_MISSING + TRACE_UP_TO_QUIT, STARTED_WITH)


def no_menu(box):
    """Without the menu program the hand-over fails, is traced on the console,
    and the game ends with status 1."""
    game = Game(box, "no-menu", menu=False)
    player = Player(game, game.sprites)
    start(game, player)
    game.keys("a")
    player.check("the first board")
    player.by_keys(["quit"], "Quit")
    game.keys("x")
    status = game.wait_end("the failed hand-over")
    expect_lines(game.output(), TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT + TRACE_FAILED_HAND_OVER,
                 "the trace")
    if status != 1:
        raise PlayFailure("the game ended with status %s, not 1" % status)


def card_pulled(box):
    """The card pulled mid-game: from the next redraw on, the pictures on it
    draw nothing, the cursor loaded at the start still draws and moves with
    each command, and Quit and one more key still hand over, with nothing
    more on the console than the trace."""
    game = Game(box, "card-pulled")
    player = Player(game, game.sprites)
    start(game, player)
    game.keys("a")
    player.check("the first board")
    player.enter([(3, 2), (4, 2), (5, 2)], "a blinker entered")
    box.pull_card()
    player.sprites = {"cursor": game.sprites["cursor"]}
    player.by_keys(["step"], "Step with the card gone: the background and the cursor")
    for command in ["down", "right", "toggle", "up", "step", "clear", "left"]:
        player.by_keys([command], "%s with the card gone" % command)
    player.by_keys(["quit"], "Quit with the card gone")
    game.keys("x")
    expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT, STARTED_WITH)


card_pulled.spoils_box = True


# A bad sector under the live cell's picture, which fails the game's own check
# of the header, and one deep inside the key help's, past the header, which
# fails inside SDL's reading of the pixels.
BAD_SECTORS = [("images/live.bmp", 0), ("images/keys.bmp", 5 * 4096)]


def bad_sectors(box):
    """A card whose reads fail under two pictures: every redraw reads them
    again and fails, the board is drawn without them, the game answers every
    command, and Quit and one more key still hand over."""
    game = Game(box, "bad-sectors")
    unreadable = [os.path.splitext(os.path.basename(name))[0] for name, _ in BAD_SECTORS]
    player = Player(game, {name: sprite for name, sprite in game.sprites.items() if name not in unreadable})
    start(game, player)
    game.keys("a")
    player.check("the first board without %s" % " and ".join(unreadable))
    player.enter(GLIDER, "a glider entered, drawn as nothing")
    for generation in range(1, 3):
        failed_reads = box.io_errors
        player.by_keys(["step"], "generation %d" % generation)
        if box.io_errors == failed_reads:
            raise PlayFailure("generation %d: the redraw read nothing from the bad sectors" % generation)
    player.by_keys(["right", "toggle", "clear"], "a toggle and Clear")
    player.by_keys(["quit"], "after Quit the board stays")
    game.keys("x")
    expect_hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT, STARTED_WITH)


bad_sectors.card_faults = BAD_SECTORS

SCENARIOS = collections.OrderedDict((scenario.__name__.replace("_", "-"), scenario) for scenario in [
    keys, pad, no_images, no_menu, card_pulled, bad_sectors])


def chosen_machines():
    names = (os.environ.get("LIFE_BOX_ARCH") or " ".join(MACHINES)).split()
    unknown = [name for name in names if name not in MACHINES]
    if unknown:
        raise SystemExit("box-test: LIFE_BOX_ARCH names no box %s; there are %s"
                         % (", ".join(unknown), ", ".join(MACHINES)))
    return [MACHINES[name] for name in names]


def play(machine, build, chosen, cache, patience, screens):
    """Every chosen scenario that this box plays; the names of those that failed."""
    helpers = os.path.join(build, machine.helpers)
    for name in ("box_pad", "box_menu"):
        if not os.path.isfile(os.path.join(helpers, name)):
            raise SystemExit("box-test: %s is missing; build it first (scripts/box-test does)"
                             % os.path.join(helpers, name))
    kernel = fetch_kernel(cache, machine)
    card = Card(lambda staged: machine.game(build, staged))
    failed = []
    box = None
    try:
        initramfs = build_initramfs(machine, kernel, card.packed.libraries, helpers)
        log("box-test: %s box: %s on the card, its libraries in a %.1f MB initramfs"
            % (machine.name, card.packed.shown, len(initramfs) / 1e6))
        for name in chosen:
            scenario = SCENARIOS[name]
            bad = [card.sector_under(path, offset) for path, offset in getattr(scenario, "card_faults", [])]
            if box is not None and box.bad_sectors != tuple(bad):
                box.close()
                box = None
            if box is None:
                booting = time.monotonic()
                box = Box(machine, kernel, initramfs, card, patience, screens, bad)
                log("box-test: %s box booted in %.1f s" % (machine.name, time.monotonic() - booting))
            started = time.monotonic()
            try:
                scenario(box)
                log("  pass  %-4s %-12s %.1f s" % (machine.name, name, time.monotonic() - started))
                if not getattr(scenario, "spoils_box", False):
                    continue
            except PlayFailure as failure:
                log("  FAIL  %-4s %-12s %s" % (machine.name, name, failure))
                failed.append(name)
            except Exception:  # a fault of the runner itself: shown, and the rest still run
                log("  ERROR %-4s %-12s\n%s" % (machine.name, name, traceback.format_exc()))
                failed.append(name)
            # A failed game may still hold the console, and a pulled card is
            # gone: the next scenario gets a fresh box.
            box.close()
            box = None
    finally:
        if box is not None:
            box.close()
        card.close()
    return failed


def main(arguments):
    build, chosen = chosen_scenarios(arguments, SCENARIOS, "box-test", __doc__)
    machines = chosen_machines()
    playing = [(machine, [name for name in chosen if name in machine.scenarios]) for machine in machines]
    unplayed = [name for name in chosen if all(name not in scenarios for _, scenarios in playing)]
    if unplayed and arguments[1:]:  # named, not just every scenario
        raise SystemExit("box-test: the %s box plays no %s" % (" or ".join(m.name for m in machines),
                                                                ", ".join(unplayed)))
    cache = os.path.abspath(os.environ.get("LIFE_BOX_CACHE") or os.path.join(ROOT, ".box-cache"))
    patience = float(os.environ.get("LIFE_BOX_PATIENCE") or 30)
    screens = Screens(os.environ["LIFE_BOX_SCREENS"]) if os.environ.get("LIFE_BOX_SCREENS") else None

    # A stop request still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began = time.monotonic()
    failed = []
    for machine, scenarios in playing:
        if scenarios:
            failed += ["%s %s" % (machine.name, name) for name in play(machine, build, scenarios, cache, patience,
                                                                        screens)]
    count = sum(len(scenarios) for _, scenarios in playing)
    log("box-test: %d of %d scenarios passed in %.1f s" % (count - len(failed), count, time.monotonic() - began))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
