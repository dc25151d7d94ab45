// Span fillers: end-pixel and row rules, clipping, guards, depth test, perspective, packed
// environment sums and the overlay layer, in 8-bit and 32-bit draw buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "raster_fixture.h"
#include "video/overlay_layer.h"

namespace {

constexpr std::int32_t FX = 65536;

// Writes table row y: x and then the given slot values (whole numbers) on both sides.
void set_row(int y, std::int32_t l, std::int32_t r, std::vector<std::int32_t> left_slots = {},
             std::vector<std::int32_t> right_slots = {}) {
  left_edges[0][y] = l * FX;
  right_edges[0][y] = r * FX;
  // Slot k lands in table k + 1 because table 0 holds x. Slots left out keep what an earlier test
  // wrote, so a caller must give each slot its filler reads.
  for (std::size_t k = 0; k < left_slots.size(); ++k) left_edges[k + 1][y] = left_slots[k] * FX;
  for (std::size_t k = 0; k < right_slots.size(); ++k) right_edges[k + 1][y] = right_slots[k] * FX;
}

// The perspective tracer's depth slot holds plain integers.
void set_depths(int y, std::int32_t zl, std::int32_t zr) {
  // Slot 3 is the one set_row fills from its third value, scaled by FX. Call this after set_row,
  // or the scaled value replaces the plain one.
  left_edges[3][y] = zl;
  right_edges[3][y] = zr;
}

// The range is half open, so one row is filled. The middle row (y + y + 1) / 2 is y again, so a
// gradient taken there comes from this same row.
void only_row(int y) {
  poly_ymin = y;
  poly_ymax = y + 1;
}

// The result lies in 1 to 255 for non-negative c and r, so a drawn texel can be told from a buffer
// cleared to 0.
std::uint8_t never_zero(int c, int r) { return static_cast<std::uint8_t>((c + 3 * r) % 255 + 1); }

}  // namespace

// Both ends sit in column 7, a width of 0. Flat and environment fillers accept that as one pixel;
// the others need the right end at least one column further on. Table row 3 shows up on screen row
// 4.
TEST(Fillers, OnePixelSpansDrawOnlyWhereTheirRuleAllowsIt) {
  struct row {
    std::int32_t mode;
    span_filler filler;
    bool drawn;
  };
  const row rows[] = {{1, fill_flat, true},        {2, fill_gouraud, false},        {4, fill_texture, false},
                      {36, fill_texture_z, false}, {68, fill_texture_persp, false}, {6, fill_texture_gouraud, false},
                      {12, fill_texture_env, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.mode);
    RasterTarget target(16, 8, 8);
    TestMap map(false, never_zero);
    texture_map = env_map = map.map();
    target.use_zbuffer();
    ASSERT_EQ(select_fillers(r.mode), 0);
    ASSERT_EQ(fill_spans, r.filler);
    set_row(3, 7, 7, {10, 20, 30, 40}, {10, 20, 30, 40});
    if (r.mode == 68) set_depths(3, 64, 64);
    // A depth of 5 is below the 0xFFFFFFFF an undrawn depth cell holds, so a blank result comes
    // from the width rule and not from the depth test.
    if (r.mode == 36) set_depths(3, 5, 5);
    only_row(3);
    // The sixth argument is the shade. The flat filler takes its colour from this first vertex,
    // which is why 99 is expected below.
    const poly_vertex corner = vtx(0, 0, 0, 0, 0, 99);
    fill_spans(&corner);
    int set = 0;
    for (std::uint8_t p : target.pixels()) set += p != 0;
    EXPECT_EQ(set, r.drawn ? 1 : 0);
    if (r.mode == 1) {
      EXPECT_EQ(target.pixel8(7, 4), 99);
    }
    if (r.mode == 12) {
      // never_zero(10, 20) is 71 and never_zero(30, 40) is 151, so the pixel holds 222.
      EXPECT_EQ(target.pixel8(7, 4), static_cast<std::uint8_t>(never_zero(10, 20) + never_zero(30, 40)));
    }
  }
  // The 32-bit texels are non-zero for every column and row, so any pixel drawn by mistake would
  // leave a non-zero byte.
  for (std::int32_t mode : {4, 36, 68}) {
    SCOPED_TRACE(mode);
    RasterTarget target(16, 8, 32);
    TestMap map(true);
    texture_map = map.map();
    target.use_zbuffer();
    select_fillers(mode);
    set_row(3, 7, 7, {10, 20, 5}, {10, 20, 5});
    set_depths(3, 5, 5);
    only_row(3);
    fill_spans(nullptr);
    for (std::uint8_t p : target.pixels()) ASSERT_EQ(p, 0);
  }
}

// The shade goes from 0 at column 20 to 100 at column 10, so it changes by 10 a pixel. The filler
// steps before it writes: column 20 gets 10, column 15 gets 60, column 11 gets 100. Column 10 has
// no step left and repeats the last shade, but only when that is below 128.
TEST(Fillers, GouraudRampAndItsLastPixelRule) {
  RasterTarget target(32, 4, 8);
  select_fillers(RM_GOURAUD);
  target.fill(0xEE);
  set_row(1, 10, 20, {100}, {0});
  only_row(1);
  fill_gouraud(nullptr);
  EXPECT_EQ(target.pixel8(20, 2), 10);
  EXPECT_EQ(target.pixel8(15, 2), 60);
  EXPECT_EQ(target.pixel8(11, 2), 100);
  EXPECT_EQ(target.pixel8(10, 2), 100);
  EXPECT_EQ(target.pixel8(9, 2), 0xEE);
  EXPECT_EQ(target.pixel8(21, 2), 0xEE);

  // Column 10 still holds 100 from the first half; without the refill, a skipped pixel could not
  // be recognised.
  target.fill(0xEE);
  set_row(1, 10, 20, {200}, {0});
  fill_gouraud(nullptr);
  EXPECT_EQ(target.pixel8(11, 2), 200);
  EXPECT_EQ(target.pixel8(10, 2), 0xEE);  // 200 > 127: left alone
}

// Column c of a clipped span holds what column c holds on the same span in a screen wide
// enough not to clip it on the right.
TEST(Fillers, RightClipGivesTheUnclippedSpansValues) {
  struct row {
    std::int32_t mode;
    std::int32_t bpp;
  };
  const row rows[] = {{1, 8}, {2, 8}, {4, 8}, {36, 8}, {68, 8}, {6, 8}, {12, 8}, {4, 32}, {36, 32}, {68, 32}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " bpp " << r.bpp);
    auto render = [&](std::int32_t width) {
      RasterTarget target(width, 4, r.bpp);
      TestMap tex(r.bpp > 8, never_zero), env(false);
      texture_map = tex.map();
      env_map = env.map();
      target.use_zbuffer();
      select_fillers(r.mode);
      // Both widths clip the span at column 0, but only the 320 one clips it on the right. There
      // 400 - 319 = 81 pixels fall away, so column 319 must show the value 81 steps from the right
      // end.
      for (int y = 0; y < 3; ++y) set_row(y, -5, 400, {0, 10, 60, 7}, {255, 200, 3, 90});
      if (r.mode == 68)
        for (int y = 0; y < 3; ++y) set_depths(y, 40, 300);
      poly_ymin = 0;
      poly_ymax = 3;
      const poly_vertex corner = vtx(0, 0, 0, 0, 0, 42);
      fill_spans(&corner);
      // The wider target has more columns, so only the shared ones are compared.
      std::vector<std::uint32_t> columns;  // columns 0-319 of every row
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 320; ++x) columns.push_back(r.bpp > 8 ? target.pixel32(x, y) : target.pixel8(x, y));
      return columns;
    };
    const std::vector<std::uint32_t> clipped = render(320);
    EXPECT_EQ(clipped, render(640));
    // Two blank renders would also compare equal, so more than 864 of the 960 pixels have to be
    // set.
    int set = 0;
    for (std::uint32_t p : clipped) set += p != 0;
    EXPECT_GT(set, 3 * 320 * 9 / 10);  // nearly every column of the three rows (a sum may be 0)
  }
}

// The square spans y 10 to 20, but the bottom row is left out, so ten rows are drawn: 10 to 19 for
// the two plain texture fillers and 11 to 20 for the rest.
TEST(Fillers, TextureRowsStayOnTheirScreenRows) {
  // fill_texture and fill_texture_32 on rows poly_ymin .. poly_ymax - 1, all others one lower.
  struct row {
    std::int32_t mode;
    std::int32_t bpp;
    int first_row;
  };
  const row rows[] = {{4, 8, 10}, {8, 8, 10}, {36, 8, 11}, {68, 8, 11},  {6, 8, 11},  {12, 8, 11},
                      {1, 8, 11}, {2, 8, 11}, {4, 32, 10}, {40, 32, 11}, {72, 32, 11}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " bpp " << r.bpp);
    RasterTarget target(24, 30, r.bpp);
    TestMap tex(r.bpp > 8, never_zero), env(false);
    texture_map = tex.map();
    env_map = env.map();
    target.use_zbuffer();
    select_fillers(r.mode);
    // Depth 50 keeps all corners in front of the viewer for the perspective modes. The env pair
    // repeats u and v, so a mode reading either pair sees the same coordinates.
    const poly_vertex square[4] = {vtx(2, 10, 0, 0, 50, 60, 0, 0), vtx(14, 10, 99, 0, 50, 60, 99, 0),
                                   vtx(14, 20, 99, 99, 50, 60, 99, 99), vtx(2, 20, 0, 99, 50, 60, 0, 99)};
    draw_polygon(4, square);
    for (int y = 0; y < 30; ++y) {
      bool any = false;
      for (int x = 0; x < 24; ++x) any |= (r.bpp > 8 ? target.pixel32(x, y) : target.pixel8(x, y)) != 0;
      EXPECT_EQ(any, y >= r.first_row && y < r.first_row + 10) << "row " << y;
    }
  }
}

// A middle row narrower than the guard's unit gives zero gradients: each row shows its right
// end's texel throughout, whatever the polygon before it left behind.
TEST(Fillers, MiddleRowGuards) {
  struct row {
    std::int32_t mode;
    std::int32_t bpp;
    std::int32_t failing_width;  // 16.16 width of the middle row that fails the guard
  };
  // Each width is the largest that still shifts down to 0: 255 >> 8 and 65535 >> 16. One more
  // gives a width of 1 and a real gradient.
  const row rows[] = {{4, 8, 255}, {36, 8, 65535}, {6, 8, 65535}, {12, 8, 255}, {4, 32, 255}, {36, 32, 65535}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " bpp " << r.bpp);
    RasterTarget target(32, 8, r.bpp);
    TestMap tex(r.bpp > 8), env(false);
    texture_map = tex.map();
    env_map = env.map();
    select_fillers(r.mode);
    auto draw = [&](std::int32_t middle_width) {
      target.fill(0);
      for (int y = 0; y < 5; ++y) {
        set_row(y, 0, 20, {0, 0, 0, 0}, {200, 100, 40, 30});
        // Mode 6 takes its shade step from each row's own ends. Equal ends make that step 0, so
        // any change along the row has to come from the texture gradients under test.
        if (r.mode == 6) left_edges[3][y] = right_edges[3][y];  // shade steps per row, unguarded
      }
      right_edges[0][2] = left_edges[0][2] + middle_width;
      // In mode 4 the passing width counts as 1, so 200 * 65536 alone would step 51200 texels a
      // pixel. That is 200 whole turns of the 256-texel map and the row would look constant; with
      // 300 added the step is 51201.17 and the texel moves.
      right_edges[1][2] += 300;  // a slope that is not a whole number of texels per pixel
      right_edges[2][2] += 300;
      poly_ymin = 0;
      poly_ymax = 5;  // middle row 2
      fill_spans(nullptr);
      // The pixels are read from table row 0, which is 20 wide, since the middle row is too narrow
      // to draw. Mode 4 puts it on screen row 0, the others one lower.
      const int screen_row = r.mode == 4 ? 0 : 1;
      std::vector<std::uint32_t> pixels;
      for (int x = 0; x <= 20; ++x)
        pixels.push_back(r.bpp > 8 ? target.pixel32(x, screen_row) : target.pixel8(x, screen_row));
      return pixels;
    };
    // The passing draw goes first so that it leaves non-zero gradients behind. The failing draw
    // must then replace them with zero, not merely skip the calculation.
    const std::vector<std::uint32_t> passing = draw(r.failing_width + 1);
    EXPECT_NE(passing.front(), passing.back());
    const std::vector<std::uint32_t> failing = draw(r.failing_width);
    for (std::uint32_t p : failing) EXPECT_EQ(p, failing.back());
  }
}

TEST(Fillers, DepthTestDrawsOnlyNearerPixels) {
  for (std::int32_t bpp : {8, 32}) {
    SCOPED_TRACE(bpp);
    RasterTarget target(20, 16, bpp);
    // The second map differs visibly from the first: the constant 222 in 8-bit, and the same
    // texels with all bits flipped in 32-bit.
    TestMap first(bpp > 8, never_zero), second(
                                            bpp > 8, [](int, int) -> std::uint8_t { return 222; }, 0xFFFFFFFFu);
    target.use_zbuffer();
    texture_map = first.map();
    select_fillers(RM_ZBUFFER | RM_ENVMAP);
    // The depth is filled in afterwards, equal at all corners, so its gradient is 0 and each
    // stored depth is exactly z * 65536.
    auto square = [](std::int32_t) {
      return std::vector<poly_vertex>{vtx(2, 2, 0, 0, 0, 0, 0, 0), vtx(12, 2, 0, 0, 0, 0, 99, 0),
                                      vtx(12, 12, 0, 0, 0, 0, 99, 99), vtx(2, 12, 0, 0, 0, 0, 0, 99)};
    };
    std::vector<poly_vertex> at_1000 = square(0);
    for (poly_vertex& v : at_1000) v.z = 1000;
    draw_polygon(4, at_1000.data());
    int drawn = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        // Columns 2 to 12 include both ends, while the ten filled rows 2 to 11 land on 3 to 12,
        // giving 11 * 10 = 110 pixels.
        const bool inside = y >= 3 && y <= 12 && x >= 2 && x <= 12;
        EXPECT_EQ(zbuffer[y * 20 + x], inside ? 1000u * 65536u : 0xFFFFFFFFu) << x << "," << y;
        drawn += inside;
      }
    EXPECT_EQ(drawn, 110);
    const std::vector<std::uint8_t> after_first = target.pixels();
    // With another map bound, a pixel that wrongly passes the depth test changes the picture.
    texture_map = second.map();
    draw_polygon(4, at_1000.data());  // same depth: not drawn
    EXPECT_EQ(target.pixels(), after_first);
    std::vector<poly_vertex> at_1001 = at_1000;
    for (poly_vertex& v : at_1001) v.z = 1001;
    draw_polygon(4, at_1001.data());
    EXPECT_EQ(target.pixels(), after_first);
    std::vector<poly_vertex> at_999 = at_1000;
    for (poly_vertex& v : at_999) v.z = 999;
    const std::uint32_t before = bpp > 8 ? target.pixel32(5, 5) : target.pixel8(5, 5);
    draw_polygon(4, at_999.data());
    // Both draws read the same texel at (5, 5), so the 32-bit word must be the exact inverse of
    // the one before.
    EXPECT_EQ(bpp > 8 ? target.pixel32(5, 5) : target.pixel8(5, 5), bpp > 8 ? before ^ 0xFFFFFFFFu : 222u);
    EXPECT_EQ(zbuffer[5 * 20 + 5], 999u * 65536u);
  }
}

TEST(Fillers, PerspectiveRowsWithEqualDepthsAreLinearAndRowsAtTheViewerAreSkipped) {
  for (std::int32_t bpp : {8, 32}) {
    SCOPED_TRACE(bpp);
    RasterTarget target(128, 4, bpp);
    TestMap tex(bpp > 8);
    texture_map = tex.map();
    select_fillers(RM_PERSPECTIVE | RM_TEXTURE);
    // At depth 64 the right end's u becomes 6553600 / 64 = 102400, and dividing by 65536 / 64 =
    // 1024 gives 100 back. Each pixel to the left takes off 1024, so u equals x.
    set_row(0, 0, 100, {0, 7}, {100, 7});
    set_depths(0, 64, 64);
    set_row(1, 0, 100, {0, 7}, {100, 7});
    // One end at depth 0 is enough to drop the whole row, so screen row 2 must stay blank.
    set_depths(1, 0, 64);
    poly_ymin = 0;
    poly_ymax = 2;
    fill_spans(nullptr);
    for (int x = 0; x <= 100; ++x) {
      if (bpp > 8) ASSERT_EQ(target.pixel32(x, 1), texel32(x, 7)) << x;
      else ASSERT_EQ(target.pixel8(x, 1), texel8(x, 7)) << x;
    }
    for (int x = 0; x < 128; ++x) ASSERT_EQ(bpp > 8 ? target.pixel32(x, 2) : target.pixel8(x, 2), 0u) << x;
  }
}

TEST(Fillers, EnvironmentSumWithAnEmptyEnvironmentIsTheTexture) {
  RasterTarget target(64, 8, 8);
  TestMap tex(false);
  std::vector<std::uint8_t> zero_block(TEXTURE_BLOCK_SIZE, 0);
  texture_map = tex.map();
  set_texture(zero_block.data(), 2);
  select_fillers(RM_TEXTURE | RM_ENVMAP);
  // The environment coordinates sweep the whole map while each of its texels is 0, so the sum
  // shows whether their stepping disturbs the texture coordinates.
  set_row(2, 0, 50, {10, 20, 0, 0}, {60, 45, 255, 255});
  only_row(2);
  fill_spans(nullptr);
  // u steps by -1 per pixel from 60, v by -0.5 from 45.
  for (int x = 0; x <= 50; ++x) {
    // k counts steps from the right end. The integer halving floors v: at k = 1 it is 44.5 and
    // reads row 44.
    const int k = 50 - x;
    ASSERT_EQ(target.pixel8(x, 3), texel8(60 - k, (90 - k) / 2)) << x;
  }
}

TEST(Fillers, OverlayWritesTheLayerAndNoPixel) {
  RasterTarget target(32, 8, 8);
  TestMap tex(false), env(false, never_zero);
  texture_map = tex.map();
  env_map = env.map();
  select_fillers(RM_BUMP);
  // The layer arrays are global, so a known pattern is laid down first to reveal any entry written
  // outside the span.
  std::memset(overlay_uv, 0xAB, sizeof overlay_uv);
  std::memset(overlay_light, 0xAB, sizeof overlay_light);
  std::memset(overlay_height, 0xAB, sizeof overlay_height);
  draw_buffer = nullptr;  // the overlay needs no draw buffer
  // u 0..100 (-10 a pixel), v 5, env_u 20..40 (-2 a pixel), env_v 9; pre-stepped.
  set_row(2, 0, 10, {0, 5, 20, 9}, {100, 5, 40, 9});
  only_row(2);
  fill_spans(nullptr);
  for (int x = 0; x < 32; ++x) {
    const std::size_t p = 3 * 32 + x;
    if (x > 10) {
      EXPECT_EQ(overlay_uv[p], 0xABABu);
      EXPECT_EQ(overlay_height[p], 0xAB);
      continue;
    }
    // Pre-stepping means the right end already shows one step: at x = 10, u is 90 rather than 100
    // and env_u is 38 rather than 40.
    const int u = 10 * x - 10, eu = 18 + 2 * x;
    // At x = 0 the entry is 1280 - 10 = 1270, which reads as row 4, column 246: the negative
    // column borrows from the row.
    EXPECT_EQ(overlay_uv[p], static_cast<std::uint16_t>(5 * 256 + u)) << x;  // column -10 kept as is
    EXPECT_EQ(overlay_light[p], never_zero(eu, 9)) << x;
    EXPECT_EQ(overlay_height[p], texel8(eu, 9)) << x;
  }
  EXPECT_EQ(overlay_uv[2 * 32 + 5], 0xABABu);
  EXPECT_EQ(overlay_uv[4 * 32 + 5], 0xABABu);
  for (std::uint8_t p : target.pixels()) ASSERT_EQ(p, 0);
  // The target's destructor does not restore these arrays, so they are cleared by hand for later
  // tests.
  std::memset(overlay_uv, 0, sizeof overlay_uv);
  std::memset(overlay_light, 0, sizeof overlay_light);
  std::memset(overlay_height, 0, sizeof overlay_height);
}
