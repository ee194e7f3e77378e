// Every test binary first checks that it runs on the SDL 1.2 that its build was
// made for (LIFE_SDL_ASKED_FOR). A library folder that lacks sdl12-compat's
// library sends the loader to the classic one without a word, and the whole
// suite would then pass on the wrong SDL.
#include "sdl_in_use.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

const int lastClassicPatch = 15;  // SDL 1.2.15; sdl12-compat counts on from 1.2.50

// Where the loaded libSDL-1.2 lies, for the failure message.
std::string loaded_library()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::string::size_type path = line.find('/');
        if (path != std::string::npos && line.find("libSDL-1.2.so", path) != std::string::npos) {
            return line.substr(path);
        }
    }
    return "SDL linked into the binary";
}

// A failure here ends the binary with 1 rather than failing an assertion:
// GoogleTest 1.16 (Debian 13's) takes a failed environment as a reason to skip every
// test, exits 0, and ctest counts skipped tests as passed.
class LoadedSdlIsTheOneAskedFor : public ::testing::Environment {
    void SetUp() override
    {
        const std::string asked = LIFE_SDL_ASKED_FOR;
        if (sdl_name(sdl_in_use()) == asked) {
            return;
        }
        const SDL_version* version = SDL_Linked_Version();
        std::cerr << "the build asked for " << asked << " SDL but loaded " << int(version->major) << "."
                  << int(version->minor) << "." << int(version->patch) << " from " << loaded_library() << "\n";
        std::exit(1);
    }
};

[[maybe_unused]] ::testing::Environment* const check =
    ::testing::AddGlobalTestEnvironment(new LoadedSdlIsTheOneAskedFor);

}  // namespace

Sdl sdl_in_use() { return SDL_Linked_Version()->patch > lastClassicPatch ? Sdl::compat : Sdl::classic; }

std::string sdl_name(Sdl sdl) { return sdl == Sdl::compat ? "compat" : "classic"; }
