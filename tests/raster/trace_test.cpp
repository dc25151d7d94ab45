// Edge tracers: which table, which rows, which values.
#include <gtest/gtest.h>

#include "raster_fixture.h"

namespace {

// A pattern that differs from the table values expected in these tests, so untouched rows can be
// recognised.
constexpr std::int32_t SENTINEL = 0x5A5A5A5A;

class Trace : public testing::Test {
 protected:
  RasterTarget target{320, 200, 8};
  // The tables are globals that outlive a test, so rows from an earlier one would count as
  // written.
  void SetUp() override { clear_tables(); }
  static void clear_tables() {
    for (auto* table : {left_edges, right_edges})
      for (int k = 0; k < MAX_ATTRS; ++k)
        for (int y = 0; y < MAX_EDGE_ROWS; ++y) table[k][y] = SENTINEL;
  }
  // Rows of slot 0 that the edge wrote.
  static std::vector<int> written_rows(std::int32_t (*table)[MAX_EDGE_ROWS]) {
    // Slot 0 is enough, because the modes selected here put x first in their attribute lists.
    std::vector<int> rows;
    for (int y = 0; y < MAX_EDGE_ROWS; ++y)
      if (table[0][y] != SENTINEL) rows.push_back(y);
    return rows;
  }
  static std::vector<int> range(int first, int last) {
    std::vector<int> rows;
    for (int y = first; y <= last; ++y) rows.push_back(y);
    return rows;
  }
};

}  // namespace

TEST_F(Trace, LinearWorkedExample) {
  select_fillers(RM_FLAT);
  // Table values are 16.16 fixed point. The step is 262144 / 10 = 26214, truncated, and rows are
  // worked out upwards from the lower corner: row 9 is 262144 - 26214 = 235930, and row 0 keeps
  // the lost remainder, 4, instead of reaching 0.
  trace_edge_linear(vtx(4, 10), vtx(0, 0));
  EXPECT_EQ(left_edges[0][10], 262144);
  EXPECT_EQ(left_edges[0][9], 235930);
  EXPECT_EQ(left_edges[0][0], 4);
  EXPECT_EQ(written_rows(left_edges), range(0, 10));
  EXPECT_TRUE(written_rows(right_edges).empty());
}

TEST_F(Trace, DirectionChoosesTheTableAndBothTracersAgreeOnStraightEdges) {
  for (edge_tracer tracer : {trace_edge_linear, trace_edge_perspective}) {
    select_fillers(tracer == trace_edge_linear ? RM_TEXTURE : RM_PERSPECTIVE | RM_TEXTURE);
    clear_tables();
    // Equal depths of 64, a power of two, have an exact reciprocal, so the perspective tracer can
    // give the same whole values as the linear one.
    tracer(vtx(0, 0, 0, 0, 64), vtx(10, 10, 0, 0, 64));
    EXPECT_TRUE(written_rows(left_edges).empty());
    ASSERT_EQ(written_rows(right_edges), range(0, 10));
    for (int y = 0; y <= 10; ++y) EXPECT_EQ(right_edges[0][y], y * 65536);
    clear_tables();
    tracer(vtx(10, 10, 0, 0, 64), vtx(0, 0, 0, 0, 64));
    EXPECT_TRUE(written_rows(right_edges).empty());
    ASSERT_EQ(written_rows(left_edges), range(0, 10));
    for (int y = 0; y <= 10; ++y) EXPECT_EQ(left_edges[0][y], y * 65536);
    clear_tables();
    tracer(vtx(3, 7, 0, 0, 64), vtx(90, 7, 0, 0, 64));  // horizontal
    EXPECT_TRUE(written_rows(right_edges).empty());
    EXPECT_TRUE(written_rows(left_edges).empty());
  }
}

TEST_F(Trace, TopClipKeepsTheBottomValueLessOneStepPerRow) {
  select_fillers(RM_FLAT);
  trace_edge_linear(vtx(0, -5), vtx(7, 5));
  // 458752 / 10 truncates to 45875, so row 0 holds 458752 - 229375 = 229377, one more than the
  // exact midpoint.
  const std::int32_t step = (7 * 65536) / 10;
  EXPECT_EQ(written_rows(right_edges), range(0, 5));
  EXPECT_EQ(right_edges[0][5], 7 * 65536);
  EXPECT_EQ(right_edges[0][0], 7 * 65536 - 5 * step);
}

TEST_F(Trace, BottomClipLinearFromTheTopPerspectiveFromTheBottom) {
  // x from 0 at row 150 to 30 at row 250: step = 1966080 / 100 = 19660.
  select_fillers(RM_FLAT);
  trace_edge_linear(vtx(0, 150), vtx(30, 250));
  EXPECT_EQ(written_rows(right_edges), range(150, 199));
  // 49 * 19660 = 963340 is cut to whole pixels, 14, before the rows above are stepped back from
  // it. Row 150 therefore ends at -45836, slightly left of the corner's 0.
  EXPECT_EQ(right_edges[0][199], 14 * 65536);  // 0 + (49 * 19660) >> 16
  EXPECT_EQ(right_edges[0][150], 14 * 65536 - 49 * 19660);

  clear_tables();
  select_fillers(RM_PERSPECTIVE | RM_TEXTURE);
  trace_edge_perspective(vtx(0, 150, 0, 0, 64), vtx(30, 250, 0, 0, 64));
  EXPECT_EQ(written_rows(right_edges), range(150, 199));
  // The perspective tracer steps back from the real lower corner, 51 rows below the screen's last,
  // so row 199 keeps its fraction (963420) and row 150 comes to 80.
  EXPECT_EQ(right_edges[0][199], 30 * 65536 - 51 * 19660);
  EXPECT_EQ(right_edges[0][150], 30 * 65536 - 100 * 19660);
}

TEST_F(Trace, EdgesOffTheScreenOrEndingOnItsBorder) {
  select_fillers(RM_FLAT);
  // The linear tracer drops an edge that merely touches the screen, starting on row 199 or ending
  // on row 0. The perspective one below drops the first but writes row 0 for the second.
  trace_edge_linear(vtx(0, 199), vtx(5, 300));
  trace_edge_linear(vtx(0, -8), vtx(5, 0));
  trace_edge_linear(vtx(0, -20), vtx(5, -3));
  trace_edge_linear(vtx(0, 200), vtx(5, 260));
  EXPECT_TRUE(written_rows(right_edges).empty());

  select_fillers(RM_PERSPECTIVE | RM_TEXTURE);
  trace_edge_perspective(vtx(0, 199, 0, 0, 9), vtx(5, 300, 0, 0, 9));
  EXPECT_TRUE(written_rows(right_edges).empty());
  trace_edge_perspective(vtx(0, -8, 0, 0, 9), vtx(5, 0, 0, 0, 9));
  EXPECT_EQ(written_rows(right_edges), range(0, 0));
  EXPECT_EQ(right_edges[0][0], 5 * 65536);
}

TEST_F(Trace, PerspectiveDepthsAndMiddleSlots) {
  select_fillers(RM_PERSPECTIVE | RM_TEXTURE);  // x, u, v, z
  // Equal depths: coordinates step linearly, every depth entry is the depth.
  trace_edge_perspective(vtx(0, 0, 0, 200, 64), vtx(0, 10, 100, 0, 64));
  for (int y = 0; y <= 10; ++y) {
    EXPECT_EQ(right_edges[3][y], 64);
    EXPECT_EQ(right_edges[1][y], y * 10 * 65536);
    EXPECT_EQ(right_edges[2][y], (200 - y * 20) * 65536);
  }
  // 65536 / (65536 / 93) comes out just below 93.
  trace_edge_perspective(vtx(0, 20, 0, 0, 93), vtx(0, 30, 0, 0, 93));
  for (int y = 20; y <= 30; ++y) EXPECT_EQ(right_edges[3][y], 92);
  // Depth growing from 1 to 4: u is linear in 1/z, not in screen space.
  trace_edge_perspective(vtx(0, 40, 0, 0, 1), vtx(0, 43, 90, 0, 4));
  EXPECT_EQ(right_edges[1][40], 0);
  EXPECT_EQ(right_edges[1][43], 90 * 65536);
  // Row 41: u/z is a third of the way from 0 to 22.5, 1/z two thirds of the way from 1 to 1/4.
  EXPECT_EQ(right_edges[1][41], 10 * 65536);
  // Here u/z is 15 and 1/z is 0.5, which gives 30; stepping u evenly down the screen would give
  // 60.
  EXPECT_EQ(right_edges[1][42], 30 * 65536);
  // A depth below 1 at either end: nothing.
  clear_tables();
  // The bad depth is tried at the start and then at the end, since either one must stop the whole
  // edge.
  trace_edge_perspective(vtx(0, 0, 0, 0, 0), vtx(0, 10, 0, 0, 50));
  trace_edge_perspective(vtx(0, 0, 0, 0, 50), vtx(0, 10, 0, 0, -3));
  EXPECT_TRUE(written_rows(right_edges).empty());
}
