// The shell: start-up, the first board and the event loop that turns keys and
// pad buttons into commands; then the wait for one more press and the hand-over.
#include "main.h"

#include "general.h"
#include "gfx.h"

#include <algorithm>
#include <cstdio>

int cursorX = 0;
int cursorY = 0;

namespace {

// A move redraws also when the cursor stands at its bound.
void move_cursor(int dx, int dy)
{
    cursorX = std::clamp(cursorX + dx, 0, lastCursorX);
    cursorY = std::clamp(cursorY + dy, 0, lastCursorY);
    do_display();
}

}  // namespace

// Loaded once, before SDL starts: the cursor picture never changes while the
// game runs. Its magenta pixels let the cell under it show through.
void load_cursor()
{
    load_picture(cursor, cursorPath);
    if (cursor != nullptr) {
        SDL_SetColorKey(cursor, SDL_SRCCOLORKEY,
                        SDL_MapRGB(cursor->format, transparentRed, transparentGreen, transparentBlue));
    }
}

// Key-up, button-up, SDL_QUIT and everything else outside the table is no
// command: a signal does not end the game, only Quit does.
Command command_for(const SDL_Event& event)
{
    for (const Control& control : controls) {
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == control.key) {
            return control.command;
        }
        if (event.type == SDL_JOYBUTTONDOWN && event.jbutton.button == control.button) {
            return control.command;
        }
    }
    return Command::None;
}

void run_command(Command command)
{
    switch (command) {
    case Command::MoveUp: move_cursor(0, -1); break;
    case Command::MoveDown: move_cursor(0, 1); break;
    case Command::MoveLeft: move_cursor(-1, 0); break;
    case Command::MoveRight: move_cursor(1, 0); break;
    case Command::Toggle:
        toggle_cell(cursorX, cursorY);
        do_display();
        break;
    case Command::Clear:
        init_grid();
        do_display();
        break;
    case Command::Step: do_calc(); break;  // the step redraws by itself
    case Command::Quit:
    case Command::None: break;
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
            if (command == Command::Quit) {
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
