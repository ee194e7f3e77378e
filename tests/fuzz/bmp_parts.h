// The parts of a BMP file as SDL's reader takes them, each settable on its own,
// so that a damaged or unusual file reads as the one thing that is bent in it.
// Shared by the corpus writer and the tests of the game's header check.
#pragma once

#include "bmp_file.h"

#include <cstdint>
#include <vector>

namespace bmp_parts {

using Bytes = std::vector<std::uint8_t>;

struct Header {
    char magic[2] = {'B', 'M'};
    std::uint32_t pixelsAt = 14 + 40;  // where the pixels start; 54 means no masks or palette
    std::uint32_t infoSize = 40;       // 40 is BITMAPINFOHEADER, 12 the old OS/2 header
    std::int32_t width = 8;
    std::int32_t height = 8;  // negative: rows top-down
    std::uint16_t bitsPerPixel = 32;
    std::uint32_t compression = 0;  // 0 plain, 1 and 2 run-length, 3 bit-field masks
    std::uint32_t coloursUsed = 0;
};

using bmp_detail::put_le;

// The headers, then whatever follows them: masks, palette and pixels.
inline Bytes picture(const Header& h, const Bytes& rest)
{
    Bytes out{static_cast<std::uint8_t>(h.magic[0]), static_cast<std::uint8_t>(h.magic[1])};
    put_le(out, static_cast<std::uint32_t>(14 + h.infoSize + rest.size()), 4);
    put_le(out, 0, 4);
    put_le(out, h.pixelsAt, 4);
    put_le(out, h.infoSize, 4);
    if (h.infoSize == 12) {
        put_le(out, static_cast<std::uint32_t>(h.width), 2);
        put_le(out, static_cast<std::uint32_t>(h.height), 2);
        put_le(out, 1, 2);
        put_le(out, h.bitsPerPixel, 2);
    } else {
        put_le(out, static_cast<std::uint32_t>(h.width), 4);
        put_le(out, static_cast<std::uint32_t>(h.height), 4);
        put_le(out, 1, 2);
        put_le(out, h.bitsPerPixel, 2);
        put_le(out, h.compression, 4);
        put_le(out, 0, 4);
        put_le(out, 2835, 4);
        put_le(out, 2835, 4);
        put_le(out, h.coloursUsed, 4);
        put_le(out, 0, 4);
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Rows padded to four bytes, each pixel a varying value.
inline Bytes pixels(int width, int height, int bitsPerPixel)
{
    const int rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    Bytes out;
    for (int i = 0; i < rowBytes * height; ++i) {
        out.push_back(static_cast<std::uint8_t>(i * 37));
    }
    return out;
}

// The pixel rows of an 8-bit (RLE8) or 4-bit (RLE4) run-length picture, bottom
// row first: each run of one colour as its length and its colour (at 4 bits,
// the colour twice in one byte), each row closed by the escape 0 0, the picture
// by 0 1. Pixels count through the colours, as in rows().
inline Bytes runs(int width, int height, int bitsPerPixel, int colours)
{
    Bytes out;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x < width) {
            const int index = (x + y) % colours;
            int length = 1;
            while (x + length < width && length < 255 && (x + length + y) % colours == index) {
                ++length;
            }
            out.push_back(static_cast<std::uint8_t>(length));
            out.push_back(static_cast<std::uint8_t>(bitsPerPixel == 4 ? index << 4 | index : index));
            x += length;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

inline Bytes masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    Bytes out;
    put_le(out, red, 4);
    put_le(out, green, 4);
    put_le(out, blue, 4);
    return out;
}

// Blue, green, red and, but in the old 12-byte header's files, a spare byte.
inline Bytes palette(int colours, int bytesPerColour = 4)
{
    Bytes out;
    for (int i = 0; i < colours; ++i) {
        put_le(out, static_cast<std::uint32_t>(i * 0x010305), bytesPerColour);
    }
    return out;
}

// The pixel rows as a BMP keeps them, and how many of their bytes SDL reads.
// Below 8 bits a pixel, the pixels are packed into bytes, and SDL reads a row
// byte by byte, so the last row's padding may be missing; from 8 bits up, each
// pixel takes whole bytes (15 bits two) and SDL reads each row whole, padding
// and all. Rows are padded to four bytes. Paletted pixels count through the
// colours; the others are varying bytes.
struct Rows {
    Bytes bytes;
    std::size_t readBySDL = 0;
};

inline Rows rows(int width, int height, int bitsPerPixel, int colours = 0)
{
    Rows out;
    for (int y = 0; y < height; ++y) {
        Bytes row;
        if (bitsPerPixel < 8) {
            const int perByte = 8 / bitsPerPixel;
            for (int x = 0; x < width; ++x) {
                if (x % perByte == 0) {
                    row.push_back(0);
                }
                const int index = colours > 0 ? (x + y) % colours : 0;
                row.back() = static_cast<std::uint8_t>(row.back() | index << (8 - bitsPerPixel * (x % perByte + 1)));
            }
        } else {
            const int bytesPerPixel = (bitsPerPixel + 7) / 8;
            for (int i = 0; i < width * bytesPerPixel; ++i) {
                row.push_back(static_cast<std::uint8_t>(colours > 0 ? (i + y) % colours : i * 37 + y));
            }
        }
        const std::size_t pixelBytes = row.size();
        while (row.size() % 4 != 0) {
            row.push_back(0);
        }
        out.readBySDL = out.bytes.size() + (bitsPerPixel < 8 ? pixelBytes : row.size());
        out.bytes.insert(out.bytes.end(), row.begin(), row.end());
    }
    return out;
}

inline Bytes joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

template <typename Change>
Header changed(Change change)
{
    Header h;
    change(h);
    return h;
}

}  // namespace bmp_parts
