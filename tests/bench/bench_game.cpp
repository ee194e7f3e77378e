#include "bench_game.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

void start_game_for_measuring()
{
    // The drivers are the measurement's choice; the game itself sets none.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The game reads images/ below its working folder.
    if (chdir(LIFE_SOURCE_DIR) != 0) {
        std::perror(LIFE_SOURCE_DIR);
        std::exit(2);
    }
    load_cursor();
    start_SDL();
    // The game never uses SDL's timer. Its thread wakes every millisecond, more
    // often the slower the run, and would be counted with the redraws.
    SDL_QuitSubSystem(SDL_INIT_TIMER);
    sow_fixed_world();
}

// About a third of the cells live, the hidden margin included, always the same.
void sow_fixed_world()
{
    std::mt19937 random(20240607);
    for (int& cell : grid) {
        cell = (random() % 3 == 0) ? liveCell : deadCell;
    }
}

void stop_game_for_measuring()
{
    release_pictures();
    SDL_Quit();
}
