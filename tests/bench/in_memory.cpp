/*
 * Reads the pictures into surfaces that the caller owns, then draws whole screens from them
 * without touching the disk. Composing takes the world, the cursor's place and the target screen
 * from the game's globals, so the game must be started first. A picture that cannot be read stays
 * NULL, with no message.
 */
#include "in_memory.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

namespace {

// The 1 has SDL close the file once it is read, even when loading fails.
SDL_Surface* read_picture(const char* path) { return SDL_LoadBMP_RW(SDL_RWFromFile(path, "rb"), 1); }

void fill_background()
{
    SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, backgroundGrey, backgroundGrey, backgroundGrey));
}

}  // namespace

LoadedPictures load_pictures_once()
{
    LoadedPictures pictures = {NULL, NULL, NULL, NULL, NULL, NULL, NULL};
    pictures.logo = read_picture(logoPath);
    pictures.keys = read_picture(keysPath);
    pictures.borderW = read_picture(borderWPath);
    pictures.borderH = read_picture(borderHPath);
    pictures.live = read_picture(livePath);
    pictures.dead = read_picture(deadPath);
    pictures.cursor = read_picture(cursorPath);
    // The key colour is mapped in the picture's own format, which may differ from the screen's.
    if (pictures.cursor != NULL) {
        SDL_SetColorKey(pictures.cursor, SDL_SRCCOLORKEY, SDL_MapRGB(pictures.cursor->format, transparentRed, transparentGreen, transparentBlue));
    }
    return pictures;
}

void free_pictures(LoadedPictures& pictures)
{
    SDL_Surface** const all[] = {&pictures.logo, &pictures.keys, &pictures.borderW, &pictures.borderH,
                                 &pictures.live, &pictures.dead, &pictures.cursor};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) {
        // SDL ignores a NULL surface, so a partly loaded set can be freed, or one set twice.
        SDL_FreeSurface(*all[i]);
        *all[i] = NULL;
    }
}

// The same fills, blits and flip as the game's full redraw, in the same order.
void compose_in_memory(const LoadedPictures& pictures)
{
    fill_background();
    // Changes no pixel, but its cost belongs to the measured time.
    fill_background();
    draw_sprite(pictures.logo, logoX, logoY);
    draw_sprite(pictures.keys, keysX, keysY);
    // The top run starts at x 0, the bottom run one tile further right.
    for (int i = 0; i < frameColumns - 1; ++i) {
        draw_sprite(pictures.borderW, tileSize * i, 0);
        draw_sprite(pictures.borderW, tileSize * i + tileSize, frameBottom);
    }
    for (int i = 0; i < frameRows - 1; ++i) {
        draw_sprite(pictures.borderH, 0, tileSize * i + tileSize);
        draw_sprite(pictures.borderH, frameRight, tileSize * i);
    }
    for (int y = 0; y < fieldRows; ++y) {
        for (int x = 0; x < fieldColumns; ++x) {
            draw_sprite(grid[cell_index(x, y)] == liveCell ? pictures.live : pictures.dead, cell_pixel(x), cell_pixel(y));
        }
    }
    // Comes after the cells, which would otherwise cover it.
    draw_sprite(pictures.cursor, cell_pixel(cursorX), cell_pixel(cursorY));
    SDL_Flip(screen);
}
