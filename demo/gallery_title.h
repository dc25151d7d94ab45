// The gallery's scene titles: each scene's name drawn on the screen for its first two seconds,
// by the program itself into the picture it hands to the screen (so every host shows it).
//
// Capitals of a 5x7 font of its own, doubled (10x14 per letter, 12 apart), at the bottom left of
// a 320x200 picture, in the brightest colour on offer with an outline in the darkest, so that
// the name reads on any scene.
#pragma once

#include <cstdint>

inline constexpr std::int32_t GALLERY_TITLE_TICKS = 140;  // 2 seconds of retraces

// Into a 256-colour picture of `pitch` bytes a row, in the palette's (768 bytes, 0-63) brightest
// and darkest entries.
void draw_gallery_title_8bit(std::uint8_t* pixels, std::int32_t pitch, const char* name, const std::uint8_t* palette);
// Into a picture of 32-bit words of `pitch` words a row, in `ink` with an outline in `outline`
// (white and black: 0xFFFFFF and 0 for 0x00RRGGBB pixels, 0x7FFF and 0 for 15-bit ones).
void draw_gallery_title_words(std::uint32_t* pixels, std::int32_t pitch, const char* name, std::uint32_t ink,
                              std::uint32_t outline);
// The DAC's 256 entries as 768 bytes (0-63), read through its ports.
void read_dac(std::uint8_t* palette);
