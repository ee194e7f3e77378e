// Draws the handheld menu's 20x15 icon, a glider, from the game's own live and
// dead cell pictures, and writes it as a PNG. Usage: make_icon IMAGES_FOLDER OUT.png
// The stock menu (gp2xmenu, control/filelist.cpp) shows a 20x15 window from the
// top-left of the PNG beside the program, so the icon is exactly that size.
#include <algorithm>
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

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct Tile {
    std::array<Rgb, tileSize * tileSize> pixels;  // row by row from the top
};

std::uint32_t le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

// Reads one of the game's own cell pictures: an 8x8, 32-bit, bottom-up BMP.
bool read_tile(const std::string& path, Tile& tile)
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
            tile.pixels[static_cast<std::size_t>(y * tileSize + x)] = {bytes.at(at + 2), bytes.at(at + 1), bytes.at(at)};
        }
    }
    return true;
}

void put_be(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    put_be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be(png, crc32(png, typeAt));
}

// A zlib stream of stored (uncompressed) blocks: a 1 KB icon needs no deflate.
std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t size = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + size == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(size));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(~size));
        out.push_back(static_cast<std::uint8_t>(~size >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_be(out, (b << 16) | a);
    return out;
}

std::vector<std::uint8_t> icon_png(const Tile& live, const Tile& dead)
{
    std::vector<std::uint8_t> raw;  // each row: filter type 0, then RGB triples
    for (int y = 0; y < iconHeight; ++y) {
        raw.push_back(0);
        for (int x = 0; x < iconWidth; ++x) {
            const bool alive = glider[static_cast<std::size_t>(y / cellSize)][x / cellSize] == '#';
            const int tileY = keptPixels[static_cast<std::size_t>(y % cellSize)];
            const int tileX = keptPixels[static_cast<std::size_t>(x % cellSize)];
            const Rgb& p = (alive ? live : dead).pixels[static_cast<std::size_t>(tileY * tileSize + tileX)];
            raw.insert(raw.end(), {p.r, p.g, p.b});
        }
    }
    std::vector<std::uint8_t> header;
    put_be(header, iconWidth);
    put_be(header, iconHeight);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits a channel, RGB, no interlace

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib_stored(raw));
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: make_icon IMAGES_FOLDER OUT.png\n"
                              "draws the handheld menu's icon from the cell pictures in IMAGES_FOLDER\n";
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << usage;
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::cerr << usage;
        return 2;
    }
    const std::string images = argv[1];
    Tile live, dead;
    if (!read_tile(images + "/live.bmp", live) || !read_tile(images + "/dead.bmp", dead)) {
        std::cerr << "make_icon: cannot read the 8x8 cell pictures in " << images << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> png = icon_png(live, dead);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) {
        std::cerr << "make_icon: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
