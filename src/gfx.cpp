// The screen: background, frame, logo and key help, cells and cursor, composed
// anew on every redraw from the pictures under images/; and the splash screen.
#include "gfx.h"

#include "general.h"
#include "main.h"

#include <cstdio>

SDL_Surface* splash = nullptr;
SDL_Surface* live = nullptr;
SDL_Surface* dead = nullptr;
SDL_Surface* cursor = nullptr;

namespace {

constexpr Uint8 backgroundGrey = 238;

constexpr int frameColumns = 40;  // piece positions across the frame's outline
constexpr int frameRows = 25;
constexpr int frameRight = tileSize * (frameColumns - 1);
constexpr int frameBottom = tileSize * (frameRows - 1);

constexpr int keysX = 0;
constexpr int keysY = 200;
constexpr int logoX = 240;
constexpr int logoY = 200;

void fill_background()
{
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, backgroundGrey, backgroundGrey, backgroundGrey));
}

// Each run starts at its own corner and stops one piece short of the next, so
// the 126 pieces cover the outline once: top and bottom with the horizontal
// piece, right and left with the vertical one, going round clockwise.
void draw_frame()
{
    load_picture(splash, borderWPath);
    for (int i = 0; i < frameColumns - 1; ++i) {
        draw_sprite(splash, tileSize * i, 0);
        draw_sprite(splash, tileSize * i + tileSize, frameBottom);
    }
    load_picture(splash, borderHPath);
    for (int i = 0; i < frameRows - 1; ++i) {
        draw_sprite(splash, 0, tileSize * i + tileSize);
        draw_sprite(splash, frameRight, tileSize * i);
    }
}

}  // namespace

// Pictures are read again on every draw, so one replaced on disk shows at the
// next redraw. A picture that cannot be read is held as none and draws nothing.
void load_picture(SDL_Surface*& picture, const char* path)
{
    SDL_FreeSurface(picture);
    picture = SDL_LoadBMP_RW(SDL_RWFromFile(path, "rb"), 1);
}

void release_pictures()
{
    for (SDL_Surface** picture : {&splash, &live, &dead, &cursor}) {
        SDL_FreeSurface(*picture);
        *picture = nullptr;
    }
}

void draw_sprite(SDL_Surface* picture, int x, int y)
{
    SDL_Rect where{static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
    SDL_UpperBlit(picture, nullptr, screen, &where);  // refuses a missing picture
}

void draw_static()
{
    fill_background();
    load_picture(splash, logoPath);
    draw_sprite(splash, logoX, logoY);
    load_picture(splash, keysPath);
    draw_sprite(splash, keysX, keysY);
    draw_frame();
}

// Only the visible field is drawn: the world's last column and row stay hidden.
void draw_grid()
{
    load_picture(live, livePath);
    load_picture(dead, deadPath);
    for (int y = 0; y < fieldRows; ++y) {
        for (int x = 0; x < fieldColumns; ++x) {
            SDL_Surface* picture = (grid[cell_index(x, y)] == liveCell) ? live : dead;
            draw_sprite(picture, cell_pixel(x), cell_pixel(y));
        }
    }
}

void draw_cursor()
{
    draw_sprite(cursor, cell_pixel(cursorX), cell_pixel(cursorY));
}

// The whole screen is rebuilt and flipped once. The leading fill is kept on
// purpose although draw_static fills again.
void do_display()
{
    fill_background();
    draw_static();
    draw_grid();
    draw_cursor();
    SDL_Flip(screen);
}

void display_splash()
{
    std::puts("entering display_splash image");
    load_picture(splash, splashPath);
    if (splash != nullptr) {
        std::puts("splash fine so display");
        SDL_UpperBlit(splash, nullptr, screen, nullptr);
        SDL_Flip(screen);
    } else {
        std::puts("splash failed");
    }
    std::puts("going to wait_for_key");
    wait_for_key();
    std::puts("leaving display_splash");
}
