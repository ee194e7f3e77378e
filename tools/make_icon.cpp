// Draws the handheld menu's 20x15 icon, a glider, from the game's own live and
// dead cell pictures, and writes it as life.png, the name the menu looks for
// beside life.gpe. Usage: make_icon IMAGES_FOLDER OUT_FOLDER
// The stock menu (gp2xmenu, control/filelist.cpp) shows a 20x15 window from the
// top-left of the PNG beside the program, so the icon is exactly that size.
#include "arguments.h"
#include "png_file.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int tileSize = 8;
constexpr int cellSize = 5;
constexpr int iconColumns = 4;
constexpr int iconRows = 3;
constexpr int iconWidth = cellSize * iconColumns;
constexpr int iconHeight = cellSize * iconRows;

// Which cells of the 4x3 icon are live: a glider heading down and right, with
// room on its right.
constexpr std::array<const char*, iconRows> glider{{
    ".#..",
    "..#.",
    "###.",
}};

// Which of a tile's 8 rows and columns make a 5-pixel cell: the first two and
// the last three, so the cell keeps its rounded corners, its light and dark
// edges and the grid line, and loses only plain middle pixels.
constexpr std::array<int, cellSize> keptPixels{{0, 1, 5, 6, 7}};

std::uint32_t le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

// Reads one of the game's own cell pictures: an 8x8, 32-bit, bottom-up BMP.
bool read_tile(const std::string& path, Picture& tile)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || le(bytes, 18, 4) != tileSize ||
        le(bytes, 22, 4) != tileSize || le(bytes, 28, 2) != 32) {
        return false;
    }
    const std::size_t start = le(bytes, 10, 4);
    for (int y = 0; y < tileSize; ++y) {
        for (int x = 0; x < tileSize; ++x) {
            const std::size_t at = start + static_cast<std::size_t>(((tileSize - 1 - y) * tileSize + x) * 4);
            tile.at(x, y) = {bytes.at(at + 2), bytes.at(at + 1), bytes.at(at)};
        }
    }
    return true;
}

Picture icon(const Picture& live, const Picture& dead)
{
    Picture drawn(iconWidth, iconHeight);
    for (int y = 0; y < iconHeight; ++y) {
        for (int x = 0; x < iconWidth; ++x) {
            const bool alive = glider[static_cast<std::size_t>(y / cellSize)][x / cellSize] == '#';
            const int tileY = keptPixels[static_cast<std::size_t>(y % cellSize)];
            const int tileX = keptPixels[static_cast<std::size_t>(x % cellSize)];
            drawn.at(x, y) = (alive ? live : dead).at(tileX, tileY);
        }
    }
    return drawn;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: make_icon IMAGES_FOLDER OUT_FOLDER\n"
                              "draws the handheld menu's icon from the cell pictures in IMAGES_FOLDER\n"
                              "as OUT_FOLDER/life.png\n";
    if (const auto status = answer_or_refuse(argc, argv, 2, usage)) {
        return *status;
    }
    const std::string images = argv[1];
    const std::string out = std::string(argv[2]) + "/life.png";
    Picture live(tileSize, tileSize), dead(tileSize, tileSize);
    if (!read_tile(images + "/live.bmp", live) || !read_tile(images + "/dead.bmp", dead)) {
        std::cerr << "make_icon: cannot read the 8x8 cell pictures in " << images << "\n";
        return 1;
    }
    if (!write_png(out, icon(live, dead))) {
        std::cerr << "make_icon: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}
