// A game in a test: a temporary folder of solid-colour pictures as the working
// directory, SDL on its dummy video driver, and helpers to read the screen,
// set up the world and make input events.
#pragma once

#include "bmp_file.h"
#include "main.h"
#include "seams.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

constexpr Rgb background{238, 238, 238};
constexpr Rgb liveColour{0, 160, 0};
constexpr Rgb deadColour{0, 0, 170};
constexpr Rgb borderWColour{190, 0, 0};
constexpr Rgb borderHColour{200, 170, 0};
constexpr Rgb logoColour{0, 170, 170};
constexpr Rgb keysColour{120, 60, 0};
constexpr Rgb cursorColour{255, 120, 0};  // a one-pixel ring, magenta inside
constexpr Rgb splashColour{90, 0, 90};
constexpr Rgb magenta{255, 0, 255};
constexpr Rgb black{0, 0, 0};

using Cell = std::pair<int, int>;  // column, row
using Cells = std::vector<Cell>;

void write_solid_picture(const std::string& path, int width, int height, Rgb colour);
void write_fixture_pictures();

// The colour at a screen pixel, read back from the display surface.
Rgb pixel_at(int x, int y);
std::vector<Uint32> screen_pixels();

void set_live(const Cells& cells);
Cells live_cells();  // every live cell of the world, the hidden margin included
std::vector<int> cells_of(const int* world);  // grid or temp, every cell in storage order

SDL_Event key_down(SDLKey key);
SDL_Event key_up(SDLKey key);
SDL_Event button_down(int button);
SDL_Event button_up(int button);
SDL_Event quit_request();

// A command's key or button as the game's own controls table binds it (its
// first row for the command), pressed or let go.
const Control& control_of(Command command);
SDL_Event key_down(Command command);
SDL_Event key_up(Command command);
SDL_Event button_down(Command command);
SDL_Event button_up(Command command);
// The pad's buttons and the letter keys that the table leaves free.
std::vector<int> buttons_outside_the_table();
std::vector<SDLKey> letters_outside_the_table();
void push(const std::vector<SDL_Event>& events);

// A fresh working folder holding images/ with the fixture pictures; the test
// runs inside it and it is removed afterwards.
class PictureFolder {
public:
    PictureFolder();
    ~PictureFolder();
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;
    const std::string& path() const { return folder; }

private:
    std::string folder;
    std::string previous;
};

}  // namespace fixture

// The game started as the shell starts it, on SDL's dummy video driver; the
// world cleared and the cursor at (0, 0).
class GameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<fixture::PictureFolder> folder;
};

// The whole program, run in a child process so that its exit, its hand-over
// and its output can be seen. Each batch of events reaches the game's queue
// when the game finds it empty.
struct GameRun {
    pid_t pid = 0;  // the child's process, which the menu program must keep
    bool exited = false;
    int status = -1;
    std::vector<std::string> out;  // standard output, line by line
    std::string err;
};

using PrepareChild = std::function<void(const std::string& folder)>;
GameRun run_whole_game(const std::vector<std::vector<SDL_Event>>& batches, PrepareChild prepare = nullptr);
