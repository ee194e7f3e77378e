// The world: the Life rule on the bounded 39x24 world with its hidden last
// column and row, toggling and clearing.
#include "fixture.h"

#include "general.h"

#include <algorithm>
#include <iterator>

using fixture::Cells;

namespace {

struct Pattern {
    const char* name;
    Cells before;
    int steps;
    Cells after;
};

Cells sorted(Cells cells)
{
    std::sort(cells.begin(), cells.end());
    return cells;
}

const Cells glider{{1, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
const Cells cornerBlocks{
    {0, 0}, {1, 0}, {0, 1}, {1, 1},          // top left
    {37, 0}, {38, 0}, {37, 1}, {38, 1},      // top right, half in the hidden column
    {0, 22}, {1, 22}, {0, 23}, {1, 23},      // bottom left, half in the hidden row
    {37, 22}, {38, 22}, {37, 23}, {38, 23},  // bottom right, three cells hidden
};

const Pattern patterns[] = {
    {"single cell dies", {{10, 10}}, 1, {}},
    {"empty world stays empty", {}, 1, {}},
    {"blinker turns upright", {{10, 10}, {11, 10}, {12, 10}}, 1, {{11, 9}, {11, 10}, {11, 11}}},
    {"blinker comes back", {{10, 10}, {11, 10}, {12, 10}}, 2, {{10, 10}, {11, 10}, {12, 10}}},
    // If the world wrapped, the four blocks would touch across the edges.
    {"corner blocks stay", cornerBlocks, 5, cornerBlocks},
    {"blinker on the left edge is cut short", {{0, 5}, {0, 6}, {0, 7}}, 1, {{0, 6}, {1, 6}}},
    {"cut blinker on the left edge dies", {{0, 5}, {0, 6}, {0, 7}}, 2, {}},
    {"blinker in the last visible column reaches the hidden one", {{37, 5}, {37, 6}, {37, 7}}, 1,
     {{36, 6}, {37, 6}, {38, 6}}},
    {"blinker in the last visible column comes back", {{37, 5}, {37, 6}, {37, 7}}, 2,
     {{37, 5}, {37, 6}, {37, 7}}},
    {"blinker in the last visible row reaches the hidden one", {{5, 22}, {6, 22}, {7, 22}}, 1,
     {{6, 21}, {6, 22}, {6, 23}}},
    {"blinker in the last visible row comes back", {{5, 22}, {6, 22}, {7, 22}}, 2, {{5, 22}, {6, 22}, {7, 22}}},
    {"hidden cells alone bring a visible one to life", {{38, 5}, {38, 6}, {38, 7}}, 1, {{37, 6}, {38, 6}}},
    {"glider glides one cell down and right in four steps", glider, 4,
     {{2, 1}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
    {"glider ends as a block in the bottom corner", glider, 87, {{22, 22}, {23, 22}, {22, 23}, {23, 23}}},
};

void PrintTo(const Pattern& pattern, std::ostream* out) { *out << pattern.name; }

class WorldTest : public GameTest, public ::testing::WithParamInterface<Pattern> {};

}  // namespace

TEST_P(WorldTest, PatternStepsAsExpectedWithOneRedrawPerStep)
{
    const Pattern& pattern = GetParam();
    fixture::set_live(pattern.before);
    for (int i = 0; i < pattern.steps; ++i) {
        do_calc();
    }
    EXPECT_EQ(fixture::live_cells(), sorted(pattern.after));
    EXPECT_EQ(seams::flips, pattern.steps);
    EXPECT_EQ(fixture::cells_of(temp), fixture::cells_of(grid)) << "after a step both arrays hold the new generation";
}

INSTANTIATE_TEST_SUITE_P(Patterns, WorldTest, ::testing::ValuesIn(patterns),
                         [](const ::testing::TestParamInfo<Pattern>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

using RuleTest = GameTest;

// Every state and every neighbour count, for a cell in the middle, on an edge
// and in a corner; the neighbours are taken in a fixed order around the cell.
TEST_F(RuleTest, NextStateFollowsTheRuleForEveryNeighbourCount)
{
    struct Place {
        int x, y;
    };
    const Place places[] = {{10, 10}, {0, 10}, {38, 23}};
    for (const Place place : places) {
        Cells around;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                const int nx = place.x + dx, ny = place.y + dy;
                if ((dx || dy) && nx >= 0 && nx < worldColumns && ny >= 0 && ny < worldRows) {
                    around.emplace_back(nx, ny);
                }
            }
        }
        for (int state : {deadCell, liveCell}) {
            for (std::size_t count = 0; count <= around.size(); ++count) {
                init_grid();
                fixture::set_live(Cells(around.begin(), around.begin() + count));
                grid[cell_index(place.x, place.y)] = state;
                do_calc();
                const bool expectLive = count == 3 || (count == 2 && state == liveCell);
                EXPECT_EQ(grid[cell_index(place.x, place.y)], expectLive ? liveCell : deadCell)
                    << "cell (" << place.x << ", " << place.y << ") state " << state << " with " << count
                    << " live neighbours";
            }
        }
    }
}

TEST_F(RuleTest, StaleNextGenerationHasNoEffect)
{
    std::fill(std::begin(temp), std::end(temp), liveCell);
    fixture::set_live({{10, 10}, {11, 10}, {12, 10}});
    do_calc();
    EXPECT_EQ(fixture::live_cells(), sorted(Cells{{11, 9}, {11, 10}, {11, 11}}));
}

using ToggleTest = GameTest;

TEST_F(ToggleTest, SwitchesOneCellAndLeavesTheNextGenerationAlone)
{
    temp[cell_index(4, 5)] = liveCell;
    const std::vector<int> tempBefore = fixture::cells_of(temp);

    toggle_cell(4, 5);
    EXPECT_EQ(fixture::live_cells(), (Cells{{4, 5}}));
    toggle_cell(4, 5);
    EXPECT_EQ(fixture::live_cells(), Cells{});

    grid[cell_index(6, 7)] = 2;  // no operation writes this, but it must not stick
    toggle_cell(6, 7);
    EXPECT_EQ(grid[cell_index(6, 7)], liveCell);

    EXPECT_EQ(fixture::cells_of(temp), tempBefore);
    EXPECT_EQ(seams::flips, 0) << "toggling draws nothing";
}

TEST_F(ToggleTest, ToggledCellsTakePartInTheNextStep)
{
    fixture::set_live({{10, 10}, {11, 10}, {12, 10}});
    do_calc();            // upright: (11, 9) (11, 10) (11, 11)
    toggle_cell(11, 9);   // killed; with one neighbour it is not born again
    toggle_cell(20, 20);  // a lone new cell dies again
    toggle_cell(30, 5);   // born into a block's corner, it completes the block
    toggle_cell(31, 5);
    toggle_cell(30, 6);
    do_calc();
    EXPECT_EQ(fixture::live_cells(), sorted(Cells{{30, 5}, {31, 5}, {30, 6}, {31, 6}}));
}

using ClearTest = GameTest;

TEST_F(ClearTest, ClearsBothArraysHiddenMarginIncluded)
{
    std::fill(std::begin(grid), std::end(grid), liveCell);
    std::fill(std::begin(temp), std::end(temp), liveCell);
    init_grid();
    const std::vector<int> allDead(worldCells, deadCell);
    EXPECT_EQ(fixture::cells_of(grid), allDead);
    EXPECT_EQ(fixture::cells_of(temp), allDead);
    EXPECT_EQ(seams::flips, 0) << "clearing draws nothing";
    do_calc();
    EXPECT_EQ(fixture::live_cells(), Cells{});
}
