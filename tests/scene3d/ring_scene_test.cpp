// The object ring scene: placement, spin, the camera path and its keys, and whole frames drawn
// through the rasterizer with the data set's meshes.
#include <cmath>
#include <vector>

#include "demo/ring_scene.h"
#include "fixtures.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/visibility.h"
#include "video/display.h"

using namespace scene_test;

namespace {

// An object of n vertices (a fan of triangles) for the placement tests.
object3d* object_of_size(std::int32_t vertices) {
  std::vector<std::array<std::int32_t, 3>> v;
  std::vector<std::array<std::int32_t, 4>> f;
  for (std::int32_t i = 0; i < vertices; ++i) v.push_back({i % 7, i % 5 * 3, i % 3});
  for (std::int32_t i = 2; i < vertices; ++i) f.push_back({0, i - 1, i, -1});
  return make_object(v, f);
}

class RingTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(init_scene(&second), 0);
    last_scancode = 0;
    tick_count = 1;
  }
  void TearDown() override {
    // The second list holds the same objects: only its nodes go, the drawn scene destroys them.
    while (second.first) remove_object(&second, second.first->object);
    release_scene(&second);
    last_scancode = 0;
    SceneTest::TearDown();
  }
  std::vector<object3d*> ring_of(std::vector<std::int32_t> sizes) {
    for (std::int32_t n : sizes) append_object(&world, object_of_size(n));
    prepare_ring(&world, &second, texture);
    return objects_of(&world);
  }
  scene second{};
  std::uint8_t texture[66560] = {};
};

}  // namespace

TEST_F(RingTest, SixObjectsStandInPairsOnTheRing) {
  const auto objects = ring_of({64, 64, 64, 64, 64, 64});
  // Objects j and j + 3 share a place; truncation toward zero shows in the last digit.
  const std::int32_t expected[6][3] = {{0, 5000, 4000}, {6062, -2499, -1999}, {-6062, -2500, -2000},
                                       {0, 5000, 4000}, {6062, -2499, -1999}, {-6062, -2499, -1999}};
  for (int j = 0; j < 6; ++j) {
    const object3d* o = objects[j];
    EXPECT_EQ(o->position.x, expected[j][0]) << j;
    EXPECT_EQ(o->position.y, expected[j][1]) << j;
    EXPECT_EQ(o->position.z, expected[j][2]) << j;
    EXPECT_EQ(o->render_mode, RM_ENVMAP);
    EXPECT_EQ(o->texture, texture);
    EXPECT_NE(o->normals, nullptr);
  }
  EXPECT_EQ(objects_of(&second), objects);
}

TEST_F(RingTest, SmallObjectsStandAtTheCentre) {
  const auto objects = ring_of({63, 64, 64, 64, 64, 64});
  EXPECT_EQ(objects[0]->position.x | objects[0]->position.y | objects[0]->position.z, 0);
  EXPECT_EQ(objects[1]->position.x, 6062);
  spin_ring_object(objects[0]);
  EXPECT_EQ(objects[0]->angle_x | objects[0]->angle_y, 0);  // turns about z only
}

TEST_F(RingTest, FewerThanSixObjectsAreSpreadEvenly) {
  const auto three = ring_of({64, 64, 64});
  EXPECT_EQ(three[0]->position.z, 4000);
  EXPECT_EQ(three[1]->position.x, 6062);
  EXPECT_EQ(three[1]->position.z, -1999);
  EXPECT_EQ(three[2]->position.x, -6062);
  EXPECT_EQ(three[2]->position.z, -2000);
  while (second.first) remove_object(&second, second.first->object);
  destroy_scene_objects(&world);
  const auto one = ring_of({64});
  EXPECT_EQ(one[0]->position.x, 0);
  EXPECT_EQ(one[0]->position.y, 5000);
  EXPECT_EQ(one[0]->position.z, 4000);
}

TEST_F(RingTest, SpinFollowsThePlaceAndTheClock) {
  const auto objects = ring_of({64, 64, 64, 64, 64, 64});
  tick_count = 600;
  spin_ring_object(objects[1]);  // x 6062 >> 12 = 1, y -2500 >> 11 = -2
  EXPECT_EQ(objects[1]->angle_x, 600);
  EXPECT_EQ(objects[1]->angle_y, -176);  // -1200 rem 1024 keeps the dividend's sign
  EXPECT_EQ(objects[1]->angle_z, 600);
  spin_ring_object(objects[2]);  // x -6062 >> 12 = -2
  EXPECT_EQ(objects[2]->angle_x, -176);
}

TEST_F(RingTest, CameraPathAtTicks1And150And450) {
  struct Case {
    std::int32_t tick, x, z;
  };
  for (const Case& c : {Case{1, 56, -12842}, Case{150, 7281, 2000}, Case{450, 2781, -28000}}) {
    tick_count = c.tick;
    move_ring_camera(&world);
    EXPECT_EQ(world.eye.x, c.x) << c.tick;
    EXPECT_EQ(world.eye.y, 0) << c.tick;
    EXPECT_EQ(world.eye.z, c.z) << c.tick;
  }
}

TEST_F(RingTest, CursorKeysNudgeForOneFrameAndLettersRoll) {
  struct Case {
    std::int32_t scancode, dx, dz;
  };
  const Case cases[] = {{77, 511, 0}, {75, -511, 0}, {72, 0, -512}, {80, 0, 512}, {77 | 0x80, 0, 0}, {0xE0, 0, 0}};
  tick_count = 150;
  for (const Case& c : cases) {
    last_scancode = c.scancode;
    move_ring_camera(&world);
    EXPECT_EQ(world.eye.x, 7281 + c.dx) << c.scancode;
    EXPECT_EQ(world.eye.z, 2000 + c.dz) << c.scancode;
    EXPECT_EQ(world.eye.y, 0);
  }
  last_scancode = 30;  // A, 100 frames
  for (int i = 0; i < 100; ++i) move_ring_camera(&world);
  EXPECT_EQ(world.roll, 900);
  last_scancode = 30 | 0x80;
  move_ring_camera(&world);
  EXPECT_EQ(world.roll, 900);  // stays after the release
  last_scancode = 44;          // Z
  move_ring_camera(&world);
  EXPECT_EQ(world.roll, 891);
}

TEST_F(RingTest, EscapeHeldAtTheStartSkipsTheScene) {
  ring_of({64, 64, 64, 64, 64, 64});
  last_scancode = SCAN_ESC;
  tick_count = 1;
  run_ring_scene(&world);  // no display is open: any frame would fail here
  EXPECT_EQ(world.eye.z, 0);
}

// Whole frames of the data set's meshes through the rasterizer, into a draw buffer of our own.
class RingFrameTest : public RingTest {
 protected:
  void SetUp() override {
    RingTest::SetUp();
    saved_buffer = draw_buffer;
    draw_buffer = pixels.data();
    ASSERT_EQ(enable_zbuffer(1), 0);
    for (std::size_t i = 0; i < sizeof texture; ++i) texture[i] = static_cast<std::uint8_t>(1 + i % 200);
    set_light_range(0, 42);
  }
  void TearDown() override {
    enable_zbuffer(0);
    draw_buffer = saved_buffer;
    set_light_range(0, 256);
    RingTest::TearDown();
  }
  // Pixels drawn into a cleared frame at the tick.
  int frame_at(std::int32_t tick) {
    std::fill(pixels.begin(), pixels.end(), 0);
    std::fill(zbuffer, zbuffer + 320 * 200, 0xFFFFFFFFu);
    tick_count = tick;
    move_ring_camera(&world);
    draw_ring_frame(&world);
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p != 0; }));
  }
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 200 + 320);
  std::uint8_t* saved_buffer = nullptr;
};

TEST_F(RingFrameTest, DataSetMeshesFillPartOfEveryFrame) {
  const std::string data = RETRACE_DATA_DIR;
  for (int j = 0; j < 6; ++j)
    ASSERT_EQ(load_mesh_file((data + (j % 2 ? "/duck3.dat" : "/vehje.3ds")).c_str(), &world), 0) << j;
  prepare_ring(&world, &second, texture);
  int visible_frames = 0;
  for (std::int32_t tick = 1; tick < RING_END_TICK; tick += 50) {
    const int drawn = frame_at(tick);
    EXPECT_LT(drawn, 320 * 200 * 3 / 4) << "tick " << tick;  // never a wall filling the screen
    visible_frames += drawn > 300;
  }
  EXPECT_GE(visible_frames, 45);  // objects in sight over most of the path
  for (std::int32_t count : bucket_count) EXPECT_EQ(count, 0);
}
