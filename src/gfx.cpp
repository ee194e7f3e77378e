// The screen: background, frame, logo and key help, cells and cursor, composed
// anew on every redraw from the pictures under images/; and the splash screen.
#include "gfx.h"

#include "general.h"
#include "main.h"

#include <cstdio>

SDL_Surface* splash = NULL;
SDL_Surface* live = NULL;
SDL_Surface* dead = NULL;
SDL_Surface* cursor = NULL;

namespace {

void fill_background()
{
    SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, backgroundGrey, backgroundGrey, backgroundGrey));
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

// Where SDL's BMP reader takes its numbers from: a 14-byte file header, an info
// header of 12 bytes (old files) or at least 40, and then perhaps three masks.
const int fileHeaderBytes = 14;
const int oldInfoBytes = 12;
const int infoBytes = 40;
const int maskBytes = 12;
const int headerBytesAtMost = fileHeaderBytes + infoBytes + maskBytes;
const Uint32 plainPixels = 0;
const Uint32 runLength8 = 1;
const Uint32 runLength4 = 2;
const Uint32 bitFieldMasks = 3;
const Uint32 deepestPixel = 255;  // what SDL's one-byte depth can hold
const Uint32 byteBits = 8;
const Sint32 mostNegativeHeight = -2147483647 - 1;

Uint32 little_endian(const Uint8* bytes, int size)
{
    Uint32 value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// SDL reads the masks for 15, 16 and 32 bits a pixel when the file says so, and
// also when the pixels do not follow the headers at once.
bool has_masks(Uint32 bitsPerPixel, Uint32 compression, Uint32 pixelsAt, Uint32 infoSize)
{
    const bool maskedDepth = bitsPerPixel == 15 || bitsPerPixel == 16 || bitsPerPixel == 32;
    const bool pixelsApart = pixelsAt != fileHeaderBytes + infoSize;
    return maskedDepth && (compression == bitFieldMasks || (compression == plainPixels && pixelsApart));
}

Uint64 rows_of(Sint32 height)
{
    return height < 0 ? static_cast<Uint64>(-static_cast<Sint64>(height)) : static_cast<Uint64>(height);
}

// SDL makes and clears a surface of the size that a file declares before it
// reads the pixels, and only then finds them missing. For a damaged file that
// is gigabytes, and a redraw takes seconds or, on the handheld, more memory than
// it has; such a file cannot be read in full anyway. SDL seeks to the pixel
// offset whatever it is, so an offset of 0 reads the pixels from the file's
// first byte and is measured like any other.
// No width, no height or no depth pass: SDL refuses those itself before it
// makes any surface, so they can never make it ask for memory.
// Below 8 bits a pixel, SDL reads a row byte by byte and may miss the last
// row's padding. From 8 bits up, a pixel takes whole bytes (15 bits two) and
// SDL reads every row whole, the last one's padding too.
bool holds_its_pixels(Uint32 fileBytes, Uint32 pixelsAt, Sint32 width, Sint32 height, Uint32 bitsPerPixel)
{
    if (width <= 0 || height == 0 || bitsPerPixel == 0) {
        return true;
    }
    const bool packed = bitsPerPixel < byteBits;
    const Uint64 pixelBits = packed ? bitsPerPixel : (bitsPerPixel + byteBits - 1) / byteBits * byteBits;
    const Uint64 rowBits = static_cast<Uint64>(width) * pixelBits;
    const Uint64 paddedRow = (rowBits + 31) / 32 * 4;
    const Uint64 lastRow = packed ? (rowBits + 7) / 8 : paddedRow;
    const Uint64 rows = rows_of(height);
    if (rows - 1 > fileBytes / paddedRow) {
        return false;
    }
    return pixelsAt + paddedRow * (rows - 1) + lastRow <= fileBytes;
}

// A run-length picture's file says nothing of its size, as one escape skips
// many rows, so its size is bounded instead of measured. SDL 1.2.15 refuses
// such files before it makes a surface. SDL2, under sdl12-compat, makes the
// whole surface first: one byte a pixel for 8-bit and 4-bit runs alike, rows
// rounded up to four bytes, cleared, so pixels the runs leave out read as
// colour 0, never as stale memory. sdl12-compat then wraps that surface and
// copies nothing. The game holds four pictures at once; four surfaces at the
// bound take 16 MB and leave the handheld's 23 MB room for the game, SDL and
// its screens. As elsewhere, no width or no height passes: SDL refuses it.
bool runs_fit_the_handheld(Sint32 width, Sint32 height)
{
    if (width <= 0 || height == 0) {
        return true;
    }
    const Uint64 rowBytes = (static_cast<Uint64>(width) + 3) / 4 * 4;
    return rows_of(height) * rowBytes <= runLengthBytesAtMost;
}

void release_picture(SDL_Surface*& picture)
{
    SDL_FreeSurface(picture);
    picture = NULL;
}

// SDL blends a picture that has an alpha channel and leaves its colour key out
// of the blit; sdl12-compat from 1.2.62 on does the same and turns SDL2's key
// off. SDL2's reader, under sdl12-compat, gives every 32-bit picture such a
// channel, all opaque, where the file has none and classic SDL reads none. So a
// picture that is to be keyed keeps its pixels and loses the channel first.
void drop_alpha_channel(SDL_Surface*& picture)
{
    if (picture->format->Amask == 0) {
        return;
    }
    SDL_PixelFormat opaque = *picture->format;
    opaque.Amask = 0;
    opaque.Ashift = 0;
    opaque.Aloss = 8;
    SDL_Surface* converted = SDL_ConvertSurface(picture, &opaque, SDL_SWSURFACE);
    if (converted != NULL) {  // without the memory, it stays as it is: keyed, perhaps in vain
        SDL_FreeSurface(picture);
        picture = converted;
    }
}

}  // namespace

// Three kinds of file make SDL's BMP reader build a surface that crashes a later
// blit, and a fourth makes it clear gigabytes first (see holds_its_pixels).
// Header fields cut off by the end of the file it takes from whatever its
// stack holds. A height of -2^31 (a top-down picture) stays negative when it
// turns the sign, so the blit reads rows that were never allocated. A depth above
// 255 bits a pixel wraps in SDL's one-byte fields, and the blit then looks for
// a palette that was never made. Such files are unreadable, and the stream goes
// back to where it started. SDL2's reader, under sdl12-compat, takes a missing
// field as 0, and reads run-length pictures (see runs_fit_the_handheld).
bool safe_for_SDL(SDL_RWops* file)
{
    Uint8 header[headerBytesAtMost] = {0};  // what a short file lacks reads as 0, never as stale stack
    const int start = SDL_RWtell(file);
    const Uint32 fileBytes = static_cast<Uint32>(SDL_RWseek(file, 0, RW_SEEK_END) - start);
    SDL_RWseek(file, start, RW_SEEK_SET);
    const int got = static_cast<int>(SDL_RWread(file, header, 1, headerBytesAtMost));
    SDL_RWseek(file, start, RW_SEEK_SET);
    if (got < fileHeaderBytes + 4) {
        return false;
    }
    const Uint32 pixelsAt = little_endian(header + 10, 4);
    const Uint32 infoSize = little_endian(header + 14, 4);
    if (infoSize == oldInfoBytes) {  // 16-bit sizes, no compression field
        const int needed = fileHeaderBytes + oldInfoBytes;
        const Sint32 width = static_cast<Sint32>(little_endian(header + 18, 2));
        const Sint32 height = static_cast<Sint32>(little_endian(header + 20, 2));
        const Uint32 bitsPerPixel = little_endian(header + 24, 2);
        const bool masks = has_masks(bitsPerPixel, plainPixels, pixelsAt, infoSize);
        return got >= needed + (masks ? maskBytes : 0) && bitsPerPixel <= deepestPixel &&
               holds_its_pixels(fileBytes, pixelsAt, width, height, bitsPerPixel);
    }
    const int needed = fileHeaderBytes + infoBytes;
    if (got < needed) {
        return false;
    }
    const Sint32 width = static_cast<Sint32>(little_endian(header + 18, 4));
    const Sint32 height = static_cast<Sint32>(little_endian(header + 22, 4));
    const Uint32 bitsPerPixel = little_endian(header + 28, 2);
    const Uint32 compression = little_endian(header + 30, 4);
    const bool masks = has_masks(bitsPerPixel, compression, pixelsAt, infoSize);
    // Runs are bounded only at their own depth, 8 bits for RLE8 and 4 for RLE4.
    // At any other depth SDL 1.2.15 refuses the file as it refuses every
    // compressed one, but SDL2 decodes the runs into a surface of the file's
    // own depth: four bytes a pixel at 32 bits, one byte below 8 bits, as for
    // plain pixels. So such a file is measured as plain pixels of its depth: it
    // must be as long as a plain picture whose pixels fill that surface, which
    // a bound of one byte a pixel would not ask (56 bytes could declare 16 MB).
    const bool runs = (compression == runLength8 && bitsPerPixel == 8) ||
                      (compression == runLength4 && bitsPerPixel == 4);
    return got >= needed + (masks ? maskBytes : 0) && height != mostNegativeHeight && bitsPerPixel <= deepestPixel &&
           (runs ? runs_fit_the_handheld(width, height)
                 : holds_its_pixels(fileBytes, pixelsAt, width, height, bitsPerPixel));
}

// Pictures are read again on every draw, so one replaced on disk shows at the
// next redraw. A picture that cannot be read is held as none and draws nothing.
void load_picture(SDL_Surface*& picture, const char* path)
{
    release_picture(picture);
    SDL_RWops* file = SDL_RWFromFile(path, "rb");
    if (file != NULL && !safe_for_SDL(file)) {
        SDL_RWclose(file);
        return;
    }
    picture = SDL_LoadBMP_RW(file, 1);
}

// Its magenta pixels let the cell under the cursor show through.
void make_magenta_transparent(SDL_Surface*& picture)
{
    drop_alpha_channel(picture);
    SDL_SetColorKey(picture, SDL_SRCCOLORKEY,
                    SDL_MapRGB(picture->format, transparentRed, transparentGreen, transparentBlue));
}

void release_pictures()
{
    release_picture(splash);
    release_picture(live);
    release_picture(dead);
    release_picture(cursor);
}

void draw_sprite(SDL_Surface* picture, int x, int y)
{
    SDL_Rect where;
    where.x = static_cast<Sint16>(x);
    where.y = static_cast<Sint16>(y);
    where.w = 0;  // the blit takes the size from the picture
    where.h = 0;
    SDL_UpperBlit(picture, NULL, screen, &where);  // refuses a missing picture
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
    if (splash != NULL) {
        std::puts("splash fine so display");
        SDL_UpperBlit(splash, NULL, screen, NULL);
        SDL_Flip(screen);
    } else {
        std::puts("splash failed");
    }
    std::puts("going to wait_for_key");
    wait_for_key();
    std::puts("leaving display_splash");
}
