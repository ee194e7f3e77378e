// libFuzzer: the input is written as one of the eight picture files, chosen by
// its last byte so that any BMP file is itself a seed, and the game reads it.
#include "picture_run.h"

#include "general.h"
#include "gfx.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// SDL is not built for the fuzzer, so it cannot see which way SDL's reader
// went. These counters tell it: an input that ends in a new kind of picture, or
// in a new reason for refusal, counts as new coverage and is kept.
constexpr int refusalKinds = 32;
constexpr int pictureKinds = 32;
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t outcomes[refusalKinds + pictureKinds];

void count_outcome(const char* path)
{
    SDL_Surface* picture = nullptr;
    load_picture(picture, path);
    if (picture == nullptr) {
        ++outcomes[std::hash<std::string>{}(SDL_GetError()) % refusalKinds];
        return;
    }
    const int depth = std::min<int>(picture->format->BytesPerPixel, 7);  // SDL takes up to 255 bits a pixel
    const bool largerThanTheScreen = picture->w > screenWidth || picture->h > screenHeight;
    const bool customMasks = picture->format->Rmask != screen->format->Rmask;
    ++outcomes[refusalKinds + depth * 4 + largerThanTheScreen * 2 + customMasks];
    SDL_FreeSurface(picture);
}

}  // namespace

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
    count_outcome(role.path);
    read_as_the_game_does(role);
    restore_picture(role);
    release_pictures();
    return 0;
}
