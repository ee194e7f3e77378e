"""Every scenario, written once against the stage interface (stage.py), and the
stages each one runs on: "window" names every X window stage ("x", the window on
classic SDL 1.2.15, and "x-compat", the window on sdl12-compat, each one alone),
"box" both boxes as they boot by default, "x86" and "arm" one box,
"arm-usb-host" the ARM box with USB host on, "armv4t" the package's life.gpe on
an ARMv4T core without a screen. --list shows each scenario's doc, its stages
and why."""

import signal

from rig.board import (BUTTONS, BUTTONS_OUTSIDE_THE_TABLE, GLIDER, MENU_PROGRAM, PICTURE_NAMES,
                       TRACE_FAILED_HAND_OVER, TRACE_SPLASH_MISSING, TRACE_SPLASH_SHOWN, TRACE_START,
                       TRACE_UP_TO_QUIT, PlayFailure, Player, World, board, expect_lines, moves_between,
                       splash_screen)
from rig.stage import click, press, release
from rig.steps import log

HELD_KEY_MS = 1000


class Scenario:
    """A scenario's body, body(stage), the stage kinds it runs on and why
    those, and its name (in the boxes, box_name where they call it
    another). card_faults: (file in the game's folder, byte offset) pairs
    whose card sectors fail every read; spoils_box: no scenario can follow it
    in the same boot."""

    def __init__(self, body, on, why, box_name=None, card_faults=(), spoils_box=False):
        self.body = body
        self.on = set(on)
        self.why = why
        self.name = body.__name__.replace("_", "-")
        self.box_name = box_name or self.name
        self.doc = " ".join(body.__doc__.split())
        self.card_faults = card_faults
        self.spoils_box = spoils_box

    def name_in(self, runner):
        return self.box_name if runner == "box-test" else self.name


# ---------------------------------------------------------------------------
# What many scenarios do

def splash(game, what="the splash"):
    game.expect(splash_screen(game.sprites), what)
    game.started()


def start(game, player):
    """Splash, then a key outside the controls, then the first board."""
    splash(game)
    game.other_key("a")
    player.check("the first board")


def split_at_menu(lines):
    """The game's lines and the menu stand-in's after them."""
    menu_at = next((at for at, line in enumerate(lines) if line.startswith("menu ")), len(lines))
    return lines[:menu_at], lines[menu_at:]


def expect_menu(game, lines, status):
    """The menu stand-in runs in the game's own process, with its path as its
    only argument, in its folder, with no signal blocked or ignored and no
    alarm set, and is handed what the stage checks (menu_handed)."""
    expected = [
        "menu pid %d" % game.pid,
        "menu argc 1",
        "menu argv[0] %s" % MENU_PROGRAM,
        "menu cwd /usr/gp2x",
        "menu blocked signals none",
        "menu ignored signals none",
        "menu alarm none",
    ] + game.menu_handed()
    expect_lines(lines, expected, "the menu stand-in (what it was handed)")
    if status != 0:
        raise PlayFailure("the menu stand-in ended with status %s, not 0" % status)


def hand_over(game, trace):
    """After the go-ahead, every trace line, and the menu in the game's process."""
    status = game.wait_end("the hand-over to the menu")
    own, menu = split_at_menu(game.output())
    expect_lines(own, trace, "the trace")
    expect_menu(game, menu, status)
    game.menu_screen_kept()


def quit(stage, game, player):
    """Quit, and where the pad is the runner's FIFO, proof that the game has
    taken it: a go-ahead queued behind Quit is taken by the event loop as a
    key outside the controls, and the game would wait for another."""
    player.by_keys(["quit"], "after Quit the board stays")
    if stage.pad_is_fifo:
        game.still_waiting("after Quit the game waits for one more press")


def quit_and_fail_to_hand_over(game):
    game.other_key("x")
    status = game.wait_end("the failed hand-over")
    expect_lines(game.output(), TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT + TRACE_FAILED_HAND_OVER,
                 "the trace")
    if status != 1:
        raise PlayFailure("the game ended with status %s, not 1" % status)


# ---------------------------------------------------------------------------
# The scenarios

def whole_session(stage):
    """Splash, first board, a pattern entered by keys and stepped, Clear, Quit
    and one more key, and the hand-over with every trace line in order; where
    keys are cheap also the four bounds and blinkers on the world's edges,
    where a key can be held also a key held for a second that moves once."""
    with stage.game("session") as game:
        player = Player(game, game.sprites)
        start(game, player)
        pattern = GLIDER
        if stage.keys_are_cheap:
            player.by_keys(["up", "left", "toggle"], "held at the top and left bounds, then Toggle")
            # Blinkers on the world's top and left edges show whether the world wraps.
            pattern = [(0, 5), (0, 6), (0, 7)] + [(20, 0), (21, 0), (22, 0)] + GLIDER
        player.enter(pattern, "a pattern entered")
        if stage.keys_are_cheap:
            player.by_keys(["right"] * 40 + ["down"] * 25 + ["toggle"],
                           "held at the right and bottom bounds, then Toggle")
        for generation in range(1, 5):
            player.by_keys(["step"], "generation %d" % generation)
        if stage.holds_keys:
            # Only SDL's key repeat, which the game leaves off, could turn a
            # held key into more moves.
            game.hold("right", HELD_KEY_MS)
            player.apply("right")
            player.by_keys(["toggle"], "Right held for %d ms moves once, then Toggle" % HELD_KEY_MS)
        player.by_keys(["clear"], "Clear")
        memory = game.peak_memory()
        if memory is not None:  # for the record: the handheld leaves a program about 23 of its 64 MB
            log("        %s: the game's peak resident memory before Quit: %d kB" % (game.name, memory))
        quit(stage, game, player)
        game.other_key("x")
        hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


# Blinkers on the field's last column and row: as entered, and after one step,
# as far as that shows; the third cell of each lies in the unseen column or row.
EDGE_BLINKERS = [
    ([(37, 10), (37, 11), (37, 12)], [(36, 11), (37, 11)]),
    ([(10, 22), (11, 22), (12, 22)], [(11, 21), (11, 22)]),
]


def hidden_margin(stage):
    """Blinkers in the last visible column and row swing through the unseen
    column and row and come back."""
    with stage.game("margin") as game:
        player = Player(game, game.sprites)
        start(game, player)
        entered = [cell for cells, _ in EDGE_BLINKERS for cell in cells]
        swung = [cell for _, cells in EDGE_BLINKERS for cell in cells]
        player.enter(entered, "blinkers at the field's edges")
        player.by_keys(moves_between(player.cursor, (20, 5)), "the cursor out of the way")
        for generation in range(1, 5):
            game.keys_for(["step"])
            shown = World(swung if generation % 2 else entered)
            game.expect(board(shown, player.cursor, game.sprites), "generation %d" % generation)


def pad(stage):
    """Every command from its button, buttons outside the table doing nothing,
    Quit and one more button, and the hand-over; where the pad is the runner's
    FIFO also Quit and Toggle in one batch, and releases that are no go-ahead."""
    with stage.game("pad") as game:
        player = Player(game, game.sprites)
        splash(game)
        game.buttons(*click(18))
        try:
            player.check("the first board after a button press")
        except PlayFailure as failure:
            raise PlayFailure("%s\n        (button 18 does not reach the game: is the pad library loaded?)"
                              % failure) from None
        for command in ["right", "down", "toggle", "right", "toggle", "right", "toggle", "left", "up", "step"]:
            player.by_buttons([command], "button %d (%s)" % (BUTTONS[command], command))
        player.by_buttons(["right"], "buttons %s, then Right" % ", ".join(map(str, BUTTONS_OUTSIDE_THE_TABLE)),
                          before=BUTTONS_OUTSIDE_THE_TABLE)
        player.by_buttons(["clear"], "button %d (clear)" % BUTTONS["clear"])
        if stage.pad_is_fifo:
            # Quit, then Toggle held down, in one batch: the cell is still switched.
            game.buttons(press(BUTTONS["quit"]), press(BUTTONS["toggle"]))
            player.apply("toggle")
            player.check("Quit and Toggle in one batch")
            game.buttons(release(BUTTONS["quit"]), release(BUTTONS["toggle"]))
            game.still_waiting("releases after Quit are no go-ahead")
            player.check("the board after the releases")
        else:
            player.by_buttons(["quit"], "after Quit the board stays")
        game.buttons(*click(8))
        hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def signals(stage):
    """SIGTERM and SIGINT do not end the game."""
    with stage.game("signals") as game:
        player = Player(game, game.sprites)
        start(game, player)
        for number in (signal.SIGTERM, signal.SIGINT):
            game.signal(number)
            player.by_keys(["right"], "a move after %s" % signal.Signals(number).name)
        quit(stage, game, player)
        game.other_key("x")
        hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def missing_pictures(stage, name, pictures, without):
    """The screen stays black until a press, and the board is drawn without
    the missing pictures."""
    with stage.game(name, pictures=pictures) as game:
        player = Player(game, game.sprites)
        black = splash_screen(game.sprites)
        splash(game, "a black screen without the splash picture")
        if stage.pad_is_fifo:
            game.buttons(release(8))
            game.still_waiting("a release is no press")
            game.expect(black, "after a release the screen stays black")
        game.buttons(*click(8))
        player.check("the first board, without %s" % without)
        player.by_keys(["down", "right", "toggle"], "Toggle without %s" % without)
        quit(stage, game, player)
        game.other_key("x")
        hand_over(game, TRACE_START + TRACE_SPLASH_MISSING + TRACE_UP_TO_QUIT)


def no_splash_no_cursor(stage):
    """Without the splash and cursor pictures the screen stays black until a
    press, and the board has no cursor."""
    missing_pictures(stage, "no-splash", [name for name in PICTURE_NAMES if name not in ("splash", "cursor")],
                     "a cursor")


def no_images(stage):
    """Without images/: the splash fails, the screen stays black until a
    press, and the board is the background alone."""
    missing_pictures(stage, "no-images", None, "pictures")


def no_menu(stage):
    """Without the menu program the hand-over fails, is traced, and the game
    ends with status 1."""
    with stage.game("no-menu", menu=False) as game:
        player = Player(game, game.sprites)
        start(game, player)
        quit(stage, game, player)
        quit_and_fail_to_hand_over(game)


# How the game ends when something fails: the start of its one line on
# standard error, and the trace it has written out by then.
NO_SCREEN = "life: cannot set the 320x240 video mode: "
TRACE_UP_TO_THE_SCREEN = TRACE_START[:2]
FATAL_SIGNALS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGILL, signal.SIGFPE)
TRACE_AT_THE_SPLASH = TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT[:1]
TRACE_IN_PLAY = TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT[:3]


def stopped_by(number):
    return "life: stopped by %s" % signal.Signals(number).name


def failed(game, message, trace, whole, menu=True):
    """The game's end after a failure: its one line on standard error, the
    trace as far as it goes, and the menu in the game's process or, without
    the menu, status 1. A fault loses what stdio still held, so there any
    first part of the trace will do; a missing screen flushes it all."""
    status = game.wait_end("the end after a failure")
    said = game.errors().splitlines()
    if len(said) != 1 or not said[0].startswith(message):
        raise PlayFailure("standard error should hold one line, %r..., not:\n%s" % (message, game.errors()))
    own, menu_lines = split_at_menu([line for line in game.output() if line not in said])
    expect_lines(own, trace if whole else trace[:len(own)], "the trace")
    if menu:
        expect_menu(game, menu_lines, status)
    elif menu_lines or status != 1:
        raise PlayFailure("without the menu the game should end with status 1 and no menu; status %s, and:\n%s"
                          % (status, "\n".join(menu_lines)))


def no_screen(stage):
    """When video cannot start: one clear message, and the menu in the game's
    process; without the menu, status 1."""
    for menu in (True, False):
        with stage.game("no-screen" if menu else "no-screen-no-menu", video=False, menu=menu) as game:
            failed(game, NO_SCREEN, TRACE_UP_TO_THE_SCREEN, whole=True, menu=menu)


def fatal_signals(stage):
    """Each fatal signal sent while the splash waits, and SIGSEGV once more in
    play: one line that names it, and the menu in the game's process with the
    console given back; without the menu, status 1."""
    for number in FATAL_SIGNALS:
        with stage.game(signal.Signals(number).name.lower()) as game:
            splash(game)
            game.signal(number)
            failed(game, stopped_by(number), TRACE_AT_THE_SPLASH, whole=False)
    with stage.game("sigsegv-in-play") as game:
        # By the pad, which every stage has, as the handheld has no keyboard.
        player = Player(game, game.sprites)
        splash(game)
        game.buttons(*click(18))
        player.check("the first board after a button press")
        player.by_buttons(["toggle"], "a cell entered")
        game.signal(signal.SIGSEGV)
        failed(game, stopped_by(signal.SIGSEGV), TRACE_IN_PLAY, whole=False)
    with stage.game("sigsegv-no-menu", menu=False) as game:
        splash(game)
        game.signal(signal.SIGSEGV)
        failed(game, stopped_by(signal.SIGSEGV), TRACE_AT_THE_SPLASH, whole=False, menu=False)


def card_pulled(stage):
    """The card pulled mid-game: from the next redraw on, the pictures on it
    draw nothing, the cursor loaded at the start still draws and moves with
    each command, and Quit and one more key still hand over, with nothing
    more on the console than the trace."""
    with stage.game("card-pulled") as game:
        player = Player(game, game.sprites)
        start(game, player)
        player.enter([(3, 2), (4, 2), (5, 2)], "a blinker entered")
        stage.pull_card()
        player.sprites = {"cursor": game.sprites["cursor"]}
        player.by_keys(["step"], "Step with the card gone: the background and the cursor")
        for command in ["down", "right", "toggle", "up", "step", "clear", "left"]:
            player.by_keys([command], "%s with the card gone" % command)
        player.by_keys(["quit"], "Quit with the card gone")
        game.other_key("x")
        hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


# A bad sector under the live cell's picture, which fails the game's own check
# of the header, and one deep inside the key help's, past the header, which
# fails inside SDL's reading of the pixels.
BAD_SECTORS = [("images/live.bmp", 0), ("images/keys.bmp", 5 * 4096)]


def bad_sectors(stage):
    """A card whose reads fail under two pictures: every redraw reads them
    again and fails, the board is drawn without them, the game answers every
    command, and Quit and one more key still hand over."""
    with stage.game("bad-sectors") as game:
        unreadable = [name.split("/")[-1].split(".")[0] for name, _ in BAD_SECTORS]
        player = Player(game, {name: sprite for name, sprite in game.sprites.items() if name not in unreadable})
        start(game, player)
        player.enter(GLIDER, "a glider entered, drawn as nothing")
        for generation in range(1, 3):
            failed_reads = stage.io_errors
            player.by_keys(["step"], "generation %d" % generation)
            if stage.io_errors == failed_reads:
                raise PlayFailure("generation %d: the redraw read nothing from the bad sectors" % generation)
        player.by_keys(["right", "toggle", "clear"], "a toggle and Clear")
        player.by_keys(["quit"], "after Quit the board stays")
        game.other_key("x")
        hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


def firmware_starts(stage):
    """The game started by the menu as the firmware may have started the
    menu: as a session leader whose controlling terminal is the console, with
    switching consoles left locked, and with the console in front left in
    graphics mode; each time it reaches its board, plays, and hands back to
    the menu, which finds the console as it was and the screen still."""
    for start in ["session-leader", "locked", "graphics"]:
        with stage.game(start, start=start) as game:
            player = Player(game, game.sprites)
            splash(game, "the splash, started %s" % start)
            game.buttons(*click(18))
            player.check("the first board, started %s" % start)
            player.by_buttons(["right", "toggle", "step"], "a cell and a step, started %s" % start)
            player.by_buttons(["quit"], "after Quit the board stays, started %s" % start)
            game.buttons(*click(8))
            hand_over(game, TRACE_START + TRACE_SPLASH_SHOWN + TRACE_UP_TO_QUIT)


WHY_STAGES = ("A box minute is dear, so the boxes leave to the window what only the game's own loop "
              "decides; the ARM box plays what no other stage can show of the ARM game, as its loop is "
              "the same code as the x86 one's. The ARM box is a stock handheld (arm): no keyboard, so its "
              "keys are the pad's buttons for the same commands; its profile with USB host on "
              "(arm-usb-host: a USB keyboard and mouse) plays only the keyboard's scenario. "
              "The ARMv4T core has no screen and no keyboard: it plays "
              "what its pad word, its trace and its hand-over show (its keys are the pad's buttons for the "
              "same commands), and leaves the rest to the others.")

SCENARIOS = [
    Scenario(whole_session, on=["window", "x86", "arm-usb-host"], box_name="keys",
             why="every stage with a keyboard: the game as a player meets it. The window also walks the four "
                 "bounds (keys_are_cheap), the boxes hold a key for a second (holds_keys). A stock handheld "
                 "has no keyboard, so the ARM box plays it with USB host on, a USB keyboard and mouse "
                 "attached: the game must also start and play where SDL finds a mouse"),
    Scenario(hidden_margin, on=["window"],
             why="the game's own loop alone decides it, and the long walk is cheap only in a window"),
    Scenario(pad, on=["window", "box", "armv4t"],
             why="every stage has a pad of its own: the window's FIFO, the x86 box's kernel joystick, "
                 "the stock ARM box's and the ARMv4T core's /dev/GPIO word, as the handheld's SDL reads it"),
    Scenario(signals, on=["window"],
             why="SDL turns both into SDL_QUIT, which only the game's own loop drops; the window plays it "
                 "on classic SDL, which the handheld's SDL is, and on SDL2"),
    Scenario(no_splash_no_cursor, on=["window"],
             why="pictures missing one by one; a box's card holds the package as shipped"),
    Scenario(no_images, on=["x86", "armv4t"],
             why="a card without images/; the ARM game's loop is the x86 one's, so one box is enough, "
                 "and the ARMv4T core, where a game costs seconds, waits at the black splash on the pad"),
    Scenario(no_menu, on=["window", "box", "armv4t"],
             why="every stage: the failed hand-over, and on the ARM box and the ARMv4T core the package's own"),
    Scenario(no_screen, on=["window", "box", "armv4t"],
             why="every stage can lack a screen: the window a video driver, the boxes /dev/fb0, the ARMv4T "
                 "core a video driver; each must still hand over"),
    Scenario(fatal_signals, on=["window", "box", "armv4t"],
             why="every stage: a fault must never strand the player, and each stage's SDL and C library "
                 "take the signal their own way; all are sent with kill, by process"),
    Scenario(firmware_starts, on=["arm"], spoils_box=True,
             why="only a box has a console to leave in each state, and the stock ARM box is the handheld's; "
                 "the console back in text mode after the last start is unblanked, so the box boots again"),
    Scenario(card_pulled, on=["box"], spoils_box=True,
             why="only a box has a card to pull; the stock ARM box plays it too, on the pad, as no other "
                 "stage plays the ARM game"),
    Scenario(bad_sectors, on=["x86"], card_faults=BAD_SECTORS,
             why="only a box's card has sectors; the ARM game's loop is the x86 one's, so one box is enough"),
]
