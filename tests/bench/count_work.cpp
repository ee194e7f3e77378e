// Runs a given number of full redraws, of Steps, and of presses as the handheld
// shows them, for callgrind or qemu-arm to count. C++98 without a C++ library,
// as the handheld's own toolchain builds it. A run with none counts only
// start-up and shutdown, which scripts/bench subtracts.
#include "bench_game.h"
#include "in_memory.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

Point point(int x, int y)
{
    const Point made = {x, y};
    return made;
}

Uint32 pixel_of(const SDL_Surface* picture, Point at)
{
    const Uint8* row = static_cast<const Uint8*>(picture->pixels) + at.y * picture->pitch;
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
    const DisplayPixel pixel = {what, point(placed.x + inside.x, placed.y + inside.y), rgb565(red, green, blue)};
    return pixel;
}

Point first_visible_cell_other_than_the_cursor(int state)
{
    for (int y = 0; y < fieldRows; ++y) {
        for (int x = 0; x < fieldColumns; ++x) {
            if (grid[cell_index(x, y)] == state && !(x == cursorX && y == cursorY)) {
                return point(x, y);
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
            SDL_GetRGB(pixel_of(picture, point(x, y)), picture->format, &red, &green, &blue);
            if (red != backgroundGrey || green != backgroundGrey || blue != backgroundGrey) {
                return point(x, y);
            }
        }
    }
    std::fprintf(stderr, "a picture of %dx%d is all background\n", picture->w, picture->h);
    std::exit(2);
}

Point cell_corner(Point cell) { return point(cell_pixel(cell.x), cell_pixel(cell.y)); }

// Named pixels of the board the last press drew, taken from the pictures and
// the world rather than from the screen, so a conversion that did nothing, or a
// screen that was never composed, fails. Live and dead cells differ in RGB565.
const int checkedPixels = 7;
struct PixelsToCheck {
    DisplayPixel pixels[checkedPixels];
};

PixelsToCheck pixels_to_check(const LoadedPictures& pictures)
{
    const Point cellCentre = point(tileSize / 2 - 1, tileSize / 2 - 1);
    const Point cursorAt = point(cursorX, cursorY);
    const Point live = first_visible_cell_other_than_the_cursor(liveCell);
    const Point dead = first_visible_cell_other_than_the_cursor(deadCell);
    const SDL_Surface* underCursor = grid[cell_index(cursorX, cursorY)] == liveCell ? pictures.live : pictures.dead;
    const PixelsToCheck all = {{
        shown("a live cell", pictures.live, cell_corner(live), cellCentre),
        shown("a dead cell", pictures.dead, cell_corner(dead), cellCentre),
        shown("the cursor's rim", pictures.cursor, cell_corner(cursorAt), point(0, 0)),
        shown("the cell through the cursor", underCursor, cell_corner(cursorAt), cellCentre),
        shown("the frame's top left corner", pictures.borderW, point(0, 0), point(0, 0)),
        shown("the key help", pictures.keys, point(keysX, keysY), first_point_unlike_the_background(pictures.keys)),
        shown("the logo", pictures.logo, point(logoX, logoY), first_point_unlike_the_background(pictures.logo)),
    }};
    return all;
}

bool display_shows(const SDL_Surface* display, const PixelsToCheck& all)
{
    bool right = true;
    for (int i = 0; i < checkedPixels; ++i) {
        const DisplayPixel& pixel = all.pixels[i];
        const Uint8* row = static_cast<const Uint8*>(display->pixels) + pixel.at.y * display->pitch;
        const Uint16 got = reinterpret_cast<const Uint16*>(row)[pixel.at.x];
        if (got != pixel.expected) {
            std::fprintf(stderr, "%s at (%d, %d) is 0x%04x on the 16-bit display, not 0x%04x\n", pixel.what,
                         pixel.at.x, pixel.at.y, got, pixel.expected);
            right = false;
        }
    }
    return right;
}

bool is_count(const char* text)
{
    return text[0] != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: life_count_work REDRAWS STEPS PRESSES\n"
                              "runs that many full redraws, Steps and presses, for scripts/bench to count\n";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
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
    if (display == NULL) {
        std::fprintf(stderr, "no 16-bit display: %s\n", SDL_GetError());
        return 2;
    }
    LoadedPictures pictures = load_pictures_once();
    if (pictures.live == NULL || pictures.dead == NULL || pictures.cursor == NULL ||
        pictures.borderW == NULL || pictures.keys == NULL || pictures.logo == NULL) {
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
