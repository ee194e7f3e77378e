// A long session: 100,000 random moves, toggles, clears and steps from a fixed
// seed, each as a key or pad press through the controls table and the game's
// dispatch. Afterwards every command has drawn once, each picture global holds
// exactly one surface, and resident memory has not grown since the first 1,000.
// Leaks are the sanitizer build's to find when the test ends.
#include "fixture.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

// AddressSanitizer keeps freed memory aside (256 MB by default) to catch a use
// after free; that pool fills long after the first 1,000 commands and would
// read as growth. A smaller pool still spans hundreds of redraws and is full by
// then, so resident memory tells what the game itself holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

constexpr int sessionCommands = 100'000;
constexpr int settlingCommands = 1'000;
constexpr long allowedGrowth = 1L << 20;  // bytes

// Each command, pressed by its key or pad button from the game's own table,
// and how often it comes. Clears are rare so that the world has something to
// step.
struct Share {
    Command command;
    int weight;
};

const Share mix[] = {
    {MoveUp, 3}, {MoveDown, 3}, {MoveLeft, 3}, {MoveRight, 3}, {Toggle, 4}, {Step, 3}, {Clear, 1},
};

long resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

SDL_Event press_for(const Share& share, bool fromPad)
{
    return fromPad ? fixture::button_down(share.command) : fixture::key_down(share.command);
}

using SoakTest = GameTest;

}  // namespace

TEST_F(SoakTest, HundredThousandCommandsKeepOneSurfaceEachAndMemorySteady)
{
    std::mt19937 random(1970);
    std::vector<int> weights;
    for (const Share& share : mix) {
        weights.push_back(share.weight);
    }
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::bernoulli_distribution fromPad(0.5);
    int expectedX = 0;
    int expectedY = 0;
    long settled = 0;
    for (int i = 0; i < sessionCommands; ++i) {
        const Share& share = mix[pick(random)];
        run_command(command_for(press_for(share, fromPad(random))));
        const Command command = share.command;
        expectedX = std::clamp(expectedX + (command == MoveRight) - (command == MoveLeft), 0, lastCursorX);
        expectedY = std::clamp(expectedY + (command == MoveDown) - (command == MoveUp), 0, lastCursorY);
        if (i + 1 == settlingCommands) {
            settled = resident_bytes();
        }
    }
    const long grown = resident_bytes() - settled;

    EXPECT_EQ(seams::flips, sessionCommands) << "every command redraws once";
    EXPECT_EQ(cursorX, expectedX);
    EXPECT_EQ(cursorY, expectedY);
    for (SDL_Surface* picture : {splash, live, dead, cursor}) {
        EXPECT_NE(picture, nullptr);
    }
    EXPECT_EQ(seams::picturesHeld, 4) << "splash, live, dead and cursor, one surface each";
    EXPECT_LE(grown, allowedGrowth) << "resident memory after " << settlingCommands << " commands: " << settled
                                    << " bytes; grown by " << grown << " bytes since";
    std::printf("resident memory: %ld KiB after %d commands, %ld KiB after %d\n", settled / 1024, settlingCommands,
                (settled + grown) / 1024, sessionCommands);
}
