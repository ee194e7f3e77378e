// libFuzzer, the fast one: what can go wrong with one picture, without a whole
// redraw. The input is read from memory as a picture file: the game's check of
// its header, SDL's BMP reader, the cursor's colour key when the input plays the
// cursor, and one blit onto the 320x240 32-bit screen at a place the input picks.
// Its last bytes choose, so that any BMP file is itself a seed, and an input
// means the same picture here as in picture_fuzzer. scripts/fuzz runs it with
// the handheld's memory as libFuzzer's -malloc_limit_mb: a picture that passes
// the game's check and still makes SDL ask for more than the handheld could give
// is a finding, with its stack, not a quiet failure.
#include "picture_run.h"

#include "general.h"
#include "gfx.h"

#include <cstdio>
#include <cstdlib>

namespace {

// As in picture_fuzzer, the last byte picks the picture's role: 7 is the cursor.
const int cursorRole = 7;

// A signed byte, three pixels a step: from well left of or above the screen to
// well right of or below it, so that every kind of clipping comes up.
int place_from(std::uint8_t byte) { return static_cast<std::int8_t>(byte) * 3; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::freopen("/dev/null", "w", stdout);  // the game's trace lines
    start_SDL();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SDL_RWops* file = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (file == nullptr) {
        return 0;
    }
    if (!safe_for_SDL(file)) {  // held as none, as the game holds it
        SDL_RWclose(file);
        return 0;
    }
    SDL_Surface* picture = SDL_LoadBMP_RW(file, 1);
    if (picture == nullptr) {
        return 0;
    }
    const std::uint8_t last = size > 0 ? data[size - 1] : 0;
    if (last % pictureRoles == cursorRole) {
        make_magenta_transparent(picture);
    }
    const int x = place_from(size > 1 ? data[size - 2] : 0);
    const int y = place_from(size > 2 ? data[size - 3] : 0);
    draw_sprite(picture, x, y);
    SDL_FreeSurface(picture);
    return 0;
}
