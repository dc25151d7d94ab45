// Span fillers for 32-bit draw buffers: one 32-bit word per pixel, each a bit-for-bit copy of a
// 4-byte texel. Same row walk, clipping, gradients and fixed-point formats as the 8-bit texture
// fillers; both texture axes are reduced modulo 256 so every read stays inside the map.
#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "raster/span_common.h"
#include "raster/texture_rows.h"
#include "video/render_target.h"

using namespace raster_detail;

namespace {

template <bool DepthTest>
void texture_z_rows_32(const std::uint32_t* tex, std::uint32_t* depth) {
  const std::int32_t m = middle_row();
  const std::int32_t width = middle_width(m, 16);
  const std::int32_t g1 = middle_gradient(1, m, width);
  const std::int32_t g2 = middle_gradient(2, m, width);
  const std::int32_t gd = middle_gradient(3, m, width);
  const std::uint32_t u1 = fx::bits(g1), u2 = fx::bits(g2), ud = fx::bits(gd);
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_TWO_OR_MORE, s)) continue;
    std::uint32_t c1 = fx::bits(clip_start(right_edges[1][y], s, g1));
    std::uint32_t c2 = fx::bits(clip_start(right_edges[2][y], s, g2));
    std::uint32_t d = fx::bits(clip_start(right_edges[3][y], s, gd));
    const std::size_t row_start = static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(screen_width);
    std::uint32_t* row = reinterpret_cast<std::uint32_t*>(draw_buffer) + row_start;
    std::uint32_t* zrow = DepthTest ? depth + row_start : nullptr;
    for (std::int32_t x = s.left + s.n; x >= s.left; --x) {
      const std::uint32_t index = texel_16_16(c1, c2);
      if constexpr (DepthTest) {
        if (d < zrow[x]) {
          zrow[x] = d;
          row[x] = tex[index];
        }
      } else {
        row[x] = tex[index];
      }
      c1 += u1;
      c2 += u2;
      d += ud;
    }
  }
}

}  // namespace

// Affine texture, 24.8 coordinates, per-polygon gradients; screen row = table row.
void fill_texture_32(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  affine_texture_rows(texture_or_flat_32(vertices));
}

// Affine texture behind the depth test (16.16); untested without a usable depth buffer.
void fill_texture_z_32(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  const std::uint32_t* tex = texture_or_flat_32(vertices);
  if (std::uint32_t* depth = usable_zbuffer()) texture_z_rows_32<true>(tex, depth);
  else texture_z_rows_32<false>(tex, nullptr);
}

// Perspective-correct texture, one double division per pixel.
void fill_texture_persp_32(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  perspective_texture_rows(texture_or_flat_32(vertices));
}
