// A key press as SDL queues it, for what plays the game by pushing events:
// the board's doc pictures (make_board) and the tests' fixture.
#pragma once

#include <SDL.h>

inline SDL_Event key_press(SDLKey key)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    return event;
}
