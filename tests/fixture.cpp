#include "fixture.h"

#include "general.h"
#include "gfx.h"
#include "key_press.h"
#include "main.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    for (int y = 1; y < 7; ++y) {
        for (int x = 1; x < 7; ++x) {
            ring.at(x, y) = magenta;
        }
    }
    ASSERT_TRUE(write_bmp(cursorPath, ring));
}

Rgb pixel_at(int x, int y)
{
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

void push(const std::vector<SDL_Event>& events)
{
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
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
    write_fixture_pictures();
}

PictureFolder::~PictureFolder()
{
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace fixture

void GameTest::SetUp()
{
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
    run.status = run.exited ? WEXITSTATUS(status) : -1;
    run.out = lines_of(read_file(outPath));
    run.err = read_file(errPath);
    return run;
}
