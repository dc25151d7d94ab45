/*
 * Draws one polygon in plain step-by-step arithmetic, with its edge tables, pixels, depths and
 * overlay entries kept in a reference_state that the caller owns. reference_draw rejects or clips
 * the polygon's bounds, traces each edge into the left or right table, and then has fill turn
 * pairs of table rows into spans. Rows are filled from the bottom up and, except in flat mode,
 * each from its right end leftwards. Integer work is done in 64 bits and cut back to 32 where a
 * 32-bit register would wrap. Screen size, pixel depth, maps and the attribute list are globals
 * that must be set before the call.
 */
#include "reference_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video/render_target.h"

namespace {

// Keeps the low 32 bits, so an overflow wraps instead of being undefined: 2147483648 becomes
// -2147483648.
std::int32_t w32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
// C++ division truncates towards zero, so a quotient with a remainder and operands of unlike sign
// is lowered by one: -1 / 65536 gives -1, not 0. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
std::int32_t ip16(std::int32_t v) { return static_cast<std::int32_t>(floor_div(v, 65536)); }
std::int32_t ip8(std::int32_t v) { return static_cast<std::int32_t>(floor_div(v, 256)); }
// The second remainder brings negative values into 0 to 255: -10 becomes 246.
int mod256(std::int64_t v) { return static_cast<int>(((v % 256) + 256) % 256); }
// A zero divisor gives 0, and the one quotient that does not fit, INT32_MIN / -1, wraps back to
// INT32_MIN.
std::int32_t tdiv(std::int64_t a, std::int64_t b) { return b == 0 ? 0 : w32(a / b); }
// The negated test also catches NaN, which fails every comparison. Out-of-range values give
// INT32_MIN, as the SSE2 truncating conversion does.
std::int32_t tdbl(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(std::trunc(d));
}
// The entries of attr_list are indices into this order, so reordering the array would change which
// attribute each table slot holds.
std::int32_t field(const poly_vertex& v, int f) {
  const std::int32_t all[8] = {v.x, v.y, v.u, v.v, v.env_u, v.env_v, v.shade, v.z};
  return all[f];
}

// An edge that goes up the screen fills the left table and one that goes down the right. Values
// are worked out from the bottom vertex, so the step's truncation error gathers at the top: 0 to
// 10 over 3 rows has a step of 218453, and the top row holds 1 instead of 0.
void trace_linear(reference_state& st, poly_vertex a, poly_vertex b) {
  const bool left = a.y > b.y;
  poly_vertex top = left ? b : a, bot = left ? a : b;
  auto& table = left ? st.left : st.right;
  const std::int64_t dy = std::int64_t(bot.y) - top.y;
  if (dy == 0) return;
  std::int32_t step[8], botv[8];
  for (int k = 0; k < attr_count; ++k) {
    step[k] = tdiv(w32((std::int64_t(field(bot, attr_list[k])) - field(top, attr_list[k])) * 65536), dy);
    botv[k] = field(bot, attr_list[k]);
  }
  std::int64_t boty = bot.y, topy = top.y;
  // The value on the last screen row is found again from the top vertex and floored to a whole
  // number, so 3 rows at a step of 0.5 add 1, not 1.5. An edge starting on the last row or below
  // writes nothing.
  if (boty > screen_height - 1) {
    if (topy > screen_height - 2) return;
    for (int k = 0; k < attr_count; ++k)
      botv[k] = w32(field(top, attr_list[k]) + floor_div(w32((screen_height - 1 - topy) * step[k]), 65536));
    boty = screen_height - 1;
  }
  // Rows count from the bottom, so cutting the top changes no remaining value. An edge that only
  // reaches row 0 writes nothing.
  if (topy < 0) {
    if (boty < 1) return;
    topy = 0;
  }
  for (std::int64_t y = boty; y >= topy; --y)
    for (int k = 0; k < attr_count; ++k) table[k][y] = w32(std::int64_t(botv[k]) * 65536 - (boty - y) * step[k]);
}

// x stays linear, while the other attributes are carried as value / z beside w = 65536 / z, which
// are linear on screen. Dividing one by the other restores the value: 100 at z 64 gives 102400 /
// 1024 = 100. The last slot receives z itself as a plain integer.
void trace_persp(reference_state& st, poly_vertex a, poly_vertex b) {
  const bool left = a.y > b.y;
  poly_vertex top = left ? b : a, bot = left ? a : b;
  auto& table = left ? st.left : st.right;
  const std::int32_t dy = bot.y - top.y;
  if (dy == 0 || top.z < 1 || bot.z < 1) return;
  const int last = attr_count - 1;
  std::int32_t xacc = w32(std::int64_t(bot.x) * 65536);
  const std::int32_t xstep = tdiv(w32((std::int64_t(bot.x) - top.x) * 65536), dy);
  double w = 65536.0 / bot.z;
  const double wstep = (65536.0 / bot.z - 65536.0 / top.z) / dy;
  double val[8], stp[8];
  for (int k = 1; k < last; ++k) {
    const std::int32_t p = tdiv(w32(std::int64_t(field(bot, attr_list[k])) * 65536), bot.z);
    const std::int32_t q = tdiv(w32(std::int64_t(field(top, attr_list[k])) * 65536), top.z);
    val[k] = p;
    stp[k] = (double(p) - double(q)) / dy;
  }
  if (bot.y > screen_height - 1) {
    if (top.y > screen_height - 2) return;
    // d is negative and moves everything up to the last row. Unlike the linear tracer, this keeps
    // the fractions.
    const std::int32_t d = (screen_height - 1) - bot.y;
    xacc = w32(std::int64_t(xacc) + std::int64_t(d) * xstep);
    for (int k = 1; k < last; ++k) val[k] = val[k] + double(d) * stp[k];
    w = w + double(d) * wstep;
    bot.y = screen_height - 1;
  }
  if (top.y < 0) top.y = 0;
  for (int y = bot.y; y >= top.y; --y) {
    table[last][y] = tdbl(65536.0 / w);
    table[0][y] = xacc;
    // The steps are subtracted one row at a time because a single multiplication would round
    // differently and could change a truncated table value.
    for (int k = 1; k < last; ++k) {
      table[k][y] = tdbl((val[k] / w) * 65536.0);
      val[k] = val[k] - stp[k];
    }
    w = w - wstep;
    xacc = w32(std::int64_t(xacc) - xstep);
  }
}

// n is the number of steps between the end columns, so a span with both ends drawn covers n + 1
// pixels.
struct row_span {
  int left, n;
  std::int64_t clip_steps;  // pixels from R to the clipped right end
  int width;                // R - L before clipping
};

// With one_or_more, equal ends count as a one-pixel span. The width is kept unclipped because
// per-row gradients divide by it. On a 320-wide screen, ends -5 and 400 give width 405, left 0, n
// 319 and clip_steps 81.
bool accept(reference_state& st, int y, bool one_or_more, int left_limit, int right_limit, row_span& s) {
  int l = ip16(st.left[0][y]);
  const int r = ip16(st.right[0][y]);
  if (one_or_more ? r < l : r - l < 1) return false;
  s.width = r - l;
  s.n = r - l;
  s.clip_steps = 0;
  if (l < 0) {
    if (r < left_limit) return false;
    s.n = r;
    l = 0;
  }
  if (r > screen_width - 1) {
    if (l > right_limit) return false;
    s.clip_steps = r - (screen_width - 1);
    s.n = screen_width - 1 - l;
  }
  s.left = l;
  return true;
}

// The value after `steps` steps from start.
std::int32_t at(std::int32_t start, std::int32_t gradient, std::int64_t steps) {
  // Wrapping once at the end gives the same 32 bits as adding the gradient step by step with
  // wraparound.
  return w32(std::int64_t(start) + steps * gradient);
}

// One gradient from the middle row serves the whole polygon, left minus right because the fillers
// walk leftwards. A shift of 8 gives a result in 1/256 units, a shift of 16 one in 1/65536 units:
// 100 texels over 10 pixels is 2560 or 655360. A width that shifts to 0 yields a zero gradient.
std::int32_t poly_gradient(reference_state& st, int slot, int shift_bits, int ymin, int ymax) {
  const int m = (ymin + ymax) / 2;
  const std::int64_t d = std::int64_t(st.right[0][m]) - st.left[0][m];
  const std::int64_t width = floor_div(w32(d), std::int64_t(1) << shift_bits);
  if (width == 0) return 0;
  return tdiv(w32(std::int64_t(st.left[slot][m]) - st.right[slot][m]), width);
}

std::size_t index_of(int x, int row) { return std::size_t(row) * screen_width + x; }

void put(reference_state& st, std::size_t p, std::uint32_t value) {
  if (screen_bpp > 8) std::memcpy(&st.pixels[p * 4], &value, 4);
  else st.pixels[p] = static_cast<std::uint8_t>(value);
}

// Row and column must already be within 0 to 255, which callers ensure with mod256.
std::uint32_t texel(const std::uint8_t* map, int row, int column) {
  const std::size_t i = std::size_t(row) * 256 + column;
  if (screen_bpp > 8) {
    std::uint32_t t;
    std::memcpy(&t, map + i * 4, 4);
    return t;
  }
  return map[i];
}

void fill(reference_state& st, int mode, const poly_vertex* vertices, int ymin, int ymax) {
  const bool wide = screen_bpp > 8;
  const int base = mode;
  // A mode without a branch of its own is drawn as plain texture. In 32-bit only the depth and
  // perspective modes have one, so mode 6 there ignores its shade.
  const bool affine24 = wide ? (base != 36 && base != 40 && base != 68 && base != 72)
                             : !(base == 1 || base == 2 || base == 6 || base == 12 || base == 16 || base == 36 ||
                                 base == 40 || base == 68 || base == 72);
  const int sw1 = screen_width - 1;
  if (affine24) {  // fill_texture / fill_texture_32
    const std::int32_t g1 = poly_gradient(st, 1, 8, ymin, ymax), g2 = poly_gradient(st, 2, 8, ymin, ymax);
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, false, 0, sw1, s)) continue;
      for (int j = 0; j <= s.n; ++j) {
        // Starting clip_steps along keeps a clipped row on the same texels as an unclipped one. A
        // right end of 10 texels is 2560 here, and three steps of -256 leave 1792, texel 7.
        const std::int32_t c1 = at(ip8(st.right[1][y]), g1, s.clip_steps + j);
        const std::int32_t c2 = at(ip8(st.right[2][y]), g2, s.clip_steps + j);
        put(st, index_of(s.left + s.n - j, y), texel(texture_map, mod256(ip8(c2)), mod256(ip8(c1))));
      }
    }
    return;
  }
  if (mode == 1) {
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, true, 0, sw1, s)) continue;
      // The span lands one row below its table row. y is at most ymax - 1 and ymax at most the
      // last screen row, so the write stays on the screen.
      for (int x = s.left; x <= s.left + s.n; ++x) put(st, index_of(x, y + 1), std::uint8_t(vertices[0].shade));
    }
    return;
  }
  if (mode == 2) {
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      // The tighter limits reject spans that would leave only one edge column, so n is at least 1
      // and the loop below sets last before it is tested.
      if (!accept(st, y, false, 1, sw1 - 1, s)) continue;
      const std::int32_t g = tdiv(w32(std::int64_t(st.left[1][y]) - st.right[1][y]), s.width);
      int last = 0;
      for (int j = 1; j <= s.n; ++j) {
        last = mod256(ip16(at(st.right[1][y], g, s.clip_steps + j)));
        // The first value is already one step in and goes to the right end. The n steps stop at
        // left + 1, so the leftmost column can only repeat the last shade.
        put(st, index_of(s.left + s.n - j + 1, y + 1), last);
      }
      if (last < 128) put(st, index_of(s.left, y + 1), last);
    }
    return;
  }
  if (mode == 36 || mode == 40) {
    const std::int32_t g1 = poly_gradient(st, 1, 16, ymin, ymax), g2 = poly_gradient(st, 2, 16, ymin, ymax),
                       gd = poly_gradient(st, 3, 16, ymin, ymax);
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, false, 0, sw1, s)) continue;
      for (int j = 0; j <= s.n; ++j) {
        const std::int64_t k = s.clip_steps + j;
        const std::size_t p = index_of(s.left + s.n - j, y + 1);
        // The depth is compared unsigned, so a negative one becomes very large: -1 turns into
        // 4294967295 and never passes. Equal depths fail too, and an empty depth buffer turns the
        // test off.
        const std::uint32_t d = static_cast<std::uint32_t>(at(st.right[3][y], gd, k));
        if (!st.depth.empty()) {
          if (!(d < st.depth[p])) continue;
          st.depth[p] = d;
        }
        put(st, p,
            texel(texture_map, mod256(ip16(at(st.right[2][y], g2, k))), mod256(ip16(at(st.right[1][y], g1, k)))));
      }
    }
    return;
  }
  if (mode == 68 || mode == 72) {
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, false, 0, sw1, s)) continue;
      const std::int32_t zl = st.left[3][y], zr = st.right[3][y];
      if (std::min(zl, zr) < 1) continue;
      const double p1r = tdiv(st.right[1][y], zr), p2r = tdiv(st.right[2][y], zr);
      const double p1l = tdiv(st.left[1][y], zl), p2l = tdiv(st.left[2][y], zl);
      const double k = 1.0 / s.width;
      const double s1 = (p1l - p1r) * k, s2 = (p2l - p2r) * k;
      const double sw = (65536.0 / zl - 65536.0 / zr) * k;
      // c is negative, so subtracting c * s1 moves the start clip_steps pixels to the left.
      const double c = double(-s.clip_steps);
      double p1 = p1r - c * s1, p2 = p2r - c * s2, w = 65536.0 / zr - c * sw;
      for (int j = 0; j <= s.n; ++j) {
        // Multiplying by the reciprocal can round differently from dividing directly, enough to
        // move a truncated coordinate by one texel, so the form matters.
        const double i = 1.0 / w;
        put(st, index_of(s.left + s.n - j, y + 1), texel(texture_map, mod256(tdbl(p2 * i)), mod256(tdbl(p1 * i))));
        p1 = p1 + s1;
        p2 = p2 + s2;
        w = w + sw;
      }
    }
    return;
  }
  if (mode == 6) {
    const std::int32_t gu = poly_gradient(st, 1, 16, ymin, ymax), gv = poly_gradient(st, 2, 16, ymin, ymax);
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, false, 0, sw1, s)) continue;
      const std::int32_t gs = tdiv(w32(std::int64_t(st.left[3][y]) - st.right[3][y]), s.width);
      for (int j = 0; j <= s.n; ++j) {
        const std::int64_t k = s.clip_steps + j;
        const int t =
            int(texel(texture_map, mod256(ip16(at(st.right[2][y], gv, k))), mod256(ip16(at(st.right[1][y], gu, k)))));
        // The sum wraps instead of saturating: texel 200 plus shade 100 gives 44.
        put(st, index_of(s.left + s.n - j, y + 1), mod256(t + ip16(at(st.right[3][y], gs, k))));
      }
    }
    return;
  }
  if (mode == 12) {
    const std::int32_t gu = poly_gradient(st, 1, 8, ymin, ymax), gv = poly_gradient(st, 2, 8, ymin, ymax);
    const std::int32_t geu = w32(std::int64_t(poly_gradient(st, 3, 8, ymin, ymax)) * 65536);
    const std::int32_t gev = w32(std::int64_t(poly_gradient(st, 4, 8, ymin, ymax)) * 65536);
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, true, 0, sw1, s)) continue;
      const std::int64_t c = s.clip_steps;
      const std::int32_t u = at(ip8(st.right[1][y]), gu, c), v = at(ip8(st.right[2][y]), gv, c);
      // The environment coordinate sits in the upper 16 bits and the texture coordinate in the
      // lower, each with 8 fraction bits: env_u 3 is 0x03000000 and u 10 is 0x0A00. They are
      // stepped as one word, so a carry or borrow out of the lower half reaches the environment
      // half and the two cannot be worked out apart.
      const std::int32_t eu = at(w32((std::int64_t(st.right[3][y]) * 256) & 0xFFFF0000), geu, c);
      const std::int32_t ev = at(w32((std::int64_t(st.right[4][y]) * 256) & 0xFFFF0000), gev, c);
      for (int j = 0; j <= s.n; ++j) {
        const std::uint32_t a = std::uint32_t(at(w32(std::int64_t(u) + eu), w32(std::int64_t(gu) + geu), j));
        const std::uint32_t b = std::uint32_t(at(w32(std::int64_t(v) + ev), w32(std::int64_t(gv) + gev), j));
        const int t = texture_map[((b >> 8) % 256) * 256 + (a >> 8) % 256];
        const int e = env_map[(b >> 24) * 256 + (a >> 24)];
        put(st, index_of(s.left + s.n - j, y + 1), mod256(t + e));
      }
    }
    return;
  }
  if (mode == 16) {
    std::int32_t g[5];
    for (int k = 1; k <= 4; ++k) g[k] = poly_gradient(st, k, 8, ymin, ymax);
    for (int y = ymax - 1; y >= ymin; --y) {
      row_span s;
      if (!accept(st, y, true, 0, sw1, s)) continue;
      for (int j = 0; j <= s.n; ++j) {
        std::int32_t c[5];
        // The extra step means the right end already shows the value one pixel further in.
        for (int k = 1; k <= 4; ++k) c[k] = at(ip8(st.right[k][y]), g[k], s.clip_steps + j + 1);
        // Only the row is wrapped. A column outside 0 to 255 runs into the row byte: row 5, column
        // -10 is stored as 1270.
        const std::int64_t t = std::int64_t(mod256(ip8(c[2]))) * 256 + ip8(c[1]);
        const int e = mod256(ip8(c[4])) * 256 + mod256(ip8(c[3]));
        const std::size_t p = index_of(s.left + s.n - j, y + 1);
        st.overlay_uv[p] = static_cast<std::uint16_t>(t & 0xFFFF);
        st.overlay_light[p] = env_map[e];
        st.overlay_height[p] = texture_map[e];
      }
    }
  }
}

}  // namespace

// One vertex with z below 1 rejects the whole perspective polygon before any table is touched.
// count must be at least 1, since v[0] is read straight away.
void reference_draw(reference_state& st, std::int32_t render_mode, std::int32_t count, const poly_vertex* v) {
  const bool persp = (render_mode & RM_PERSPECTIVE) != 0;
  if (persp)
    for (int i = 0; i < count; ++i)
      if (v[i].z < 1) return;
  int xmin = v[0].x, xmax = v[0].x, ymin = v[0].y, ymax = v[0].y;
  for (int i = 1; i < count; ++i) {
    xmin = std::min(xmin, v[i].x);
    xmax = std::max(xmax, v[i].x);
    ymin = std::min(ymin, v[i].y);
    ymax = std::max(ymax, v[i].y);
  }
  if (ymax < 0 || ymin > screen_height - 1 || xmax < 0 || xmin > screen_width - 1) return;
  // The clamp keeps the middle row inside the tables and leaves room for the fillers that write to
  // y + 1.
  ymin = std::max(ymin, 0);
  ymax = std::min(ymax, screen_height - 1);
  // The modulo joins the last vertex to the first. All edges must be traced before fill, which
  // reads both tables on the middle row first in several modes.
  for (int i = 0; i < count; ++i) {
    const poly_vertex& a = v[i];
    const poly_vertex& b = v[(i + 1) % count];
    if (persp) trace_persp(st, a, b);
    else trace_linear(st, a, b);
  }
  fill(st, render_mode, v, ymin, ymax);
}
