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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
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
    bool safe;  // the game hands it to SDL, which then reads it
};

// One of the forms of header that SDL reads: a whole file whose pixels follow
// its headers, where those headers end (the masks included), and the same
// headers with the pixels at a given place: one row of one pixel, read from
// inside the headers when they lie before their end.
struct HeaderForm {
    const char* what;
    Bytes whole;
    std::uint32_t headersEnd;
    std::function<Bytes(std::uint32_t pixelsAt)> pixelsInside;
};

Header old_header(int width, int height, int bitsPerPixel, std::uint32_t pixelsAt)
{
    return changed([&](Header& h) {
        h.infoSize = 12;
        h.width = width;
        h.height = height;
        h.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
        h.pixelsAt = pixelsAt;
    });
}

Header info_header(int width, int height, int bitsPerPixel, std::uint32_t compression, std::uint32_t pixelsAt)
{
    return changed([&](Header& h) {
        h.width = width;
        h.height = height;
        h.bitsPerPixel = static_cast<std::uint16_t>(bitsPerPixel);
        h.compression = compression;
        h.pixelsAt = pixelsAt;
    });
}

// Every byte edge of the header check, each from both sides. For each form: the
// whole file passes, and so does a file that ends where its headers end, its
// pixels read from inside them; one byte short of the pixels that SDL reads is
// refused, and so is a file cut one byte short inside its headers, where SDL
// would take the missing field from its stack, though its pixels lie inside
// what is left. 24 bits a pixel where a form has no masks: SDL reads masks for
// 32 bits whenever the pixels lie apart from the headers.
std::vector<CheckCase> header_check_cases()
{
    const int plain = 0;
    const int bitFields = 3;
    const std::uint32_t onePixelRow = 4;
    const Bytes rgbMasks = masks(0xff0000, 0x00ff00, 0x0000ff);
    const Bytes noMasks;
    const HeaderForm forms[] = {
        {"old 12-byte header", picture(old_header(1, 1, 32, 26), pixels(1, 1, 32)), 26,
         [&](std::uint32_t at) { return picture(old_header(1, 1, 24, at), noMasks); }},
        {"old header, masks as the pixels lie apart",
         picture(old_header(2, 3, 32, 38), joined(rgbMasks, pixels(2, 3, 32))), 38,
         [&](std::uint32_t at) { return picture(old_header(1, 1, 32, at), rgbMasks); }},
        {"40-byte header", picture(info_header(2, 3, 32, plain, 54), pixels(2, 3, 32)), 54,
         [&](std::uint32_t at) { return picture(info_header(1, 1, 24, plain, at), noMasks); }},
        {"40-byte header, bit-field masks",
         picture(info_header(2, 3, 32, bitFields, 66), joined(rgbMasks, pixels(2, 3, 32))), 66,
         [&](std::uint32_t at) { return picture(info_header(1, 1, 32, bitFields, at), rgbMasks); }},
        {"40-byte header, masks as the pixels lie apart",
         picture(info_header(2, 3, 32, plain, 66), joined(rgbMasks, pixels(2, 3, 32))), 66,
         [&](std::uint32_t at) { return picture(info_header(1, 1, 32, plain, at), rgbMasks); }},
    };
    std::vector<CheckCase> cases;
    for (const HeaderForm& form : forms) {
        const std::string what = form.what;
        const std::uint32_t end = form.headersEnd;
        cases.push_back({what + ", whole", form.whole, true});
        cases.push_back({what + ", one byte short of its pixels", cut(form.whole, form.whole.size() - 1), false});
        cases.push_back({what + ", ending where its headers end", form.pixelsInside(end - onePixelRow), true});
        cases.push_back({what + ", cut one byte short inside its headers",
                         cut(form.pixelsInside(end - 1 - onePixelRow), end - 1), false});
    }
    const std::vector<CheckCase> others = {
        {"cut inside the info header's size", cut(forms[2].whole, 17), false},
        {"pixels at offset 0, read from the file's first bytes", picture(info_header(1, 1, 24, plain, 0), noMasks),
         true},
        // Not too strict.
        {"a one-row top-down picture", picture(info_header(3, -1, 32, plain, 54), pixels(3, 1, 32)), true},
        {"a 1x1 32-bit picture of 58 bytes", bmp_bytes(Picture(1, 1, Rgb{1, 2, 3})), true},
        {"a whole 8x8 picture", bmp_bytes(Picture(8, 8, Rgb{1, 2, 3})), true},
        {"a 24-bit picture", corpus_file("twenty-four-bit.bmp"), true},
        // SDL would clear a surface of the declared size before it found the
        // pixels missing: 2 GB for the fuzzer's finds.
        {"a whole 8x8 picture less its last byte", cut(bmp_bytes(Picture(8, 8, Rgb{1, 2, 3})), 54 + 8 * 8 * 4 - 1),
         false},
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
            EXPECT_NE(picture, nullptr) << c.what << ": " << SDL_GetError();
            SDL_FreeSurface(picture);
        }
        SDL_RWclose(file);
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
