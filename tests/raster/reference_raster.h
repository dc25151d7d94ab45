// A plain, slow rendition of the rasterizer written straight from its definition: positions
// computed as start + k * step in 64-bit and wrapped to 32 bits, floor divisions for integer
// parts, explicit modulo for texel axes. The optimised fillers must match it bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/raster.h"

struct reference_state {
  std::int32_t left[MAX_ATTRS][MAX_EDGE_ROWS];
  std::int32_t right[MAX_ATTRS][MAX_EDGE_ROWS];
  std::vector<std::uint8_t> pixels;  // same layout as draw_buffer
  std::vector<std::uint32_t> depth;  // empty: no depth buffer
  std::vector<std::uint16_t> overlay_uv;
  std::vector<std::uint8_t> overlay_light;
  std::vector<std::uint8_t> overlay_height;
};

// Draws like draw_polygon for render_mode (after select_fillers(render_mode) set attr_list),
// with the maps texture_map / env_map (non-null) and screen_width / screen_height / screen_bpp.
void reference_draw(reference_state& st, std::int32_t render_mode, std::int32_t count, const poly_vertex* vertices);
