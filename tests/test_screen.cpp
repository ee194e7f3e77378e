// The screen: what a full redraw puts where, read back from the display
// surface and from the blits the game asked for, with fixture pictures of
// distinct solid colours.
#include "fixture.h"

#include "general.h"
#include "gfx.h"
#include "main.h"

#include <algorithm>
#include <cstdio>
#include <set>

using namespace fixture;

namespace {

// Sets up the world, cursor or picture files, has the game draw, then checks the recorded blits,
// the pixels on the screen, or both. The positions follow one layout in pieces of 8 pixels: a
// frame of 40 by 25 positions fills the top 320 by 200 pixels, the field of 38 by 23 cells lies
// inside it, and key help and logo share the 40 rows below. Cell (x, y) therefore starts at pixel
// (8x + 8, 8y + 8). The splash tests queue or script a press so that the wait can end, and the
// last tests read the shipped pictures without drawing anything.
constexpr int framePositionsAcross = 40;
constexpr int framePositionsDown = 25;

seams::Blit blit_of(Rgb colour, int x, int y) { return {colour, false, x, y}; }

// The corners are shared out clockwise: each run starts on its own corner.
Rgb expected_frame_piece(int column, int row)
{
    // The top run takes columns 0 to 38 and the bottom run 1 to 39. That leaves the top right
    // corner (39, 0) and the bottom left corner (0, 24) to the side runs.
    const bool top = row == 0 && column < framePositionsAcross - 1;
    const bool bottom = row == framePositionsDown - 1 && column > 0;
    return (top || bottom) ? borderWColour : borderHColour;
}

bool on_frame(int column, int row)
{
    return column == 0 || row == 0 || column == framePositionsAcross - 1 || row == framePositionsDown - 1;
}

using ScreenTest = GameTest;

}  // namespace

TEST_F(ScreenTest, FullRedrawDrawsEachPieceOnceInOrderAndFlipsOnce)
{
    cursorX = 5;
    cursorY = 7;
    // One live cell lies under the cursor and the other is the last cell shown, so both the
    // overlap and the far end of the loops are covered.
    set_live({{5, 7}, {37, 22}});
    seams::recordBlits = true;
    do_display();

    // Order counts here: the logo comes before the key help, then the frame, then the cells row by
    // row, and the cursor last.
    std::vector<seams::Blit> expected{blit_of(logoColour, 240, 200), blit_of(keysColour, 0, 200)};
    for (int i = 0; i < 39; ++i) {
        expected.push_back(blit_of(borderWColour, 8 * i, 0));
        expected.push_back(blit_of(borderWColour, 8 * i + 8, 192));
    }
    for (int i = 0; i < 24; ++i) {
        expected.push_back(blit_of(borderHColour, 0, 8 * i + 8));
        expected.push_back(blit_of(borderHColour, 312, 8 * i));
    }
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 38; ++x) {
            const bool isLive = (x == 5 && y == 7) || (x == 37 && y == 22);
            expected.push_back(blit_of(isLive ? liveColour : deadColour, 8 * x + 8, 8 * y + 8));
        }
    }
    // Cell (5, 7) starts at (8 * 5 + 8, 8 * 7 + 8) = (48, 64). Drawn any earlier, the cursor would
    // be covered by its cell.
    expected.push_back(blit_of(cursorColour, 48, 64));
    // 2 for the lower band, 2 * 39 + 2 * 24 = 126 for the frame, 38 * 23 = 874 cells and 1 cursor
    // make 1003.
    EXPECT_EQ(seams::blits.size(), 1003u);
    EXPECT_TRUE(seams::blits == expected) << "the blits differ from the layout's order or positions";
    EXPECT_EQ(seams::flips, 1);
}

TEST_F(ScreenTest, FrameCoversEveryOutlinePositionOnceWithTheRightPiece)
{
    seams::recordBlits = true;
    do_display();

    // A multiset keeps duplicates, so a piece drawn twice at one place counts 2 there instead of
    // vanishing.
    std::multiset<std::pair<int, int>> framePlaces;
    for (const seams::Blit& blit : seams::blits) {
        if (blit.colour == borderWColour || blit.colour == borderHColour) {
            framePlaces.insert({blit.x, blit.y});
        }
    }
    int positions = 0;
    for (int row = 0; row < framePositionsDown; ++row) {
        for (int column = 0; column < framePositionsAcross; ++column) {
            if (!on_frame(column, row)) {
                continue;
            }
            ++positions;
            const int x = 8 * column, y = 8 * row;
            EXPECT_EQ(framePlaces.count({x, y}), 1u) << "frame piece at (" << x << ", " << y << ")";
            EXPECT_EQ(pixel_at(x, y), expected_frame_piece(column, row)) << "at (" << x << ", " << y << ")";
            // The far corner of the 8 by 8 piece: it shows that the piece fills its place and that
            // no later blit has covered it.
            EXPECT_EQ(pixel_at(x + 7, y + 7), expected_frame_piece(column, row)) << "at (" << x << ", " << y << ")";
        }
    }
    // Two rows of 40 and two columns of 23 between them make 126, which proves that the loop
    // visited the whole outline. With one piece at each position, a total of 126 also leaves none
    // elsewhere.
    EXPECT_EQ(positions, 126);
    EXPECT_EQ(framePlaces.size(), 126u) << "a frame piece was drawn off the outline";
}

// Probes opposite corners of both pictures: key help spans x 0 to 239 and the logo 240 to 319,
// both from y 200 to 239.
TEST_F(ScreenTest, LowerBandShowsKeyHelpAndLogo)
{
    do_display();
    EXPECT_EQ(pixel_at(0, 200), keysColour);
    EXPECT_EQ(pixel_at(239, 239), keysColour);
    EXPECT_EQ(pixel_at(240, 200), logoColour);
    EXPECT_EQ(pixel_at(319, 239), logoColour);
}

TEST_F(ScreenTest, OnlyCellsHoldingExactlyOneAreDrawnLiveAndTheHiddenMarginNeverShows)
{
    const Cells drawnLive{{0, 0}, {37, 0}, {0, 22}, {20, 11}};
    set_live(drawnLive);
    // A value that is neither dead nor live: a redraw that took any nonzero cell as live would
    // paint (3, 3) wrongly.
    grid[cell_index(3, 3)] = 2;
    // Row 23 and column 38 belong to the world but lie just past the 38 by 23 cells shown. Filled
    // with live cells, they would paint over the bottom and right of the frame if a redraw went
    // one too far.
    for (int x = 0; x < worldColumns; ++x) {
        grid[cell_index(x, 23)] = liveCell;
    }
    for (int y = 0; y < worldRows; ++y) {
        grid[cell_index(38, y)] = liveCell;
    }
    cursorX = 20;
    cursorY = 11;
    do_display();

    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 38; ++x) {
            const bool isLive = std::find(drawnLive.begin(), drawnLive.end(), Cell{x, y}) != drawnLive.end();
            // (+3, +3) lies in the cursor's transparent middle, so it shows the cell.
            ASSERT_EQ(pixel_at(8 * x + 11, 8 * y + 11), isLive ? liveColour : deadColour)
                << "cell (" << x << ", " << y << ")";
        }
    }
    // Hidden cell (38, 5) would land at (312, 48) and hidden cell (5, 23) at (48, 192), both on
    // the frame, so the border colours must still be there.
    EXPECT_EQ(pixel_at(8 * 38 + 8, 8 * 5 + 8), borderHColour) << "hidden column";
    EXPECT_EQ(pixel_at(8 * 5 + 8, 8 * 23 + 8), borderWColour) << "hidden row";
}

TEST_F(ScreenTest, CursorLetsTheCellShowThroughItsMagenta)
{
    struct Case {
        int column, row, x, y;
    };
    // The first and last cells shown and one in the middle, each with the pixel where it starts:
    // column 12, row 3 gives (104, 32).
    for (const Case c : {Case{0, 0, 8, 8}, Case{37, 22, 304, 184}, Case{12, 3, 104, 32}}) {
        init_grid();
        set_live({{c.column, c.row}});
        cursorX = c.column;
        cursorY = c.row;
        do_display();
        EXPECT_EQ(pixel_at(c.x, c.y), cursorColour) << c.column << "," << c.row;
        EXPECT_EQ(pixel_at(c.x + 7, c.y + 7), cursorColour) << c.column << "," << c.row;
        EXPECT_EQ(pixel_at(c.x + 3, c.y + 4), liveColour) << c.column << "," << c.row;
        // One pixel right of the cursor. From column 37 that is x = 304 + 8 = 312, already the
        // frame; from the other columns it is a dead cell.
        EXPECT_EQ(pixel_at(c.x + 8, c.y + 3), c.column == 37 ? borderHColour : deadColour) << "next cell";
    }
}

// SDL2's reader gives a 32-bit picture an alpha channel that classic SDL's
// does not; a cursor given one here has it on every SDL, and must still be keyed.
TEST_F(ScreenTest, CursorWithAnAlphaChannelStillLetsTheCellShowThrough)
{
    SDL_PixelFormat withAlpha = *cursor->format;
    // The top byte of each pixel becomes alpha: shifted by 24 bits, with no bits lost, so it has
    // the full 8 bits.
    withAlpha.Amask = 0xff000000;
    withAlpha.Ashift = 24;
    withAlpha.Aloss = 0;
    // Kept because cursor is about to point at the converted surface, and the old one must still
    // be freed.
    SDL_Surface* loaded = cursor;
    SDL_SetColorKey(loaded, 0, 0);  // keyed, classic SDL would convert the magenta to see-through black
    cursor = SDL_ConvertSurface(loaded, &withAlpha, SDL_SWSURFACE);
    SDL_FreeSurface(loaded);
    ASSERT_NE(cursor, nullptr);
    // Without an alpha channel in the converted surface, the checks below would pass without
    // testing anything.
    ASSERT_NE(cursor->format->Amask, 0u);

    // Keyed afresh, since the key was taken off before the conversion and the new surface has
    // none.
    make_magenta_transparent(cursor);
    set_live({{0, 0}});
    do_display();
    EXPECT_EQ(pixel_at(8, 8), cursorColour);
    EXPECT_EQ(pixel_at(8 + 3, 8 + 4), liveColour) << "the cell under the cursor";
}

TEST_F(ScreenTest, MissingPictureLeavesBackgroundAndTheRestIsDrawn)
{
    struct Case {
        const char* path;
        int x, y;  // a pixel that only this picture covers
    };
    // The frame's two top corners tell its pictures apart: (0, 0) belongs to the top run and (312,
    // 0) to the right side. Cell (4, 4) starts at (40, 40) and is made live below; cell (9, 9) at
    // (80, 80) stays dead. The cursor is left out because a redraw does not read its file again.
    const Case cases[] = {
        {logoPath, 250, 210},   {keysPath, 10, 210}, {borderWPath, 0, 0}, {borderHPath, 312, 0},
        {livePath, 8 * 4 + 8, 8 * 4 + 8}, {deadPath, 8 * 9 + 8, 8 * 9 + 8},
    };
    set_live({{4, 4}});
    // Keeps the cursor off the probed cells, and gives it a place of its own to prove that drawing
    // went on to the end.
    cursorX = 20;
    for (const Case& c : cases) {
        std::rename(c.path, "images/aside.bmp");
        seams::flips = 0;
        do_display();
        EXPECT_EQ(pixel_at(c.x, c.y), background) << "without " << c.path;
        EXPECT_EQ(pixel_at(8 * 20 + 8, 8), cursorColour) << "without " << c.path;
        EXPECT_EQ(seams::flips, 1) << "without " << c.path;
        // Put back before the next case, so that one picture at a time is missing. The second
        // redraw shows that a failed load does not stick.
        std::rename("images/aside.bmp", c.path);
        do_display();
        EXPECT_NE(pixel_at(c.x, c.y), background) << "with " << c.path << " back";
    }
}

TEST_F(ScreenTest, PictureReplacedOnDiskShowsAtTheNextRedrawButTheCursorStays)
{
    do_display();
    ASSERT_EQ(pixel_at(8 * 9 + 8, 8 * 9 + 8), deadColour);
    const Rgb otherColour{12, 34, 56};
    write_solid_picture(deadPath, 8, 8, otherColour);
    // The dead cell beneath the cursor changes to this colour too, so cursorColour at (8, 8) can
    // come only from the picture already in memory.
    write_solid_picture(cursorPath, 8, 8, otherColour);
    do_display();
    EXPECT_EQ(pixel_at(8 * 9 + 8, 8 * 9 + 8), otherColour);
    EXPECT_EQ(pixel_at(8, 8), cursorColour) << "the cursor is read once, at start";
}

TEST_F(ScreenTest, OversizedKeyHelpCoversTheLeftOfTheLogo)
{
    // At 260 pixels wide the key help reaches x = 259, 20 pixels into the logo. It is drawn after
    // the logo, so it wins at 255, while 265 is still logo.
    write_solid_picture(keysPath, 260, 40, keysColour);
    do_display();
    EXPECT_EQ(pixel_at(255, 220), keysColour);
    EXPECT_EQ(pixel_at(265, 220), logoColour);
}

TEST_F(ScreenTest, TwoRedrawsGiveTheSameScreen)
{
    set_live({{1, 1}, {2, 2}});
    do_display();
    const std::vector<Uint32> first = screen_pixels();
    do_display();
    EXPECT_EQ(screen_pixels(), first);
}

TEST_F(ScreenTest, FirstBoardLooksLikeAFullRedraw)
{
    // This cell must be gone afterwards, which shows that the world is cleared and not just drawn
    // empty.
    set_live({{1, 1}});  // the first board starts with a cleared world
    draw_first_board();
    EXPECT_EQ(seams::flips, 1);
    EXPECT_EQ(live_cells(), Cells{});
    const std::vector<Uint32> first = screen_pixels();
    do_display();
    EXPECT_EQ(screen_pixels(), first);
}

// A redraw that loaded a picture without freeing the one before would raise the count each time,
// so 50 rounds make even one leak per redraw plain. After the release, a count above 0 means a
// leak and one below 0 a free too many.
TEST_F(ScreenTest, PictureGlobalsEachHoldOneSurfaceAcrossManyRedraws)
{
    for (int i = 0; i < 50; ++i) {
        do_display();
    }
    EXPECT_EQ(seams::picturesHeld, 4) << "splash, live, dead and cursor, one each";
    release_pictures();
    EXPECT_EQ(seams::picturesHeld, 0);
}

using SplashTest = GameTest;

TEST_F(SplashTest, ShowsTheSplashUntilAPressThatWasAlreadyQueued)
{
    // Queued before the splash is shown. If the game threw away waiting events first, no press
    // would follow, and the poll wrapper would end the wait with an exception.
    push({key_down(SDLK_a)});
    display_splash();
    EXPECT_EQ(seams::flips, 1);
    EXPECT_EQ(pixel_at(0, 0), splashColour);
    EXPECT_EQ(pixel_at(319, 239), splashColour);
}

// The picture covers x 0 to 99 and y 0 to 49, so its last pixel is (99, 49); the next one to the
// right and the next one down must stay black.
TEST_F(SplashTest, SmallSplashCoversOnlyItsCorner)
{
    write_solid_picture(splashPath, 100, 50, splashColour);
    push({button_down(1)});
    display_splash();
    EXPECT_EQ(pixel_at(99, 49), splashColour);
    EXPECT_EQ(pixel_at(100, 49), black);
    EXPECT_EQ(pixel_at(99, 50), black);
}

TEST_F(SplashTest, MissingSplashLeavesTheScreenBlackAndStillWaits)
{
    std::remove(splashPath);
    // The first batch holds releases only and the second a press. A wait that ended on a release
    // would leave batchesTaken at 1.
    seams::script = {{key_up(SDLK_a), button_up(3)}, {button_down(3)}};
    display_splash();
    EXPECT_EQ(seams::flips, 0);
    EXPECT_EQ(seams::batchesTaken, 2) << "releases alone must not end the wait";
    EXPECT_EQ(pixel_at(160, 120), black);
    EXPECT_EQ(splash, nullptr);
}

namespace {

struct ShippedPicture {
    const char* path;
    int width, height;
};

// The sizes the layout is built for; 32 bits so that they blit as plain copies.
const ShippedPicture shippedPictures[] = {
    {splashPath, 320, 240}, {logoPath, 80, 40}, {keysPath, 240, 40}, {borderWPath, 8, 8},
    {borderHPath, 8, 8},    {livePath, 8, 8},   {deadPath, 8, 8},    {cursorPath, 8, 8},
};

// Skips the leading "images/" of the game's path and puts the rest behind the shipped folder, so
// the path must begin with those 7 characters. The caller frees the surface.
SDL_Surface* load_shipped(const char* path)
{
    return SDL_LoadBMP((std::string(SHIPPED_IMAGES) + "/" + (path + std::string("images/").size())).c_str());
}

// Reads each pixel as a Uint32, so it is for 32-bit pictures only. Alpha plays no part in the
// comparison, as SDL_GetRGB leaves it out.
int count_pixels(SDL_Surface* picture, Rgb colour)
{
    int count = 0;
    for (int y = 0; y < picture->h; ++y) {
        for (int x = 0; x < picture->w; ++x) {
            // Rows are pitch bytes apart, which may be more than the width needs, so the step is
            // made in bytes before the cast.
            const auto* row = static_cast<const Uint8*>(picture->pixels) + y * picture->pitch;
            Rgb pixel;
            SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], picture->format, &pixel.r, &pixel.g, &pixel.b);
            count += pixel == colour;
        }
    }
    return count;
}

}  // namespace

// Needs neither a screen nor the game fixture, since SDL_LoadBMP only builds a surface in memory.
TEST(ShippedPicturesTest, HaveTheLayoutsSizesAndThirtyTwoBits)
{
    for (const ShippedPicture& shipped : shippedPictures) {
        SDL_Surface* picture = load_shipped(shipped.path);
        ASSERT_NE(picture, nullptr) << shipped.path << ": " << SDL_GetError();
        EXPECT_EQ(picture->w, shipped.width) << shipped.path;
        EXPECT_EQ(picture->h, shipped.height) << shipped.path;
        EXPECT_EQ(picture->format->BitsPerPixel, 32) << shipped.path;
        SDL_FreeSurface(picture);
    }
}

TEST(ShippedPicturesTest, CursorIsPartlyTransparentAndCellsDiffer)
{
    SDL_Surface* shippedCursor = load_shipped(cursorPath);
    ASSERT_NE(shippedCursor, nullptr);
    const int transparent = count_pixels(shippedCursor, magenta);
    // Of the 8 * 8 = 64 pixels some must be magenta, or the cell would be hidden, and some must
    // not, or the cursor would be.
    EXPECT_GT(transparent, 0);
    EXPECT_LT(transparent, 64);
    SDL_FreeSurface(shippedCursor);

    SDL_Surface* shippedLive = load_shipped(livePath);
    SDL_Surface* shippedDead = load_shipped(deadPath);
    ASSERT_NE(shippedLive, nullptr);
    ASSERT_NE(shippedDead, nullptr);
    int differing = 0;
    // One index runs through all 64 pixels, which works because a row of 8 pixels at 4 bytes is 32
    // bytes and needs no padding. More than half of them must differ.
    for (int i = 0; i < 64; ++i) {
        differing += static_cast<Uint32*>(shippedLive->pixels)[i] != static_cast<Uint32*>(shippedDead->pixels)[i];
    }
    EXPECT_GT(differing, 32) << "live and dead cells must be easy to tell apart";
    SDL_FreeSurface(shippedLive);
    SDL_FreeSurface(shippedDead);
}
