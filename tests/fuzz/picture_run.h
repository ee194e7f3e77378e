// Damaged pictures, read the way the game reads them: one picture file of a
// private copy of images/ is replaced by given bytes (or by a folder), the
// code that reads that file runs, and the shipped picture is put back.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

enum class Reader { splash, redraw, cursor };

struct PictureRole {
    const char* path;
    Reader reader;
    SDL_Surface** heldBy;  // the global that holds this picture afterwards, or null
};

constexpr int pictureRoles = 8;
const PictureRole& picture_role(int role);

// A temporary folder with a copy of the shipped images/, made the working folder.
void open_picture_folder();
void close_picture_folder();

void write_picture(const PictureRole& role, const std::uint8_t* bytes, std::size_t size);
void put_folder_in_place_of(const PictureRole& role);
void restore_picture(const PictureRole& role);

// Runs what reads the picture in the game: the splash screen (with a press
// queued, so that its wait ends), or the cursor load and a full redraw, or a
// full redraw alone. SDL must be started.
void read_as_the_game_does(const PictureRole& role);
