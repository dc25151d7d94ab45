// Palette and shade tables: colour-table builders that work on texture blocks (66560 bytes, texels
// at texture_texels(block)) and on 768-byte palettes.
//
//   pow2_ceiling(n, shift)          n -> power of two in 2..128, shift -> its log2
//   texture_to_hicolour(src, pal, dst, count)   palette texels -> 15-bit colour words
//   build_shade_palette(a, b, out, n, stride)   a grid: entry n*k + m = colour m of a scaled by b[k*stride]
//   build_blend_palette(a, b, out, n, stride, percent)   the same grid, a moved toward b
//   prescale_texture(block, n, divisor)         texel t -> (t / divisor) << log2(n)
//   make_shade_texture(record, pal, n, divisor) brightness block, prescaled texture, overlay texture
//   release_shade_texture(record)
//
// A grid palette has n rows k (shades, from list b) of 256 / n columns m (colours, from list a):
// a texel prescaled with the same n and divisor names the first entry of its group, and adding a
// value below n picks an entry of that group.
//
// Choices made where the tables could otherwise be overrun or left inconsistent:
// - The grid builders accept only n that pow2_ceiling raises to at most 16 (n <= 16) and a stride
//   of at least 0: for a larger n the index n*k + m would pass entry 255, so such a call leaves
//   the output untouched.
// - texture_to_hicolour converts at most the 65536 texels a block holds (count clamped to 0..65536).
// - A shade texture is counted as an overlay user once: make_shade_texture on a record that
//   already holds a brightness block releases that block (and its count) first, and
//   release_shade_texture nulls the record's field, so releasing twice lowers the count once.
#pragma once

#include <cstdint>

// The record make_shade_texture works on: the texture block, a second texture block (or null),
// and the brightness block it makes. The object record holds its texture and environment
// texture in the same order as the first two fields.
struct shade_source {
  std::uint8_t* texture = nullptr;
  std::uint8_t* second_texture = nullptr;
  std::uint8_t* brightness = nullptr;
};

inline constexpr std::int32_t GRID_MAX_ROWS = 16;

void pow2_ceiling(std::int32_t& n, std::int32_t& shift);

// Texel i of the destination block (4 bytes each) = (R / 8) * 1024 + (G / 8) * 32 + B / 8 of the
// palette entry of source texel i. Gives the destination's first texel; the destination must hold
// 4 * count bytes behind texture_texels(destination).
std::uint32_t* texture_to_hicolour(std::uint8_t* source_block, const std::uint8_t* palette,
                                   std::uint8_t* destination_block, std::int32_t count);

// Component x of entry n*k + m = (a[m].x * (b[k*stride].x + 63)) >> 7, low 8 bits; m < 256 / n.
void build_shade_palette(const std::uint8_t* list_a, const std::uint8_t* list_b, std::uint8_t* output, std::int32_t n,
                         std::int32_t stride);
// Component x of entry n*k + m = (a[m].x * (100 - percent) + b[k*stride].x * percent) / 100;
// nothing for percent outside 1..99.
void build_blend_palette(const std::uint8_t* list_a, const std::uint8_t* list_b, std::uint8_t* output, std::int32_t n,
                         std::int32_t stride, std::int32_t percent);

// Nothing for divisor 0.
void prescale_texture(std::uint8_t* block, std::int32_t n, std::int32_t divisor);

// Null for divisor 0, a record without texture or when memory runs out (nothing changed then).
// Otherwise: the brightness block (texel = (R + G + B) * 2 / 3 of the texel's palette entry)
// stored in the record and returned, the texture prescaled, the second texture (when given)
// copied into overlay_texture, and overlay_count raised by 1.
std::uint8_t* make_shade_texture(shade_source* record, const std::uint8_t* palette, std::int32_t n,
                                 std::int32_t divisor);
// Releases the record's brightness block and lowers overlay_count (never below 0). Nothing for
// a record without one.
void release_shade_texture(shade_source* record);
