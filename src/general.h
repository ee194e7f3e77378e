// The world (its two cell arrays and the Life step), SDL's start, stop and the
// wait for a press, and the hand-over to the menu program however the game
// ends. Drawing is gfx's; this part only asks for a redraw.
#ifndef LIFE_GENERAL_H
#define LIFE_GENERAL_H

#include <SDL.h>

// Every other size (the field, the frame, the cursor's reach) follows from these.
const int worldColumns = 39;
const int worldRows = 24;
const int worldCells = worldColumns * worldRows;

// Cells are stored column by column: every row of column 0, then column 1, ...
inline int cell_index(int x, int y) { return x * worldRows + y; }

const int deadCell = 0;
const int liveCell = 1;

extern int grid[worldCells];  // the current generation, what is drawn
extern int temp[worldCells];  // the next generation, built by do_calc

extern SDL_Surface* screen;

void init_grid();
void toggle_cell(int x, int y);
void do_calc();

void hand_back_on_faults();  // a fatal signal, at any time, hands over to the menu too
void start_SDL();
void wait_for_key();
void quit_SDL();

#endif
