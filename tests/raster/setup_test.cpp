// Filler selection, attribute lists, texture addresses, the depth buffer and polygon set-up.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "raster_fixture.h"

namespace {

// The filler expected in fill_spans, with the value select_fillers must return: 0 for a mode with
// its own filler, 1 for a fallback.
struct choice {
  span_filler filler;
  int result;
};

// What each render mode gets, written out from the selection table.
choice expected_palette(std::int32_t mode) {
  // Keys are whole mode values, not single bits, so an unlisted combination such as 33 (1 | 32)
  // takes the fallback.
  static const std::map<std::int32_t, span_filler> own = {
      {1, fill_flat},           {2, fill_gouraud},         {4, fill_texture},
      {8, fill_texture},        {6, fill_texture_gouraud}, {12, fill_texture_env},
      {16, fill_overlay},       {36, fill_texture_z},      {40, fill_texture_z},
      {68, fill_texture_persp}, {72, fill_texture_persp}};
  auto it = own.find(mode);
  return it != own.end() ? choice{it->second, 0} : choice{fill_texture, 1};
}
choice expected_true_colour(std::int32_t mode) {
  // Flat, shaded and overlay modes have no entry here: mode 1, which gets fill_flat at 8 bits,
  // must give fill_texture_32 and result 1.
  static const std::map<std::int32_t, span_filler> own = {{4, fill_texture_32},        {8, fill_texture_32},
                                                          {36, fill_texture_z_32},     {40, fill_texture_z_32},
                                                          {68, fill_texture_persp_32}, {72, fill_texture_persp_32}};
  auto it = own.find(mode);
  return it != own.end() ? choice{it->second, 0} : choice{fill_texture_32, 1};
}

std::vector<std::int32_t> current_attr_list() { return {attr_list, attr_list + attr_count}; }

}  // namespace

TEST(SelectFillers, EveryModeAtEveryDepthGetsItsFillerTracerAndResult) {
  for (std::int32_t bpp : {8, 15, 32}) {
    RasterTarget target(16, 16, bpp);
    for (std::int32_t mode = 0; mode < 256; ++mode) {
      SCOPED_TRACE(testing::Message() << "bpp " << bpp << " mode " << mode);
      const choice want = bpp > 8 ? expected_true_colour(mode) : expected_palette(mode);
      // Cleared so that a filler left by the previous mode can't satisfy the check.
      fill_spans = nullptr;
      EXPECT_EQ(select_fillers(mode), want.result);
      EXPECT_EQ(fill_spans, want.filler);
      // The tracer follows the perspective bit alone, so a mode that fell back to a plain texture
      // filler can still get the perspective tracer.
      EXPECT_EQ(trace_edge, (mode & RM_PERSPECTIVE) ? trace_edge_perspective : trace_edge_linear);
    }
  }
}

TEST(SelectFillers, AttributeListsOfTheSupportedModesAndFallbacks) {
  RasterTarget target(16, 16, 8);
  // Fields keep a fixed order, with env-map coordinates before shade and z last. Bits 32 and 64
  // both add z, yet 127, which has both, lists it once.
  const std::map<std::int32_t, std::vector<std::int32_t>> lists = {
      {1, {FIELD_X}},
      {2, {FIELD_X, FIELD_SHADE}},
      {4, {FIELD_X, FIELD_U, FIELD_V}},
      {8, {FIELD_X, FIELD_ENV_U, FIELD_ENV_V}},
      {6, {FIELD_X, FIELD_U, FIELD_V, FIELD_SHADE}},
      {12, {FIELD_X, FIELD_U, FIELD_V, FIELD_ENV_U, FIELD_ENV_V}},
      {16, {FIELD_X, FIELD_U, FIELD_V, FIELD_ENV_U, FIELD_ENV_V}},
      {36, {FIELD_X, FIELD_U, FIELD_V, FIELD_Z}},
      {68, {FIELD_X, FIELD_U, FIELD_V, FIELD_Z}},
      {40, {FIELD_X, FIELD_ENV_U, FIELD_ENV_V, FIELD_Z}},
      {72, {FIELD_X, FIELD_ENV_U, FIELD_ENV_V, FIELD_Z}},
      {33, {FIELD_X, FIELD_Z}},
      {127, {FIELD_X, FIELD_U, FIELD_V, FIELD_ENV_U, FIELD_ENV_V, FIELD_SHADE, FIELD_Z}},
      {128 | 4, {FIELD_X, FIELD_U, FIELD_V}},  // bits above 6 add no field
  };
  for (const auto& [mode, list] : lists) {
    SCOPED_TRACE(mode);
    select_fillers(mode);
    EXPECT_EQ(current_attr_list(), list);
  }
}

TEST(SelectFillers, DirectModeKeepsTheFillerAndTracesYInPlaceOfX) {
  RasterTarget target(16, 16, 8);
  select_fillers(RM_FLAT);
  // Set only after fill_flat is in place, so the checks below can tell a kept filler from a newly
  // chosen one.
  direct_mode = 1;
  EXPECT_EQ(select_fillers(RM_TEXTURE), 0);
  EXPECT_EQ(fill_spans, fill_flat);
  EXPECT_EQ(current_attr_list(), (std::vector<std::int32_t>{FIELD_Y, FIELD_U, FIELD_V}));
  select_fillers(RM_GOURAUD);
  EXPECT_EQ(current_attr_list(), (std::vector<std::int32_t>{FIELD_Y, FIELD_SHADE}));
  // No frame buffers exist in direct mode: nothing is drawn, whatever filler is left.
  select_fillers(RM_FLAT);
  target.fill(0);
  const poly_vertex quad[4] = {vtx(1, 1, 0, 0, 0, 9), vtx(10, 1), vtx(10, 10), vtx(1, 10)};
  draw_polygon(4, quad);
  for (std::uint8_t p : target.pixels()) ASSERT_EQ(p, 0);
}

TEST(SetTexture, MapStartsOnTheNextMultipleOf1024AndGoesWhereAsked) {
  RasterTarget target(16, 16, 8);
  // The block is itself aligned, so offsets into it show the rounding: 0, 1 and 1023 give 1024,
  // and 1024 gives 2048. An address already on a multiple still moves up, so a buffer needs up to
  // 1024 spare bytes in front of the map.
  alignas(1024) static std::uint8_t block[3 * 1024];
  EXPECT_EQ(set_texture(block, 1), block + 1024);
  EXPECT_EQ(texture_map, block + 1024);
  EXPECT_EQ(set_texture(block + 1, 2), block + 1024);
  EXPECT_EQ(env_map, block + 1024);
  EXPECT_EQ(set_texture(block + 1023, 1), block + 1024);
  EXPECT_EQ(set_texture(block + 1024, 3), block + 2048);
  EXPECT_EQ(texture_map, block + 1024);  // which = 3 stores nothing
  EXPECT_EQ(env_map, block + 1024);
  // Null is passed through instead of being rounded up to a small non-null address, so a null
  // check on texture_map still works.
  EXPECT_EQ(set_texture(nullptr, 1), nullptr);
  EXPECT_EQ(texture_map, nullptr);
}

TEST(EnableZbuffer, NewBufferIsEmptyAndSizedForTheScreen) {
  RasterTarget target(13, 7, 8);
  ASSERT_EQ(enable_zbuffer(1), 0);
  // 32 is also the depth bit of the render modes, so the flag can be ORed into one: 4 | 32 gives
  // 36.
  EXPECT_EQ(zbuffer_flag, 32);
  ASSERT_NE(zbuffer, nullptr);
  for (int i = 0; i < 13 * 7; ++i) ASSERT_EQ(zbuffer[i], 0xFFFFFFFFu) << i;
  EXPECT_EQ(enable_zbuffer(0), 0);
  EXPECT_EQ(zbuffer, nullptr);
  EXPECT_EQ(zbuffer_flag, 0);
}

// Draws a 10x10 square with the flat filler and counts the pixels set.
class DrawPolygon : public testing::Test {
 protected:
  RasterTarget target{32, 24, 8};
  int count_set() {
    int n = 0;
    for (std::uint8_t p : target.pixels()) n += p != 0;
    return n;
  }
};

TEST_F(DrawPolygon, ClockwiseSquareFillsRowsBelowItsTopOnly) {
  select_fillers(RM_FLAT);
  // Only the first corner carries the 5, because fill_flat takes its colour from there. Six rows
  // of seven columns are drawn, 42 pixels, since both end columns count but the top row doesn't.
  const poly_vertex quad[4] = {vtx(2, 3, 0, 0, 0, 5), vtx(8, 3), vtx(8, 9), vtx(2, 9)};
  draw_polygon(4, quad);
  EXPECT_EQ(poly_ymin, 3);
  EXPECT_EQ(poly_ymax, 9);
  // Table rows 3-8, screen rows 4-9, columns 2-8.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      EXPECT_EQ(target.pixel8(x, y), (y >= 4 && y <= 9 && x >= 2 && x <= 8) ? 5 : 0) << x << "," << y;
}

TEST_F(DrawPolygon, DegenerateAndCounterClockwisePolygonsDrawNothing) {
  select_fillers(RM_TEXTURE);
  TestMap map(false);
  texture_map = map.map();
  // The three corners share row 5, so each edge is horizontal and writes no table row.
  const poly_vertex flat_row[3] = {vtx(1, 5), vtx(20, 5), vtx(9, 5)};
  draw_polygon(3, flat_row);
  EXPECT_EQ(count_set(), 0);
  // Downward edges go to the right table and upward ones to the left. In this order x = 2 lands on
  // the right and x = 12 on the left, so each span ends before it starts.
  const poly_vertex ccw[4] = {vtx(2, 3), vtx(2, 12), vtx(12, 12), vtx(12, 3)};
  draw_polygon(4, ccw);
  EXPECT_EQ(count_set(), 0);
}

TEST_F(DrawPolygon, BoundingBoxRejectsAndClamps) {
  select_fillers(RM_FLAT);
  left_edges[0][0] = 0x7777;
  const poly_vertex above[3] = {vtx(2, -9, 0, 0, 0, 5), vtx(9, -1), vtx(2, -1)};
  poly_ymax = 1234;
  draw_polygon(3, above);
  EXPECT_EQ(poly_ymax, -1);             // box computed, then rejected:
  EXPECT_EQ(left_edges[0][0], 0x7777);  // no edge traced
  const poly_vertex touching[3] = {vtx(2, -9, 0, 0, 0, 5), vtx(9, 0), vtx(2, 0)};
  draw_polygon(3, touching);
  EXPECT_EQ(poly_ymin, 0);
  EXPECT_EQ(poly_ymax, 0);
  EXPECT_EQ(count_set(), 0);  // accepted, no row to fill
  const poly_vertex right_of[3] = {vtx(32, 2, 0, 0, 0, 5), vtx(40, 9), vtx(32, 9)};
  draw_polygon(3, right_of);
  EXPECT_EQ(count_set(), 0);
  // Sticking out on every side: clamped and filled over the whole screen below row 0.
  const poly_vertex huge[4] = {vtx(-50, -50, 0, 0, 0, 5), vtx(80, -50), vtx(80, 80), vtx(-50, 80)};
  draw_polygon(4, huge);
  EXPECT_EQ(poly_ymin, 0);
  EXPECT_EQ(poly_ymax, 23);
  EXPECT_EQ(poly_xmin, 0);
  EXPECT_EQ(poly_xmax, 31);
  EXPECT_EQ(count_set(), 32 * 23);
}

TEST_F(DrawPolygon, MissingTextureDrawsTheFirstCornersShade) {
  // Depth 40 at each corner keeps modes 68 and 72 from rejecting the polygon for a depth below 1.
  // Only the first corner has shade 77, so the colour shows which corner it came from.
  const poly_vertex quad[4] = {vtx(2, 3, 0, 0, 40, 77), vtx(12, 3, 255, 0, 40), vtx(12, 13, 255, 255, 40),
                               vtx(2, 13, 0, 255, 40)};
  for (std::int32_t mode : {4, 8, 6, 12, 36, 40, 68, 72, 99}) {
    SCOPED_TRACE(mode);
    target.fill(0);
    texture_map = nullptr;
    select_fillers(mode);
    draw_polygon(4, quad);
    int set = 0;
    for (std::uint8_t p : target.pixels()) {
      if (p == 0) continue;
      ++set;
      // The shade offset of the colour-ramp texture filler still adds on top.
      if (mode != 6) {
        ASSERT_EQ(p, 77);
      }
    }
    EXPECT_GT(set, 80);
  }
}

TEST_F(DrawPolygon, PerspectivePolygonWithACornerAtTheViewerIsSkippedWhole) {
  TestMap map(false);
  texture_map = map.map();
  select_fillers(RM_PERSPECTIVE | RM_TEXTURE);
  const poly_vertex good[4] = {vtx(2, 3, 0, 0, 50), vtx(12, 3, 99, 0, 50), vtx(12, 13, 99, 99, 80),
                               vtx(2, 13, 0, 99, 80)};
  draw_polygon(4, good);
  EXPECT_GT(count_set(), 80);
  target.fill(0);
  // Same outline: the tables still hold the good polygon's rows, which a partial trace would
  // reuse.
  poly_vertex bad[4] = {good[0], good[1], good[2], good[3]};
  // Only the edges meeting at this corner become untraceable. The left edge could still be traced
  // while the right one, from (12, 3) to (12, 13), kept the good polygon's rows, and spans would
  // be filled from that mix.
  bad[2].z = 0;
  draw_polygon(4, bad);
  EXPECT_EQ(count_set(), 0);
}
