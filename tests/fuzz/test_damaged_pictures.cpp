// Damaged and unusual picture files in the place of each of the eight pictures,
// read by the code that reads that picture in the game: nothing crashes or
// leaks, an unreadable picture is held as none, and the screen is still shown,
// on classic SDL and on sdl12-compat, whose readers differ on a few files.
#include "bmp_file.h"
#include "bmp_parts.h"
#include "fixture.h"
#include "picture_run.h"
#include "sdl_in_use.h"
#include "seams.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// What SDL makes of a file: nothing, a picture that no blit draws, or a
// picture that draws.
enum class Verdict { refused, undrawn, drawn };

// The verdict is SDL's reader's own, and classic SDL 1.2.15 and SDL2 (under
// sdl12-compat) differ on a few files. What the game makes of any verdict is
// the same on both: nothing crashes, each picture is freed once, every redraw
// flips once, and a picture that does not draw leaves the board as if it were
// missing.
struct Sample {
    const char* file;
    Verdict onClassic;
    Verdict onCompat;
};

constexpr Verdict refused = Verdict::refused;
constexpr Verdict undrawn = Verdict::undrawn;
constexpr Verdict drawn = Verdict::drawn;

// Every file of the committed corpus, with what becomes of it on each SDL.
const Sample samples[] = {
    {"empty.bmp", refused, refused},
    {"truncated-in-header.bmp", refused, refused},
    {"truncated-in-pixels.bmp", refused, refused},
    {"wrong-magic.bmp", refused, refused},
    {"negative-width.bmp", refused, refused},
    {"top-down-negative-height.bmp", drawn, drawn},
    {"most-negative-height.bmp", refused, refused},
    {"huge-width.bmp", refused, refused},
    {"huge-height.bmp", refused, refused},
    {"row-wider-than-sixteen-bits.bmp", refused, refused},
    {"widest-row-many-rows.bmp", refused, refused},
    {"zero-width.bmp", refused, refused},
    {"zero-bits-per-pixel.bmp", refused, refused},
    {"seven-bits-per-pixel.bmp", refused, refused},
    // Classic SDL makes a 5-byte-a-pixel surface that its blits refuse; SDL2
    // has no such pixel format and refuses the file.
    {"forty-bits-per-pixel.bmp", undrawn, refused},
    {"thousand-bits-per-pixel.bmp", refused, refused},
    {"depth-wrapping-to-four-bits.bmp", refused, refused},
    {"run-length-compressed.bmp", refused, refused},
    {"pixels-start-past-the-end.bmp", refused, refused},
    // Classic SDL refuses a palette longer than the depth can index; SDL2
    // reads the colours the depth can use.
    {"oversized-palette.bmp", refused, drawn},
    {"pixels-beyond-the-palette.bmp", refused, refused},
    {"eight-bit-palette.bmp", drawn, drawn},
    {"one-bit-palette.bmp", drawn, drawn},
    {"four-bit-too-few-colours.bmp", refused, refused},
    {"twenty-four-bit.bmp", drawn, drawn},
    {"old-short-header.bmp", drawn, drawn},
    {"bit-field-masks.bmp", drawn, drawn},
    {"bit-field-masks-zero.bmp", drawn, drawn},
    // Classic SDL takes the masks as they are; SDL2 refuses masks that share bits.
    {"bit-field-masks-overlapping.bmp", drawn, refused},
    {"bit-field-masks-sixteen-bit.bmp", drawn, drawn},
    {"bit-field-masks-missing.bmp", refused, refused},
    {"sixteen-bit-default-masks.bmp", drawn, drawn},
    {"fifteen-bit-default-masks.bmp", drawn, drawn},
    {"fifteen-bit-masks-after-a-gap.bmp", drawn, drawn},
    {"old-header-full-palette.bmp", drawn, drawn},
    {"four-bit-truncated-in-pixels.bmp", refused, refused},
    {"gigabytes-declared-few-pixels.bmp", refused, refused},
    {"gigabytes-declared-at-offset-zero.bmp", refused, refused},
    // Sound run-length pictures: classic SDL refuses compressed files; SDL2
    // decodes them.
    {"run-length-8-bit.bmp", refused, drawn},
    {"run-length-4-bit.bmp", refused, drawn},
    {"run-length-8-bit-every-escape.bmp", refused, drawn},
    {"run-length-4-bit-every-escape.bmp", refused, drawn},
};

Verdict verdict_here(const Sample& sample) { return sdl_in_use() == Sdl::compat ? sample.onCompat : sample.onClassic; }

void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.file; }

std::vector<std::uint8_t> corpus_file(const std::string& name)
{
    std::ifstream file(std::string(DAMAGED_CORPUS) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The game as the shell starts it, in a private copy of the shipped pictures.
class DamagedPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        open_picture_folder();
        seams::reset();
        seams::picturesHeld = 0;
        init_grid();
        fixture::set_live({{2, 2}});  // so that the live cell's picture draws too
        cursorX = 0;
        cursorY = 0;
        start_SDL();
    }

    void TearDown() override
    {
        release_pictures();
        SDL_Quit();
        screen = nullptr;
        close_picture_folder();
    }

    // Reads the picture in the given place as the game does and checks what
    // follows, on either SDL, for SDL's verdict on it.
    void read_and_check(const PictureRole& role, Verdict verdict, const std::string& what)
    {
        const std::string where = what + " as " + role.path;
        const std::vector<Uint32> without = screen_without(role);
        seams::flips = 0;
        seams::refusedBlits = 0;
        read_as_the_game_does(role);
        if (role.heldBy != nullptr) {
            EXPECT_EQ(*role.heldBy != nullptr, verdict != Verdict::refused) << where;
        }
        const bool flips = role.reader != Reader::splash || verdict != Verdict::refused;
        EXPECT_EQ(seams::flips, flips ? 1 : 0) << where;
        EXPECT_EQ(seams::refusedBlits > 0, verdict == Verdict::undrawn) << where << ": blits that SDL refused";
        const int changed = pixels_apart(fixture::screen_pixels(), without);
        if (verdict != Verdict::drawn) {
            EXPECT_EQ(changed, 0) << where << ": the screen is not the one drawn without the picture";
        } else if (role.reader != Reader::cursor) {  // its colour key may take all of a picture of one colour
            EXPECT_GT(changed, 0) << where << ": the picture did not draw";
        }
        restore_picture(role);
        release_pictures();
        EXPECT_EQ(seams::picturesHeld, 0) << where << ": a surface was kept or freed twice";
        EXPECT_EQ(seams::strayFrees, 0) << where << ": a surface was freed twice";
    }

private:
    // What a picture that does not draw leaves: the splash screen as it was,
    // or the whole board without that picture. The board is the same in every
    // test (one live cell, the cursor at the corner), so each is made once,
    // with the file under test set aside meanwhile.
    static std::vector<Uint32> screen_without(const PictureRole& role)
    {
        if (role.reader == Reader::splash) {
            // sdl12-compat leaves a new screen's pixels as they were allocated
            // (classic SDL clears them), so the test gives them a colour.
            SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 1, 2, 3));
            return fixture::screen_pixels();
        }
        static std::map<const PictureRole*, std::vector<Uint32>> boards;
        std::vector<Uint32>& board = boards[&role];
        if (board.empty()) {
            const std::string aside = std::string(role.path) + ".aside";
            std::filesystem::rename(role.path, aside);
            read_as_the_game_does(role);
            board = fixture::screen_pixels();
            release_pictures();
            std::filesystem::rename(aside, role.path);
        }
        return board;
    }

    static int pixels_apart(const std::vector<Uint32>& a, const std::vector<Uint32>& b)
    {
        int apart = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            apart += a[i] != b[i];
        }
        return apart + static_cast<int>(std::max(a.size(), b.size()) - std::min(a.size(), b.size()));
    }
};

class DamagedFileTest : public DamagedPictureTest, public ::testing::WithParamInterface<Sample> {};

}  // namespace

TEST_P(DamagedFileTest, InEveryPicturesPlace)
{
    const Sample& sample = GetParam();
    const std::vector<std::uint8_t> bytes = corpus_file(sample.file);
    for (int i = 0; i < pictureRoles; ++i) {
        const PictureRole& role = picture_role(i);
        write_picture(role, bytes.data(), bytes.size());
        read_and_check(role, verdict_here(sample), sample.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFileTest, ::testing::ValuesIn(samples),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string name = std::filesystem::path(info.param.file).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

namespace {

using namespace bmp_parts;

struct CheckCase {
    std::string what;
    Bytes bytes;
    bool safe;          // the game hands it to SDL
    bool loads = true;  // and the SDL in use then reads it
};

// A picture as its maker describes it. Its file is built from this alone, in
// the order of the format: file header, info header, masks, palette, rows.
struct Description {
    std::string what;
    std::uint32_t infoSize;  // 12, the old header, 40, or a newer one (108, 124) that holds the masks
    int width;
    int height;
    int bitsPerPixel;
    std::uint32_t compression = 0;
    int colours = 0;     // palette entries written
    bool masks = false;  // three colour masks after the info header
};

const std::uint32_t plain = 0;
const std::uint32_t runLength8 = 1;
const std::uint32_t runLength4 = 2;
const std::uint32_t bitFields = 3;

struct Built {
    Bytes bytes;
    std::size_t headersEnd;  // where the info header, and the masks if any, end
    std::size_t readEnd;     // just past the last byte of the pixels that SDL reads
};

Bytes masks_for(int bitsPerPixel)
{
    if (bitsPerPixel == 15) {
        return masks(0x7c00, 0x03e0, 0x001f);
    }
    if (bitsPerPixel == 16) {
        return masks(0xf800, 0x07e0, 0x001f);
    }
    return masks(0xff0000, 0x00ff00, 0x0000ff);
}

Header header_of(const Description& d, std::uint32_t pixelsAt)
{
    return changed([&](Header& h) {
        h.infoSize = d.infoSize;
        h.width = d.width;
        h.height = d.height;
        h.bitsPerPixel = static_cast<std::uint16_t>(d.bitsPerPixel);
        h.compression = d.compression;
        h.coloursUsed = d.infoSize == 12 ? 0 : static_cast<std::uint32_t>(d.colours);
        h.pixelsAt = pixelsAt;
    });
}

// The info header past its 40 bytes of fields comes after them: the newer
// headers begin that part with the colour masks, where both SDLs read them.
Bytes masks_and_rest_of_header(const Description& d)
{
    Bytes rest = d.masks ? masks_for(d.bitsPerPixel) : Bytes();
    if (d.infoSize > 40) {
        rest.resize(std::max<std::size_t>(rest.size(), d.infoSize - 40), 0);
    }
    return rest;
}

// The pixel rows, and how many of their bytes the check asks for. Runs at
// their compression's own depth are bounded, so it asks for none. At any other
// depth it measures them as plain pixels of that depth, which SDL2 never reads
// (it decodes the runs), so zeros after the runs' end fill the file out to them.
Rows pixels_of(const Description& d)
{
    const Rows plainRows = rows(d.width, std::abs(d.height), d.bitsPerPixel, d.colours);
    if (d.compression != runLength8 && d.compression != runLength4) {
        return plainRows;
    }
    const int ownDepth = d.compression == runLength8 ? 8 : 4;
    Rows out{runs(d.width, std::abs(d.height), ownDepth, d.colours), 0};
    if (d.bitsPerPixel != ownDepth) {
        out.bytes.resize(std::max(out.bytes.size(), plainRows.bytes.size()), 0);
        out.readBySDL = plainRows.readBySDL;
    }
    return out;
}

Built build(const Description& d)
{
    const Bytes colourMasks = masks_and_rest_of_header(d);
    const Bytes colours = palette(d.colours, d.infoSize == 12 ? 3 : 4);
    const Rows pixels = pixels_of(d);
    const std::size_t headersEnd = 14 + std::min<std::uint32_t>(d.infoSize, 40) + colourMasks.size();
    const std::size_t pixelsAt = headersEnd + colours.size();
    const Bytes rest = joined(joined(colourMasks, colours), pixels.bytes);
    return {picture(header_of(d, static_cast<std::uint32_t>(pixelsAt)), rest), headersEnd, pixelsAt + pixels.readBySDL};
}

// The same headers for one pixel, a file that ends at the given byte and the
// pixel read from just before that end, inside the headers. A palette is left
// out: SDL reads what there is of it and goes on.
Bytes one_pixel_ending_at(Description d, std::size_t end)
{
    d.width = 1;
    d.height = 1;
    d.colours = 0;
    const Bytes colourMasks = d.masks ? masks_for(d.bitsPerPixel) : Bytes();
    const std::size_t pixelsAt = end - rows(1, 1, d.bitsPerPixel).readBySDL;
    return cut(picture(header_of(d, static_cast<std::uint32_t>(pixelsAt)), colourMasks), end);
}

// The whole file passes, and one byte short of the pixels that SDL reads is
// refused. loads: whether the SDL in use reads the whole file.
void add_whole_and_short(std::vector<CheckCase>& cases, const Description& d, bool loads = true)
{
    const Built b = build(d);
    cases.push_back({d.what + ", whole", b.bytes, true, loads});
    cases.push_back({d.what + ", one byte short of the pixels SDL reads", cut(b.bytes, b.readEnd - 1), false});
}

// As above, and a file that ends where its headers end passes, its one pixel
// read from inside them; cut one byte short inside its headers it is refused,
// as SDL would take the missing field from its stack, though its pixel lies
// inside what is left.
void add_every_edge(std::vector<CheckCase>& cases, const Description& d, bool loads = true)
{
    add_whole_and_short(cases, d, loads);
    const std::size_t end = build(d).headersEnd;
    cases.push_back({d.what + ", ending where its headers end", one_pixel_ending_at(d, end), true, loads});
    cases.push_back({d.what + ", cut one byte short inside its headers", one_pixel_ending_at(d, end - 1), false});
}

std::string depth_name(const char* form, int bitsPerPixel)
{
    return std::string(form) + ", " + std::to_string(bitsPerPixel) + " bits";
}

// Every byte edge of the header check, each from both sides, for each form of
// header and each depth that SDL reads in it, on a picture neither square nor
// one row high. SDL reads masks at 15, 16 and 32 bits whenever the pixels lie
// apart from the headers, so in a form without masks those depths cannot take
// their pixel from inside the headers: the forms with masks do that for them.
std::vector<CheckCase> header_check_cases()
{
    struct Form {
        const char* what;
        std::uint32_t infoSize;
        std::uint32_t compression;
        bool masks;
        std::vector<int> everyEdge;
        std::vector<int> wholeAndShort;
    };
    const Form forms[] = {
        {"old 12-byte header", 12, plain, false, {1, 4, 8, 24}, {15, 16, 32}},
        {"old header, masks as the pixels lie apart", 12, plain, true, {15, 16, 32}, {}},
        {"40-byte header", 40, plain, false, {1, 4, 8, 24}, {15, 16, 32}},
        {"40-byte header, bit-field masks", 40, bitFields, true, {15, 16, 32}, {}},
        {"40-byte header, masks as the pixels lie apart", 40, plain, true, {15, 16, 32}, {}},
    };
    const int width = 5;
    const int height = 3;
    std::vector<CheckCase> cases;
    for (const Form& form : forms) {
        const auto described = [&](int bitsPerPixel) {
            const int colours = bitsPerPixel > 8 ? 0 : form.infoSize == 12 || bitsPerPixel == 1 ? 1 << bitsPerPixel : 6;
            return Description{depth_name(form.what, bitsPerPixel), form.infoSize, width, height, bitsPerPixel,
                               form.compression, colours, form.masks};
        };
        for (int bitsPerPixel : form.everyEdge) {
            add_every_edge(cases, described(bitsPerPixel));
        }
        for (int bitsPerPixel : form.wholeAndShort) {
            add_whole_and_short(cases, described(bitsPerPixel));
        }
    }
    const Description odd[] = {
        // Where the padding of a row matters.
        {"1x3 at 1 bit", 40, 1, 3, 1, plain, 2},
        {"33x2 at 1 bit", 40, 33, 2, 1, plain, 2},
        {"7x2 at 4 bits", 40, 7, 2, 4, plain, 16},
        {"17x2 at 15 bits, kept in 16", 40, 17, 2, 15},
        // Small paletted pictures, shorter than any headers with masks.
        {"1x1 at 1 bit, one colour", 40, 1, 1, 1, plain, 1},
        {"1x1 at 4 bits, one colour", 40, 1, 1, 4, plain, 1},
        {"1x1 at 8 bits, one colour", 40, 1, 1, 8, plain, 1},
        // Sizes whose low byte is 0, in both forms of header.
        {"old header, 256 wide", 12, 256, 2, 24},
        {"old header, 512 wide", 12, 512, 2, 24},
        {"old header, 256 high", 12, 2, 256, 24},
        {"old header, 512 high", 12, 1, 512, 24},
        {"40-byte header, 256 wide", 40, 256, 2, 24},
        {"40-byte header, 512 wide", 40, 512, 2, 24},
        {"40-byte header, 256 high", 40, 2, 256, 24},
        {"40-byte header, 512 high", 40, 1, 512, 24},
        // Taller than wide.
        {"2x7 at 24 bits", 40, 2, 7, 24},
        {"top-down 3x2 at 32 bits", 40, 3, -2, 32},
        {"top-down 3x1 at 32 bits", 40, 3, -1, 32},
    };
    for (const Description& d : odd) {
        add_whole_and_short(cases, d);
    }
    // A depth above 255 wraps in SDL's one-byte field, whatever its pixels.
    for (const Description& d : {Description{"old header, 256 bits a pixel", 12, 1, 1, 256},
                                 Description{"old header, 257 bits a pixel", 12, 1, 1, 257},
                                 Description{"40-byte header, 256 bits a pixel", 40, 1, 1, 256}}) {
        cases.push_back({d.what, build(d).bytes, false});
    }
    // 255 still fits it, so the file goes to SDL, in both forms of header:
    // classic SDL makes a surface of it (whose blits it then refuses), SDL2
    // knows no pixel of 255 bits and refuses the file.
    for (const Description& d : {Description{"old header, 255 bits a pixel", 12, 1, 1, 255},
                                 Description{"40-byte header, 255 bits a pixel", 40, 1, 1, 255}}) {
        cases.push_back({d.what, build(d).bytes, true, sdl_in_use() == Sdl::classic});
    }
    // A one-pixel-wide 4-bit picture whose 30 padded rows are longer than its
    // whole file, its headers and palette, from which they are read: the last
    // row lacks its padding, which SDL does not read.
    const Description tall{"1x30 at 4 bits", 40, 1, 30, 4, plain, 16};
    const std::size_t pixelsRead = rows(tall.width, tall.height, tall.bitsPerPixel).readBySDL;
    for (std::uint32_t at = 0; at <= 2; ++at) {
        const Bytes bytes = picture(header_of(tall, at), palette(tall.colours));
        cases.push_back({tall.what + " in " + std::to_string(bytes.size()) + " bytes, pixels at offset " +
                             std::to_string(at),
                         bytes, at + pixelsRead <= bytes.size()});
    }
    // Run-length pictures: SDL 1.2.15 refuses them itself, before it makes a
    // surface; SDL2 reads them. At their compression's own depth their size is
    // bounded, not measured: SDL2 makes a surface of one byte a pixel, rows
    // rounded up to four bytes, at most 2048 x 2048 of them, whatever the
    // file's length.
    const bool runsRead = sdl_in_use() == Sdl::compat;
    for (const Description& d : {Description{"RLE8 5x3", 40, 5, 3, 8, runLength8, 6},
                                 Description{"RLE4 5x3", 40, 5, 3, 4, runLength4, 6},
                                 Description{"RLE8 top-down 5x3", 40, 5, -3, 8, runLength8, 6}}) {
        cases.push_back({d.what, build(d).bytes, true, runsRead});
    }
    struct Declared {
        Description d;
        bool safe;
    };
    const Declared declared[] = {
        {{"RLE8 2048x2048, at the bound", 40, 2048, 2048, 8, runLength8, 2}, true},
        {{"RLE4 2045x2048, rows rounded up to the bound", 40, 2045, 2048, 4, runLength4, 2}, true},
        {{"RLE8 2048x2049, one row over", 40, 2048, 2049, 8, runLength8, 2}, false},
        {{"RLE8 2049x2048, one pixel a row over", 40, 2049, 2048, 8, runLength8, 2}, false},
        {{"RLE8 2045x2050, over once its rows are rounded up", 40, 2045, 2050, 8, runLength8, 2}, false},
        {{"RLE8 top-down 2048x2049", 40, 2048, -2049, 8, runLength8, 2}, false},
        {{"RLE4 2048x2049, one row over", 40, 2048, 2049, 4, runLength4, 2}, false},
        {{"RLE8 16383x31744, 496 MB for SDL2", 40, 16383, 31744, 8, runLength8, 2}, false},
        // To the byte: 61681 rows of 68 bytes are 4 bytes over, 65 pixels wide
        // or 68, and 65536 rows of 64 bytes, 61 pixels wide or 64, are at it.
        {{"RLE8 65x61681, rows rounded up to 4 bytes over the bound", 40, 65, 61681, 8, runLength8, 2}, false},
        {{"RLE4 65x61681, rows rounded up to 4 bytes over the bound", 40, 65, 61681, 4, runLength4, 2}, false},
        {{"RLE8 61x65536, rows rounded up to the bound", 40, 61, 65536, 8, runLength8, 2}, true},
        // At another depth, SDL2's surface has that depth: 16 MB at 32 bits.
        {{"RLE8 2048x2048 at 32 bits, 16 MB for SDL2", 40, 2048, 2048, 32, runLength8, 0}, false},
        {{"RLE4 2048x2048 at 32 bits, 16 MB for SDL2", 40, 2048, 2048, 32, runLength4, 0}, false},
        {{"RLE4 2048x2048 at 1 bit", 40, 2048, 2048, 1, runLength4, 0}, false},
        {{"RLE8 2048x2048 at 4 bits", 40, 2048, 2048, 4, runLength8, 0}, false},
    };
    for (const Declared& r : declared) {
        // The palette and the end of the picture: every pixel is colour 0.
        const Bytes endOfPicture{0, 1};
        const Bytes bytes = picture(header_of(r.d, static_cast<std::uint32_t>(14 + 40 + 4 * r.d.colours)),
                                    joined(palette(r.d.colours), endOfPicture));
        cases.push_back({r.d.what + " in " + std::to_string(bytes.size()) + " bytes", bytes, r.safe, runsRead});
    }
    // Runs at every other depth that SDL2 reads, measured as plain pixels of
    // that depth. One run a row is shorter than any of those rows, so the file
    // one byte short of them still holds every run that SDL2 would draw.
    const std::pair<std::uint32_t, std::vector<int>> otherDepths[] = {
        {runLength8, {1, 2, 4, 15, 16, 24, 32}},
        {runLength4, {1, 2, 8, 15, 16, 24, 32}},
    };
    for (const auto& [compression, depths] : otherDepths) {
        for (const int bitsPerPixel : depths) {
            const char* kind = compression == runLength8 ? "RLE8 64x3" : "RLE4 64x3";
            add_whole_and_short(cases, {depth_name(kind, bitsPerPixel), 40, 64, 3, bitsPerPixel, compression, 1},
                                runsRead);
        }
    }
    const Description measured[] = {
        // Info headers longer than 40 bytes (108 and 124 in real files, with
        // the masks at their start) are read as the 40-byte one. 0x10C is no
        // old 12-byte header either: read as one, this picture would be 5x0.
        {"108-byte header, bit-field masks, 32 bits", 108, 5, 3, 32, bitFields, 0, true},
        {"124-byte header, bit-field masks, 32 bits", 124, 5, 3, 32, bitFields, 0, true},
        {"108-byte header, 24 bits", 108, 5, 3, 24},
        {"124-byte header, 32 bits", 124, 5, 3, 32},
        {"0x10C-byte header, 24 bits", 0x10c, 5, 3, 24},
        // Bit-field masks mean nothing at 8 bits: SDL reads the palette and
        // plain pixels (SDL2 takes the palette's first entries for masks, and
        // the first is black, 0, so the picture keeps its palette).
        {"40-byte header, 8 bits, bit-field masks", 40, 5, 3, 8, bitFields, 6},
    };
    for (const Description& d : measured) {
        add_whole_and_short(cases, d);
    }
    // Compressions that neither SDL knows, some whose low byte is one they do:
    // classic SDL 1.2.15 refuses them, and SDL2 reads the pixels as plain ones
    // with masks of its own, so on sdl12-compat they draw and are measured.
    const bool unknownCompressionRead = sdl_in_use() == Sdl::compat;
    const Description unknown[] = {
        {"compression 4, 24 bits", 40, 5, 3, 24, 4},
        {"compression 5, 24 bits", 40, 5, 3, 24, 5},
        {"compression 0x80000000, 24 bits", 40, 5, 3, 24, 0x80000000},
        {"compression 0xFFFFFFFF, 24 bits", 40, 5, 3, 24, 0xffffffff},
        {"compression 4, 8 bits", 40, 5, 3, 8, 4, 6},
        {"compression 0x101, 8 bits", 40, 5, 3, 8, 0x101, 6},
        {"compression 0x102, 4 bits", 40, 5, 3, 4, 0x102, 6},
    };
    for (const Description& d : unknown) {
        add_whole_and_short(cases, d, unknownCompressionRead);
    }
    // At the depths that may carry masks, neither SDL reads masks with such a
    // compression, so the pixel may lie inside the 40-byte header.
    for (const Description& d : {Description{"compression 0x103, 32 bits", 40, 5, 3, 32, 0x103},
                                 Description{"compression 0x103, 16 bits", 40, 5, 3, 16, 0x103},
                                 Description{"compression 0x100, 32 bits", 40, 5, 3, 32, 0x100}}) {
        add_every_edge(cases, d, unknownCompressionRead);
    }
    // No width: both SDLs refuse it before they make a surface, so it passes
    // unmeasured; measured, a width of -1 wraps to a row of 2^64 bits less a few.
    for (const Description& d : {Description{"width -1 at 8 bits", 40, -1, 3, 8},
                                 Description{"width -1 at 24 bits", 40, -1, 3, 24},
                                 Description{"width -1 at 32 bits", 40, -1, 3, 32},
                                 Description{"RLE8 width -1", 40, -1, 3, 8, runLength8, 2}}) {
        cases.push_back({d.what, build(d).bytes, true, false});
    }
    // Widths of 2^24 and more in a 62-byte file: SDL2 clears 128 MB for the
    // first, and from the field's lower three bytes alone the first two would
    // be 1 and 0 wide.
    for (const Description& d : {Description{"(2^24+1)x2 at 32 bits", 40, (1 << 24) + 1, 2, 32},
                                 Description{"2^24x1 at 24 bits", 40, 1 << 24, 1, 24},
                                 Description{"(2^31-1)x1 at 8 bits", 40, 0x7fffffff, 1, 8}}) {
        const Bytes bytes = picture(header_of(d, 54), Bytes(8, 0x55));
        cases.push_back({d.what + " in " + std::to_string(bytes.size()) + " bytes", bytes, false});
    }
    // A one-pixel picture whose pixels lie at 16 MB or more, past its end; the
    // offset's lower three bytes alone would put them at 0 or 54, in the file.
    // Classic SDL reads a 32-bit picture's masks when its pixels lie apart from
    // the headers, and past the end of this one takes them from its stack.
    for (const std::uint32_t at : {0x1000000u, 0x1000036u, 0x80000036u, 0xfffffffcu}) {
        for (const int bitsPerPixel : {24, 32}) {
            const Description d{"", 40, 1, 1, bitsPerPixel};
            cases.push_back({"1x1 at " + std::to_string(bitsPerPixel) + " bits, pixels at " + std::to_string(at),
                             picture(header_of(d, at), Bytes(4, 0x55)), false});
        }
    }
    const Bytes noMasks;
    const std::vector<CheckCase> others = {
        {"cut inside the info header's size", cut(build(Description{"", 40, 2, 3, 32}).bytes, 17), false},
        {"pixels at offset 0, read from the file's first bytes",
         picture(header_of(Description{"", 40, 1, 1, 24}, 0), noMasks), true},
        // Not too strict.
        {"a 1x1 32-bit picture of 58 bytes", bmp_bytes(Picture(1, 1, Rgb{1, 2, 3})), true},
        {"a whole 8x8 picture", bmp_bytes(Picture(8, 8, Rgb{1, 2, 3})), true},
        {"a 24-bit picture", corpus_file("twenty-four-bit.bmp"), true},
        // SDL would clear a surface of the declared size before it found the
        // pixels missing: 2 GB for the fuzzer's finds.
        {"a whole 8x8 picture less its last byte", cut(bmp_bytes(Picture(8, 8, Rgb{1, 2, 3})), 54 + 8 * 8 * 4 - 1),
         false},
        {"512x512 at 32 bits declared in 300 bytes", cut(build(Description{"", 40, 512, 512, 32}).bytes, 300), false},
        {"a 4-bit picture cut short", corpus_file("four-bit-truncated-in-pixels.bmp"), false},
        {"16383x31744 at 32 bits in 132 bytes", corpus_file("gigabytes-declared-few-pixels.bmp"), false},
        {"16383x31744 at 32 bits in 165 bytes from offset 0", corpus_file("gigabytes-declared-at-offset-zero.bmp"),
         false},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    return cases;
}

}  // namespace

// Each file is read from disk as the game reads it: a memory stream's seek
// stops at its end and a file's does not, so a check that measured the file
// wrong could pass on memory. What the check passes, SDL must then read.
TEST_F(DamagedPictureTest, HeaderCheckPassesWhatHoldsAllSDLReadsAndNothingShorter)
{
    const char* path = "header-check.bmp";
    for (const CheckCase& c : header_check_cases()) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        SDL_RWops* file = SDL_RWFromFile(path, "rb");
        ASSERT_NE(file, nullptr) << c.what;
        EXPECT_EQ(safe_for_SDL(file), c.safe) << c.what << " (" << c.bytes.size() << " bytes)";
        EXPECT_EQ(SDL_RWtell(file), 0) << c.what << ": the stream goes back to its start";
        if (c.safe) {
            SDL_Surface* picture = SDL_LoadBMP_RW(file, 0);
            EXPECT_EQ(picture != nullptr, c.loads) << c.what << ": " << SDL_GetError();
            SDL_FreeSurface(picture);
        }
        SDL_RWclose(file);
    }
}

namespace {

Rgb screen_pixel(int x, int y)
{
    const Uint32 pixel = static_cast<const Uint32*>(screen->pixels)[y * screen->pitch / 4 + x];
    Rgb colour;
    SDL_GetRGB(pixel, screen->format, &colour.r, &colour.g, &colour.b);
    return colour;
}

}  // namespace

// A run-length picture of the dead cell, one colour all over: the board shows
// it where the SDL in use reads such pictures, and is drawn without it, as
// with any picture that cannot be read, where it does not.
TEST_F(DamagedPictureTest, RunLengthDeadCellIsDrawnWhereTheSDLInUseReadsIt)
{
    const Sdl sdl = sdl_in_use();
    const Rgb colour{30, 140, 200};
    const Rgb background{backgroundGrey, backgroundGrey, backgroundGrey};
    const int cellX = cell_pixel(9) + 3;
    const int cellY = cell_pixel(9) + 3;
    const PictureRole* dead = nullptr;
    for (int i = 0; i < pictureRoles; ++i) {
        if (std::string(picture_role(i).path) == deadPath) {
            dead = &picture_role(i);
        }
    }
    ASSERT_NE(dead, nullptr);
    for (const Description& d : {Description{"RLE8", 40, 8, 8, 8, runLength8, 2},
                                 Description{"RLE4", 40, 8, 8, 4, runLength4, 2}}) {
        // Colour 1 in every run, so that a surface left as SDL2 clears it
        // (colour 0, black) does not pass for a decoded one.
        const Bytes palette{0, 0, 0, 0, colour.b, colour.g, colour.r, 0};
        Bytes pixels;
        for (int y = 0; y < d.height; ++y) {
            const std::uint8_t colourOne = d.bitsPerPixel == 4 ? 0x11 : 1;  // two 4-bit pixels a byte
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(d.width), colourOne, 0, 0});
        }
        pixels.insert(pixels.end(), {0, 1});
        const Bytes oneColour = picture(header_of(d, 14 + 40 + 8), joined(palette, pixels));
        write_picture(*dead, oneColour.data(), oneColour.size());
        seams::flips = 0;
        read_as_the_game_does(*dead);
        if (sdl == Sdl::compat) {  // sdl12-compat 1.2.60: SDL2's reader decodes the runs
            EXPECT_NE(::dead, nullptr) << d.what;
            EXPECT_EQ(screen_pixel(cellX, cellY), colour) << d.what << " on sdl12-compat";
        } else {  // SDL 1.2.15 refuses compressed pictures
            EXPECT_EQ(::dead, nullptr) << d.what;
            EXPECT_EQ(screen_pixel(cellX, cellY), background) << d.what << " on SDL 1.2.15";
        }
        EXPECT_NE(screen_pixel(0, 0), background) << d.what << ": the frame is still drawn";
        EXPECT_EQ(seams::flips, 1) << d.what;
        restore_picture(*dead);
        release_pictures();
        EXPECT_EQ(seams::picturesHeld, 0) << d.what << ": a surface was kept or freed twice";
    }
}

TEST_F(DamagedPictureTest, AFolderInAPicturesPlaceIsHeldAsNone)
{
    for (int i = 0; i < pictureRoles; ++i) {
        const PictureRole& role = picture_role(i);
        put_folder_in_place_of(role);
        read_and_check(role, Verdict::refused, "a folder");
    }
}

TEST(DamagedPictureCorpus, EveryFileHasItsExpectedOutcome)
{
    std::set<std::string> inFolder;
    for (const auto& entry : std::filesystem::directory_iterator(DAMAGED_CORPUS)) {
        inFolder.insert(entry.path().filename().string());
    }
    std::set<std::string> inTable;
    for (const Sample& sample : samples) {
        inTable.insert(sample.file);
    }
    EXPECT_EQ(inFolder, inTable);
}

#ifdef SDL_CHECKED_BY_ADDRESS_SANITIZER
// This binary is the one that checks SDL's own memory: a blit told that a
// picture has more rows than were allocated must stop inside SDL's blitter.
// With Debian's uninstrumented SDL it would read on unnoticed.
TEST(InstrumentedSDL, StopsABlitThatReadsPastAPicture)
{
    SDL_Surface* target = SDL_CreateRGBSurface(SDL_SWSURFACE, screenWidth, screenHeight, 32, 0xff0000, 0xff00, 0xff, 0);
    SDL_Surface* picture = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 24, 0xff0000, 0xff00, 0xff, 0);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(picture, nullptr);
    const int allocatedRows = picture->h;
    picture->h = 200;
    EXPECT_DEATH(SDL_UpperBlit(picture, nullptr, target, nullptr), "heap-buffer-overflow.*in BlitNtoN");
    picture->h = allocatedRows;
    SDL_FreeSurface(picture);
    SDL_FreeSurface(target);
}
#endif
