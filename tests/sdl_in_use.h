// Which SDL 1.2 the test binary really loaded: classic SDL 1.2.15, or
// sdl12-compat over SDL2, which calls itself 1.2.50 and up. The two read some
// damaged pictures differently, and the tests name each one's verdict.
#pragma once

#include <string>

enum class Sdl { classic, compat };

Sdl sdl_in_use();
std::string sdl_name(Sdl sdl);
