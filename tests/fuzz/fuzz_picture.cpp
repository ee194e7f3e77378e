// libFuzzer, the whole game: the input is written as one of the eight picture
// files, chosen by its last byte so that any BMP file is itself a seed, and the
// game reads it. Slow, a full redraw for each input; picture_blit_fuzzer is the
// fast one.
#include "picture_run.h"

#include "general.h"
#include "gfx.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::freopen("/dev/null", "w", stdout);  // the game's trace lines, thousands a second
    open_picture_folder();
    std::atexit(close_picture_folder);
    start_SDL();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const PictureRole& role = picture_role(size == 0 ? 0 : data[size - 1] % pictureRoles);
    write_picture(role, data, size);
    read_as_the_game_does(role);
    restore_picture(role);
    release_pictures();
    return 0;
}
