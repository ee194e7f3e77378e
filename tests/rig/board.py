"""What the game should show and how it is told apart from what it shows, on
every stage: the board model, the player's own reckoning, and the report of a
mismatch.

A Player keeps its own reckoning of the world and the cursor, sends each burst
of commands through the game it is given, and has that game compare the screen
with the board drawn here from the same pictures the game was given. A
mismatch is reported by cell, frame position or picture, as a player would
describe it.
"""

import collections
import struct

from rig.controls import bindings


class PlayFailure(Exception):
    """The game did not behave as it should; the message says where."""


SCREEN_WIDTH, SCREEN_HEIGHT = 320, 240
TILE = 8
WORLD_COLUMNS, WORLD_ROWS = 39, 24
FIELD_COLUMNS, FIELD_ROWS = 38, 23  # the last world column and row are never shown
FRAME_COLUMNS, FRAME_ROWS = 40, 25  # piece positions on the frame's outline
KEYS_AT = (0, 200)
LOGO_AT = (240, 200)
BACKGROUND = (238, 238, 238)
MAGENTA = (255, 0, 255)  # the cursor picture's transparent colour
BLACK = (0, 0, 0)
PICTURE_NAMES = ("splash", "logo", "keys", "borderW", "borderH", "live", "dead", "cursor")

# The pad's side of the game's controls table (src/main.cpp); each stage
# names the keys of its side in its own way (rig.controls.stage_keys).
BUTTONS = {command: control.button for command, control in bindings().items()}
# The handheld's pad has buttons 0 to 18: the bits its kernel's driver sets
# (drivers/char/mmsp2-key.c, MMSP2key_read; docs/device.md).
PAD_BUTTONS = 19
BUTTONS_OUTSIDE_THE_TABLE = tuple(button for button in range(PAD_BUTTONS) if button not in BUTTONS.values())
MOVES = {"up": (0, -1), "down": (0, 1), "left": (-1, 0), "right": (1, 0)}
KEYS_AT_ONCE = 30  # 60 events, well inside SDL's queue of 127

MENU_PROGRAM = "/usr/gp2x/gp2xmenu"
TRACE_START = [
    "call start_SDL",
    "init done",
    "video mode set",
    "joystick init",
    "return from start_SDL",
    "go to display_splash",
    "entering display_splash image",
]
TRACE_SPLASH_SHOWN = ["splash fine so display"]
TRACE_SPLASH_MISSING = ["splash failed"]
TRACE_UP_TO_QUIT = [
    "going to wait_for_key",
    "leaving display_splash",
    "returned from display_splash",
    "call quit_SDL",
]
TRACE_FAILED_HAND_OVER = ["return from quit_SDL"]
TRACE_LINES = set(TRACE_START + TRACE_SPLASH_SHOWN + TRACE_SPLASH_MISSING + TRACE_UP_TO_QUIT + TRACE_FAILED_HAND_OVER)


# ---------------------------------------------------------------------------
# Pictures

Sprite = collections.namedtuple("Sprite", "width height pixels")  # RGB bytes, rows from the top


def sprite_from(width, height, pixel):
    return Sprite(width, height, b"".join(bytes(pixel(x, y)) for y in range(height) for x in range(width)))


def read_bmp(path):
    """An uncompressed 24- or 32-bit BMP, the kinds the game's pictures come in."""
    with open(path, "rb") as file:
        data = file.read()
    pixels_at, = struct.unpack_from("<I", data, 10)
    width, height, _, depth, compression = struct.unpack_from("<iiHHI", data, 18)
    if data[:2] != b"BM" or depth not in (24, 32) or compression not in (0, 3):
        raise PlayFailure("%s is not a BMP of 24 or 32 bits a pixel" % path)
    step = depth // 8
    row_size = (width * step + 3) // 4 * 4
    rows = range(abs(height)) if height < 0 else reversed(range(height))
    pixels = bytearray()
    for row in rows:
        start = pixels_at + row * row_size
        for x in range(width):
            blue, green, red = data[start + x * step:start + x * step + 3]
            pixels += bytes((red, green, blue))
    return Sprite(width, abs(height), bytes(pixels))


def write_bmp(path, sprite):
    """A 24-bit Windows BMP, rows bottom-up, each padded to 4 bytes."""
    row_size = (sprite.width * 3 + 3) // 4 * 4
    rows = []
    for y in reversed(range(sprite.height)):
        row = bytearray(sprite.pixels[y * sprite.width * 3:(y + 1) * sprite.width * 3])
        row[0::3], row[2::3] = row[2::3], row[0::3]
        rows.append(bytes(row) + bytes(row_size - len(row)))
    image = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, sprite.width, sprite.height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as file:
        file.write(header + info + image)


# ---------------------------------------------------------------------------
# The player's own reckoning

class World:
    """The player's own reckoning of the world: 39 x 24 cells, nothing beyond."""

    def __init__(self, live=()):
        self.live = set(live)

    def toggle(self, cell):
        self.live ^= {cell}

    def clear(self):
        self.live = set()

    def step(self):
        counts = collections.Counter(
            (x + dx, y + dy) for x, y in self.live for dx in (-1, 0, 1) for dy in (-1, 0, 1) if dx or dy)
        self.live = {
            (x, y) for (x, y), n in counts.items()
            if 0 <= x < WORLD_COLUMNS and 0 <= y < WORLD_ROWS and (n == 3 or (n == 2 and (x, y) in self.live))}

    def visible(self):
        return {(x, y) for x, y in self.live if x < FIELD_COLUMNS and y < FIELD_ROWS}


# ---------------------------------------------------------------------------
# What the screen should show

class Picture:
    """A screen's worth of RGB pixels, and a name for each part of it."""

    def __init__(self, fill, describe):
        self.pixels = bytearray(bytes(fill) * (SCREEN_WIDTH * SCREEN_HEIGHT))
        self.describe = describe  # region -> what it should show

    def blit(self, sprite, left, top, transparent=None):
        """As SDL blits: clipped to the screen, and nothing at all for a
        missing picture. Pixels of the transparent colour let the screen show."""
        if sprite is None:
            return
        width = min(sprite.width, SCREEN_WIDTH - left)
        for y in range(min(sprite.height, SCREEN_HEIGHT - top)):
            source = sprite.pixels[y * sprite.width * 3:(y * sprite.width + width) * 3]
            at = ((top + y) * SCREEN_WIDTH + left) * 3
            if transparent is None:
                self.pixels[at:at + len(source)] = source
                continue
            for x in range(width):
                if tuple(source[x * 3:x * 3 + 3]) != transparent:
                    self.pixels[at + x * 3:at + x * 3 + 3] = source[x * 3:x * 3 + 3]

    def in_rgb565(self, repeats_top_bits=True):
        """The picture as a 16-bit screen shows it: each channel cut to its top
        5, 6 and 5 bits, which read back as 8 bits by repeating their top bits
        (QEMU's PC graphics card), or with zeros below them (the ARM board's
        CLCD: its white reads back as 248, 252, 248)."""
        shown = Picture(BLACK, self.describe)
        for channel, bits in enumerate((5, 6, 5)):
            shown.pixels[channel::3] = self.pixels[channel::3].translate(WIDENED[bits, repeats_top_bits])
        return shown


def widened_table(bits, repeats_top_bits):
    def widen(value):
        kept = value >> (8 - bits)
        return (kept << (8 - bits)) | (kept >> (2 * bits - 8) if repeats_top_bits else 0)
    return bytes(widen(value) for value in range(256))


WIDENED = {(bits, repeats): widened_table(bits, repeats) for bits in (5, 6) for repeats in (True, False)}


def splash_screen(sprites):
    """The splash picture over a black screen, or the black screen alone."""
    picture = Picture(BLACK, lambda region: "the splash picture" if sprites.get("splash") else "black")
    picture.blit(sprites.get("splash"), 0, 0)
    return picture


def frame_piece(column, row):
    """Each run of the frame starts at its own corner and stops one piece short
    of the next: top and bottom runs horizontal pieces, left and right vertical."""
    if row == 0 and column < FRAME_COLUMNS - 1:
        return "borderW"
    if column == FRAME_COLUMNS - 1 and row < FRAME_ROWS - 1:
        return "borderH"
    if row == FRAME_ROWS - 1 and column > 0:
        return "borderW"
    return "borderH"


def frame_positions():
    for column in range(FRAME_COLUMNS):
        for row in range(FRAME_ROWS):
            if column in (0, FRAME_COLUMNS - 1) or row in (0, FRAME_ROWS - 1):
                yield column, row


def cell_pixel(cell):
    return TILE * cell + TILE


def board(world, cursor, sprites):
    """The board with the world's visible cells and the cursor at its cell,
    drawn from the game's pictures (name -> Sprite; a missing one draws nothing)."""
    visible = world.visible()

    def describe(region):
        kind, where = region
        if kind == "cell":
            text = "a live cell" if where in visible else "a dead cell"
            return text + (" under the cursor" if where == cursor and sprites.get("cursor") else "")
        if kind == "frame":
            return "the %s frame piece" % ("horizontal" if frame_piece(*where) == "borderW" else "vertical")
        return "the %s picture" % kind

    picture = Picture(BACKGROUND, describe)
    picture.blit(sprites.get("logo"), *LOGO_AT)
    picture.blit(sprites.get("keys"), *KEYS_AT)
    for column, row in frame_positions():
        picture.blit(sprites.get(frame_piece(column, row)), column * TILE, row * TILE)
    for x in range(FIELD_COLUMNS):
        for y in range(FIELD_ROWS):
            picture.blit(sprites.get("live" if (x, y) in visible else "dead"), cell_pixel(x), cell_pixel(y))
    picture.blit(sprites.get("cursor"), cell_pixel(cursor[0]), cell_pixel(cursor[1]), transparent=MAGENTA)
    return picture


# ---------------------------------------------------------------------------
# Telling them apart

def region_of(x, y):
    if y >= KEYS_AT[1]:
        return ("keys", None) if x < LOGO_AT[0] else ("logo", None)
    column, row = x // TILE, y // TILE
    if column in (0, FRAME_COLUMNS - 1) or row in (0, FRAME_ROWS - 1):
        return ("frame", (column, row))
    return ("cell", (column - 1, row - 1))


def region_name(region):
    kind, where = region
    if kind == "cell":
        return "cell (%d, %d)" % where
    if kind == "frame":
        return "frame position (%d, %d)" % (where[0] * TILE, where[1] * TILE)
    return {"keys": "key help", "logo": "logo"}[kind]


def differences(expected, seen, colour_names=None, most=12):
    """The regions where the screen differs from the picture, top first."""
    def colour_name(colour):
        return (colour_names or {}).get(colour, "rgb%s" % (colour,))

    if seen == seen[:3] * (SCREEN_WIDTH * SCREEN_HEIGHT):
        return "        the whole screen is one colour: %s" % colour_name(tuple(seen[:3]))
    regions = collections.OrderedDict()
    for y in range(SCREEN_HEIGHT):
        start = y * SCREEN_WIDTH * 3
        if expected.pixels[start:start + SCREEN_WIDTH * 3] == seen[start:start + SCREEN_WIDTH * 3]:
            continue
        for x in range(SCREEN_WIDTH):
            at = start + x * 3
            want, got = tuple(expected.pixels[at:at + 3]), tuple(seen[at:at + 3])
            if want != got:
                region = region_of(x, y)
                if region not in regions:
                    regions[region] = [0, (x, y), want, got]
                regions[region][0] += 1
    lines = []
    for region, (count, (x, y), want, got) in list(regions.items())[:most]:
        lines.append("        %s should show %s: %d pixels differ, first at (%d, %d): %s instead of %s" % (
            region_name(region), expected.describe(region), count, x, y, colour_name(got), colour_name(want)))
    if len(regions) > most:
        lines.append("        ... and %d more regions" % (len(regions) - most))
    return "\n".join(lines)


def expect_lines(seen, expected, what):
    if seen != expected:
        raise PlayFailure("%s: the output should be\n          %s\n        but is\n          %s" % (
            what, "\n          ".join(expected), "\n          ".join(seen) or "(nothing)"))


# ---------------------------------------------------------------------------
# The player

class Player:
    """Keeps its own reckoning of the world and the cursor and has the game
    check the screen against it after every burst of input. The game sends
    commands by keys and by buttons (its own way) and compares screens."""

    def __init__(self, game, sprites):
        self.game = game
        self.sprites = sprites
        self.world = World()
        self.cursor = (0, 0)

    def apply(self, command):
        x, y = self.cursor
        if command in MOVES:
            dx, dy = MOVES[command]
            self.cursor = (min(max(x + dx, 0), FIELD_COLUMNS - 1), min(max(y + dy, 0), FIELD_ROWS - 1))
        elif command == "toggle":
            self.world.toggle(self.cursor)
        elif command == "clear":
            self.world.clear()
        elif command == "step":
            self.world.step()

    def board(self):
        return board(self.world, self.cursor, self.sprites)

    def check(self, what):
        self.game.expect(self.board(), what)

    def by_keys(self, commands, what):
        """Long walks go in bursts, each checked before the next is sent: every
        key is a press and a release, SDL's queue holds 127 events, and a game
        slowed down by an emulator would lose the keys beyond."""
        for start in range(0, len(commands), KEYS_AT_ONCE):
            burst = commands[start:start + KEYS_AT_ONCE]
            self.game.keys_for(burst)
            for command in burst:
                self.apply(command)
            self.check(what)

    def by_buttons(self, commands, what, before=()):
        """Buttons outside the table can go first, in the same burst."""
        self.game.buttons_for(commands, before)
        for command in commands:
            self.apply(command)
        self.check(what)

    def enter(self, cells, what):
        """Walks the cursor to each cell in turn and toggles it, in one burst."""
        commands, at = [], self.cursor
        for cell in cells:
            commands += moves_between(at, cell) + ["toggle"]
            at = cell
        self.by_keys(commands, what)


def moves_between(start, end):
    (x, y), (to_x, to_y) = start, end
    return ["right"] * (to_x - x) + ["left"] * (x - to_x) + ["down"] * (to_y - y) + ["up"] * (y - to_y)


GLIDER = [(11, 10), (12, 11), (10, 12), (11, 12), (12, 12)]
