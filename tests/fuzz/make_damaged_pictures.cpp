// Writes the committed corpus of damaged and unusual BMP files into a folder:
// build/tests/fuzz/make_damaged_pictures tests/fuzz/corpus
// Each starts from a sound 8x8 picture and breaks or bends one thing.
#include "bmp_parts.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace bmp_parts;

struct Damaged {
    const char* name;
    Bytes bytes;
};

// An 8x8 run-length picture with four colours: RLE8 (1) or RLE4 (2).
Header runLength(int bitsPerPixel, std::uint32_t compression)
{
    return changed([&](Header& h) {
        h.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
        h.compression = compression;
        h.coloursUsed = 4;
        h.pixelsAt = 54 + 16;
    });
}

std::vector<Damaged> corpus()
{
    const Bytes sound = picture(Header{}, pixels(8, 8, 32));
    const Header eightBit = changed([](Header& h) {
        h.bitsPerPixel = 8;
        h.coloursUsed = 4;
        h.pixelsAt = 54 + 16;
    });
    return {
        {"empty.bmp", {}},
        {"truncated-in-header.bmp", cut(sound, 20)},
        {"truncated-in-pixels.bmp", cut(sound, 54 + 100)},
        {"wrong-magic.bmp", picture(changed([](Header& h) { h.magic[0] = 'M'; h.magic[1] = 'B'; }), pixels(8, 8, 32))},
        {"negative-width.bmp", picture(changed([](Header& h) { h.width = -8; }), pixels(8, 8, 32))},
        {"top-down-negative-height.bmp", picture(changed([](Header& h) { h.height = -8; }), pixels(8, 8, 32))},
        {"most-negative-height.bmp", picture(changed([](Header& h) { h.height = INT32_MIN; }), pixels(8, 8, 32))},
        {"huge-width.bmp", picture(changed([](Header& h) { h.width = INT32_MAX; }), pixels(8, 8, 32))},
        {"huge-height.bmp", picture(changed([](Header& h) { h.height = INT32_MAX; }), pixels(8, 8, 32))},
        {"row-wider-than-sixteen-bits.bmp", picture(changed([](Header& h) { h.width = 16384; }), pixels(8, 8, 32))},
        {"widest-row-many-rows.bmp", picture(changed([](Header& h) { h.width = 16383; h.height = 2048; }),
                                             pixels(8, 8, 32))},
        {"zero-width.bmp", picture(changed([](Header& h) { h.width = 0; }), {})},
        {"zero-bits-per-pixel.bmp", picture(changed([](Header& h) { h.bitsPerPixel = 0; }), pixels(8, 8, 32))},
        {"seven-bits-per-pixel.bmp", picture(changed([](Header& h) { h.bitsPerPixel = 7; }), pixels(8, 8, 32))},
        {"forty-bits-per-pixel.bmp",
         picture(changed([](Header& h) { h.width = 1; h.height = 1; h.bitsPerPixel = 40; }), Bytes(8, 7))},
        {"thousand-bits-per-pixel.bmp",
         picture(changed([](Header& h) { h.width = 1; h.height = 1; h.bitsPerPixel = 1024; }), Bytes(128, 7))},
        {"depth-wrapping-to-four-bits.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 0xb004; h.coloursUsed = 2; h.pixelsAt = 54 + 8; }),
                 joined(palette(2), pixels(8, 8, 4)))},
        {"run-length-compressed.bmp", picture(changed([](Header& h) { h.bitsPerPixel = 8; h.compression = 1; }),
                                              pixels(8, 8, 8))},
        {"pixels-start-past-the-end.bmp", picture(changed([](Header& h) { h.pixelsAt = 100000; }), pixels(8, 8, 32))},
        {"oversized-palette.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 8; h.coloursUsed = 100000; h.pixelsAt = 54 + 1024; }),
                 joined(palette(256), pixels(8, 8, 8)))},
        {"pixels-beyond-the-palette.bmp", picture(eightBit, joined(palette(4), Bytes(64, 200)))},
        {"eight-bit-palette.bmp", picture(eightBit, joined(palette(4), Bytes(64, 3)))},
        {"one-bit-palette.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 1; h.coloursUsed = 2; h.pixelsAt = 54 + 8; }),
                 joined(palette(2), pixels(8, 8, 1)))},
        {"four-bit-too-few-colours.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 4; h.coloursUsed = 2; h.pixelsAt = 54 + 8; }),
                 joined(palette(2), pixels(8, 8, 4)))},
        {"twenty-four-bit.bmp", picture(changed([](Header& h) { h.bitsPerPixel = 24; }), pixels(8, 8, 24))},
        {"old-short-header.bmp", picture(changed([](Header& h) { h.infoSize = 12; h.pixelsAt = 26; h.bitsPerPixel = 24; }),
                                         pixels(8, 8, 24))},
        {"bit-field-masks.bmp",
         picture(changed([](Header& h) { h.compression = 3; h.pixelsAt = 54 + 12; }),
                 joined(masks(0xff000000, 0x00ff0000, 0x0000ff00), pixels(8, 8, 32)))},
        {"bit-field-masks-zero.bmp", picture(changed([](Header& h) { h.compression = 3; h.pixelsAt = 54 + 12; }),
                                             joined(masks(0, 0, 0), pixels(8, 8, 32)))},
        {"bit-field-masks-overlapping.bmp",
         picture(changed([](Header& h) { h.compression = 3; h.pixelsAt = 54 + 12; }),
                 joined(masks(0xffffffff, 0x0000ffff, 0x80000001), pixels(8, 8, 32)))},
        {"bit-field-masks-sixteen-bit.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 16; h.compression = 3; h.pixelsAt = 54 + 12; }),
                 joined(masks(0xf800, 0x07e0, 0x001f), pixels(8, 8, 16)))},
        {"bit-field-masks-missing.bmp", picture(changed([](Header& h) { h.compression = 3; h.pixelsAt = 54 + 12; }), {})},
        // Ways through SDL's reader that the files above leave out.
        {"sixteen-bit-default-masks.bmp", picture(changed([](Header& h) { h.bitsPerPixel = 16; }), pixels(8, 8, 16))},
        {"fifteen-bit-default-masks.bmp", picture(changed([](Header& h) { h.bitsPerPixel = 15; }), pixels(8, 8, 16))},
        {"fifteen-bit-masks-after-a-gap.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 15; h.pixelsAt = 54 + 12; }),
                 joined(masks(0x7c00, 0x03e0, 0x001f), pixels(8, 8, 16)))},
        {"old-header-full-palette.bmp",
         picture(changed([](Header& h) { h.infoSize = 12; h.pixelsAt = 26 + 256 * 3; h.bitsPerPixel = 8; }),
                 joined(Bytes(256 * 3, 0x40), pixels(8, 8, 8)))},
        {"four-bit-truncated-in-pixels.bmp",
         picture(changed([](Header& h) { h.bitsPerPixel = 4; h.coloursUsed = 16; h.pixelsAt = 54 + 64; }),
                 joined(palette(16), cut(pixels(8, 8, 4), 10)))},
        // As the whole-game fuzzer found it, 165 bytes: SDL seeks to offset 0 and
        // would read 1,983 MB of pixels from there, after making a surface for them.
        {"gigabytes-declared-at-offset-zero.bmp",
         picture(changed([](Header& h) { h.pixelsAt = 0; h.infoSize = 10240; h.width = 16383; h.height = 31744; }),
                 cut(pixels(8, 8, 32), 165 - 54))},
        // Sound run-length pictures, which SDL2 reads and SDL 1.2.15 refuses:
        // one-pixel runs alone, then every escape, with literal pixels of odd
        // and even count (padded to two bytes) and a skip over rows.
        {"run-length-8-bit.bmp", picture(runLength(8, 1), joined(palette(4), runs(8, 8, 8, 4)))},
        {"run-length-4-bit.bmp", picture(runLength(4, 2), joined(palette(4), runs(8, 8, 4, 4)))},
        {"run-length-8-bit-every-escape.bmp",
         picture(runLength(8, 1), joined(palette(4), {
                                             0, 3, 1, 2, 3, 0, 5, 1, 0, 0,  // three literal pixels, padded; a run of five
                                             0, 4, 0, 1, 2, 3, 4, 2, 0, 0,  // four literal pixels; a run of four
                                             0, 2, 3, 2,                    // three pixels right, two rows up
                                             5, 3, 0, 0, 8, 1, 0, 0,        // the rest of that row; a whole row
                                             0, 1,                          // the end: two rows left as colour 0
                                         }))},
        {"run-length-4-bit-every-escape.bmp",
         picture(runLength(4, 2), joined(palette(4), {
                                             0, 5, 0x01, 0x23, 0x10, 0, 3, 0x21, 0, 0,  // five literal pixels, padded; 2 1 2
                                             8, 0x30, 0, 0,                            // 3 and 0 by turns, a whole row
                                             0, 4, 0x32, 0x10, 4, 0x22, 0, 0,          // four literal pixels; a run of 2
                                             0, 2, 2, 3,                               // two pixels right, three rows up
                                             6, 0x13, 0, 0, 0, 1,                      // the rest of that row; the end
                                         }))},
    };
}

}  // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: make_damaged_pictures FOLDER\nwrites the corpus of damaged pictures into FOLDER\n";
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    for (const Damaged& damaged : corpus()) {
        std::ofstream file(std::string(argv[1]) + "/" + damaged.name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(damaged.bytes.data()), static_cast<std::streamsize>(damaged.bytes.size()));
        if (!file) {
            std::perror(damaged.name);
            return 1;
        }
    }
    return 0;
}
