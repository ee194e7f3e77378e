// For the benchmark only, not the game: the full redraw's screen composed from
// pictures read once beforehand. It is the floor under the game's redraw, which
// reads its pictures from disk every time on purpose.
#pragma once

#include <SDL.h>

struct LoadedPictures {
    SDL_Surface* logo = nullptr;
    SDL_Surface* keys = nullptr;
    SDL_Surface* borderW = nullptr;
    SDL_Surface* borderH = nullptr;
    SDL_Surface* live = nullptr;
    SDL_Surface* dead = nullptr;
    SDL_Surface* cursor = nullptr;
};

LoadedPictures load_pictures_once();
void free_pictures(LoadedPictures& pictures);
void compose_in_memory(const LoadedPictures& pictures);
