#include "bench_game.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

namespace {

// The 32-bit Mersenne Twister (MT19937) as C++11's <random> defines it,
// written out for the handheld's C++98 without a C++ library.
class Mt19937 {
public:
    explicit Mt19937(Uint32 seed) : next(size)
    {
        state[0] = seed;
        for (int i = 1; i < size; ++i) {
            state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<Uint32>(i);
        }
    }

    Uint32 operator()()
    {
        if (next == size) {
            twist();
        }
        Uint32 value = state[next++];
        value ^= value >> 11;
        value ^= (value << 7) & 0x9d2c5680u;
        value ^= (value << 15) & 0xefc60000u;
        return value ^ (value >> 18);
    }

private:
    static const int size = 624;
    static const int shift = 397;
    Uint32 state[size];
    int next;

    void twist()
    {
        for (int i = 0; i < size; ++i) {
            const Uint32 both = (state[i] & 0x80000000u) | (state[(i + 1) % size] & 0x7fffffffu);
            state[i] = state[(i + shift) % size] ^ (both >> 1) ^ ((both & 1u) ? 0x9908b0dfu : 0u);
        }
        next = 0;
    }
};

}  // namespace

// About a third of the cells live, the hidden margin included, always the same.
void sow_fixed_world()
{
    Mt19937 random(20240607);
    for (int i = 0; i < worldCells; ++i) {
        grid[i] = (random() % 3 == 0) ? liveCell : deadCell;
    }
}

void stop_game_for_measuring()
{
    release_pictures();
    SDL_Quit();
}
