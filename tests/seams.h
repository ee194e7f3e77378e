// What the tests see of the game's calls into SDL. The test binary is linked
// with --wrap for these calls, so the game's own code runs unchanged while the
// tests count flips, record blits, track loaded pictures and feed input.
#pragma once

#include "bmp_file.h"

#include <SDL.h>

#include <deque>
#include <vector>

namespace seams {

struct Blit {
    Rgb colour;  // the picture's top-left pixel: fixture pictures are solid colours
    bool missing = false;
    int x = 0;
    int y = 0;
    bool operator==(const Blit& other) const
    {
        return missing == other.missing && (missing || colour == other.colour) && x == other.x && y == other.y;
    }
};

extern int flips;
extern int picturesHeld;  // pictures loaded or converted and not yet released
extern int strayFrees;    // frees of a surface the game did not load or convert, or freed already
extern int refusedBlits;  // blits of a picture that SDL refused to make
extern bool recordBlits;
extern std::vector<Blit> blits;

// SDL starts its subsystems in the order video, audio, timer, joystick and stops
// at the first that fails. Set, SDL_Init stops at the timer, as it does when the
// process may start no more threads: video and audio are up, the pad is not.
extern bool timerCannotStart;

// Each batch is pushed into SDL's queue when the game finds the queue empty,
// as if the player pressed those keys all at once, a moment later.
extern std::deque<std::vector<SDL_Event>> script;
extern int batchesTaken;

// A fatal signal raised in the game, as the kernel or another process would
// send it: at the first picture it loads, the cursor, before SDL starts; or
// when it waits for input that the script no longer feeds.
enum class FaultAt { nowhere, firstPicture, idle };
extern FaultAt faultAt;
extern int faultSignal;

// How the first SDL_Quit fails: before it does anything, by a fault on memory
// the process may not touch, as a fault inside SDL would (the kernel delivers
// that signal even where it is blocked, and a blocked one ends the process),
// or by never returning, as when it waits for a lock that the code a signal
// cut short holds; or by never returning once SDL's own SDL_Quit has done all
// its work, its timer's stop included.
enum class QuitFails { never, byAFault, byHanging, byHangingWhenDone };
extern QuitFails quitFails;

void reset();

}  // namespace seams
