// Writes a Picture (bmp_file.h) as an 8-bit RGB PNG, the format of the
// committed pictures that are not the game's own: the doc pictures and the
// handheld menu's icon. Its zlib stream is stored blocks, uncompressed, so the
// bytes follow from the pixels alone, whatever zlib a machine has, and a check
// compares a committed picture with a fresh one byte for byte.
#pragma once

#include "bmp_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace png_detail {

// PNG numbers are big-endian.
inline void put_be(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

inline std::uint32_t crc32(const std::vector<std::uint8_t>& bytes, std::size_t from)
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

inline void put_chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    put_be(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be(png, crc32(png, typeAt));
}

// A zlib stream of stored blocks of at most 65,535 bytes each.
inline std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& raw)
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

}  // namespace png_detail

inline std::vector<std::uint8_t> png_bytes(const Picture& picture)
{
    using png_detail::put_be;
    using png_detail::put_chunk;
    std::vector<std::uint8_t> raw;  // each row: filter type 0, then RGB triples
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < picture.width; ++x) {
            const Rgb& p = picture.at(x, y);
            raw.insert(raw.end(), {p.r, p.g, p.b});
        }
    }
    std::vector<std::uint8_t> header;
    put_be(header, static_cast<std::uint32_t>(picture.width));
    put_be(header, static_cast<std::uint32_t>(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits a channel, RGB, no interlace

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", png_detail::zlib_stored(raw));
    put_chunk(png, "IEND", {});
    return png;
}

inline bool write_png(const std::string& path, const Picture& picture) { return write_bytes(path, png_bytes(picture)); }
