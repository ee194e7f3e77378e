// The shell: start-up, the first board, the event loop with its controls.
#pragma once

#include <SDL.h>

#include <array>

extern int cursorX;
extern int cursorY;

constexpr int lastCursorX = 37;
constexpr int lastCursorY = 22;

enum class Command { MoveUp, MoveDown, MoveLeft, MoveRight, Toggle, Clear, Step, Quit, None };

struct Control {
    Command command;
    SDLKey key;
    Uint8 button;  // the pad's button number, as SDL reports it for joystick 0
};

// Both input sources give the same commands; a binding is one line here.
constexpr std::array<Control, 8> controls = {{
    {Command::MoveUp, SDLK_UP, 0},
    {Command::MoveDown, SDLK_DOWN, 4},
    {Command::MoveLeft, SDLK_LEFT, 2},
    {Command::MoveRight, SDLK_RIGHT, 6},
    {Command::Toggle, SDLK_SPACE, 14},
    {Command::Clear, SDLK_DELETE, 13},
    {Command::Step, SDLK_ESCAPE, 12},  // Escape steps; Return quits
    {Command::Quit, SDLK_RETURN, 9},
}};

void load_cursor();
Command command_for(const SDL_Event& event);
void run_command(Command command);
void draw_first_board();
void run_event_loop();
