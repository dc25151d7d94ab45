// Conversion of true-colour frames (32-bit words: blue in byte 0, green in byte 1, red in byte 2,
// byte 3 zero) into the display formats of the output kinds below.
//
// select_output (kind) programs the palette the kind needs (through set_dac) and fills
// convert_lut; afterwards convert_frame (destination, source, count) converts `count` source
// pixels. The destination is the memory of the video mode the caller has set (this module sets
// none; see machine/vesa.h for the modes) or any buffer of the output's size. Counts below a
// kind's unit do nothing: kind 0 converts whole pairs, kind 9 whole groups of 4 pixels, kinds 2
// and 3 whole rows / pairs of rows of 320 pixels, kind 4 whole bands of 4 rows of 320.
#pragma once

#include <array>
#include <cstdint>

enum output_kind : std::uint32_t {
  OUT_RGB332 = 0,      // 1 byte: RRRGGGBB (mode 13h)
  OUT_GREY = 1,        // 1 byte: grey 0..95 (mode 13h)
  OUT_SPLIT_ROWS = 2,  // unchained 256 colours, 80-byte plane rows: a red row and a green-blue row per source row
  OUT_CGA = 3,         // CGA mode 04h, 2 bits a pixel, even and odd rows in banks 0x2000 apart
  OUT_TEXT = 4,        // 80x50 text cells, one per 4x4 block
  OUT_15 = 5,          // 16 bits: red 10-14, green 5-9, blue 0-4
  OUT_15_WIDE = 6,     // as 5, each pixel twice
  OUT_16 = 7,          // 16 bits: red 11-15, green 5-10, blue 0-4
  OUT_16_WIDE = 8,     // as 7, each pixel twice
  OUT_24 = 9,          // 3 bytes: blue, green, red
  OUT_32 = 10,         // the source words
  OUT_32_WIDE = 11,    // each source word twice
};
inline constexpr std::uint32_t OUTPUT_KINDS = 12;

// Source row width of the kinds that work by rows (2, 3 and 4).
inline constexpr std::uint32_t CONVERT_ROW_PIXELS = 320;

using output_converter_routine = void (*)(void* destination, const std::uint32_t* source, std::uint32_t count);

// The routine convert_frame calls; convert_nothing until a kind is selected.
extern output_converter_routine output_converter;
// The table of the kinds 0, 2, 3 and 4 (each uses it its own way; a selection overwrites it).
extern std::uint8_t convert_lut[65536];
// The 16 text colours, red, green, blue (0-63).
extern const std::uint8_t text_colours[16][3];
// The text cell characters with the share of the foreground each shows, in 128ths.
struct text_ramp_entry {
  std::uint8_t character;
  std::uint8_t weight;
};
extern const text_ramp_entry text_ramp[7];
// Entry j = 3j / 4 (rounded down).
extern std::array<std::uint32_t, 256> fade_table;

// 1 for kinds 0..11 (palette programmed, table filled, converter chosen); 0 otherwise, and the
// converter becomes convert_nothing.
int select_output(std::uint32_t kind);
// select_output with kinds 5..11; each returns 1.
int select_output_15();
int select_output_15_wide();
int select_output_16();
int select_output_16_wide();
int select_output_24();
int select_output_32();
int select_output_32_wide();

// Calls output_converter with the same arguments.
void convert_frame(void* destination, const std::uint32_t* source, std::uint32_t count);

// The converters, one per kind, and the one that does nothing.
void convert_nothing(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_rgb332(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_grey(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_split_rows(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_cga(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_text(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_15(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_15_wide(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_16(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_16_wide(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_24(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_32(void* destination, const std::uint32_t* source, std::uint32_t count);
void convert_32_wide(void* destination, const std::uint32_t* source, std::uint32_t count);

// The text cell nearest to a colour (components 0..63): background * 4096 + foreground * 256 +
// character, backgrounds 0..7 only.
std::uint16_t text_colour_match(int red, int green, int blue);

// Fills fade_table (it is also filled from the start).
void build_fade_table();
// For each of `count` words: frame = fade(frame) + accumulation (bytes 0-2 faded, a 32-bit sum);
// then accumulation = next, or 0 when next is null.
void fade_and_add(const std::uint32_t* next, std::uint32_t* accumulation, std::uint32_t* frame, std::uint32_t count);
// `count` palette indices to true-colour words: each component shifted left by 2 - s (s = 0 for
// 6-bit palettes, 2 for 8-bit ones) and kept to 8 bits. s outside 0..2 converts nothing.
void palette_to_truecolour(const std::uint8_t* source, const std::uint8_t* palette, std::uint32_t* destination,
                           std::uint32_t count, int s);
