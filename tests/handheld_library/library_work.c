/* Prints, as hex lines, what the handheld's SDL and C library make of a set
 * of inputs: SDL's conversion of a 32-bit screen to RGB 5-6-5, SDL's fills of
 * 32-bit and 16-bit surfaces, and memcpy and memset. Built twice, on the
 * handheld's SDL and dietlibc and on SDL's own C code and glibc (armel), its
 * two outputs must be the same line for line (tests/check_handheld_library.sh).
 * Plain C, for both toolchains. */
#include "SDL.h"

#include <stdio.h>
#include <string.h>

enum { screenWidth = 320, screenHeight = 240 };

static void print_bytes(const char *what, int row, const void *bytes, size_t count)
{
    const unsigned char *byte = (const unsigned char *)bytes;
    size_t i;
    printf("%s %d ", what, row);
    for (i = 0; i < count; ++i) {
        printf("%02x", byte[i]);
    }
    printf("\n");
}

static void print_surface(const char *what, const SDL_Surface *surface)
{
    int y;
    for (y = 0; y < surface->h; ++y) {
        print_bytes(what, y, (const Uint8 *)surface->pixels + y * surface->pitch,
                    (size_t)(surface->w * surface->format->BytesPerPixel));
    }
}

/* Every 8-bit value of each channel, in no order that a conversion could
 * favour, and the unused top byte never the same from one pixel to the next,
 * since the conversion must ignore it. */
static Uint32 screen_pixel(unsigned i)
{
    const unsigned red = i & 0xff;
    const unsigned green = (i >> 8) & 0xff;
    const unsigned blue = (i * 7 + (i >> 8)) & 0xff;
    const unsigned unused = (i * 151 + 89) & 0xff;
    return (Uint32)(unused << 24 | red << 16 | green << 8 | blue);
}

static void set_pattern(SDL_Surface *surface, unsigned seed)
{
    Uint8 *bytes = (Uint8 *)surface->pixels;
    int i;
    for (i = 0; i < surface->h * surface->pitch; ++i) {
        bytes[i] = (Uint8)(seed + i * 13);
    }
}

static SDL_Surface *rgb565(int width, int height)
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 16, 0xf800, 0x07e0, 0x001f, 0);
}

static SDL_Surface *rgb888(int width, int height)
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0xff0000, 0x00ff00, 0x0000ff, 0);
}

/* The whole screen, as SDL converts it at a flip on the handheld, then pieces
 * of every width up to two blocks and a half, starting on and off a word of
 * the destination, on surfaces whose rows do and do not end on a word. */
static int conversions(void)
{
    SDL_Surface *screen = rgb888(screenWidth, screenHeight);
    SDL_Surface *display = rgb565(screenWidth, screenHeight);
    SDL_Surface *piece = rgb565(17, 3);
    SDL_Rect whole;
    unsigned i;
    int width, x, from;
    if (!screen || !display || !piece) {
        fprintf(stderr, "library_work: no surface: %s\n", SDL_GetError());
        return 1;
    }
    for (i = 0; i < screenWidth * screenHeight; ++i) {
        ((Uint32 *)screen->pixels)[i] = screen_pixel(i);
    }
    whole.x = 0;
    whole.y = 0;
    whole.w = screenWidth;
    whole.h = screenHeight;
    SDL_LowerBlit(screen, &whole, display, &whole);  /* as SDL's flip does, from its shadow */
    print_surface("screen", display);
    for (width = 1; width <= 15; ++width) {
        for (x = 0; x <= 2; ++x) {
            for (from = 0; from <= 1; ++from) {
                SDL_Rect source;
                SDL_Rect target;
                source.x = (Sint16)(from * 101 + x);
                source.y = (Sint16)(from * 37);
                source.w = (Uint16)width;
                source.h = 2;
                target.x = (Sint16)x;
                target.y = 1;
                target.w = (Uint16)width;
                target.h = 2;
                set_pattern(piece, (unsigned)(width + x));
                SDL_LowerBlit(screen, &source, piece, &target);
                printf("piece width %d x %d from %d\n", width, x, from);
                print_surface("piece", piece);
            }
        }
    }
    SDL_FreeSurface(piece);
    SDL_FreeSurface(display);
    SDL_FreeSurface(screen);
    return 0;
}

/* Fills of every width up to two turns of the fill's loop and a half, from
 * every pixel of a word on, on 32-bit and 16-bit surfaces. */
static int fills(void)
{
    SDL_Surface *surfaces[2];
    int which, width, x;
    surfaces[0] = rgb888(43, 3);
    surfaces[1] = rgb565(43, 3);
    if (!surfaces[0] || !surfaces[1]) {
        fprintf(stderr, "library_work: no surface: %s\n", SDL_GetError());
        return 1;
    }
    for (which = 0; which < 2; ++which) {
        for (width = 0; width <= 40; ++width) {
            for (x = 0; x <= 2; ++x) {
                SDL_Rect rect;
                rect.x = (Sint16)x;
                rect.y = 1;
                rect.w = (Uint16)width;
                rect.h = 1;
                set_pattern(surfaces[which], (unsigned)(width * 3 + x));
                SDL_FillRect(surfaces[which], &rect, SDL_MapRGB(surfaces[which]->format, 0x12, 0xb4, 0x7e));
                printf("fill depth %d width %d x %d\n", surfaces[which]->format->BitsPerPixel, width, x);
                print_surface("fill", surfaces[which]);
            }
        }
        SDL_FillRect(surfaces[which], NULL, 0);
        print_surface("clear", surfaces[which]);
        SDL_FreeSurface(surfaces[which]);
    }
    return 0;
}

/* memcpy and memset of every length up to a block and a half, from and to
 * every byte of a word. */
static void copies(void)
{
    enum { longest = 80, room = longest + 8 };
    static Uint32 source_words[room / 4 + 1];
    static Uint32 target_words[room / 4 + 1];
    unsigned char *source = (unsigned char *)source_words;
    unsigned char *target = (unsigned char *)target_words;
    int from, to, length, i;
    for (i = 0; i < room; ++i) {
        source[i] = (unsigned char)(i * 29 + 7);
    }
    for (from = 0; from < 4; ++from) {
        for (to = 0; to < 4; ++to) {
            for (length = 0; length <= longest; ++length) {
                memset(target_words, 0x5a, sizeof target_words);
                if (memcpy(target + to, source + from, (size_t)length) != target + to) {
                    printf("memcpy returned another address\n");
                }
                printf("memcpy from %d to %d length %d\n", from, to, length);
                print_bytes("memcpy", 0, target, room);
            }
        }
    }
    for (to = 0; to < 4; ++to) {
        for (length = 0; length <= longest; ++length) {
            memcpy(target, source, room);
            if (memset(target + to, 0x1c3 + length, (size_t)length) != target + to) {
                printf("memset returned another address\n");
            }
            printf("memset to %d length %d\n", to, length);
            print_bytes("memset", 0, target, room);
        }
    }
}

int main(int argc, char *argv[])
{
    (void)argc;
    (void)argv;
    if (conversions() != 0 || fills() != 0) {
        return 1;
    }
    copies();
    return fflush(stdout) == 0 ? 0 : 1;
}
