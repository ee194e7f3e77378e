// The shell: start-up, the first board, the event loop with its controls.
#ifndef LIFE_MAIN_H
#define LIFE_MAIN_H

#include <SDL.h>

#include "gfx.h"

extern int cursorX;
extern int cursorY;

// The cursor reaches the visible field alone.
const int lastCursorX = fieldColumns - 1;
const int lastCursorY = fieldRows - 1;

enum Command { MoveUp, MoveDown, MoveLeft, MoveRight, Toggle, Clear, Step, Quit, NoCommand };

struct Control {
    Command command;
    SDLKey key;
    Uint8 button;  // the pad's button number, as SDL reports it for joystick 0
};

// The one place a binding is written (main.cpp); the tests, the rig, the key
// help and the docs take theirs from it or are held to it.
extern const Control controls[];
extern const int controlCount;

void load_cursor();
Command command_for(const SDL_Event& event);
void run_command(Command command);
void draw_first_board();
void run_event_loop();

#endif
