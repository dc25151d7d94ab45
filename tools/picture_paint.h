// Painting palette pictures for the data set: palettes made of colour ramps, ordered dithering
// along a ramp, tileable value noise and a few signed distance shapes. Only +, -, *, /, sqrt and
// floor on doubles, so the pictures come out the same on every machine.
#pragma once

#include <cstdint>
#include <vector>

namespace tool::picture {

struct colour_stop {
  double at;       // 0..1 along the ramp
  double r, g, b;  // 6-bit components, 0..63
};

// A 256-entry palette of 6-bit components, filled ramp by ramp.
struct palette6 {
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(768, 0);
  // Entries first .. first + count - 1 interpolated linearly through the stops (sorted by `at`).
  void ramp(int first, int count, const std::vector<colour_stop>& stops);
};

// A palette index along the ramp first .. first + count - 1 for t in 0..1, dithered by a 4x4
// Bayer matrix at pixel (x, y) so that smooth shades show no bands.
std::uint8_t ramp_index(int first, int count, double t, int x, int y);

double clamp01(double v);
double smoothstep(double edge0, double edge1, double v);
double mix(double a, double b, double t);

// 32-bit integer hash of a lattice point and a seed.
std::uint32_t hash3(std::uint32_t x, std::uint32_t y, std::uint32_t seed);
// Value noise in 0..1 on a lattice of `cell` pixels that repeats every `period` pixels in both
// directions (period a multiple of cell), smoothly interpolated.
double tile_noise(double x, double y, int cell, int period, std::uint32_t seed);

struct vec2 {
  double x, y;
};
double length(vec2 v);
// Signed distances (negative inside).
double sd_box(vec2 p, vec2 centre, vec2 half);
double sd_round_box(vec2 p, vec2 centre, vec2 half, double radius);
double sd_segment(vec2 p, vec2 a, vec2 b, double half_width);
double sd_circle(vec2 p, vec2 centre, double radius);

}  // namespace tool::picture
