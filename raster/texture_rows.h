// The affine and perspective texture row walks, written once for both draw-buffer depths: Pixel
// is the element of the draw buffer and of the map alike (a palette byte, or a 32-bit word that
// is a bit-for-bit copy of a 4-byte texel).
#pragma once

#include <cstdint>

#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "raster/span_common.h"
#include "video/render_target.h"

namespace raster_detail {

// Start of screen row `row` of the draw buffer, taken as an array of Pixel.
template <typename Pixel>
Pixel* buffer_row(std::int32_t row) {
  return reinterpret_cast<Pixel*>(draw_buffer) + static_cast<std::size_t>(row) * static_cast<std::size_t>(screen_width);
}

// Affine texture, 24.8 coordinates, per-polygon gradients; screen row = table row.
template <typename Pixel>
void affine_texture_rows(const Pixel* tex) {
  const std::int32_t m = middle_row();
  const std::int32_t width = middle_width(m, 8);
  const std::int32_t g1 = middle_gradient(1, m, width);
  const std::int32_t g2 = middle_gradient(2, m, width);
  const std::uint32_t u1 = fx::bits(g1), u2 = fx::bits(g2);
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_TWO_OR_MORE, s)) continue;
    std::uint32_t c1 = fx::bits(clip_start(right_edges[1][y] >> 8, s, g1));
    std::uint32_t c2 = fx::bits(clip_start(right_edges[2][y] >> 8, s, g2));
    Pixel* row = buffer_row<Pixel>(y);
    for (std::int32_t x = s.left + s.n; x >= s.left; --x) {
      row[x] = tex[texel_24_8(c1, c2)];
      c1 += u1;
      c2 += u2;
    }
  }
}

// Perspective-correct texture: per row, coordinate / z and 1 / z stepped linearly in doubles,
// one division per pixel. Slot 3 holds the tracer's integer depths.
template <typename Pixel>
void perspective_texture_rows(const Pixel* tex) {
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_TWO_OR_MORE, s)) continue;
    const std::int32_t zl = left_edges[3][y];
    const std::int32_t zr = right_edges[3][y];
    if ((zl < zr ? zl : zr) < 1) continue;
    const double p1r = fx::div_trunc(right_edges[1][y], zr);
    const double p2r = fx::div_trunc(right_edges[2][y], zr);
    const double p1l = fx::div_trunc(left_edges[1][y], zl);
    const double p2l = fx::div_trunc(left_edges[2][y], zl);
    const double k = 1.0 / static_cast<double>(s.width);
    const double s1 = (p1l - p1r) * k;
    const double s2 = (p2l - p2r) * k;
    const double wr = 65536.0 / static_cast<double>(zr);
    const double sw = (65536.0 / static_cast<double>(zl) - wr) * k;
    const double clip = s.clip;
    double p1 = p1r - clip * s1;
    double p2 = p2r - clip * s2;
    double w = wr - clip * sw;
    Pixel* row = buffer_row<Pixel>(y + 1);
    for (std::int32_t x = s.left + s.n; x >= s.left; --x) {
      const double i = 1.0 / w;
      const std::uint32_t t2 = fx::bits(fx::truncate(p2 * i));
      const std::uint32_t t1 = fx::bits(fx::truncate(p1 * i));
      row[x] = tex[((t2 & 0xFFu) << 8) | (t1 & 0xFFu)];
      p1 = p1 + s1;
      p2 = p2 + s2;
      w = w + sw;
    }
  }
}

}  // namespace raster_detail
