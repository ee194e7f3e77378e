// Writes 32-bit uncompressed Windows BMPs, the format the game's pictures are
// kept in: SDL reads them with the screen's own masks and blits them as plain
// row copies. Shared by the picture generator and the tests' fixture pictures.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Rgb& other) const { return !(*this == other); }
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row from the top

    Picture(int w, int h, Rgb fill = {}) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

namespace bmp_detail {

// BMP numbers are little-endian whatever the host is.
inline void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace bmp_detail

inline std::vector<std::uint8_t> bmp_bytes(const Picture& picture)
{
    using bmp_detail::put_le;
    constexpr std::uint32_t headersSize = 14 + 40;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(picture.width) * picture.height * 4;
    std::vector<std::uint8_t> out;
    out.reserve(headersSize + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    put_le(out, headersSize + pixelBytes, 4);
    put_le(out, 0, 4);            // reserved
    put_le(out, headersSize, 4);  // where the pixels start
    put_le(out, 40, 4);           // BITMAPINFOHEADER
    put_le(out, static_cast<std::uint32_t>(picture.width), 4);
    put_le(out, static_cast<std::uint32_t>(picture.height), 4);  // positive: rows bottom-up
    put_le(out, 1, 2);                                           // planes
    put_le(out, 32, 2);                                          // bits per pixel
    put_le(out, 0, 4);                                           // BI_RGB, no compression
    put_le(out, pixelBytes, 4);
    put_le(out, 2835, 4);  // 72 dpi, both ways
    put_le(out, 2835, 4);
    put_le(out, 0, 4);  // no palette
    put_le(out, 0, 4);
    for (int y = picture.height - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width; ++x) {
            const Rgb& p = picture.at(x, y);
            out.insert(out.end(), {p.b, p.g, p.r, 0});
        }
    }
    return out;
}

inline bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

inline bool write_bmp(const std::string& path, const Picture& picture) { return write_bytes(path, bmp_bytes(picture)); }
