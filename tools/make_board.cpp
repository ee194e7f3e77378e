// Draws the doc pictures of the board by playing the game itself on SDL's
// dummy video driver: the key presses that enter six patterns, step them and
// toggle one more cell go through the game's own event loop, and the screen
// it drew is written as board.png, and as the handheld's 16-bit display shows
// it as board-16bit.png. Usage: make_board FOLDER OUT_FOLDER, where FOLDER
// holds the images/ the game reads.
#include "arguments.h"
#include "general.h"
#include "gfx.h"
#include "key_press.h"
#include "main.h"
#include "png_file.h"

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Cell = std::pair<int, int>;  // column, row

struct Pattern {
    int x, y;                       // its top-left cell
    std::vector<const char*> rows;  // '#' is a live cell
};

// Each entered as drawn, far enough from the others that none meets another
// within the steps.
const Pattern glider{3, 2, {".#.", "..#", "###"}};
const Pattern blinker{14, 4, {"###"}};
const Pattern block{24, 3, {"##", "##"}};
const Pattern toad{29, 15, {".###", "###."}};
const Pattern spaceship{4, 16, {"#..#.", "....#", "#...#", ".####"}};  // a lightweight one, heading right
const Pattern rPentomino{18, 12, {".##", "##.", ".#."}};
const Pattern patterns[] = {glider, blinker, block, toad, spaceship, rPentomino};

const int steps = 3;
const Cell lastToggle{31, 9};  // where the cursor stays, on a live cell of its own

// Classic SDL's queue holds 127 events, but sdl12-compat 1.2.68 took only
// 112 pushes after the video mode was set: a batch, with the Quit after it,
// stays well inside either.
const std::size_t batchPresses = 60;

// The player's keys, as README.md's controls table gives them.
void walk(std::vector<SDL_Event>& presses, Cell& cursor, Cell to)
{
    for (; cursor.first < to.first; ++cursor.first) presses.push_back(key_press(SDLK_RIGHT));
    for (; cursor.first > to.first; --cursor.first) presses.push_back(key_press(SDLK_LEFT));
    for (; cursor.second < to.second; ++cursor.second) presses.push_back(key_press(SDLK_DOWN));
    for (; cursor.second > to.second; --cursor.second) presses.push_back(key_press(SDLK_UP));
}

std::set<Cell> cells_of(const Pattern& pattern)
{
    std::set<Cell> cells;
    for (std::size_t row = 0; row < pattern.rows.size(); ++row) {
        for (int column = 0; pattern.rows[row][column] != '\0'; ++column) {
            if (pattern.rows[row][column] == '#') {
                cells.emplace(pattern.x + column, pattern.y + static_cast<int>(row));
            }
        }
    }
    return cells;
}

std::set<Cell> live_cells()
{
    std::set<Cell> cells;
    for (int x = 0; x < worldColumns; ++x) {
        for (int y = 0; y < worldRows; ++y) {
            if (grid[cell_index(x, y)] == liveCell) {
                cells.emplace(x, y);
            }
        }
    }
    return cells;
}

void push(SDL_Event event)
{
    if (SDL_PushEvent(&event) != 0) {
        std::cerr << "make_board: SDL's queue takes no more presses: " << SDL_GetError() << "\n";
        std::exit(1);
    }
}

// Quit only leaves the event loop, and the board stays as it is: so each batch
// ends with one, and the loop returns once it has taken the batch.
void play(const std::vector<SDL_Event>& presses)
{
    for (std::size_t at = 0; at < presses.size(); at += batchPresses) {
        const std::size_t end = std::min(presses.size(), at + batchPresses);
        std::for_each(presses.begin() + static_cast<std::ptrdiff_t>(at),
                      presses.begin() + static_cast<std::ptrdiff_t>(end), push);
        push(key_press(SDLK_RETURN));
        run_event_loop();
    }
}

// The game's 32-bit screen as an RGB picture.
Picture picture_of(SDL_Surface* shown)
{
    Picture picture(shown->w, shown->h);
    for (int y = 0; y < shown->h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(shown->pixels) + y * shown->pitch;
        for (int x = 0; x < shown->w; ++x) {
            Rgb& colour = picture.at(x, y);
            SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], shown->format, &colour.r, &colour.g, &colour.b);
        }
    }
    return picture;
}

// A channel cut to its top bits and widened back to 8 bits by repeating them
// below.
Uint8 cut_and_widened(Uint8 value, int bits)
{
    const int kept = value >> (8 - bits);
    return static_cast<Uint8>((kept << (8 - bits)) | (kept >> (2 * bits - 8)));
}

// The handheld's display takes 16 bits a pixel, RGB 5-6-5 (kernel
// drivers/video/mmsp2fb.c), and at each flip its SDL converts the game's
// 32-bit screen to it by keeping each channel's top 5, 6 and 5 bits (SDL
// 1.2.15 src/video/SDL_blit_N.c, RGB888_RGB565; handheld/sdl-arm-rgb565.patch
// gives the same pixels). Written out here rather than asked of this machine's
// SDL, which may be sdl12-compat's. The bits are widened back as the x86 box's
// QEMU screen dump shows a 16-bit screen (tests/rig/board.py, in_rgb565).
Picture in_16_bits(Picture picture)
{
    for (Rgb& colour : picture.pixels) {
        colour = {cut_and_widened(colour.r, 5), cut_and_widened(colour.g, 6), cut_and_widened(colour.b, 5)};
    }
    return picture;
}

void stop_unless(bool holds, const char* what)
{
    if (!holds) {
        std::cerr << "make_board: " << what << "; do the controls still bind the keys README.md gives?\n";
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: make_board FOLDER OUT_FOLDER\n"
                              "plays the game on the pictures in FOLDER/images and writes its board as\n"
                              "OUT_FOLDER/board.png, and as the handheld's 16-bit display shows it as\n"
                              "OUT_FOLDER/board-16bit.png\n";
    if (const auto status = answer_or_refuse(argc, argv, 2, usage)) {
        return *status;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    if (chdir(argv[1]) != 0) {  // the game reads images/ below its working folder
        std::cerr << "make_board: no folder " << argv[1] << "\n";
        return 1;
    }
    // No window: the dummy driver's surface is the 32-bit screen the game draws on.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);

    load_cursor();
    start_SDL();
    draw_first_board();

    std::vector<SDL_Event> entering;
    std::set<Cell> entered;
    Cell cursor{cursorX, cursorY};
    for (const Pattern& pattern : patterns) {
        for (const Cell& cell : cells_of(pattern)) {
            walk(entering, cursor, cell);
            entering.push_back(key_press(SDLK_SPACE));
            entered.insert(cell);
        }
    }
    play(entering);
    stop_unless(live_cells() == entered, "the presses did not enter the patterns");

    std::vector<SDL_Event> finishing(steps, key_press(SDLK_ESCAPE));
    walk(finishing, cursor, lastToggle);
    finishing.push_back(key_press(SDLK_SPACE));
    play(finishing);
    const std::set<Cell> shown = live_cells();
    stop_unless(shown != entered && shown.count(lastToggle) == 1 && Cell(cursorX, cursorY) == lastToggle,
                "the presses did not step the patterns and toggle the last cell");

    const Picture board = picture_of(screen);
    const Picture board16 = in_16_bits(board);
    for (const auto& [name, picture] : {std::pair{"board.png", &board}, std::pair{"board-16bit.png", &board16}}) {
        if (!write_png((out / name).string(), *picture)) {
            std::cerr << "make_board: cannot write " << (out / name).string() << "\n";
            return 1;
        }
    }
    release_pictures();
    SDL_Quit();
    return 0;
}
