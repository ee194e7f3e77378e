// For the benchmark only, not the game: the full redraw's screen composed from
// pictures read once beforehand. It is the floor under the game's redraw, which
// reads its pictures from disk every time on purpose. C++98 without a C++
// library, as the handheld's toolchain builds it (scripts/bench).
#pragma once

#include <SDL.h>

struct LoadedPictures {
    SDL_Surface* logo;
    SDL_Surface* keys;
    SDL_Surface* borderW;
    SDL_Surface* borderH;
    SDL_Surface* live;
    SDL_Surface* dead;
    SDL_Surface* cursor;
};

LoadedPictures load_pictures_once();
void free_pictures(LoadedPictures& pictures);
void compose_in_memory(const LoadedPictures& pictures);
