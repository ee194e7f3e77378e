"""The pictures the game is given, and the screens read back from a stage:
fixture pictures of one colour each for a window, the shipped pictures for a
box, the decoding of an X window dump and a QEMU screen dump, and the dumps
kept as PNG files."""

import os
import re
import struct
import zlib

from rig.board import (BACKGROUND, BLACK, KEYS_AT, LOGO_AT, MAGENTA, PICTURE_NAMES, SCREEN_HEIGHT, SCREEN_WIDTH,
                       TILE, PlayFailure, read_bmp, sprite_from, write_bmp)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# ---------------------------------------------------------------------------
# Fixture pictures: one distinct solid colour each, so that every wrong pixel
# on the screen names the picture that is missing, misplaced or in excess.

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
COLOUR_NAMES = {colour: name for name, colour in COLOURS.items()}
COLOUR_NAMES.update({BACKGROUND: "background", MAGENTA: "magenta", BLACK: "black"})

PICTURE_SIZES = {
    "splash": (SCREEN_WIDTH, SCREEN_HEIGHT),
    "logo": (SCREEN_WIDTH - LOGO_AT[0], SCREEN_HEIGHT - LOGO_AT[1]),
    "keys": (LOGO_AT[0] - KEYS_AT[0], SCREEN_HEIGHT - KEYS_AT[1]),
    "borderW": (TILE, TILE),
    "borderH": (TILE, TILE),
    "live": (TILE, TILE),
    "dead": (TILE, TILE),
    "cursor": (TILE, TILE),
}


def cursor_pixel(x, y):
    ring = x in (0, TILE - 1) or y in (0, TILE - 1)
    return COLOURS["cursor"] if ring else MAGENTA


def fixture_sprites(names):
    sprites = {}
    for name in names:
        pixel = cursor_pixel if name == "cursor" else (lambda x, y, colour=COLOURS[name]: colour)
        sprites[name] = sprite_from(*PICTURE_SIZES[name], pixel)
    return sprites


def write_pictures(folder, sprites):
    os.makedirs(os.path.join(folder, "images"))
    for name, sprite in sprites.items():
        write_bmp(os.path.join(folder, "images", name + ".bmp"), sprite)


def shipped_sprites():
    folder = os.path.join(ROOT, "images")
    return {name: read_bmp(os.path.join(folder, name + ".bmp")) for name in PICTURE_NAMES}


# ---------------------------------------------------------------------------
# Reading screens back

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


def decode_ppm(data):
    """QEMU's screen dump: a binary PPM with 8 bits a channel."""
    parts = data.split(maxsplit=4)
    if parts[0] != b"P6" or parts[3] != b"255":
        raise PlayFailure("the screen dump is not a P6 PPM with 8 bits a channel")
    return int(parts[1]), int(parts[2]), parts[4]


def conversion_note(picture, seen):
    """When every pixel lies within one 16-bit step of the 32-bit picture, the
    screen shows the right picture converted another way than cut to 5, 6 and
    5 bits with the top bits repeated, and the boards cannot be judged."""
    near = all(abs(want - got) < 8 for want, got in zip(picture.pixels, seen))
    return ("\n        (within one 16-bit step of the 32-bit picture everywhere: the screen converts"
            " its colours another way than RGB565 cut and widened)" if near else "")


# ---------------------------------------------------------------------------
# Keeping screens

def write_png(path, width, height, rgb):
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes((8, 2, 0, 0, 0))
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6))
                   + chunk(b"IEND", b""))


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
