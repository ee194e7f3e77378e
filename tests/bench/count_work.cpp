// Runs a given number of full redraws, of Steps, and of presses as the handheld
// shows them, for callgrind or qemu-arm to count. A run with none counts only
// start-up and shutdown, which scripts/bench subtracts.
#include "bench_game.h"
#include "in_memory.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The handheld's display is RGB565. There SDL keeps the game's 32-bit screen as
// a shadow, and each flip blits all of it onto the display, converting every
// pixel; the dummy driver's flip does nothing, so the press does it here.
const int displayDepth = 16;
const Uint32 displayRed = 0xf800;
const Uint32 displayGreen = 0x07e0;
const Uint32 displayBlue = 0x001f;

SDL_Surface* make_display()
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, screenWidth, screenHeight, displayDepth, displayRed, displayGreen,
                                displayBlue, 0);
}

// The blit SDL_Flip does from its shadow, over the whole screen.
void convert_to_display(SDL_Surface* display)
{
    SDL_Rect whole = {0, 0, static_cast<Uint16>(screenWidth), static_cast<Uint16>(screenHeight)};
    SDL_LowerBlit(screen, &whole, display, &whole);
}

void press(SDL_Surface* display)
{
    do_display();
    convert_to_display(display);
}

struct Point {
    int x;
    int y;
};

Uint32 pixel_of(const SDL_Surface* picture, Point at)
{
    const auto* row = static_cast<const Uint8*>(picture->pixels) + at.y * picture->pitch;
    return reinterpret_cast<const Uint32*>(row)[at.x];
}

// Packed by hand rather than by SDL, so the check also holds the display to
// the handheld's pixel format.
Uint16 rgb565(Uint8 red, Uint8 green, Uint8 blue)
{
    return static_cast<Uint16>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

struct DisplayPixel {
    const char* what;
    Point at;
    Uint16 expected;
};

// A point of a picture where the game places the picture, and what the
// display must show there.
DisplayPixel shown(const char* what, const SDL_Surface* picture, Point placed, Point inside)
{
    Uint8 red, green, blue;
    SDL_GetRGB(pixel_of(picture, inside), picture->format, &red, &green, &blue);
    return {what, {placed.x + inside.x, placed.y + inside.y}, rgb565(red, green, blue)};
}

Point first_visible_cell_other_than_the_cursor(int state)
{
    for (int y = 0; y < fieldRows; ++y) {
        for (int x = 0; x < fieldColumns; ++x) {
            if (grid[cell_index(x, y)] == state && !(x == cursorX && y == cursorY)) {
                return {x, y};
            }
        }
    }
    std::fprintf(stderr, "the measured world has no visible cell in state %d\n", state);
    std::exit(2);
}

// The key help and the logo are mostly the background's grey, which would
// show as well if they were not drawn.
Point first_point_unlike_the_background(const SDL_Surface* picture)
{
    for (int y = 0; y < picture->h; ++y) {
        for (int x = 0; x < picture->w; ++x) {
            Uint8 red, green, blue;
            SDL_GetRGB(pixel_of(picture, {x, y}), picture->format, &red, &green, &blue);
            if (red != backgroundGrey || green != backgroundGrey || blue != backgroundGrey) {
                return {x, y};
            }
        }
    }
    std::fprintf(stderr, "a picture of %dx%d is all background\n", picture->w, picture->h);
    std::exit(2);
}

Point cell_corner(Point cell) { return {cell_pixel(cell.x), cell_pixel(cell.y)}; }

// Named pixels of the board the last press drew, taken from the pictures and
// the world rather than from the screen, so a conversion that did nothing, or a
// screen that was never composed, fails. Live and dead cells differ in RGB565.
std::vector<DisplayPixel> pixels_to_check(const LoadedPictures& pictures)
{
    const Point cellCentre = {tileSize / 2 - 1, tileSize / 2 - 1};
    const Point cursorAt = {cursorX, cursorY};
    const Point live = first_visible_cell_other_than_the_cursor(liveCell);
    const Point dead = first_visible_cell_other_than_the_cursor(deadCell);
    const SDL_Surface* underCursor = grid[cell_index(cursorX, cursorY)] == liveCell ? pictures.live : pictures.dead;
    return {
        shown("a live cell", pictures.live, cell_corner(live), cellCentre),
        shown("a dead cell", pictures.dead, cell_corner(dead), cellCentre),
        shown("the cursor's rim", pictures.cursor, cell_corner(cursorAt), {0, 0}),
        shown("the cell through the cursor", underCursor, cell_corner(cursorAt), cellCentre),
        shown("the frame's top left corner", pictures.borderW, {0, 0}, {0, 0}),
        shown("the key help", pictures.keys, {keysX, keysY}, first_point_unlike_the_background(pictures.keys)),
        shown("the logo", pictures.logo, {logoX, logoY}, first_point_unlike_the_background(pictures.logo)),
    };
}

bool display_shows(const SDL_Surface* display, const std::vector<DisplayPixel>& pixels)
{
    bool right = true;
    for (const DisplayPixel& pixel : pixels) {
        const auto* row = static_cast<const Uint8*>(display->pixels) + pixel.at.y * display->pitch;
        const Uint16 got = reinterpret_cast<const Uint16*>(row)[pixel.at.x];
        if (got != pixel.expected) {
            std::fprintf(stderr, "%s at (%d, %d) is 0x%04x on the 16-bit display, not 0x%04x\n", pixel.what,
                         pixel.at.x, pixel.at.y, got, pixel.expected);
            right = false;
        }
    }
    return right;
}

bool is_count(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: life_count_work REDRAWS STEPS PRESSES\n"
                              "runs that many full redraws, Steps and presses, for scripts/bench to count\n";
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 4 || !is_count(argv[1]) || !is_count(argv[2]) || !is_count(argv[3])) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int redraws = std::atoi(argv[1]);
    const int steps = std::atoi(argv[2]);
    const int presses = std::atoi(argv[3]);
    start_game_for_measuring();
    // The display, and the pictures the presses are checked against, are made
    // in every run, so that they are subtracted with the start-up.
    SDL_Surface* display = make_display();
    if (display == nullptr) {
        std::fprintf(stderr, "no 16-bit display: %s\n", SDL_GetError());
        return 2;
    }
    LoadedPictures pictures = load_pictures_once();
    if (pictures.live == nullptr || pictures.dead == nullptr || pictures.cursor == nullptr ||
        pictures.borderW == nullptr || pictures.keys == nullptr || pictures.logo == nullptr) {
        std::fprintf(stderr, "the shipped pictures cannot be read: %s\n", SDL_GetError());
        return 2;
    }
    for (int i = 0; i < redraws; ++i) {
        do_display();
    }
    for (int i = 0; i < steps; ++i) {
        do_calc();
    }
    for (int i = 0; i < presses; ++i) {
        press(display);
    }
    const bool converted = presses == 0 || display_shows(display, pixels_to_check(pictures));
    free_pictures(pictures);
    SDL_FreeSurface(display);
    stop_game_for_measuring();
    return converted ? 0 : 1;
}
