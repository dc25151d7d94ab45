// Object and scene records: limits, finishing, radius, list walking, shared arrays.
#include <climits>

#include "fixtures.h"
#include "raster/raster.h"

using namespace scene_test;

// Both limits are inclusive: 4000 vertices and 8000 faces succeed, while one more of either, or a
// negative count, gives null. A third argument of 1 adds the texcoords array; normals start out
// null either way.
TEST(CreateObject, RefusesCountsBeyondTheLimits) {
  object3d* largest = create_object(4000, 8000, 1);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->vertex_count, 4000);
  EXPECT_EQ(largest->face_count, 8000);
  EXPECT_NE(largest->texcoords, nullptr);
  EXPECT_EQ(largest->normals, nullptr);
  destroy_object(largest);
  EXPECT_EQ(create_object(4001, 1, 0), nullptr);
  EXPECT_EQ(create_object(1, 8001, 0), nullptr);
  EXPECT_EQ(create_object(-1, 0, 0), nullptr);
  EXPECT_EQ(create_object(0, -1, 0), nullptr);
  destroy_object(nullptr);  // ignored
}

TEST_F(SceneTest, FinishObjectReversesWindingAndSetsDefaults) {
  object3d* o = create_object(8, 2, 0);
  ASSERT_NE(o, nullptr);
  for (int i = 0; i < 24; ++i) o->vertices[i] = 0;
  // A face is four indices, with -1 in the fourth slot for a triangle. Swapping the first and
  // third slots reverses both kinds: 4 5 6 -1 becomes 6 5 4 -1, and 4 5 6 7 becomes 6 5 4 7, which
  // is 7 6 5 4 started one corner later.
  const std::int32_t faces[8] = {4, 5, 6, -1, 4, 5, 6, 7};
  std::memcpy(o->faces, faces, sizeof faces);
  // Nonzero values go in first, so the zero checks below prove that finish_object clears them.
  o->position = {1, 2, 3};
  o->angle_x = 7;
  o->depth = 9;
  std::memcpy(o->name, "abcdefghi", 10);
  finish_object(o);
  const std::int32_t reversed[8] = {6, 5, 4, -1, 6, 5, 4, 7};
  EXPECT_EQ(0, std::memcmp(o->faces, reversed, sizeof reversed));
  EXPECT_EQ(o->render_mode, RM_FLAT);
  EXPECT_EQ(o->name[0], 0);
  // The OR is 0 only if all five fields are 0.
  EXPECT_EQ(o->position.x | o->position.y | o->position.z | o->angle_x | o->depth, 0);
  // Finished objects borrow the same work arrays, so one object's results last only until
  // another's are written. The pointers are good only while a scene is in use, since the last
  // release nulls the shared ones.
  EXPECT_EQ(o->view_vertices, shared_view_vertices);
  EXPECT_EQ(o->view_normals, shared_view_normals);
  EXPECT_EQ(o->screen_points, shared_screen_points);
  EXPECT_EQ(o->visible_faces, shared_visible_faces);
  EXPECT_EQ(o->face_buckets, shared_face_buckets);
  destroy_object(o);
}

TEST_F(SceneTest, BoundingRadiusIsOneMoreThanTheLargestDistanceAndNeverOverflows) {
  struct Case {
    std::vector<std::array<std::int32_t, 3>> vertices;
    std::int32_t radius;
  };
  // The distance is truncated, then 1 is added: (3, 4, 0) gives 5 + 1 = 6, and 51961.5 gives
  // 51962. No vertices counts as distance 0, and a result past 32 bits is held at INT32_MAX.
  const Case cases[] = {
      {{{3, 4, 0}}, 6},
      {{{0, 0, 0}, {0, 0, 0}}, 1},
      {{}, 1},
      {{{1, 1, 1}, {-30000, 30000, 30000}}, 51962},  // sum of squares 2.7e9 is past 32 bits
      {{{INT32_MIN, INT32_MIN, INT32_MIN}}, INT32_MAX},
  };
  for (const Case& c : cases) {
    object3d* o = make_object(c.vertices, {});
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->radius, c.radius);
    destroy_object(o);
  }
}

TEST_F(SceneTest, WalkGivesAppendOrderThenNullThenStartsAgain) {
  object3d* a = make_object({{0, 0, 0}}, {});
  object3d* b = make_object({{0, 0, 0}}, {});
  object3d* c = make_object({{0, 0, 0}}, {});
  for (object3d* o : {a, b, c}) ASSERT_EQ(append_object(&world, o), 0);
  EXPECT_EQ(world.count, 3);
  rewind_scene(&world);
  EXPECT_EQ(next_object(&world), a);
  EXPECT_EQ(next_object(&world), b);
  EXPECT_EQ(next_object(&world), c);
  // The null that ends a walk also resets it, so a loop that runs to null needs no rewind before
  // the next pass.
  EXPECT_EQ(next_object(&world), nullptr);
  EXPECT_EQ(next_object(&world), a);
  EXPECT_EQ(append_object(nullptr, a), 1);
  EXPECT_EQ(append_object(&world, nullptr), 1);
}

TEST_F(SceneTest, InitSceneSetsTheDefaultCamera) {
  EXPECT_EQ(world.first, nullptr);
  EXPECT_EQ(world.count, 0);
  EXPECT_EQ(world.target.z, 128);
  EXPECT_EQ(world.eye.x | world.eye.y | world.eye.z | world.roll, 0);
  EXPECT_EQ(world.zoom, 256);
  EXPECT_EQ(init_scene(nullptr), 1);
}

TEST_F(SceneTest, RemoveObjectUnlinksOnlyTheFirstNodeHoldingIt) {
  object3d* a = make_object({{0, 0, 0}}, {});
  object3d* b = make_object({{0, 0, 0}}, {});
  append_object(&world, a);
  append_object(&world, b);
  append_object(&world, a);
  // The list is a, b, a, so this unlinks the head and must move first on to b.
  remove_object(&world, a);
  EXPECT_EQ(objects_of(&world), (std::vector<object3d*>{b, a}));
  EXPECT_EQ(world.count, 2);
  object3d* stranger = make_object({{0, 0, 0}}, {});
  remove_object(&world, stranger);  // not in the list: nothing changes
  EXPECT_EQ(world.count, 2);
  // Never listed, so the teardown would not release it.
  destroy_object(stranger);
  // The teardown destroys b and a; a is listed once now.
}

TEST_F(SceneTest, DestroySceneObjectsReleasesAnObjectListedTwiceOnce) {
  object3d* a = make_object({{0, 0, 0}}, {});
  append_object(&world, a);
  append_object(&world, a);
  destroy_scene_objects(&world);  // the sanitizer build catches a double release
  EXPECT_EQ(world.count, 0);
  EXPECT_EQ(world.first, nullptr);
  // A cursor left behind would point into the list just torn down.
  EXPECT_EQ(world.cursor, nullptr);
}

TEST_F(SceneTest, CloneSharesTheMeshArraysAndJoinsTheScene) {
  object3d* source = make_object({{1, 2, 3}}, {});
  source->position = {5, 6, 7};
  object3d* copy = clone_object(&world, source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->vertices, source->vertices);
  EXPECT_EQ(copy->position.z, 7);
  EXPECT_EQ(objects_of(&world), std::vector<object3d*>{copy});
  // The copy must leave the list before the teardown, which would destroy it along with arrays
  // that source also releases.
  remove_object(&world, copy);
  std::free(copy);  // the record only: the arrays belong to the source
  destroy_object(source);
}

TEST(SharedArrays, LiveWhileAnyScenesUseThem) {
  scene first{}, second{};
  ASSERT_EQ(init_scene(&first), 0);
  ASSERT_EQ(init_scene(&second), 0);
  // The exact count needs no other scene to be live here, hence a plain TEST without the fixture's
  // world.
  EXPECT_EQ(scene_users, 2);
  release_scene(&first);
  EXPECT_NE(shared_view_vertices, nullptr);
  release_scene(&second);
  EXPECT_EQ(scene_users, 0);
  EXPECT_EQ(shared_view_vertices, nullptr);
  EXPECT_EQ(shared_face_buckets, nullptr);
  release_scene(&second);  // one release too many leaves the count at 0
  EXPECT_EQ(scene_users, 0);
}
