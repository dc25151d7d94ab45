// Rotation, camera matrix, projection and the per-frame object culling and ordering.
#include <cmath>
#include <limits>

#include "fixtures.h"
#include "raster/fixed_point.h"
#include "raster/raster.h"
#include "scene3d/transform.h"
#include "video/display.h"

using namespace scene_test;

namespace {

std::array<std::int32_t, 3> turned(std::array<std::int32_t, 3> v) {
  std::array<std::int32_t, 3> out{};
  transform_points(1, v.data(), out.data());
  return out;
}

// A camera whose view space is world space: at the origin, looking along -z.
void use_world_as_view(scene& s) {
  s.eye = {0, 0, 0};
  s.target = {0, 0, -128};
  s.roll = 0;
}

}  // namespace

TEST(SetRotation, QuarterTurnsAboutEachAxis) {
  struct Case {
    std::int32_t ax, ay, az;
    std::array<std::int32_t, 3> in, out;
  };
  const Case cases[] = {
      {0, 0, 0, {12, -34, 56}, {12, -34, 56}},      {256, 0, 0, {0, 100, 0}, {0, 0, 100}},
      {256, 0, 0, {0, 0, 100}, {0, -100, 0}},       {0, 0, 256, {100, 0, 0}, {0, -100, 0}},
      {0, 256, 0, {100, 0, 0}, {0, 0, 100}},        {0, 256, 0, {0, 0, 100}, {-100, 0, 0}},
      {1024 + 256, 0, 0, {0, 100, 0}, {0, 0, 100}},  // whole turns need no reduction
  };
  for (const Case& c : cases) {
    set_rotation(c.ax, c.ay, c.az);
    EXPECT_EQ(turned(c.in), c.out) << c.ax << " " << c.ay << " " << c.az;
  }
}

TEST(TransformPoints, InPlaceEqualsSeparateArraysAndTruncatesTowardZero) {
  set_rotation(100, 200, 300);
  std::int32_t a[12] = {1000, -2000, 3000, -7, 8, -9, 123456, 0, -654321, 1, 1, 1};
  std::int32_t separate[12];
  transform_points(4, a, separate);
  transform_points(4, a, a);
  EXPECT_EQ(0, std::memcmp(a, separate, sizeof a));
  // 45 degrees about z: (100, 0, 0) gives 70.71... and -70.71..., truncated to 70 and -70.
  set_rotation(0, 0, 128);
  EXPECT_EQ(turned({100, 0, 0}), (std::array<std::int32_t, 3>{70, -70, 0}));
}

// Both paths (four points at a time where the processor allows, and one by one) against the sums
// written out, for every count around the group size, in place and into a separate array; the
// words after the last point stay untouched. The matrices include results beyond 32 bits and
// NaN, which truncate to INT32_MIN.
TEST(TransformPoints, BothPathsGiveTheScalarSumsTruncated) {
  constexpr int COUNT = 23;
  std::int32_t points[COUNT * 3];
  std::uint32_t seed = 12345;
  for (std::int32_t& p : points) {
    seed = seed * 1664525u + 1013904223u;
    // Small, middling and full-range words in turn.
    const std::uint32_t bits = seed >> (seed % 3 == 0 ? 20 : (seed % 3 == 1 ? 8 : 0));
    p = static_cast<std::int32_t>(seed & 1 ? bits : 0u - bits);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double matrices[][3][3] = {
      {{0.36, -0.48, 0.8}, {0.8, 0.6, 0}, {-0.48, 0.64, 0.6}},
      {{3e5, -2.5, 1.0 / 3}, {-1e-3, 7e4, 123.456}, {1, 1, 1}},
      {{nan, 0, 0}, {0, -0.7071067811865476, 0.7071067811865476}, {0.1, 0.2, 0.3}},
  };
  const std::int32_t sentinel = 0x5A5A5A5A;
  using path = void (*)(std::int32_t, const std::int32_t*, std::int32_t*);
  const path paths[] = {transform_points, transform_points_sse2};
  for (const auto& matrix : matrices) {
    std::memcpy(view_matrix, matrix, sizeof view_matrix);
    for (int n = 0; n <= COUNT - 1; ++n) {
      std::int32_t expected[COUNT * 3];
      std::fill(std::begin(expected), std::end(expected), sentinel);
      for (int i = 0; i < n; ++i) {
        const double x = points[i * 3], y = points[i * 3 + 1], z = points[i * 3 + 2];
        for (int r = 0; r < 3; ++r)
          expected[i * 3 + r] = fx::truncate(matrix[r][0] * x + matrix[r][1] * y + matrix[r][2] * z);
      }
      for (int k = 0; k < 2; ++k) {
        std::int32_t separate[COUNT * 3], in_place[COUNT * 3];
        std::fill(std::begin(separate), std::end(separate), sentinel);
        std::memcpy(in_place, points, sizeof points);
        for (int w = n * 3; w < COUNT * 3; ++w) in_place[w] = sentinel;
        paths[k](n, points, separate);
        paths[k](n, in_place, in_place);
        EXPECT_EQ(0, std::memcmp(separate, expected, sizeof expected)) << "path " << k << " n " << n;
        EXPECT_EQ(0, std::memcmp(in_place, expected, sizeof expected)) << "path " << k << " n " << n << " in place";
      }
    }
  }
  set_rotation(0, 0, 0);
}

TEST(ProjectPoints, ScreenPointsAt320x200) {
  struct Case {
    std::array<std::int32_t, 3> view;
    std::int32_t zoom, x, y;
  };
  const Case cases[] = {
      {{0, 0, -1000}, 256, 160, 100},       {{1000, 0, -3000}, 256, 320, 100},
      {{0, 250, -1000}, 256, 160, 0},       {{5, 5, 0}, 256, 2560, -1900},      // at the eye: depth 1
      {{5, 5, 700}, 256, 2560, -1900},                                          // behind the eye: depth 1 too
      {{0, 250, -1000}, 512, 160, -100},    {{1000, 0, -3000}, 512, 320, 100},  // zoom is vertical only
      {{-7, 0, -3}, 256, -1120 + 160, 100},
  };
  for (const Case& c : cases) {
    std::int32_t point[2];
    project_points(1, c.view.data(), point, 320, 200, c.zoom);
    EXPECT_EQ(point[0], c.x) << c.view[0] << " " << c.view[1] << " " << c.view[2];
    EXPECT_EQ(point[1], c.y) << c.view[0] << " " << c.view[1] << " " << c.view[2];
  }
}

// Many points at once (four at a time where the processor allows, the rest one by one) give the
// integer quotients: the screen point of each as the 32-bit formula computes it, products
// wrapping, depth at least 1.
TEST(ProjectPoints, EveryCountGivesTheIntegerQuotients) {
  constexpr int COUNT = 19;
  std::int32_t view[COUNT * 3];
  std::uint32_t seed = 777;
  for (int i = 0; i < COUNT * 3; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t bits = seed >> (i % 4 == 0 ? 0 : (i % 4 == 1 ? 12 : 18));
    view[i] = static_cast<std::int32_t>(seed & 1 ? bits : 0u - bits);
  }
  view[2] = 0;          // at the eye
  view[5] = INT32_MIN;  // negated, still INT32_MIN: depth 1
  view[8] = -1;
  for (const std::int32_t zoom : {256, 1000}) {
    const std::int32_t scale_x = 480, scale_y = fx::mul(400, zoom) >> 8;
    for (int n = 0; n <= COUNT; ++n) {
      std::int32_t screen[COUNT * 2 + 1];
      std::fill(std::begin(screen), std::end(screen), 0x5A5A5A5A);
      project_points(n, view, screen, 320, 200, zoom);
      for (int i = 0; i < n; ++i) {
        std::int32_t depth = fx::neg(view[i * 3 + 2]);
        if (depth < 1) depth = 1;
        EXPECT_EQ(screen[i * 2], fx::add(fx::div_trunc(fx::mul(view[i * 3], scale_x), depth), 160)) << n << " " << i;
        EXPECT_EQ(screen[i * 2 + 1], fx::sub(100, fx::div_trunc(fx::mul(view[i * 3 + 1], scale_y), depth)))
            << n << " " << i;
      }
      EXPECT_EQ(screen[n * 2], 0x5A5A5A5A) << n;
    }
  }
}

TEST(SetCameraMatrix, LooksDownTheAxisAndRollTurnsThePicture) {
  scene s{};
  ASSERT_EQ(init_scene(&s), 0);
  s.eye = {0, 0, -6000};
  set_scene_view(&s);
  const double expected[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(view_matrix[r][c] + 0.0, expected[r][c]) << r << c;
  s.roll = 512;  // a quarter turn in 2048 units
  set_scene_view(&s);
  const double rho = 3.141592653589793 / 2;
  EXPECT_NEAR(view_matrix[0][0], -std::cos(rho), 1e-15);
  EXPECT_NEAR(view_matrix[0][1], -std::sin(rho), 1e-15);
  EXPECT_NEAR(view_matrix[1][0], -std::sin(rho), 1e-15);
  EXPECT_NEAR(view_matrix[1][1], std::cos(rho), 1e-15);
  release_scene(&s);
}

TEST(SetCameraMatrix, EyeOnTheTargetIsDegenerateButFinite) {
  set_camera_matrix(0, 0, 0, 0.3);
  for (auto& row : view_matrix)
    for (double v : row) EXPECT_TRUE(std::isfinite(v));
  std::int32_t v[3] = {500, -600, 700}, p[2];
  transform_points(1, v, v);
  EXPECT_EQ(v[2], 0);
  project_points(1, v, p, 320, 200, 256);  // depth 1, no division by zero
  EXPECT_EQ(p[0], v[0] * 480 + 160);
}

class CullAndSort : public SceneTest {
 protected:
  object3d* place(std::int32_t radius, vec3i at) {
    object3d* o = make_object({{0, 0, 0}}, {});
    o->radius = radius;
    o->position = at;
    append_object(&world, o);
    return o;
  }
  void TearDown() override {
    zbuffer_flag = 0;
    SceneTest::TearDown();
  }
};

TEST_F(CullAndSort, KeepsSpheresThatReachIntoTheView) {
  use_world_as_view(world);
  object3d* inside = place(160, {0, 0, -100});
  object3d* beside = place(100, {1000, 0, -300});    // 300 < 3 x (1000 - 143)
  object3d* grazing = place(100, {1000, 0, -2571});  // 2571 = 3 x 857: still reaches the edge
  object3d* above = place(100, {0, 3000, -1000});    // 4 x (3000 - 143) > 1000
  EXPECT_EQ(cull_and_sort(&world), 0);
  EXPECT_EQ(inside->depth, 100);
  EXPECT_EQ(beside->depth, -1);
  EXPECT_EQ(grazing->depth, 2571);
  EXPECT_EQ(above->depth, -1);
}

TEST_F(CullAndSort, OrdersVisibleObjectsByDepthAroundACulledOne) {
  use_world_as_view(world);
  object3d* d500 = place(10, {0, 0, -500});
  object3d* d900 = place(10, {0, 0, -900});
  object3d* culled = place(10, {100000, 0, -100});
  object3d* d700 = place(10, {0, 0, -700});
  cull_and_sort(&world);
  EXPECT_EQ(objects_of(&world), (std::vector<object3d*>{d900, d700, culled, d500}));
  EXPECT_EQ(culled->depth, -1);
  zbuffer_flag = 32;
  cull_and_sort(&world);
  EXPECT_EQ(objects_of(&world), (std::vector<object3d*>{d500, d700, culled, d900}));
}

TEST_F(CullAndSort, HugeRadiiAndPositionsDoNotWrap) {
  use_world_as_view(world);
  object3d* big = place(INT32_MAX, {INT32_MAX, 0, -10});
  cull_and_sort(&world);
  EXPECT_EQ(big->depth, 10);  // the sphere holds the whole view
}

// view_object against its steps one after the other: translation to the eye, the camera's turn,
// the projection; with a vertex count that leaves a few points over a group of four, and
// coordinates whose translation wraps.
class ViewObject : public SceneTest {};

TEST_F(ViewObject, EqualsTranslateTurnAndProjectInSteps) {
  std::vector<std::array<std::int32_t, 3>> vertices;
  for (std::int32_t i = 0; i < 11; ++i) vertices.push_back({(i * 977) % 3000 - 1500, (i * 613) % 2000 - 1000, i * 50});
  vertices.push_back({INT32_MAX, INT32_MIN, INT32_MAX});
  object3d* o = make_object(vertices, {});
  append_object(&world, o);
  o->position = {300, -200, 700};
  world.eye = {1500, 2500, -6000};
  world.target = {10, 20, 30};
  world.roll = 100;
  const std::int32_t n = o->vertex_count;
  std::vector<std::int32_t> view(o->vertices, o->vertices + n * 3), screen(n * 2);
  for (std::int32_t i = 0; i < n * 3; ++i) o->view_vertices[i] = o->vertices[i];
  view_object(&world, o);
  translate_points(n, view.data(), 300 - 1500, -200 - 2500, 700 + 6000);
  set_scene_view(&world);
  transform_points(n, view.data(), view.data());
  project_points(n, view.data(), screen.data(), screen_width, screen_height, world.zoom);
  EXPECT_EQ(std::vector<std::int32_t>(o->view_vertices, o->view_vertices + n * 3), view);
  EXPECT_EQ(std::vector<std::int32_t>(o->screen_points, o->screen_points + n * 2), screen);
}

// rotate_and_view_object against rotate_object and view_object one after the other: the vertex
// and normal arrays, the screen points and view_matrix, for the modes that turn the normals
// twice, once or not at all, and for an object without normals; with a vertex count that leaves
// a few points over a group of four, and coordinates that overflow the turns.
TEST_F(ViewObject, RotateAndViewEqualsTheTwoCalls) {
  std::vector<std::array<std::int32_t, 3>> vertices;
  for (std::int32_t i = 0; i < 14; ++i) vertices.push_back({(i * 977) % 3000 - 1500, (i * 613) % 2000 - 1000, i * 50});
  vertices.push_back({INT32_MAX, INT32_MIN, INT32_MAX});
  object3d* o = make_object(vertices, {});
  append_object(&world, o);
  const std::int32_t n = o->vertex_count;
  world.eye = {1500, 2500, -6000};
  world.target = {10, 20, 30};
  world.roll = 100;
  o->position = {300, -200, 700};
  o->angle_x = 100, o->angle_y = 333, o->angle_z = 1000;
  std::vector<std::int32_t> normals(static_cast<std::size_t>(n) * 3);
  for (std::size_t i = 0; i < normals.size(); ++i) normals[i] = static_cast<std::int32_t>((i * 53) % 241) - 120;
  normals[3] = INT32_MAX;
  struct state {
    std::vector<std::int32_t> view, normals, screen;
    std::vector<double> matrix;
  };
  const auto take = [&] {
    return state{std::vector<std::int32_t>(o->view_vertices, o->view_vertices + n * 3),
                 std::vector<std::int32_t>(o->view_normals, o->view_normals + n * 3),
                 std::vector<std::int32_t>(o->screen_points, o->screen_points + n * 2),
                 std::vector<double>(&view_matrix[0][0], &view_matrix[0][0] + 9)};
  };
  for (bool with_normals : {true, false}) {
    for (std::int32_t mode : {RM_ENVMAP, RM_GOURAUD, RM_TEXTURE}) {
      o->render_mode = mode;
      o->normals = with_normals ? normals.data() : nullptr;
      std::fill(o->view_normals, o->view_normals + n * 3, 7);
      rotate_object(o);
      view_object(&world, o);
      const state apart = take();
      std::fill(o->view_normals, o->view_normals + n * 3, 7);
      rotate_and_view_object(&world, o);
      const state together = take();
      EXPECT_EQ(together.view, apart.view) << mode << " " << with_normals;
      EXPECT_EQ(together.normals, apart.normals) << mode << " " << with_normals;
      EXPECT_EQ(together.screen, apart.screen) << mode << " " << with_normals;
      EXPECT_EQ(together.matrix, apart.matrix) << mode << " " << with_normals;
    }
  }
  o->normals = nullptr;
}
