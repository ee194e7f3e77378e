// The world: two 39x24 cell arrays, clearing, toggling and the Life step; and the
// start and stop of SDL with the wait for a press. Drawing is gfx's; the step
// only asks for a redraw when it is done.
#include "general.h"

#include "gfx.h"

#include <unistd.h>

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

// Cells are stored column by column, so the cell above is one index back and
// the cell to the left one column of worldRows back.
constexpr int up = -1;
constexpr int down = 1;
constexpr int left = -worldRows;
constexpr int right = worldRows;

// Where a column or a row lies: on the world's first line, inside, or on its last.
enum class Band { first, inner, last };

Band band_of(int position, int lastPosition)
{
    if (position == 0) {
        return Band::first;
    }
    return position == lastPosition ? Band::last : Band::inner;
}

// The sum of the cells at these offsets from the given cell. A pointer rather
// than an index lets each offset become part of a single load.
template <typename... Offsets>
int live_at(const int* cell, Offsets... offsets)
{
    return (cell[offsets] + ...);
}

// The world does not wrap: by its column band and its row band a cell lies in
// one of nine regions, and each region sums exactly its neighbours inside the
// world, 3 in a corner, 5 on an edge and 8 inside. Nothing outside the world is
// read, and neither is the cell itself. Most cells are inside, so they go first.
int live_neighbours(int x, int y)
{
    const int* cell = &grid[cell_index(x, y)];
    const Band column = band_of(x, lastColumn);
    const Band row = band_of(y, lastRow);
    const int across = (row == Band::first) ? down : up;         // towards the row that exists
    const int beside = (column == Band::first) ? right : left;  // towards the column that exists
    if (column == Band::inner && row == Band::inner) {
        return live_at(cell, up + left, up, up + right, left, right, down + left, down, down + right);
    }
    if (column == Band::inner) {  // top or bottom edge
        return live_at(cell, left, right, across + left, across, across + right);
    }
    if (row == Band::inner) {  // left or right edge
        return live_at(cell, up, down, beside + up, beside, beside + down);
    }
    return live_at(cell, across, beside, across + beside);  // a corner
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
