// Draws the game's eight pictures (cells, cursor, frame, logo, key help, splash) as 32-bit BMPs.
#include "arguments.h"
#include "bmp_file.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

// One palette for every picture, so the game reads as one piece.
constexpr Rgb background{238, 238, 238};  // the game's own background
constexpr Rgb transparent{255, 0, 255};   // the game's colour key for the cursor
constexpr Rgb deadFill{250, 250, 250};
constexpr Rgb gridLine{214, 219, 226};
constexpr Rgb liveBody{18, 140, 104};
constexpr Rgb liveLight{92, 214, 160};
constexpr Rgb liveShade{8, 92, 70};
constexpr Rgb cursorInk{240, 72, 24};
constexpr Rgb cursorDark{150, 30, 10};
constexpr Rgb frameBody{62, 76, 120};
constexpr Rgb frameLight{112, 130, 182};
constexpr Rgb frameDark{32, 40, 70};
constexpr Rgb keyBlue{24, 52, 150};
constexpr Rgb actionGrey{72, 72, 80};
constexpr Rgb slashGrey{136, 136, 146};
constexpr Rgb letterShadow{196, 196, 204};
constexpr std::array<Rgb, 4> cheerful{{{232, 60, 72}, {246, 160, 24}, {34, 168, 110}, {40, 112, 214}}};
constexpr Rgb navy{14, 22, 46};
constexpr Rgb navyGrid{22, 32, 62};
constexpr Rgb ghostBody{38, 62, 108};
constexpr Rgb ghostLight{60, 94, 152};
constexpr Rgb ghostShade{28, 44, 80};
constexpr Rgb titleWhite{242, 244, 252};
constexpr Rgb promptYellow{255, 216, 84};
constexpr Rgb deepShadow{4, 8, 20};

// Clipped, so text and patterns may run off an edge without checks at the call site.
void put(Picture& image, int x, int y, Rgb colour)
{
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    image.pixels[static_cast<std::size_t>(y * image.width + x)] = colour;
}

void fill_rect(Picture& image, int x, int y, int w, int h, Rgb colour)
{
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) put(image, col, row, colour);
}

// ---- 8x8 tiles, drawn as character maps so their shapes can be read in the source ----

using TileMap = std::array<const char*, 8>;

struct Ink {
    char key;
    Rgb colour;
};

void draw_map(Picture& image, int x, int y, const TileMap& map, const std::vector<Ink>& inks)
{
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            for (const Ink& ink : inks)
                if (map[static_cast<std::size_t>(row)][col] == ink.key) put(image, x + col, y + row, ink.colour);
}

// The grid line sits on the right and bottom edge of every cell, live or dead, so the
// field stays a regular grid; a live cell is a rounded block inside it.
constexpr TileMap liveMap{{
    ".BBBBB.G",
    "BHHHBBBG",
    "BHBBBBSG",
    "BHBBBBSG",
    "BBBBBBSG",
    "BBBBBBSG",
    ".SSSSS.G",
    "GGGGGGGG",
}};

constexpr TileMap deadMap{{
    ".......G",
    ".......G",
    ".......G",
    ".......G",
    ".......G",
    ".......G",
    ".......G",
    "GGGGGGGG",
}};

// A bright ring shows on both cells; dark corner brackets inside make it bolder
// without covering the cell. The middle is the colour key.
constexpr TileMap cursorMap{{
    "CCCCCCCC",
    "CDD..DDC",
    "CD....DC",
    "C......C",
    "C......C",
    "CD....DC",
    "CDD..DDC",
    "CCCCCCCC",
}};

// Each frame piece is a complete bevelled block, so any mix of the two tiles cleanly;
// only the groove differs, running along the frame.
constexpr TileMap borderWMap{{
    "LLLLLLLL",
    "LBBBBBBD",
    "LBBBBBBD",
    "LBddddBD",
    "LBllllBD",
    "LBBBBBBD",
    "LBBBBBBD",
    "DDDDDDDD",
}};

constexpr TileMap borderHMap{{
    "LLLLLLLL",
    "LBBBBBBD",
    "LBBdlBBD",
    "LBBdlBBD",
    "LBBdlBBD",
    "LBBdlBBD",
    "LBBBBBBD",
    "DDDDDDDD",
}};

const std::vector<Ink> liveInks{{'.', deadFill}, {'B', liveBody}, {'H', liveLight}, {'S', liveShade}, {'G', gridLine}};
const std::vector<Ink> deadInks{{'.', deadFill}, {'G', gridLine}};
const std::vector<Ink> cursorInks{{'.', transparent}, {'C', cursorInk}, {'D', cursorDark}};
const std::vector<Ink> frameInks{{'B', frameBody}, {'L', frameLight}, {'D', frameDark},
                                 {'d', frameDark}, {'l', frameLight}};
// The same cell shapes, dimmed, for the splash screen's background field.
const std::vector<Ink> ghostLiveInks{{'.', navy}, {'B', ghostBody}, {'H', ghostLight}, {'S', ghostShade}, {'G', navyGrid}};
const std::vector<Ink> ghostDeadInks{{'.', navy}, {'G', navyGrid}};

Picture tile(const TileMap& map, const std::vector<Ink>& inks)
{
    Picture image = Picture(8, 8, transparent);
    draw_map(image, 0, 0, map, inks);
    return image;
}

// ---- the 5x7 font ----

constexpr int glyphWidth = 5;
constexpr int glyphHeight = 7;
constexpr int glyphAdvance = glyphWidth + 1;  // one blank column between letters

struct Glyph {
    char ch;
    std::array<const char*, glyphHeight> rows;
};

constexpr std::array<Glyph, 45> font{{
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
    {'-', {".....", ".....", ".....", ".###.", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
}};

// A missing glyph is drawn as a solid box so it cannot slip by unnoticed.
const Glyph& find_glyph(char ch)
{
    static const Glyph missing{'?', {"#####", "#####", "#####", "#####", "#####", "#####", "#####"}};
    for (const Glyph& glyph : font)
        if (glyph.ch == ch) return glyph;
    return missing;
}

int text_width(const std::string& text, int scale)
{
    return text.empty() ? 0 : (static_cast<int>(text.size()) * glyphAdvance - 1) * scale;
}

// Returns the x where the next character would go, so coloured runs can be chained.
int draw_text(Picture& image, int x, int y, const std::string& text, int scale, Rgb colour)
{
    for (char ch : text) {
        const Glyph& glyph = find_glyph(ch);
        for (int row = 0; row < glyphHeight; ++row)
            for (int col = 0; col < glyphWidth; ++col)
                if (glyph.rows[static_cast<std::size_t>(row)][col] == '#')
                    fill_rect(image, x + col * scale, y + row * scale, scale, scale, colour);
        x += glyphAdvance * scale;
    }
    return x;
}

int draw_shadowed(Picture& image, int x, int y, const std::string& text, int scale, Rgb colour, Rgb shadow, int offset)
{
    draw_text(image, x + offset, y + offset, text, scale, shadow);
    return draw_text(image, x, y, text, scale, colour);
}

// ---- the larger pictures ----

Picture make_logo()
{
    Picture image = Picture(80, 40, background);
    const std::string word = "LIFE";
    int x = (image.width - text_width(word, 3)) / 2;
    for (std::size_t i = 0; i < word.size(); ++i)
        x = draw_shadowed(image, x, 3, std::string(1, word[i]), 3, cheerful[i % cheerful.size()], letterShadow, 1);
    const std::string subtitle = "CONWAY";
    draw_text(image, (image.width - text_width(subtitle, 1)) / 2, 29, subtitle, 1, actionGrey);
    return image;
}

// The key help's lines. A test holds them to the game's controls table
// (tests/check_controls.py, through --key-help).
struct KeyHelpLine {
    const char* key;
    const char* pad;
    const char* action;
};

constexpr std::array<KeyHelpLine, 5> keyHelp{{
    {"ARROWS", "D-PAD", "MOVE"},
    {"SPACE", "X", "TOGGLE CELL"},
    {"ESC", "A", "STEP"},
    {"DEL", "B", "CLEAR"},
    {"ENTER", "SELECT", "QUIT"},
}};

Picture make_keys()
{
    Picture image = Picture(240, 40, background);
    // Fixed columns (in characters) keep the three parts aligned; the whole block is centred.
    constexpr int slashColumn = 7;
    constexpr int padColumn = 9;
    constexpr int actionColumn = 17;
    constexpr int longestLine = actionColumn + 11;  // ends with "TOGGLE CELL"
    const int left = (image.width - text_width(std::string(longestLine, ' '), 1)) / 2;
    for (std::size_t i = 0; i < keyHelp.size(); ++i) {
        const int y = 1 + static_cast<int>(i) * 8;  // one spare row: keep it off the top edge
        draw_text(image, left, y, keyHelp[i].key, 1, keyBlue);
        draw_text(image, left + slashColumn * glyphAdvance, y, "/", 1, slashGrey);
        draw_text(image, left + padColumn * glyphAdvance, y, keyHelp[i].pad, 1, keyBlue);
        draw_text(image, left + actionColumn * glyphAdvance, y, keyHelp[i].action, 1, actionGrey);
    }
    return image;
}

// A Life pattern on the splash field: its top-left cell and its rows ('#' = live).
struct Pattern {
    int column;
    int row;
    std::vector<const char*> rows;
};

Picture make_splash()
{
    Picture image = Picture(320, 240, navy);
    for (int y = 0; y < image.height; y += 8)
        for (int x = 0; x < image.width; x += 8) draw_map(image, x, y, deadMap, ghostDeadInks);

    // Placed in the bands the text leaves free (cell rows 0-5, 13-23, 27-29).
    const std::vector<Pattern> patterns{
        {3, 1, {".#.", "..#", "###"}},                 // glider
        {15, 2, {"###"}},                              // blinker
        {24, 1, {".##.", "#..#", ".##."}},             // beehive
        {34, 1, {"##", "##"}},                         // block
        {5, 14, {"#..", ".##", "##."}},                // glider
        {14, 16, {".#..#", "#....", "#...#", "####."}}, // lightweight spaceship
        {26, 14, {".###", "###."}},                    // toad
        {33, 18, {"##.", "#.#", ".#."}},               // boat
        {3, 20, {"#", "#", "#"}},                      // blinker
        {23, 20, {"##..", "##..", "..##", "..##"}},    // beacon
        {9, 27, {"###", "#..", ".#."}},                // glider
        {20, 28, {"##", "##"}},                        // block
        {31, 27, {"..#", "#.#", ".##"}},               // glider
    };
    for (const Pattern& pattern : patterns)
        for (std::size_t r = 0; r < pattern.rows.size(); ++r)
            for (std::size_t c = 0; pattern.rows[r][c] != '\0'; ++c)
                if (pattern.rows[r][c] == '#')
                    draw_map(image, (pattern.column + static_cast<int>(c)) * 8, (pattern.row + static_cast<int>(r)) * 8,
                             liveMap, ghostLiveInks);

    const std::string over = "CONWAY'S";
    draw_shadowed(image, (image.width - text_width(over, 2)) / 2, 50, over, 2, titleWhite, deepShadow, 2);

    // "GAME OF " in white, then "LIFE" in the logo's colours.
    const std::string title = "GAME OF LIFE";
    int x = (image.width - text_width(title, 4)) / 2;
    x = draw_shadowed(image, x, 70, "GAME OF ", 4, titleWhite, deepShadow, 2);
    for (std::size_t i = 0; i < 4; ++i)
        x = draw_shadowed(image, x, 70, std::string(1, "LIFE"[i]), 4, cheerful[i], deepShadow, 2);

    const std::string prompt = "PRESS ANY KEY OR BUTTON";
    draw_shadowed(image, (image.width - text_width(prompt, 2)) / 2, 196, prompt, 2, promptYellow, deepShadow, 2);
    return image;
}

int main(int argc, char** argv)
{
    const char* const usage = "usage: make_images FOLDER\ndraws the game's eight pictures into FOLDER\n"
                              "       make_images --key-help\nprints the key help's lines: key, pad and action, "
                              "split by tabs\n";
    if (argc == 2 && std::string(argv[1]) == "--key-help") {
        for (const KeyHelpLine& line : keyHelp)
            std::cout << line.key << '\t' << line.pad << '\t' << line.action << '\n';
        return 0;
    }
    if (const auto status = answer_or_refuse(argc, argv, 1, usage)) {
        return *status;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const std::vector<std::pair<std::string, Picture>> pictures{
        {"live.bmp", tile(liveMap, liveInks)},
        {"dead.bmp", tile(deadMap, deadInks)},
        {"cursor.bmp", tile(cursorMap, cursorInks)},
        {"borderW.bmp", tile(borderWMap, frameInks)},
        {"borderH.bmp", tile(borderHMap, frameInks)},
        {"logo.bmp", make_logo()},
        {"keys.bmp", make_keys()},
        {"splash.bmp", make_splash()},
    };
    for (const auto& [name, image] : pictures)
        if (!write_bmp(folder + name, image)) {
            std::cerr << "make_images: cannot write " << folder + name << "\n";
            return 1;
        }
    return 0;
}
