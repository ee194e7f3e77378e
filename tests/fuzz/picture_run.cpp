#include "picture_run.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// SDL refusing an absurd picture size is a normal failure, not a crash: without
// this, AddressSanitizer would end the process at SDL's request instead.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The redraw already holds the last picture of the static part (the vertical
// frame piece) in splash; the logo, the key help and the horizontal frame
// piece have been replaced in it by then.
const PictureRole roles[pictureRoles] = {
    {splashPath, Reader::splash, &splash},  {logoPath, Reader::redraw, nullptr},
    {keysPath, Reader::redraw, nullptr},    {borderWPath, Reader::redraw, nullptr},
    {borderHPath, Reader::redraw, &splash}, {livePath, Reader::redraw, &live},
    {deadPath, Reader::redraw, &dead},      {cursorPath, Reader::cursor, &cursor},
};

std::string folder;
std::string previousFolder;
std::vector<std::uint8_t> shipped[pictureRoles];

std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

int index_of(const PictureRole& role) { return static_cast<int>(&role - roles); }

}  // namespace

const PictureRole& picture_role(int role) { return roles[role]; }

// The shipped pictures are kept in memory and written back with streams, which
// try again when a signal (libFuzzer's timer) interrupts them.
void open_picture_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "life-pictures-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    folder = pattern;
    previousFolder = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
    std::filesystem::create_directory("images");
    for (int i = 0; i < pictureRoles; ++i) {
        const std::string name = std::filesystem::path(roles[i].path).filename().string();
        shipped[i] = read_file(std::string(LIFE_IMAGES_DIR) + "/" + name);
        restore_picture(roles[i]);
    }
}

void close_picture_folder()
{
    std::filesystem::current_path(previousFolder);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void write_picture(const PictureRole& role, const std::uint8_t* bytes, std::size_t size)
{
    std::ofstream file(role.path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

void put_folder_in_place_of(const PictureRole& role)
{
    std::filesystem::remove(role.path);
    std::filesystem::create_directory(role.path);
}

void restore_picture(const PictureRole& role)
{
    std::filesystem::remove_all(role.path);
    const std::vector<std::uint8_t>& bytes = shipped[index_of(role)];
    write_picture(role, bytes.data(), bytes.size());
}

void read_as_the_game_does(const PictureRole& role)
{
    switch (role.reader) {
    case Reader::splash: {
        SDL_Event press{};
        press.type = SDL_KEYDOWN;
        press.key.keysym.sym = SDLK_a;
        SDL_PushEvent(&press);
        display_splash();
        break;
    }
    case Reader::cursor:
    case Reader::redraw:
        load_cursor();
        do_display();
        break;
    }
}
