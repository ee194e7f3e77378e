/*
 * Gives tests a running game without a real display, plus helpers that build input events, fill
 * the world and read back pixels or cells. GameTest keeps the game in the test's own process, so
 * tests share its globals, such as grid and screen. run_whole_game instead forks, sends the
 * child's output to files and gathers them once the child ends. Both rest on PictureFolder, which
 * changes the process's working directory for as long as it lives.
 */
#include "fixture.h"

#include "general.h"
#include "gfx.h"
#include "key_press.h"
#include "main.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

int life_main(int argc, char** argv);  // the game's main, renamed in the test build

namespace fixture {

void write_solid_picture(const std::string& path, int width, int height, Rgb colour)
{
    ASSERT_TRUE(write_bmp(path, Picture(width, height, colour))) << path;
}

void write_fixture_pictures()
{
    std::filesystem::create_directory("images");
    write_solid_picture(splashPath, 320, 240, splashColour);
    write_solid_picture(logoPath, 80, 40, logoColour);
    write_solid_picture(keysPath, 240, 40, keysColour);
    write_solid_picture(borderWPath, 8, 8, borderWColour);
    write_solid_picture(borderHPath, 8, 8, borderHColour);
    write_solid_picture(livePath, 8, 8, liveColour);
    write_solid_picture(deadPath, 8, 8, deadColour);
    Picture ring(8, 8, cursorColour);
    // Overwrites x and y from 1 to 6, so rows and columns 0 and 7 keep cursorColour: 28 of the 64
    // pixels.
    for (int y = 1; y < 7; ++y) {
        for (int x = 1; x < 7; ++x) {
            ring.at(x, y) = magenta;
        }
    }
    ASSERT_TRUE(write_bmp(cursorPath, ring));
}

Rgb pixel_at(int x, int y)
{
    // Needs a 32-bit screen and a point inside it. The pitch is a row's length in bytes and may
    // exceed four times the width, so rows are stepped in bytes, columns in pixels.
    const auto* row = static_cast<const Uint8*>(screen->pixels) + y * screen->pitch;
    const Uint32 pixel = reinterpret_cast<const Uint32*>(row)[x];
    Rgb colour;
    SDL_GetRGB(pixel, screen->format, &colour.r, &colour.g, &colour.b);
    return colour;
}

std::vector<Uint32> screen_pixels()
{
    std::vector<Uint32> pixels;
    for (int y = 0; y < screen->h; ++y) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(screen->pixels) + y * screen->pitch);
        pixels.insert(pixels.end(), row, row + screen->w);
    }
    return pixels;
}

void set_live(const Cells& cells)
{
    for (const auto& [x, y] : cells) {
        grid[cell_index(x, y)] = liveCell;
    }
}

// Goes column by column, so the result is ordered by x, then y, as sorted pairs are; a list
// compared with it must be in that order.
Cells live_cells()
{
    Cells cells;
    for (int x = 0; x < worldColumns; ++x) {
        for (int y = 0; y < worldRows; ++y) {
            if (grid[cell_index(x, y)] == liveCell) {
                cells.emplace_back(x, y);
            }
        }
    }
    return cells;
}

std::vector<int> cells_of(const int* world) { return std::vector<int>(world, world + worldCells); }

SDL_Event key_down(SDLKey key) { return key_press(key); }

SDL_Event key_up(SDLKey key)
{
    SDL_Event event = key_down(key);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    return event;
}

SDL_Event button_down(int button)
{
    SDL_Event event{};
    event.type = SDL_JOYBUTTONDOWN;
    event.jbutton.which = 0;
    event.jbutton.button = static_cast<Uint8>(button);
    event.jbutton.state = SDL_PRESSED;
    return event;
}

SDL_Event button_up(int button)
{
    SDL_Event event = button_down(button);
    event.type = SDL_JOYBUTTONUP;
    event.jbutton.state = SDL_RELEASED;
    return event;
}

SDL_Event quit_request()
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    return event;
}

// Throws when no row matches: gtest's fatal assertions need a function returning void, and this
// one returns a reference.
const Control& control_of(Command command)
{
    const Control* const end = controls + controlCount;
    const Control* const found =
        std::find_if(controls, end, [command](const Control& control) { return control.command == command; });
    if (found == end) {
        throw std::invalid_argument("the controls table binds no key to command " + std::to_string(command));
    }
    return *found;
}

SDL_Event key_down(Command command) { return key_down(control_of(command).key); }
SDL_Event key_up(Command command) { return key_up(control_of(command).key); }
SDL_Event button_down(Command command) { return button_down(control_of(command).button); }
SDL_Event button_up(Command command) { return button_up(control_of(command).button); }

// The handheld's pad has buttons 0 to 18: the bits its kernel's driver sets
// (drivers/char/mmsp2-key.c, MMSP2key_read; docs/device.md).
constexpr int padButtons = 19;

// Whether any row of the table has this value in the field.
template <typename Field>
bool table_uses(Field Control::*field, int value)
{
    return std::any_of(controls, controls + controlCount,
                       [field, value](const Control& control) { return control.*field == value; });
}

std::vector<int> buttons_outside_the_table()
{
    std::vector<int> free;
    for (int button = 0; button < padButtons; ++button) {
        if (!table_uses(&Control::button, button)) {
            free.push_back(button);
        }
    }
    return free;
}

std::vector<SDLKey> letters_outside_the_table()
{
    std::vector<SDLKey> free;
    for (int letter = SDLK_a; letter <= SDLK_z; ++letter) {
        if (!table_uses(&Control::key, letter)) {
            free.push_back(static_cast<SDLKey>(letter));
        }
    }
    return free;
}

void push(const std::vector<SDL_Event>& events)
{
    // Copies each event because SDL_PushEvent takes a pointer to non-const. A refused event ends
    // this function, not the calling test.
    for (SDL_Event event : events) {
        ASSERT_EQ(SDL_PushEvent(&event), 0);
    }
}

PictureFolder::PictureFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "life-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    folder = pattern;
    // The old directory is noted before the change, and the pictures come after it, since images/
    // is created relative to the working directory.
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
    write_fixture_pictures();
}

// Steps out of the folder before deleting it. The error_code overload keeps a failed removal from
// throwing out of the destructor.
PictureFolder::~PictureFolder()
{
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace fixture

void GameTest::SetUp()
{
    // Both drivers must be set before start_SDL, as SDL reads these variables when it starts up;
    // the final 1 replaces a value already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    folder = std::make_unique<fixture::PictureFolder>();
    seams::reset();
    init_grid();
    cursorX = 0;
    cursorY = 0;
    load_cursor();
    start_SDL();
}

// Pictures are freed while SDL is still up, and screen is cleared because SDL_Quit frees the
// display surface it points to.
void GameTest::TearDown()
{
    release_pictures();
    SDL_Quit();
    screen = nullptr;
    seams::reset();
    folder.reset();
}

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A final newline adds no empty line: "a\n\nb\n" gives a, an empty line and b. Empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

void redirect(int fd, const std::string& path)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, fd);
    close(file);
}

}  // namespace

GameRun run_whole_game(const std::vector<std::vector<SDL_Event>>& batches, PrepareChild prepare)
{
    fixture::PictureFolder folder;
    const std::string outPath = folder.path() + "/out.txt";
    const std::string errPath = folder.path() + "/err.txt";
    // Flushed before the fork, or the child would inherit buffered text and write it into its own
    // out.txt.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        redirect(STDOUT_FILENO, outPath);
        redirect(STDERR_FILENO, errPath);
        seams::reset();
        seams::script.assign(batches.begin(), batches.end());
        try {
            if (prepare) {
                prepare(folder.path());
            }
            // std::exit flushes stdio, so buffered output reaches out.txt, but does not unwind the
            // stack, so the child leaves the folder in place for the parent to read.
            std::exit(life_main(0, nullptr));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "test child: %s\n", error.what());
            std::fflush(nullptr);
            _exit(99);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    GameRun run;
    run.pid = child;
    run.exited = WIFEXITED(status);
    // An exit with status 3 gives true and 3; a child killed by a signal has no exit code and
    // gives false and -1.
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.out = lines_of(read_file(outPath));
    run.err = read_file(errPath);
    return run;
}
