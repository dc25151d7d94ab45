// The optimised tracers and fillers against the plain reference on random polygons: convex and
// not, clockwise and not, inside the screen and sticking out of it, with texture coordinates in
// and outside 0-255. Every pixel, depth and overlay entry must match bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "raster/texture_z_triangle.h"
#include "raster_fixture.h"
#include "reference_raster.h"
#include "video/overlay_layer.h"

namespace {

struct polygon_source {
  std::mt19937 rng;
  std::int32_t width, height, mode;

  std::int32_t uniform(std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng);
  }
  std::int32_t coordinate() { return uniform(0, 9) == 0 ? uniform(-600, 900) : uniform(0, 255); }
  std::int32_t depth() {
    if (mode & RM_PERSPECTIVE) return uniform(0, 39) == 0 ? uniform(-2, 0) : uniform(1, 3000);
    return uniform(0, 65535);
  }

  // Small triangles, mostly inside the screen and some across its edges, corners on a coarse
  // grid so that rows and columns often coincide (level edges, corners sharing a row,
  // zero-width middle rows), either winding.
  bool small_triangles = false;

  // Every slot but the position drawn at random.
  void set_attributes(poly_vertex& v) {
    v.u = coordinate();
    v.v = coordinate();
    v.env_u = coordinate();
    v.env_v = coordinate();
    v.shade = uniform(0, 255);
    v.z = depth();
  }

  poly_vertex small_corner(std::int32_t x0, std::int32_t y0) {
    poly_vertex v{};
    v.x = x0 + 2 * uniform(0, 4);
    v.y = y0 + 2 * uniform(0, 4);
    set_attributes(v);
    return v;
  }

  // 3 or 4 corners on a circle (convex, clockwise on the screen), sometimes reversed or jittered.
  std::vector<poly_vertex> next() {
    if (small_triangles) {
      const std::int32_t x0 = uniform(-8, width - 1), y0 = uniform(-8, height - 1);
      return {small_corner(x0, y0), small_corner(x0, y0), small_corner(x0, y0)};
    }
    const int count = uniform(3, 4);
    const double cx = uniform(-width / 4, width + width / 4), cy = uniform(-height / 4, height + height / 4);
    const double radius = uniform(1, uniform(0, 3) == 0 ? 2 * width : width / 3 + 2);
    std::vector<double> angles;
    for (int i = 0; i < count; ++i) angles.push_back(uniform(0, 6283) / 1000.0);
    std::sort(angles.begin(), angles.end());
    std::vector<poly_vertex> corners;
    for (double a : angles) {
      poly_vertex v{};
      v.x = static_cast<std::int32_t>(cx + radius * std::cos(a));
      v.y = static_cast<std::int32_t>(cy + radius * std::sin(a));
      if (uniform(0, 9) == 0) v.y += uniform(-3, 3);
      set_attributes(v);
      corners.push_back(v);
    }
    if (uniform(0, 9) == 0) std::reverse(corners.begin(), corners.end());
    return corners;
  }
};

void compare_mode(std::int32_t mode, std::int32_t bpp, std::int32_t width, std::int32_t height, unsigned seed,
                  bool small_triangles = false) {
  SCOPED_TRACE(testing::Message() << "mode " << mode << " bpp " << bpp << " " << width << "x" << height);
  RasterTarget target(width, height, bpp);
  TestMap tex(bpp > 8),
      env(false, [](int c, int r) -> std::uint8_t { return static_cast<std::uint8_t>(c * 3 + r * 5); });
  texture_map = tex.map();
  env_map = env.map();
  const bool depth_tested = mode == 36 || mode == 40;
  if (depth_tested) target.use_zbuffer();
  select_fillers(mode);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::memset(overlay_uv, 0, sizeof overlay_uv);
  std::memset(overlay_light, 0, sizeof overlay_light);
  std::memset(overlay_height, 0, sizeof overlay_height);

  polygon_source source{std::mt19937(seed), width, height, mode};
  source.small_triangles = small_triangles;
  auto st = std::make_unique<reference_state>();
  for (int n = 0; n < 400; ++n) {
    const std::vector<poly_vertex> corners = source.next();
    std::memcpy(st->left, left_edges, sizeof st->left);
    std::memcpy(st->right, right_edges, sizeof st->right);
    st->pixels = target.pixels();
    if (depth_tested) st->depth.assign(zbuffer, zbuffer + pixels);
    st->overlay_uv.assign(overlay_uv, overlay_uv + pixels);
    st->overlay_light.assign(overlay_light, overlay_light + pixels);
    st->overlay_height.assign(overlay_height, overlay_height + pixels);

    draw_polygon(static_cast<std::int32_t>(corners.size()), corners.data());
    reference_draw(*st, mode, static_cast<std::int32_t>(corners.size()), corners.data());

    ASSERT_EQ(target.pixels(), st->pixels) << "polygon " << n;
    if (depth_tested) {
      ASSERT_TRUE(std::equal(st->depth.begin(), st->depth.end(), zbuffer)) << "polygon " << n;
    }
    if (mode == RM_BUMP) {
      ASSERT_TRUE(std::equal(st->overlay_uv.begin(), st->overlay_uv.end(), overlay_uv)) << "polygon " << n;
      ASSERT_TRUE(std::equal(st->overlay_light.begin(), st->overlay_light.end(), overlay_light)) << "polygon " << n;
      ASSERT_TRUE(std::equal(st->overlay_height.begin(), st->overlay_height.end(), overlay_height)) << "polygon " << n;
    }
    if (n % 50 == 49 && depth_tested) std::memset(zbuffer, 0xFF, pixels * 4);
  }
  std::memset(overlay_uv, 0, sizeof overlay_uv);
  std::memset(overlay_light, 0, sizeof overlay_light);
  std::memset(overlay_height, 0, sizeof overlay_height);
}

}  // namespace

TEST(Reference, PaletteFillersMatchBitForBit) {
  unsigned seed = 1;
  for (std::int32_t mode : {1, 2, 4, 8, 6, 12, 16, 36, 40, 68, 72, 33, 99, 100})
    for (auto [w, h] : {std::pair{64, 48}, std::pair{320, 200}}) compare_mode(mode, 8, w, h, seed++);
}

TEST(Reference, TrueColourFillersMatchBitForBit) {
  unsigned seed = 100;
  for (std::int32_t mode : {4, 8, 36, 40, 68, 72, 1, 12})
    for (auto [w, h] : {std::pair{64, 48}, std::pair{320, 200}}) compare_mode(mode, 32, w, h, seed++);
}

// The meshes' usual case: many small triangles, drawn over each other behind the depth test.
TEST(Reference, SmallTrianglesBehindTheDepthTestMatchBitForBit) {
  unsigned seed = 200;
  for (std::int32_t mode : {36, 40})
    for (int bpp : {8, 32})
      for (int round = 0; round < 5; ++round) compare_mode(mode, bpp, 64, 48, seed++, true);
}

// The triangle path has a plain SSE2 form and, where the processor has AVX, the same operations
// in the three-operand encoding; the tests above take the processor's. The plain form, for
// small triangles and for ones clipped by the screen's edges, against the reference too.
TEST(Reference, TheTrianglePathsPlainFormMatchesBitForBit) {
  struct plain_path {
    plain_path() { raster_detail::use_plain_triangle_path(true); }
    ~plain_path() { raster_detail::use_plain_triangle_path(false); }
  } plain;
  unsigned seed = 300;
  for (std::int32_t mode : {36, 40}) {
    for (int round = 0; round < 3; ++round) compare_mode(mode, 8, 64, 48, seed++, true);
    compare_mode(mode, 8, 320, 200, seed++);
  }
}

// Long spans over a depth buffer striped column by column: nearer than the polygon (kept), empty
// (drawn) and exactly the polygon's depth (kept: equal is not nearer), so that every group of
// neighbouring pixels the filler may take together passes the test in part. Clipped on both
// sides, the spans are up to the screen's width; quadrilaterals go through the filler, their
// first three corners as a triangle through the triangle path (spans four pixels at a time).
TEST(Reference, LongSpansOverAStripedDepthBufferMatchBitForBit) {
  RasterTarget target(320, 200, 8);
  TestMap tex(false);
  texture_map = tex.map();
  target.use_zbuffer();
  select_fillers(RM_ENVMAP | zbuffer_flag);
  constexpr std::int32_t z = 30000;  // the same at every corner: every pixel's depth is z << 16
  const std::uint32_t stripes[3] = {std::uint32_t{z} << 16, 0xFFFFFFFFu, 5};
  for (int shape = 0; shape < 6; ++shape) {
    const std::int32_t corners = shape < 3 ? 4 : 3;
    for (std::int32_t y = 0; y < 200; ++y)
      for (std::int32_t x = 0; x < 320; ++x) zbuffer[y * 320 + x] = stripes[(x + shape) % 3];
    const std::int32_t left = shape % 3 == 0 ? 3 : -40, right = shape % 3 == 1 ? 300 : 370;
    const poly_vertex quad[4] = {{left, 10 + shape, 0, 0, 0, 0, 0, z},
                                 {right, 14, 0, 0, 255, 0, 0, z},
                                 {right - 9, 190, 0, 0, 255, 255, 0, z},
                                 {left + 5, 186 - shape, 0, 0, 0, 255, 0, z}};
    auto st = std::make_unique<reference_state>();
    st->pixels = target.pixels();
    st->depth.assign(zbuffer, zbuffer + 320 * 200);
    draw_polygon(corners, quad);
    reference_draw(*st, RM_ENVMAP | zbuffer_flag, corners, quad);
    ASSERT_EQ(target.pixels(), st->pixels) << "shape " << shape;
    ASSERT_TRUE(std::equal(st->depth.begin(), st->depth.end(), zbuffer)) << "shape " << shape;
    // Only the empty columns took the polygon.
    std::int32_t drawn = 0;
    for (std::int32_t i = 0; i < 320 * 200; ++i)
      drawn += zbuffer[i] == std::uint32_t{z} << 16 && (i % 320 + shape) % 3 == 1;
    EXPECT_GT(drawn, 5000) << "shape " << shape;
  }
}
