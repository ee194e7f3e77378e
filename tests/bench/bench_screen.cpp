// Times what a press costs: the full redraw, a Step with its redraw, the first
// board, and the same screen composed from pictures already in memory.
#include "bench_game.h"
#include "in_memory.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<Uint8> screen_bytes()
{
    const auto* pixels = static_cast<const Uint8*>(screen->pixels);
    return std::vector<Uint8>(pixels, pixels + screen->h * screen->pitch);
}

// The floor only means something if it draws exactly what the game draws.
bool in_memory_matches_the_redraw()
{
    do_display();
    const std::vector<Uint8> redrawn = screen_bytes();
    SDL_FillRect(screen, nullptr, 0);
    LoadedPictures pictures = load_pictures_once();
    compose_in_memory(pictures);
    free_pictures(pictures);
    return screen_bytes() == redrawn;
}

void full_redraw(benchmark::State& state)
{
    sow_fixed_world();
    for (auto _ : state) {
        do_display();
    }
}

void step_with_its_redraw(benchmark::State& state)
{
    sow_fixed_world();
    for (auto _ : state) {
        do_calc();
    }
}

void first_board(benchmark::State& state)
{
    for (auto _ : state) {
        draw_first_board();
    }
}

void in_memory_composition(benchmark::State& state)
{
    sow_fixed_world();
    LoadedPictures pictures = load_pictures_once();
    for (auto _ : state) {
        compose_in_memory(pictures);
    }
    free_pictures(pictures);
}

}  // namespace

BENCHMARK(full_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(step_with_its_redraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(first_board)->Unit(benchmark::kMicrosecond);
BENCHMARK(in_memory_composition)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    start_game_for_measuring();
    if (!in_memory_matches_the_redraw()) {
        std::fprintf(stderr, "the in-memory composition draws a different screen from do_display\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_game_for_measuring();
    return 0;
}
