// The screen: its fixed layout, the full redraw and the splash screen, and the
// pictures that go into them.
#ifndef LIFE_GFX_H
#define LIFE_GFX_H

#include <SDL.h>

#include "general.h"

const int screenWidth = 320;
const int screenHeight = 240;
const int screenDepth = 32;

const int tileSize = 8;  // one cell and one frame piece

// The world's last column and row live unseen, so a pattern that grows into
// them keeps acting on what the player sees.
const int fieldColumns = worldColumns - 1;
const int fieldRows = worldRows - 1;

inline int cell_pixel(int cell) { return tileSize * cell + tileSize; }

// Piece positions across the frame's outline: one on either side of the field.
const int frameColumns = fieldColumns + 2;
const int frameRows = fieldRows + 2;
const int frameRight = tileSize * (frameColumns - 1);
const int frameBottom = tileSize * (frameRows - 1);

const int keysX = 0;
const int keysY = 200;
const int logoX = 240;
const int logoY = 200;

const Uint8 backgroundGrey = 238;

// The cursor's magenta pixels are left out when it is drawn.
const Uint8 transparentRed = 255;
const Uint8 transparentGreen = 0;
const Uint8 transparentBlue = 255;

extern SDL_Surface* splash;  // the splash picture, then each static picture in turn
extern SDL_Surface* live;
extern SDL_Surface* dead;
extern SDL_Surface* cursor;

const char* const splashPath = "images/splash.bmp";
const char* const logoPath = "images/logo.bmp";
const char* const keysPath = "images/keys.bmp";
const char* const borderWPath = "images/borderW.bmp";
const char* const borderHPath = "images/borderH.bmp";
const char* const livePath = "images/live.bmp";
const char* const deadPath = "images/dead.bmp";
const char* const cursorPath = "images/cursor.bmp";

// The most that a run-length picture may make SDL ask for: 2048 x 2048 at one
// byte a pixel.
const Uint32 runLengthBytesAtMost = 4 * 1024 * 1024;

bool safe_for_SDL(SDL_RWops* file);
void load_picture(SDL_Surface*& picture, const char* path);
void make_magenta_transparent(SDL_Surface*& picture);
void release_pictures();
void draw_sprite(SDL_Surface* picture, int x, int y);
void draw_static();
void draw_grid();
void draw_cursor();
void do_display();
void display_splash();

#endif
