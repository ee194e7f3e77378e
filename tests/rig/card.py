"""The box's SD card: the package's life/ folder, in the card's game/ folder,
with the game to test as life.gpe, on a FAT16 partition behind an MBR, built
without mounting anything, and where on it each file's bytes lie."""

import os
import shutil

from rig.steps import StepFailed, guarded_folder, remove_guarded, run

CARD_BYTES = 64 << 20
CARD_PARTITION_AT = 1 << 20  # sector 2048, where partitioning tools start the first one
SECTOR = 512
# The folder of the card where the stock menu's Game browser opens, and the
# package's life/ folder goes (device.md).
CARD_GAMES = "game"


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
    it packed."""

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
        run([system_tool("mkfs.vfat"), "-F", "16", "-s", "8", "-n", "LIFECARD", partition],
            "making the card's file system")
        tools = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        run(["mmd", "-i", partition, "::/" + CARD_GAMES], "making the card's games folder", env=tools)
        run(["mcopy", "-i", partition, "-s", "-Q", self.files, "::/%s/" % CARD_GAMES],
            "copying the game's folder onto the card", env=tools)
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
            raise StepFailed("finding the bad sectors: %s is not on the card once, in one piece" % name)
        return (at + offset) // SECTOR

    def close(self):
        remove_guarded(self.folder, self.guard)
