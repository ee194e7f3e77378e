// The world: two 39x24 cell arrays, clearing, toggling and the Life step; the
// start and stop of SDL with the wait for a press; and the hand-over to the
// menu program, however the game ends. Drawing is gfx's; the step only asks
// for a redraw when it is done.
#include "general.h"

#include "gfx.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int grid[worldCells];
int temp[worldCells];

SDL_Surface* screen = NULL;

namespace {

const int lastColumn = worldColumns - 1;
const int lastRow = worldRows - 1;

const Uint32 sdlSubsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK;

const char* const menuFolder = "/usr/gp2x";
const char* const menuProgram = "/usr/gp2x/gp2xmenu";

// Linux numbers its signals up to 64.
const int lastSignal = 64;

// The signals that end a program by default through a fault of its own, each
// with its line for standard error: fixed text, as only write(2) may write
// from a signal handler.
struct Fault {
    int number;
    const char* message;
};
const Fault faults[] = {
    {SIGSEGV, "life: stopped by SIGSEGV\n"},
    {SIGBUS, "life: stopped by SIGBUS\n"},
    {SIGILL, "life: stopped by SIGILL\n"},
    {SIGFPE, "life: stopped by SIGFPE\n"},
};
const int faultCount = sizeof faults / sizeof faults[0];

// Set once a fault is being handled: a second one, say inside SDL_Quit, goes
// straight to the hand-over.
volatile sig_atomic_t faultTaken = 0;

// How long SDL_Quit may take to give the console back after a fault before
// the menu starts without it.
const unsigned int consoleSeconds = 2;

// Cells are stored column by column, so the cell above is one index back and
// the cell to the left one column of worldRows back.
const int up = -1;
const int down = 1;
const int left = -worldRows;
const int right = worldRows;

// Where a column or a row lies: on the world's first line, inside, or on its last.
enum Band { firstLine, innerLine, lastLine };

Band band_of(int position, int lastPosition)
{
    if (position == 0) {
        return firstLine;
    }
    return position == lastPosition ? lastLine : innerLine;
}

// The world does not wrap: by its column band and its row band a cell lies in
// one of nine regions, and each region sums exactly its neighbours inside the
// world, 3 in a corner, 5 on an edge and 8 inside. Nothing outside the world is
// read, and neither is the cell itself. Most cells are inside, so they go first.
// A pointer to the cell rather than an index lets each offset become part of a
// single load.
int live_neighbours(int x, int y)
{
    const int* cell = &grid[cell_index(x, y)];
    const Band column = band_of(x, lastColumn);
    const Band row = band_of(y, lastRow);
    const int across = (row == firstLine) ? down : up;         // towards the row that exists
    const int beside = (column == firstLine) ? right : left;  // towards the column that exists
    if (column == innerLine && row == innerLine) {
        return cell[up + left] + cell[up] + cell[up + right] + cell[left] + cell[right] + cell[down + left] +
               cell[down] + cell[down + right];
    }
    if (column == innerLine) {  // top or bottom edge
        return cell[left] + cell[right] + cell[across + left] + cell[across] + cell[across + right];
    }
    if (row == innerLine) {  // left or right edge
        return cell[up] + cell[down] + cell[beside + up] + cell[beside] + cell[beside + down];
    }
    return cell[across] + cell[beside] + cell[across + beside];  // a corner
}

int next_state(int state, int neighbours)
{
    if (neighbours == 3) {
        return liveCell;
    }
    if (neighbours == 2 && state == liveCell) {
        return liveCell;
    }
    return deadCell;
}

// Screens that show nothing. SDL2, under sdl12-compat, falls back to one when
// it finds no display, where classic SDL draws the game as text; the game would
// then run unseen, and it ignores Ctrl-C. Only a player who names such a driver
// in SDL_VIDEODRIVER, as the tests do, gets one.
const char* const unseenDrivers[] = {"offscreen", "dummy"};
const int unseenDriverCount = sizeof unseenDrivers / sizeof unseenDrivers[0];
const int driverNameBytes = 32;

bool screen_shows_nothing_unasked()
{
    char driver[driverNameBytes];
    if (std::getenv("SDL_VIDEODRIVER") != NULL || SDL_VideoDriverName(driver, driverNameBytes) == NULL) {
        return false;
    }
    for (int i = 0; i < unseenDriverCount; ++i) {
        if (std::strcmp(driver, unseenDrivers[i]) == 0) {
            return true;
        }
    }
    return false;
}

void unblock_signals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}

// Classic SDL ignores SIGALRM from SDL_Init on, where it was at its default,
// and leaves it so (its parachute, SDL_fatal.c); whoever started the game may
// have ignored others. Once the mask is clear: a signal that came while it
// was blocked and ignored is then dropped, not taken at its default.
void stop_ignoring_signals()
{
    struct sigaction action;
    for (int number = 1; number <= lastSignal; ++number) {
        if (sigaction(number, NULL, &action) == 0 && action.sa_handler == SIG_IGN) {
            action.sa_handler = SIG_DFL;
            sigaction(number, &action, NULL);
        }
    }
}

// The menu program takes over this process, as the stock menu started the
// game in place of itself. A blocked or ignored signal would stay so in the
// menu, and an alarm would go off in it, so none is left; a caught signal
// goes back to its default by itself. Only calls that are safe in a signal
// handler; returns only when the hand-over fails.
void start_menu()
{
    alarm(0);
    unblock_signals();
    stop_ignoring_signals();
    if (chdir(menuFolder) != 0) {
        // Nothing to do: the menu's path is absolute, so the hand-over goes on.
    }
    execl(menuProgram, menuProgram, static_cast<char*>(NULL));
}

// Not blocked while it runs, so that a fault inside it enters it once more.
void catch_signal(int number, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, NULL);
}

void start_menu_at_once(int)
{
    start_menu();
    _exit(1);
}

// SDL_Quit puts the console back in text mode, as SDL's own fault handler
// does. It may wait for a lock that the code the signal cut short holds,
// Xlib's on a PC: the menu then starts all the same. The alarm and its
// handler stay set through SDL_Quit on every SDL, the handheld's too, whose
// timer without threads is this same alarm: SDL stops it only while an SDL
// timer runs (SDL_SetTimer), and the game starts none.
void give_back_console()
{
    catch_signal(SIGALRM, start_menu_at_once);
    alarm(consoleSeconds);
    SDL_Quit();
}

void say_fault(int number)
{
    for (int i = 0; i < faultCount; ++i) {
        if (faults[i].number != number) {
            continue;
        }
        if (write(STDERR_FILENO, faults[i].message, std::strlen(faults[i].message)) < 0) {
            // Nowhere to say it: the hand-over matters more.
        }
    }
}

// What stdio still holds is lost: flushing it is not safe here.
void hand_back_after_fault(int number)
{
    if (!faultTaken) {
        faultTaken = 1;
        say_fault(number);
        give_back_console();
    }
    start_menu_at_once(number);
}

// SDL gives the console back, the trace goes out, and the menu takes over.
// Returns only when the hand-over fails.
void hand_over()
{
    SDL_Quit();
    std::fflush(stdout);  // the menu program takes over the process, buffer and all
    start_menu();
}

// Without a display there is no game to show; say why instead of drawing
// through a missing screen, and give the machine back.
void give_up_without_screen()
{
    std::fprintf(stderr, "life: cannot set the 320x240 video mode: %s\n", SDL_GetError());
    hand_over();
    std::exit(1);
}

}  // namespace

void init_grid()
{
    std::fill(grid, grid + worldCells, deadCell);
    std::fill(temp, temp + worldCells, deadCell);
}

void toggle_cell(int x, int y)
{
    int& cell = grid[cell_index(x, y)];
    cell = (cell == liveCell) ? deadCell : liveCell;
}

// Counts read only grid and results go only to temp, so every new cell depends
// on the old generation alone. The hidden last column and row step like the rest.
void do_calc()
{
    for (int y = 0; y < worldRows; ++y) {
        for (int x = 0; x < worldColumns; ++x) {
            temp[cell_index(x, y)] = next_state(grid[cell_index(x, y)], live_neighbours(x, y));
        }
    }
    std::copy(temp, temp + worldCells, grid);
    do_display();
}

// SDL stops at the first subsystem that fails to start, which may well leave
// video working: without sound or a timer thread the keyboard still plays, so
// only a missing screen ends the game.
void start_SDL()
{
    SDL_Init(sdlSubsystems);
    std::puts("init done");
    screen = SDL_SetVideoMode(screenWidth, screenHeight, screenDepth, SDL_SWSURFACE);
    if (screen == NULL) {
        give_up_without_screen();
    }
    if (screen_shows_nothing_unasked()) {
        SDL_SetError("no display to show it on");
        give_up_without_screen();
    }
    std::puts("video mode set");
    SDL_ShowCursor(SDL_DISABLE);
    SDL_JoystickOpen(0);  // the button pad; SDL sends button events only for an open joystick
    std::puts("joystick init");
}

// Takes every queued event, so a press that was already waiting counts and the
// wait ends with the queue empty. Releases never end it. Polls without pause:
// the handheld has nothing else to do meanwhile.
void wait_for_key()
{
    bool pressed = false;
    SDL_Event event;
    for (;;) {
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_KEYDOWN || event.type == SDL_JOYBUTTONDOWN) {
                pressed = true;
            }
        }
        if (pressed) {
            return;
        }
    }
}

// Installed before SDL starts, whose own handler would restore the console
// and die: SDL leaves a signal alone that already has a handler.
void hand_back_on_faults()
{
    for (int i = 0; i < faultCount; ++i) {
        catch_signal(faults[i].number, hand_back_after_fault);
    }
}

// Hands the machine back to the menu program in this same process. Returns
// only when that fails.
void quit_SDL()
{
    release_pictures();
    hand_over();
}
