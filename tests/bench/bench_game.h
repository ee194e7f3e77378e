// The game started for measuring: SDL on its dummy drivers, the shipped
// pictures, and a fixed random world to step and draw.
#pragma once

void start_game_for_measuring();
void sow_fixed_world();
void stop_game_for_measuring();
