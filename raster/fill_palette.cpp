// Span fillers for 8-bit draw buffers. Each walks table rows poly_ymax - 1 up to poly_ymin,
// clips the span between the left and right tables to the screen and fills it from the right
// end leftward, starting from the right table's values and stepping by (left - right) per pixel.
//
// Texel reads: every filler reduces both texture axes modulo 256, so no coordinate can read
// outside its 256x256 map. With coordinates inside 0-255 this reads exactly the texels the
// unreduced addressing would.
#include <cstring>

#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "raster/span_common.h"
#include "raster/texture_rows.h"
#include "video/overlay_layer.h"
#include "video/render_target.h"

using namespace raster_detail;

namespace {

// Start of screen row `row` of the 8-bit draw buffer.
std::uint8_t* pixel_row(std::int32_t row) { return buffer_row<std::uint8_t>(row); }

// The texture-z inner loop, with or without the depth test. The span rules are clip_span's
// (two or more pixels, left limit 0, no right inset) written out, so that a row costs no
// multiplication unless it is clipped on the right: the row pointers step up one screen row
// per table row.
//
// The depth test is a branch. Small triangles, whose spans are too short for a branch to learn,
// take the one-pass triangle path instead; the polygons that come here are mostly larger, and
// their neighbouring pixels pass or fail together, so the branch predicts well and a failed
// test costs no load of the pixel and no stores (about 20% more pixels a second than a
// selection on a large polygon). Spans of 16 pixels or more go eight pixels at a time where the
// processor has AVX2 (fill_depth_groups: about twice the pixels a second on a large polygon),
// their last few one by one.
template <bool DepthTest>
void texture_z_rows(const std::uint8_t* tex, std::uint32_t* depth) {
  const std::int32_t m = middle_row();
  const std::int32_t width = middle_width(m, 16);
  const std::uint32_t u1 = fx::bits(middle_gradient(1, m, width));
  const std::uint32_t u2 = fx::bits(middle_gradient(2, m, width));
  const std::uint32_t ud = fx::bits(middle_gradient(3, m, width));
  const std::int32_t last_column = screen_width - 1;
  const std::size_t pitch = static_cast<std::size_t>(screen_width);
  // Screen row y + 1 for table row y, starting at y = poly_ymax - 1.
  std::uint8_t* row = draw_buffer + static_cast<std::size_t>(poly_ymax) * pitch;
  std::uint32_t* zrow = DepthTest ? depth + static_cast<std::size_t>(poly_ymax) * pitch : nullptr;
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    std::uint8_t* const pixels = row;
    std::uint32_t* const depths = zrow;
    row -= pitch;
    if constexpr (DepthTest) zrow -= pitch;
    std::int32_t l = fx::int_part(left_edges[0][y]);
    const std::int32_t r = fx::int_part(right_edges[0][y]);
    if (r - l < 1) continue;
    std::int32_t n = r - l;
    if (l < 0) {
      if (r < 0) continue;
      n = r;
      l = 0;
    }
    std::uint32_t c1 = fx::bits(right_edges[1][y]);
    std::uint32_t c2 = fx::bits(right_edges[2][y]);
    std::uint32_t d = fx::bits(right_edges[3][y]);
    if (r > last_column) {
      if (l > last_column) continue;
      const std::uint32_t clip = fx::bits(last_column - r);
      c1 -= clip * u1;
      c2 -= clip * u2;
      d -= clip * ud;
      n = last_column - l;
    }
    std::int32_t x = l + n;
    if constexpr (DepthTest) fill_depth_groups(tex, pixels, depths, l, x, c1, c2, d, u1, u2, ud);
    for (; x >= l; --x) {
      if constexpr (DepthTest) {
        if (d < depths[x]) {
          depths[x] = d;
          pixels[x] = tex[texel_16_16(c1, c2)];
        }
      } else {
        pixels[x] = tex[texel_16_16(c1, c2)];
      }
      c1 += u1;
      c2 += u2;
      d += ud;
    }
  }
}

}  // namespace

// One colour, the low byte of the first vertex's shade; spans of one pixel count.
void fill_flat(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  const std::uint8_t colour = static_cast<std::uint8_t>(vertices ? vertices[0].shade : 0);
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_ONE_OR_MORE, s)) continue;
    std::memset(pixel_row(y + 1) + s.left, colour, static_cast<std::size_t>(s.n) + 1);
  }
}

// shade interpolated per row (16.16, pre-stepped). Column L repeats column L + 1's byte when
// that byte is at most 127, otherwise it is left alone.
void fill_gouraud(const poly_vertex*) {
  if (!rows_are_sound()) return;
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_GOURAUD, s)) continue;
    const std::int32_t g = fx::div_trunc_fast(fx::sub(left_edges[1][y], right_edges[1][y]), s.width);
    std::uint32_t shade = fx::bits(clip_start(right_edges[1][y], s, g));
    std::uint8_t* row = pixel_row(y + 1);
    std::uint8_t byte = 0;
    for (std::int32_t x = s.left + s.n; x > s.left; --x) {
      shade += fx::bits(g);
      byte = static_cast<std::uint8_t>(shade >> 16);
      row[x] = byte;
    }
    if (byte <= 127) row[s.left] = byte;
  }
}

// Affine texture, 24.8 coordinates, per-polygon gradients; screen row = table row.
void fill_texture(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  affine_texture_rows(texture_or_flat_8(vertices));
}

// Affine texture behind the depth test: a pixel is drawn (and its depth stored) only when its
// 16.16 depth is below the buffer's, as unsigned numbers. Without a usable depth buffer the
// pixels are drawn untested.
void fill_texture_z(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  const std::uint8_t* tex = texture_or_flat_8(vertices);
  if (std::uint32_t* depth = usable_zbuffer()) texture_z_rows<true>(tex, depth);
  else texture_z_rows<false>(tex, nullptr);
}

// Perspective-correct texture, one double division per pixel.
void fill_texture_persp(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  perspective_texture_rows(texture_or_flat_8(vertices));
}

// Texture plus an interpolated shade offset: u, v per polygon (16.16 guard), shade per row.
void fill_texture_gouraud(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  const std::uint8_t* tex = texture_or_flat_8(vertices);
  const std::int32_t m = middle_row();
  const std::int32_t width = middle_width(m, 16);
  const std::int32_t gu = middle_gradient(1, m, width);
  const std::int32_t gv = middle_gradient(2, m, width);
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_TWO_OR_MORE, s)) continue;
    const std::int32_t gs = fx::div_trunc_fast(fx::sub(left_edges[3][y], right_edges[3][y]), s.width);
    std::uint32_t cu = fx::bits(clip_start(right_edges[1][y], s, gu));
    std::uint32_t cv = fx::bits(clip_start(right_edges[2][y], s, gv));
    std::uint32_t cs = fx::bits(clip_start(right_edges[3][y], s, gs));
    std::uint8_t* row = pixel_row(y + 1);
    for (std::int32_t x = s.left + s.n; x >= s.left; --x) {
      row[x] = static_cast<std::uint8_t>(tex[texel_16_16(cu, cv)] + (cs >> 16));
      cu += fx::bits(gu);
      cv += fx::bits(gv);
      cs += fx::bits(gs);
    }
  }
}

// Texture plus environment offset, both coordinate pairs packed into two words: texture 8.8 in
// the low halves, environment 8.8 in the high halves, each word stepped by one addition (a carry
// out of the low half passes into the high half).
void fill_texture_env(const poly_vertex* vertices) {
  if (!rows_are_sound()) return;
  const std::uint8_t* tex = texture_or_flat_8(vertices);
  const std::uint8_t* env = env_or_zero_8();
  const std::int32_t m = middle_row();
  const std::int32_t width = middle_width(m, 8);
  const std::int32_t gu = middle_gradient(1, m, width);
  const std::int32_t gv = middle_gradient(2, m, width);
  const std::int32_t geu = fx::shl(middle_gradient(3, m, width), 16);
  const std::int32_t gev = fx::shl(middle_gradient(4, m, width), 16);
  const std::uint32_t sa = fx::bits(fx::add(gu, geu));
  const std::uint32_t sb = fx::bits(fx::add(gv, gev));
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_ONE_OR_MORE, s)) continue;
    const std::int32_t u = clip_start(right_edges[1][y] >> 8, s, gu);
    const std::int32_t v = clip_start(right_edges[2][y] >> 8, s, gv);
    const std::int32_t eu = clip_start(fx::wrap(fx::bits(fx::shl(right_edges[3][y], 8)) & 0xFFFF0000u), s, geu);
    const std::int32_t ev = clip_start(fx::wrap(fx::bits(fx::shl(right_edges[4][y], 8)) & 0xFFFF0000u), s, gev);
    std::uint32_t a = fx::bits(fx::add(u, eu));
    std::uint32_t b = fx::bits(fx::add(v, ev));
    std::uint8_t* row = pixel_row(y + 1);
    for (std::int32_t x = s.left + s.n; x >= s.left; --x) {
      const std::uint8_t texel = tex[(b & 0xFF00u) | ((a >> 8) & 0xFFu)];
      const std::uint8_t offset = env[((b >> 16) & 0xFF00u) | (a >> 24)];
      row[x] = static_cast<std::uint8_t>(texel + offset);
      a += sa;
      b += sb;
    }
  }
}

// Writes the overlay layer instead of pixels: the texture index from (u, v), and the env_map
// and texture_map texels at (env_u, env_v) as light and height. 24.8, pre-stepped. A missing map
// gives 0 (for the height: no overlay here).
void fill_overlay(const poly_vertex*) {
  if (!rows_are_sound()) return;
  if (static_cast<std::int64_t>(screen_width) * screen_height > OVERLAY_PIXELS) return;
  const std::uint8_t* light_map = env_or_zero_8();
  const std::uint8_t* height_map = texture_map != nullptr ? texture_map : zero_map();
  const std::int32_t m = middle_row();
  const std::int32_t width = middle_width(m, 8);
  const std::uint32_t gu = fx::bits(middle_gradient(1, m, width));
  const std::uint32_t gv = fx::bits(middle_gradient(2, m, width));
  const std::uint32_t geu = fx::bits(middle_gradient(3, m, width));
  const std::uint32_t gev = fx::bits(middle_gradient(4, m, width));
  for (std::int32_t y = poly_ymax - 1; y >= poly_ymin; --y) {
    span s;
    if (!clip_span(y, RULE_ONE_OR_MORE, s)) continue;
    std::uint32_t u = fx::bits(clip_start(right_edges[1][y] >> 8, s, fx::wrap(gu)));
    std::uint32_t v = fx::bits(clip_start(right_edges[2][y] >> 8, s, fx::wrap(gv)));
    std::uint32_t eu = fx::bits(clip_start(right_edges[3][y] >> 8, s, fx::wrap(geu)));
    std::uint32_t ev = fx::bits(clip_start(right_edges[4][y] >> 8, s, fx::wrap(gev)));
    const std::size_t row_start = static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(screen_width);
    for (std::int32_t x = s.left + s.n; x >= s.left; --x) {
      u += gu;
      v += gv;
      eu += geu;
      ev += gev;
      // The stored index keeps the column unreduced, as the layer defines it; the reads reduce it.
      const std::uint32_t t = ((v >> 8) & 0xFFu) * 256u + fx::bits(fx::wrap(u) >> 8);
      const std::uint32_t e = (ev & 0xFF00u) | ((eu >> 8) & 0xFFu);
      const std::size_t p = row_start + static_cast<std::size_t>(x);
      overlay_uv[p] = static_cast<std::uint16_t>(t);
      overlay_light[p] = light_map[e];
      overlay_height[p] = height_map[e];
    }
  }
}
