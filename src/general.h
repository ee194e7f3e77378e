// The world (two 39x24 cell arrays and the Life step) and SDL's start, stop and
// the wait for a press. Drawing is gfx's; this part only asks for a redraw.
#pragma once

#include <SDL.h>

#include <array>

constexpr int worldColumns = 39;
constexpr int worldRows = 24;
constexpr int worldCells = worldColumns * worldRows;

// Cells are stored column by column: the 24 rows of column 0, then column 1, ...
constexpr int cell_index(int x, int y) { return x * worldRows + y; }

constexpr int deadCell = 0;
constexpr int liveCell = 1;

extern std::array<int, worldCells> grid;  // the current generation, what is drawn
extern std::array<int, worldCells> temp;  // the next generation, built by do_calc

extern SDL_Surface* screen;

void init_grid();
void toggle_cell(int x, int y);
void do_calc();

void start_SDL();
void wait_for_key();
void quit_SDL();
