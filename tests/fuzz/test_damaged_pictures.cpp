// Damaged and unusual picture files in the place of each of the eight pictures,
// read by the code that reads that picture in the game: nothing crashes or
// leaks, an unreadable picture is held as none, and the screen is still shown.
#include "bmp_file.h"
#include "picture_run.h"
#include "seams.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

struct Sample {
    const char* file;
    bool readable;  // SDL makes a picture of it
};

// Every file of the committed corpus, with what becomes of it.
const Sample samples[] = {
    {"empty.bmp", false},
    {"truncated-in-header.bmp", false},
    {"truncated-in-pixels.bmp", false},
    {"wrong-magic.bmp", false},
    {"negative-width.bmp", false},
    {"top-down-negative-height.bmp", true},
    {"most-negative-height.bmp", false},
    {"huge-width.bmp", false},
    {"huge-height.bmp", false},
    {"row-wider-than-sixteen-bits.bmp", false},
    {"widest-row-many-rows.bmp", false},
    {"zero-width.bmp", false},
    {"zero-bits-per-pixel.bmp", false},
    {"seven-bits-per-pixel.bmp", false},
    {"forty-bits-per-pixel.bmp", true},  // a surface that no blit draws
    {"thousand-bits-per-pixel.bmp", false},
    {"depth-wrapping-to-four-bits.bmp", false},
    {"run-length-compressed.bmp", false},
    {"pixels-start-past-the-end.bmp", false},
    {"oversized-palette.bmp", false},
    {"pixels-beyond-the-palette.bmp", false},
    {"eight-bit-palette.bmp", true},
    {"one-bit-palette.bmp", true},
    {"four-bit-too-few-colours.bmp", false},
    {"twenty-four-bit.bmp", true},
    {"old-short-header.bmp", true},
    {"bit-field-masks.bmp", true},
    {"bit-field-masks-zero.bmp", true},
    {"bit-field-masks-overlapping.bmp", true},
    {"bit-field-masks-sixteen-bit.bmp", true},
    {"bit-field-masks-missing.bmp", false},
    {"sixteen-bit-default-masks.bmp", true},
    {"fifteen-bit-default-masks.bmp", true},
    {"fifteen-bit-masks-after-a-gap.bmp", true},
    {"old-header-full-palette.bmp", true},
    {"four-bit-truncated-in-pixels.bmp", false},
    {"gigabytes-declared-few-pixels.bmp", false},
    {"gigabytes-declared-at-offset-zero.bmp", false},
};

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

    // Reads the picture in the given place as the game does and checks what follows.
    void read_and_check(const PictureRole& role, bool readable, const std::string& what)
    {
        seams::flips = 0;
        read_as_the_game_does(role);
        if (role.heldBy != nullptr) {
            EXPECT_EQ(*role.heldBy != nullptr, readable) << what << " as " << role.path;
        }
        const bool flips = role.reader != Reader::splash || readable;
        EXPECT_EQ(seams::flips, flips ? 1 : 0) << what << " as " << role.path;
        restore_picture(role);
        release_pictures();
        EXPECT_EQ(seams::picturesHeld, 0) << what << " as " << role.path << ": a surface was kept or freed twice";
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
        read_and_check(role, sample.readable, sample.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFileTest, ::testing::ValuesIn(samples),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string name = std::filesystem::path(info.param.file).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// SDL clears a surface of the declared size before it finds the pixels missing:
// 2 GB for the fuzzer's find, seconds of every redraw. The header check sees
// first that the file cannot hold them.
TEST(HeaderCheck, RefusesFilesTooShortForTheirDeclaredPixels)
{
    const std::vector<std::uint8_t> whole = bmp_bytes(Picture(8, 8, Rgb{1, 2, 3}));
    const std::vector<std::uint8_t> oneByteShort(whole.begin(), whole.end() - 1);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool safe;
    };
    const Case cases[] = {
        {"a whole 8x8 picture", whole, true},
        {"the same without its last byte", oneByteShort, false},
        {"16383x31744 at 32 bits in 132 bytes", corpus_file("gigabytes-declared-few-pixels.bmp"), false},
        {"the same in 165 bytes, read from offset 0", corpus_file("gigabytes-declared-at-offset-zero.bmp"), false},
        {"a 24-bit picture", corpus_file("twenty-four-bit.bmp"), true},
        {"a 4-bit picture cut short", corpus_file("four-bit-truncated-in-pixels.bmp"), false},
    };
    for (const Case& c : cases) {
        SDL_RWops* file = SDL_RWFromConstMem(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(safe_for_SDL(file), c.safe) << c.what;
        EXPECT_EQ(SDL_RWtell(file), 0) << c.what << ": the stream goes back to its start";
        SDL_RWclose(file);
    }
}

TEST_F(DamagedPictureTest, AFolderInAPicturesPlaceIsHeldAsNone)
{
    for (int i = 0; i < pictureRoles; ++i) {
        const PictureRole& role = picture_role(i);
        put_folder_in_place_of(role);
        read_and_check(role, false, "a folder");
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
