// What the span fillers share: the row walk's acceptance and clipping of one span, the
// per-polygon gradients from the middle row, and the stand-in maps used when a map is missing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "video/render_target.h"

namespace raster_detail {

// The end-pixel rules of one filler.
struct span_rule {
  bool one_or_more;          // spans of one pixel (R = L) are drawn
  std::int32_t left_limit;   // with L < 0, the row is skipped when R is below this
  std::int32_t right_inset;  // with R off the right border, skipped when L > screen_width - 1 - this
};

inline constexpr span_rule RULE_TWO_OR_MORE{false, 0, 0};
inline constexpr span_rule RULE_ONE_OR_MORE{true, 0, 0};
inline constexpr span_rule RULE_GOURAUD{false, 1, 1};

// One accepted span after clipping: columns left .. left + n; the starting values (taken at
// column R) move by clip gradients, clip = screen_width - 1 - R when clipped on the right, else 0
// (starting value -= clip * gradient). width is R - L before clipping.
struct span {
  std::int32_t left;
  std::int32_t n;
  std::int32_t clip;
  std::int32_t width;
};

// Accepts or skips table row y. Returns false when the row is skipped.
inline bool clip_span(std::int32_t y, span_rule rule, span& s) {
  std::int32_t l = fx::int_part(left_edges[0][y]);
  const std::int32_t r = fx::int_part(right_edges[0][y]);
  if (rule.one_or_more ? r < l : r - l < 1) return false;
  s.width = r - l;
  s.n = r - l;
  s.clip = 0;
  if (l < 0) {
    if (r < rule.left_limit) return false;
    s.n = r;
    l = 0;
  }
  const std::int32_t last_column = screen_width - 1;
  if (r > last_column) {
    if (l > last_column - rule.right_inset) return false;
    s.clip = last_column - r;
    s.n = last_column - l;
  }
  s.left = l;
  return true;
}

// A starting value moved from column R to the clipped right end.
inline std::int32_t clip_start(std::int32_t value, const span& s, std::int32_t gradient) {
  return fx::sub(value, fx::mul(s.clip, gradient));
}

// True when the bounding rows are ones draw_polygon can have left: inside the screen and the
// edge tables. A filler called with anything else draws nothing.
inline bool rows_are_sound() {
  return poly_ymin >= 0 && poly_ymax <= screen_height - 1 && poly_ymax < MAX_EDGE_ROWS && screen_width >= 1 &&
         screen_width <= 640;
}

// The middle row of the polygon, where the per-polygon gradients are taken.
inline std::int32_t middle_row() { return (poly_ymin + poly_ymax) >> 1; }

// Width of the middle row under a guard: shift 8 gives the 24.8 width, 16 the whole pixels.
// 0 means the guard fails.
inline std::int32_t middle_width(std::int32_t m, int shift) {
  return fx::sub(right_edges[0][m], left_edges[0][m]) >> shift;
}

// Gradient of a slot across the middle row. A polygon whose middle row fails the guard gets
// zero gradients: every row of it spans at most a few pixels, and a zero step keeps every
// read at the row's starting texel.
inline std::int32_t gradient_across(std::int32_t left, std::int32_t right, std::int32_t width) {
  if (width == 0) return 0;
  return fx::div_trunc_fast(fx::sub(left, right), width);
}

inline std::int32_t middle_gradient(std::int32_t slot, std::int32_t m, std::int32_t width) {
  return gradient_across(left_edges[slot][m], right_edges[slot][m], width);
}

// Texel index from 24.8 coordinates: row byte from bits 8-15 of c2, column from bits 8-15 of c1.
inline std::uint32_t texel_24_8(std::uint32_t c1, std::uint32_t c2) { return (c2 & 0xFF00u) | ((c1 >> 8) & 0xFFu); }

// Texel index from 16.16 coordinates.
inline std::uint32_t texel_16_16(std::uint32_t c1, std::uint32_t c2) {
  return ((c2 >> 8) & 0xFF00u) | ((c1 >> 16) & 0xFFu);
}

// Long depth-tested spans eight pixels at a time (depth_span_groups.cpp): wide_depth_spans()
// says whether the processor can; depth_tested_groups fills columns hi - 7 .. hi and the groups
// of eight to their left while a whole group lies at or right of column lo, the pixel k columns
// left of hi with c1 + k * u1, c2 + k * u2 and d + k * ud, as k steps of the one-by-one loop
// give them. Gives the column where the remaining pixels (fewer than eight) begin.
bool wide_depth_spans();
std::int32_t depth_tested_groups(const std::uint8_t* tex, std::uint8_t* pixels, std::uint32_t* depths, std::int32_t lo,
                                 std::int32_t hi, std::uint32_t c1, std::uint32_t c2, std::uint32_t d, std::uint32_t u1,
                                 std::uint32_t u2, std::uint32_t ud);

// The groups of eight of a depth-tested span from column x leftward to column l, where that
// pays (16 pixels or more) and the processor can; x, c1, c2 and d move past them.
inline void fill_depth_groups(const std::uint8_t* tex, std::uint8_t* pixels, std::uint32_t* depths, std::int32_t l,
                              std::int32_t& x, std::uint32_t& c1, std::uint32_t& c2, std::uint32_t& d, std::uint32_t u1,
                              std::uint32_t u2, std::uint32_t ud) {
  if (x - l < 15 || !wide_depth_spans()) return;
  const std::int32_t rest = depth_tested_groups(tex, pixels, depths, l, x, c1, c2, d, u1, u2, ud);
  const std::uint32_t done = fx::bits(x - rest);
  c1 += done * u1;
  c2 += done * u2;
  d += done * ud;
  x = rest;
}

// Stand-in maps. A null texture_map draws the polygon in one flat colour, the first vertex's
// shade (low byte in 8-bit mode, the whole word in 32-bit mode), through a map filled with it;
// a null env_map adds nothing. The fillers' loops stay the same.
const std::uint8_t* flat_texture_8(const poly_vertex* vertices);
inline const std::uint8_t* texture_or_flat_8(const poly_vertex* vertices) {
  return texture_map != nullptr ? texture_map : flat_texture_8(vertices);
}
const std::uint8_t* env_or_zero_8();
const std::uint8_t* zero_map();
const std::uint32_t* texture_or_flat_32(const poly_vertex* vertices);

// The buffer enable_zbuffer made and its entry count; a zbuffer set from elsewhere is trusted.
extern std::uint32_t* owned_zbuffer;
extern std::size_t owned_zbuffer_entries;

// The depth buffer when it is usable for the current screen, else null (the depth-tested
// fillers then draw without a test). Inline: the triangle path asks for every triangle.
inline std::uint32_t* usable_zbuffer() {
  if (zbuffer == nullptr) return nullptr;
  if (zbuffer == owned_zbuffer &&
      owned_zbuffer_entries < static_cast<std::size_t>(screen_width) * static_cast<std::size_t>(screen_height))
    return nullptr;
  return zbuffer;
}

}  // namespace raster_detail
