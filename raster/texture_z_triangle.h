// The one-pass triangle path of the depth-tested affine texture mode (internal).
#pragma once

#include "raster/raster.h"

namespace raster_detail {

// A triangle's corners, in the order given.
using triangle_corners = const poly_vertex* [3];

// Corners this far from the screen keep every sum and product of the set-up within 32 bits, so
// the plain arithmetic of the one-pass path gives what the tracer's wrapping arithmetic gives.
inline constexpr std::int32_t NEAR_SCREEN = 16384;
inline bool near_screen(const triangle_corners& v) {
  for (int i = 0; i < 3; ++i)
    if (v[i]->x < -NEAR_SCREEN || v[i]->x > NEAR_SCREEN || v[i]->y < -NEAR_SCREEN || v[i]->y > NEAR_SCREEN)
      return false;
  return true;
}

// True when the current tracer, filler and attribute list are the linear tracer,
// fill_texture_z and x, a coordinate pair, z, and the depth buffer is usable: the set-up the
// one-pass path draws.
bool one_pass_set_up();

// The one-pass path itself, for a set-up one_pass_set_up accepted, the bounding box set
// (`clamped` when it was clamped to the screen, the corners then near_screen) and `tex` the map
// to sample.
void draw_set_up_triangle(const triangle_corners& corners, bool clamped, const std::uint8_t* tex);

// draw_one_pass_run, for a set-up one_pass_set_up accepted: the triangles inside the screen
// drawn by the one-pass path of an unclamped triangle, with the map and depth buffer
// draw_one_pass_triangle takes.
void draw_inside_run(const poly_vertex* records, const std::int32_t* faces, const std::int32_t* order,
                     std::int32_t count, void (*other)(const std::int32_t* face));

// plain = true makes the one-pass path run its plain SSE2 form even where the processor has
// AVX (which runs the same operations in the three-operand encoding), so that tests can compare
// both; false goes back to the processor's choice.
void use_plain_triangle_path(bool plain);

// Draws a triangle (draw_polygon has set the bounding box; `clamped` says it was clamped to the
// screen) when the current tracer, filler and attribute list are the linear tracer,
// fill_texture_z and x, a coordinate pair, z, and the depth buffer is usable: exactly the pixels
// and depths of tracing into the tables and filling from them, without touching the tables.
// False, with nothing done, for any other set-up, and for a clamped triangle with a corner far
// off the screen.
bool draw_texture_z_triangle(const poly_vertex* vertices, bool clamped);

}  // namespace raster_detail
