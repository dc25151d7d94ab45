// The one-pass triangle path of the depth-tested affine texture mode (internal).
#pragma once

#include "raster/raster.h"

namespace raster_detail {

// Draws a triangle (draw_polygon has set the bounding box; `clamped` says it was clamped to the
// screen) when the current tracer, filler and attribute list are the linear tracer,
// fill_texture_z and x, a coordinate pair, z, and the depth buffer is usable: exactly the pixels
// and depths of tracing into the tables and filling from them, without touching the tables.
// False, with nothing done, for any other set-up, and for a clamped triangle with a corner far
// off the screen.
bool draw_texture_z_triangle(const poly_vertex* vertices, bool clamped);

}  // namespace raster_detail
