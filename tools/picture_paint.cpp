/*
 * Supplies the arithmetic for painting pictures as palette indices. Shapes and noise yield
 * continuous values, clamp01, smoothstep and mix shape and blend them, and ramp_index turns a
 * shade into an index within a stretch that palette6::ramp has filled. Both must be given the same
 * first and count for the colours to match. Apart from the palette's own bytes nothing is stored,
 * so pixels can be computed in any order.
 */
#include "tools/picture_paint.h"

#include <cmath>

namespace tool::picture {

void palette6::ramp(int first, int count, const std::vector<colour_stop>& stops) {
  for (int i = 0; i < count; ++i) {
    const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
    // Finds the segment holding t but stops at the last pair, so s + 1 stays valid. At least one
    // stop is required. With stops at 0, 0.5 and 1, t = 0.75 gives s = 1 and f = 0.5.
    std::size_t s = 0;
    while (s + 2 < stops.size() && t > stops[s + 1].at) ++s;
    const colour_stop& a = stops[s];
    const colour_stop& b = stops.size() > 1 ? stops[s + 1] : stops[s];
    const double span = b.at - a.at;
    const double f = span > 0 ? clamp01((t - a.at) / span) : 0.0;
    const double c[3] = {mix(a.r, b.r, f), mix(a.g, b.g, f), mix(a.b, b.b, f)};
    for (int k = 0; k < 3; ++k) {
      double v = std::floor(c[k] + 0.5);
      v = v < 0 ? 0 : v > 63 ? 63 : v;
      rgb[static_cast<std::size_t>((first + i) * 3 + k)] = static_cast<std::uint8_t>(v);
    }
  }
}

std::uint8_t ramp_index(int first, int count, double t, int x, int y) {
  static constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // Thresholds run from 1/32 to 31/32. With count = 5 and t = 0.3 the position is 1.2, so 3 of
  // every 16 pixels take step 2 and the rest step 1.
  const double threshold = (BAYER[y & 3][x & 3] + 0.5) / 16.0;
  int step = static_cast<int>(std::floor(clamp01(t) * (count - 1) + threshold));
  if (step > count - 1) step = count - 1;
  return static_cast<std::uint8_t>(first + step);
}

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

double smoothstep(double edge0, double edge1, double v) {
  // The edges must differ. Passing edge0 > edge1 gives a falling curve.
  const double t = clamp01((v - edge0) / (edge1 - edge0));
  return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t) { return a + (b - a) * t; }

std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

double tile_noise(double x, double y, int cell, int period, std::uint32_t seed) {
  // period must be at least cell, or the wrap below would divide by zero.
  const int cells = period / cell;
  const double fx = x / cell;
  const double fy = y / cell;
  const double x0 = std::floor(fx);
  const double y0 = std::floor(fy);
  const double tx = smoothstep(0, 1, fx - x0);
  const double ty = smoothstep(0, 1, fy - y0);
  auto corner = [&](double cx, double cy) {
    // % keeps the sign of a negative operand, so cells is added before the second one. With 4
    // cells, -1 maps to 3 and 4 to 0, which makes opposite borders match.
    const int ix = ((static_cast<int>(cx) % cells) + cells) % cells;
    const int iy = ((static_cast<int>(cy) % cells) + cells) % cells;
    return (hash3(static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iy), seed) >> 8) / 16777215.0;
  };
  const double top = mix(corner(x0, y0), corner(x0 + 1, y0), tx);
  const double bottom = mix(corner(x0, y0 + 1), corner(x0 + 1, y0 + 1), tx);
  return mix(top, bottom, ty);
}

double length(vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

double sd_box(vec2 p, vec2 centre, vec2 half) {
  const double qx = std::fabs(p.x - centre.x) - half.x;
  const double qy = std::fabs(p.y - centre.y) - half.y;
  const double outside = length({qx > 0 ? qx : 0, qy > 0 ? qy : 0});
  const double inside = qx > qy ? qx : qy;
  // Outside, the first term is the distance to the nearest edge or corner; inside it is 0 and the
  // nearer edge counts. For half {2, 1}, an offset of (5, 5) gives 5 and the centre gives -1.
  return outside + (inside < 0 ? inside : 0);
}

double sd_round_box(vec2 p, vec2 centre, vec2 half, double radius) {
  // Shrinking the box and then widening it by radius keeps the outer size and rounds the corners.
  // radius must not exceed either half size.
  return sd_box(p, centre, {half.x - radius, half.y - radius}) - radius;
}

double sd_segment(vec2 p, vec2 a, vec2 b, double half_width) {
  const vec2 pa{p.x - a.x, p.y - a.y};
  const vec2 ba{b.x - a.x, b.y - a.y};
  // Clamping the projection to the segment gives round ends. a and b must differ, as their squared
  // distance is the divisor.
  const double h = clamp01((pa.x * ba.x + pa.y * ba.y) / (ba.x * ba.x + ba.y * ba.y));
  return length({pa.x - ba.x * h, pa.y - ba.y * h}) - half_width;
}

double sd_circle(vec2 p, vec2 centre, double radius) { return length({p.x - centre.x, p.y - centre.y}) - radius; }

}  // namespace tool::picture
