// Whole-file reader and the quick screen loader.
//
//   read_whole_file(name, &length)     the file in one heap buffer of length + 1 bytes, or null
//   quick_screen_decode(data, length, screen)   CMAP straight to the DAC, BODY unpacked into a
//                                      64000-byte screen image; 0, or -1 when a tag is missing
//   quick_screen_load(name, screen)    the two together; 0 when shown, 255 when not
//
// The quick loader reads no BMHD: it takes every picture as a 320x200 chunky picture of 256
// colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "machine/dos_file.h"  // regular_file_length

inline constexpr std::size_t SCREEN_BYTES = 64000;

// Opens `name` as the program opens its data files (dos_fopen_read) and reads it whole into a
// buffer from std::malloc, which the caller releases with std::free. The byte behind the file's
// bytes is set to 0. `length` (may be null) receives the file's length. Null when the file
// cannot be opened or read in full, or memory runs out.
std::uint8_t* read_whole_file(const char* name, std::size_t* length = nullptr);

std::int32_t quick_screen_decode(const std::uint8_t* data, std::size_t length, std::uint8_t* screen);
std::uint8_t quick_screen_load(const char* name, std::uint8_t* screen);
