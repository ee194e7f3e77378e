// The world: two 39x24 cell arrays, clearing, toggling and the Life step; and the
// start and stop of SDL with the wait for a press. Drawing is gfx's; the step
// only asks for a redraw when it is done.
#include "general.h"

#include "gfx.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::array<int, worldCells> grid;
std::array<int, worldCells> temp;

SDL_Surface* screen = nullptr;

namespace {

constexpr int lastColumn = worldColumns - 1;
constexpr int lastRow = worldRows - 1;

constexpr Uint32 sdlSubsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK;

constexpr const char* menuFolder = "/usr/gp2x";
constexpr const char* menuProgram = "/usr/gp2x/gp2xmenu";

// The world does not wrap: the 3x3 window around a cell is clipped at the
// world's edges, so a corner cell counts 3 neighbours, an edge cell 5 and an
// interior cell 8. Nothing outside the world is ever read.
int live_neighbours(int x, int y)
{
    const int left = std::max(x - 1, 0);
    const int right = std::min(x + 1, lastColumn);
    const int top = std::max(y - 1, 0);
    const int bottom = std::min(y + 1, lastRow);
    int count = 0;
    for (int nx = left; nx <= right; ++nx) {
        for (int ny = top; ny <= bottom; ++ny) {
            count += grid[cell_index(nx, ny)];
        }
    }
    return count - grid[cell_index(x, y)];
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

// Without a display there is no game to show; say why instead of drawing
// through a missing screen.
[[noreturn]] void give_up_starting(const char* what)
{
    std::fprintf(stderr, "life: %s: %s\n", what, SDL_GetError());
    SDL_Quit();
    std::exit(1);
}

}  // namespace

void init_grid()
{
    grid.fill(deadCell);
    temp.fill(deadCell);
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
    grid = temp;
    do_display();
}

void start_SDL()
{
    if (SDL_Init(sdlSubsystems) < 0) {
        give_up_starting("cannot start SDL");
    }
    std::puts("init done");
    screen = SDL_SetVideoMode(screenWidth, screenHeight, screenDepth, SDL_SWSURFACE);
    if (screen == nullptr) {
        give_up_starting("cannot set the 320x240 video mode");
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

// Hands the machine back to the menu program in this same process. Returns
// only when that fails.
void quit_SDL()
{
    release_pictures();
    SDL_Quit();
    std::fflush(stdout);  // the menu program takes over the process, buffer and all
    // A failed chdir does not stop the hand-over: the menu's path is absolute.
    [[maybe_unused]] const int changedFolder = chdir(menuFolder);
    execl(menuProgram, menuProgram, static_cast<char*>(nullptr));
}
