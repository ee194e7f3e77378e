// Runs a given number of full redraws and then of Steps, for callgrind to count.
// A run with none counts only start-up and shutdown, which scripts/bench subtracts.
#include "bench_game.h"

#include "general.h"
#include "gfx.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s REDRAWS STEPS\n", argv[0]);
        return 2;
    }
    const int redraws = std::atoi(argv[1]);
    const int steps = std::atoi(argv[2]);
    start_game_for_measuring();
    for (int i = 0; i < redraws; ++i) {
        do_display();
    }
    for (int i = 0; i < steps; ++i) {
        do_calc();
    }
    stop_game_for_measuring();
    return 0;
}
