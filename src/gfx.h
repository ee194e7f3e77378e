// The screen: its fixed layout, the full redraw and the splash screen, and the
// pictures that go into them.
#pragma once

#include <SDL.h>

constexpr int screenWidth = 320;
constexpr int screenHeight = 240;
constexpr int screenDepth = 32;

constexpr int tileSize = 8;  // one cell and one frame piece

// The visible field is one column and one row smaller than the world.
constexpr int fieldColumns = 38;
constexpr int fieldRows = 23;

constexpr int cell_pixel(int cell) { return tileSize * cell + tileSize; }

constexpr int frameColumns = 40;  // piece positions across the frame's outline
constexpr int frameRows = 25;
constexpr int frameRight = tileSize * (frameColumns - 1);
constexpr int frameBottom = tileSize * (frameRows - 1);

constexpr int keysX = 0;
constexpr int keysY = 200;
constexpr int logoX = 240;
constexpr int logoY = 200;

constexpr Uint8 backgroundGrey = 238;

// The cursor's magenta pixels are left out when it is drawn.
constexpr Uint8 transparentRed = 255;
constexpr Uint8 transparentGreen = 0;
constexpr Uint8 transparentBlue = 255;

extern SDL_Surface* splash;  // the splash picture, then each static picture in turn
extern SDL_Surface* live;
extern SDL_Surface* dead;
extern SDL_Surface* cursor;

constexpr const char* splashPath = "images/splash.bmp";
constexpr const char* logoPath = "images/logo.bmp";
constexpr const char* keysPath = "images/keys.bmp";
constexpr const char* borderWPath = "images/borderW.bmp";
constexpr const char* borderHPath = "images/borderH.bmp";
constexpr const char* livePath = "images/live.bmp";
constexpr const char* deadPath = "images/dead.bmp";
constexpr const char* cursorPath = "images/cursor.bmp";

void load_picture(SDL_Surface*& picture, const char* path);
void release_pictures();
void draw_sprite(SDL_Surface* picture, int x, int y);
void draw_static();
void draw_grid();
void draw_cursor();
void do_display();
void display_splash();
