// The shell: start-up, the first board and the event loop that turns keys and
// pad buttons into commands; then the wait for one more press and the hand-over.
#include "main.h"

#include "general.h"
#include "gfx.h"

#include <cstdio>

int cursorX = 0;
int cursorY = 0;

// Both input sources give the same commands; a binding is one line here.
const Control controls[] = {
    {MoveUp, SDLK_UP, 0},
    {MoveDown, SDLK_DOWN, 4},
    {MoveLeft, SDLK_LEFT, 2},
    {MoveRight, SDLK_RIGHT, 6},
    {Toggle, SDLK_SPACE, 14},
    {Clear, SDLK_DELETE, 13},
    {Step, SDLK_ESCAPE, 12},  // Escape steps; Return quits
    {Quit, SDLK_RETURN, 9},
};
const int controlCount = sizeof controls / sizeof controls[0];

namespace {

int clamp(int value, int lowest, int highest)
{
    if (value < lowest) {
        return lowest;
    }
    return value > highest ? highest : value;
}

// A move redraws also when the cursor stands at its bound.
void move_cursor(int dx, int dy)
{
    cursorX = clamp(cursorX + dx, 0, lastCursorX);
    cursorY = clamp(cursorY + dy, 0, lastCursorY);
    do_display();
}

bool matches(const Control& control, const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN) {
        return event.key.keysym.sym == control.key;
    }
    return event.type == SDL_JOYBUTTONDOWN && event.jbutton.button == control.button;
}

}  // namespace

// Loaded once, before SDL starts: the cursor picture never changes while the
// game runs.
void load_cursor()
{
    load_picture(cursor, cursorPath);
    if (cursor != NULL) {
        make_magenta_transparent(cursor);
    }
}

// Key-up, button-up, SDL_QUIT and everything else outside the table is no
// command: a signal does not end the game, only Quit does.
Command command_for(const SDL_Event& event)
{
    for (int i = 0; i < controlCount; ++i) {
        if (matches(controls[i], event)) {
            return controls[i].command;
        }
    }
    return NoCommand;
}

void run_command(Command command)
{
    switch (command) {
    case MoveUp: move_cursor(0, -1); break;
    case MoveDown: move_cursor(0, 1); break;
    case MoveLeft: move_cursor(-1, 0); break;
    case MoveRight: move_cursor(1, 0); break;
    case Toggle:
        toggle_cell(cursorX, cursorY);
        do_display();
        break;
    case Clear:
        init_grid();
        do_display();
        break;
    case Step: do_calc(); break;  // the step redraws by itself
    case Quit:
    case NoCommand: break;
    }
}

void draw_first_board()
{
    draw_static();
    init_grid();
    draw_grid();
    draw_cursor();
    SDL_Flip(screen);
}

// Polls without pause: the handheld has nothing else to do. The quit flag is
// looked at only when the queue is empty, so presses queued behind Quit still
// take effect.
void run_event_loop()
{
    bool quit = false;
    SDL_Event event;
    for (;;) {
        if (SDL_PollEvent(&event)) {
            const Command command = command_for(event);
            if (command == Quit) {
                quit = true;
            } else {
                run_command(command);
            }
        } else if (quit) {
            return;
        }
    }
}

int main(int, char**)
{
    hand_back_on_faults();  // first: a fault may come at any time
    load_cursor();
    std::puts("call start_SDL");
    start_SDL();
    std::puts("return from start_SDL");
    std::puts("go to display_splash");
    display_splash();
    std::puts("returned from display_splash");
    draw_first_board();
    run_event_loop();
    wait_for_key();
    std::puts("call quit_SDL");
    quit_SDL();
    std::puts("return from quit_SDL");
    return 1;  // the menu program could not take over
}
