// Face culling, depth buckets, corner records, lighting and vertex normals.
#include <cmath>
#include <tuple>

#include "fixtures.h"
#include "raster/raster.h"
#include "raster/texture_z_triangle.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/transform.h"
#include "scene3d/visibility.h"
#include "video/display.h"

using namespace scene_test;

namespace {

struct drawn_polygon {
  std::vector<poly_vertex> corners;
};
std::vector<drawn_polygon> recorded;
void record_polygon(std::int32_t count, const poly_vertex* vertices) {
  recorded.push_back({std::vector<poly_vertex>(vertices, vertices + count)});
}

// Records the polygons instead of rasterizing them, and restores the settings it touches.
class FaceTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    recorded.clear();
    face_polygon_drawer = record_polygon;
  }
  void TearDown() override {
    face_polygon_drawer = draw_polygon;
    zbuffer_flag = 0;
    set_light_range(0, 256);
    SceneTest::TearDown();
  }
  // An object whose view data are set directly: one (screen x, y, view z) per vertex.
  object3d* object_with_view(const std::vector<std::array<std::int32_t, 3>>& points,
                             const std::vector<std::array<std::int32_t, 4>>& faces) {
    std::vector<std::array<std::int32_t, 3>> vertices(points.size(), {0, 0, 0});
    object3d* o = make_object(vertices, faces);
    for (std::size_t i = 0; i < points.size(); ++i) {
      o->screen_points[i * 2] = points[i][0];
      o->screen_points[i * 2 + 1] = points[i][1];
      o->view_vertices[i * 3 + 2] = points[i][2];
    }
    append_object(&world, o);
    return o;
  }
};

// Faces are given in drawing order here: make_object's finish_object reverses them, so each
// is listed reversed (c, b, a) to come out as (a, b, c).
std::array<std::int32_t, 4> tri(std::int32_t a, std::int32_t b, std::int32_t c) { return {c, b, a, -1}; }

}  // namespace

TEST_F(FaceTest, KeepsClockwiseAndEdgeOnFacesInFrontOfTheEye) {
  struct Case {
    std::vector<std::array<std::int32_t, 3>> points;
    std::int32_t visible;
  };
  const Case cases[] = {
      {{{0, 0, -10}, {10, 0, -10}, {10, 10, -10}}, 1},  // w = 100
      {{{0, 0, -10}, {10, 10, -10}, {10, 0, -10}}, 0},  // w = -100: turned away
      {{{0, 0, -10}, {5, 5, -10}, {10, 10, -10}}, 1},   // collinear: kept
      {{{0, 0, 1}, {10, 0, 0}, {10, 10, -1}}, 0},       // z sum 0: at the eye
      {{{0, 0, 1}, {10, 0, 0}, {10, 10, -2}}, 1},       // z sum -1: in front
  };
  for (const Case& c : cases) {
    object3d* o = object_with_view(c.points, {tri(0, 1, 2)});
    EXPECT_EQ(cull_faces(o), c.visible);
    remove_object(&world, o);
    destroy_object(o);
  }
}

TEST_F(FaceTest, DepthBucketsFollowTheFaceCentre) {
  object3d* o = object_with_view({{0, 0, -5000},
                                  {10, 0, -5000},
                                  {10, 10, -5000},
                                  {0, 0, -4666},
                                  {10, 0, -4667},
                                  {10, 10, -4667},
                                  {0, 0, -6666},
                                  {10, 0, -6667},
                                  {10, 10, -6667}},
                                 {tri(0, 1, 2), tri(3, 4, 5), tri(6, 7, 8)});
  o->radius = 1000;
  o->depth = 5000;
  ASSERT_EQ(cull_faces(o), 3);
  EXPECT_EQ(o->face_buckets[0], 23);  // zs = -15000: (3000 + 0) >> 7
  EXPECT_EQ(o->face_buckets[1], 15);  // zs = -14000
  EXPECT_EQ(o->face_buckets[2], 62);  // zs = -20000
  EXPECT_EQ(o->visible_faces[2], 8);
  o->depth = 100000;  // faces far nearer than the object's origin: limited to bucket 0
  cull_faces(o);
  EXPECT_EQ(o->face_buckets[0], 0);
  o->depth = -100000;  // far beyond it: limited to 255
  cull_faces(o);
  EXPECT_EQ(o->face_buckets[0], 255);
}

TEST_F(FaceTest, DrawsFarthestBucketFirstAndSameBucketInReverseOrder) {
  object3d* o = object_with_view({{0, 0, -10}, {10, 0, -10}, {10, 10, -10}, {0, 0, -10}},
                                 {tri(0, 1, 2), tri(1, 2, 3), {2, 1, 0, 3}});
  const std::int32_t buckets[3] = {7, 255, 7};
  std::memcpy(o->face_buckets, buckets, sizeof buckets);
  for (int i = 0; i < 3; ++i) o->visible_faces[i] = 4 * i;
  bucket_faces(o->face_buckets, 3);
  o->render_mode = RM_FLAT | RM_TEXTURE;  // no lighting: only x and y are set
  draw_faces(o, 3);
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].corners[0].x, 10);    // face 1 (bucket 255) first
  EXPECT_EQ(recorded[1].corners.size(), 4u);  // then face 2, the quadrilateral (0, 1, 2, 3)
  EXPECT_EQ(recorded[2].corners.size(), 3u);  // face 0 last
  EXPECT_EQ(recorded[2].corners[0].x, 0);
  for (std::int32_t count : bucket_count) EXPECT_EQ(count, 0);
}

TEST_F(FaceTest, BucketsNeverOverflowWhateverTheFaceCount) {
  // 8000 faces in one bucket: ten buckets' worth. Each is still filed and drawn exactly once.
  std::vector<std::int32_t> same(MAX_FACES, 100);
  bucket_faces(same.data(), MAX_FACES);
  std::int32_t filed = 0;
  for (std::int32_t b = 0; b < BUCKET_COUNT; ++b) {
    EXPECT_LE(bucket_count[b], BUCKET_CAPACITY);
    filed += bucket_count[b];
  }
  EXPECT_EQ(filed, MAX_FACES);
  EXPECT_EQ(bucket_count[100], BUCKET_CAPACITY);
  std::vector<bool> seen(MAX_FACES, false);
  for (std::int32_t b = 0; b < BUCKET_COUNT; ++b)
    for (std::int32_t i = 0; i < bucket_count[b]; ++i) seen[bucket_table[b][i]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), MAX_FACES);
  // Drawing takes them all out again.
  object3d* o = create_object(3, MAX_FACES, 0);
  for (std::int32_t i = 0; i < MAX_FACES; ++i) {
    const std::int32_t face[4] = {0, 1, 2, -1};
    std::memcpy(o->faces + i * 4, face, sizeof face);
  }
  finish_object(o);
  append_object(&world, o);
  for (std::int32_t i = 0; i < MAX_FACES; ++i) o->visible_faces[i] = 4 * i;
  o->render_mode = RM_TEXTURE;
  draw_faces(o, MAX_FACES);
  EXPECT_EQ(recorded.size(), static_cast<std::size_t>(MAX_FACES));
  for (std::int32_t count : bucket_count) EXPECT_EQ(count, 0);
}

TEST_F(FaceTest, CornerDepthAndEnvironmentCoordinates) {
  object3d* o = object_with_view({{0, 0, -300000}, {10, 0, -1000}, {10, 10, -1001}}, {tri(0, 1, 2)});
  for (int i = 0; i < 9; ++i) o->view_normals[i] = 0;
  o->view_normals[3] = 121;  // vertex 1: (121, -50, 0)
  o->view_normals[4] = -50;
  o->render_mode = RM_ENVMAP;
  zbuffer_flag = 32;
  draw_object_faces(o);
  ASSERT_EQ(recorded.size(), 1u);
  const auto& c = recorded[0].corners;
  EXPECT_EQ(c[0].z, 65535);
  EXPECT_EQ(c[1].z, 500);
  EXPECT_EQ(c[2].z, 500);
  EXPECT_EQ(c[1].env_u, 249);
  EXPECT_EQ(c[1].env_v, 178);
  EXPECT_EQ(c[0].env_u, 128);
  recorded.clear();
  o->render_mode = RM_ENVMAP | RM_PERSPECTIVE;
  draw_object_faces(o);
  EXPECT_EQ(recorded[0].corners[1].z, 1000);
}

TEST_F(FaceTest, LambertIntensityWithBaseAndRange) {
  object3d* o = object_with_view({{0, 0, -10}, {10, 0, -10}, {10, 10, -10}}, {tri(0, 1, 2)});
  o->render_mode = RM_GOURAUD;
  o->position = {light_position.x, light_position.y - 1000, light_position.z};  // light straight up
  set_light_range(0, 42);
  struct Case {
    std::int32_t nx, ny, nz, intensity;
  };
  const Case cases[] = {
      {0, 121, 0, 41},    // facing the light: 42, lowered to light_max
      {121, 0, 0, 0},     // at right angles
      {0, -121, 0, 0},    // turned away
      {0, 100, 100, 29},  // 45 degrees: 42 x 0.7071
      {0, 0, 0, 0},       // no normal: light_base
  };
  for (const Case& c : cases) {
    o->view_normals[0] = c.nx;
    o->view_normals[1] = c.ny;
    o->view_normals[2] = c.nz;
    EXPECT_EQ(light_intensity(o, 0), c.intensity) << c.nx << " " << c.ny << " " << c.nz;
  }
  set_light_range(-1, 42);  // refused
  EXPECT_EQ(light_max, 41);
  set_light_range(5, 42);
  o->view_normals[1] = 0;
  EXPECT_EQ(light_intensity(o, 0), 5);
  EXPECT_EQ(light_max, 46);
}

TEST_F(FaceTest, FlatShadingUsesTheSumOfTheFaceCornersNormals) {
  object3d* o = object_with_view({{0, 0, -10}, {10, 0, -10}, {10, 10, -10}}, {tri(0, 1, 2)});
  o->render_mode = RM_FLAT;
  o->position = {light_position.x, light_position.y - 1000, light_position.z};
  set_light_range(0, 42);
  const std::int32_t normals[9] = {0, 121, 0, 121, 0, 0, -121, 0, 0};  // sum (0, 121, 0)
  std::memcpy(o->view_normals, normals, sizeof normals);
  draw_object_faces(o);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].corners[0].shade, 41);
}

TEST_F(FaceTest, NormalsOfAFlatSquareAndTheFifteenFaceLimit) {
  // Two triangles of a square in the z = 0 plane, counter-clockwise seen from +z as a file gives
  // them: drawn from +z, so their normals point to +z.
  object3d* square = make_object({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}, {{0, 1, 2, -1}, {0, 2, 3, -1}});
  ASSERT_EQ(compute_normals(square), 0);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(square->normals[v * 3], 0);
    EXPECT_EQ(square->normals[v * 3 + 1], 0);
    EXPECT_EQ(square->normals[v * 3 + 2], 121);
  }
  destroy_object(square);
  // Vertex 0 in 20 faces: the first 15 face +z, the last 5 -z. Only the first 15 count.
  std::vector<std::array<std::int32_t, 4>> faces;
  for (int i = 0; i < 15; ++i) faces.push_back({0, 1, 2, -1});
  for (int i = 0; i < 5; ++i) faces.push_back({0, 2, 1, -1});
  object3d* fan = make_object({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {7, 7, 7}}, faces);
  ASSERT_EQ(compute_normals(fan), 0);
  EXPECT_EQ(fan->normals[2], 121);
  EXPECT_EQ(fan->normals[3 * 3] | fan->normals[3 * 3 + 1] | fan->normals[3 * 3 + 2], 0);  // unused vertex
  destroy_object(fan);
}

namespace {

// A cube of half-size 500 about the origin, vertex i at x, y, z = +-500 by its bits 0, 1, 2,
// each side two triangles counter-clockwise seen from outside, as modelling tools write them.
constexpr std::int16_t CUBE_SIDES[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
std::int32_t cube_coordinate(int vertex, int axis) { return vertex & (1 << axis) ? 500 : -500; }
bool on_top(int vertex) { return cube_coordinate(vertex, 1) > 0; }

bytes cube_dat() {
  bytes dat;
  dat.s16(8).s16(12);
  for (int i = 0; i < 8; ++i) dat.s16(cube_coordinate(i, 0)).s16(cube_coordinate(i, 1)).s16(cube_coordinate(i, 2));
  for (const auto& q : CUBE_SIDES) dat.s16(q[0]).s16(q[1]).s16(q[2]).s16(q[0]).s16(q[2]).s16(q[3]);
  return dat;
}

// The same cube in 3D Studio units (the reader multiplies them by 10).
bytes cube_3ds() {
  bytes vertices, faces;
  vertices.u16(8);
  for (int i = 0; i < 8; ++i)
    vertices.f32(cube_coordinate(i, 0) / 10.0f).f32(cube_coordinate(i, 1) / 10.0f).f32(cube_coordinate(i, 2) / 10.0f);
  faces.u16(12);
  for (const auto& q : CUBE_SIDES) {
    faces.s16(q[0]).s16(q[1]).s16(q[2]).u16(7);
    faces.s16(q[0]).s16(q[2]).s16(q[3]).u16(7);
  }
  const bytes mesh = chunk(0x4100, bytes{}.append(chunk(0x4110, vertices)).append(chunk(0x4120, faces)));
  const bytes object = chunk(0x4000, bytes{}.text("cube").u8(0).append(mesh));
  return chunk(0x4D4D, chunk(0x3D3D, object));
}

struct cube_file {
  const char* name;
  bytes (*make)();
};
const cube_file CUBE_FILES[] = {{"cube.dat", cube_dat}, {"cube.3ds", cube_3ds}};

}  // namespace

TEST_F(FaceTest, OutwardFacesOfAClosedMeshAreTheOnesDrawn) {
  // After loading, exactly the faces turned toward the camera must be drawn.
  TempDir dir;
  for (const cube_file& file : CUBE_FILES) {
    ASSERT_EQ(load_mesh_file(dir.write(file.name, file.make().data).c_str(), &world), 0) << file.name;
    object3d* cube = objects_of(&world).back();
    world.eye = {1500, 2500, -6000};
    world.target = {0, 0, 0};
    cube->render_mode = RM_TEXTURE;
    cull_and_sort(&world);
    rotate_object(cube);
    view_object(&world, cube);
    // The camera sees the -z, +x and +y sides: faces 0-1, 10-11 (x = +500) and 6-7 (y = +500).
    const std::int32_t visible = cull_faces(cube);
    std::vector<std::int32_t> faces(cube->visible_faces, cube->visible_faces + visible);
    EXPECT_EQ(faces, (std::vector<std::int32_t>{0, 4, 24, 28, 40, 44})) << file.name;
    remove_object(&world, cube);
    destroy_object(cube);
  }
}

TEST_F(FaceTest, ComputedNormalsOfAClosedMeshPointOutwardAndUpFacingSidesShowTheSky) {
  TempDir dir;
  for (const cube_file& file : CUBE_FILES) {
    ASSERT_EQ(load_mesh_file(dir.write(file.name, file.make().data).c_str(), &world), 0) << file.name;
    object3d* cube = objects_of(&world).back();
    ASSERT_EQ(compute_normals(cube), 0);
    // Every vertex normal points away from the centre, along the vertex's own diagonal.
    for (int v = 0; v < 8; ++v)
      for (int axis = 0; axis < 3; ++axis) {
        const std::int32_t n = cube->normals[v * 3 + axis];
        EXPECT_GT(n * cube->vertices[v * 3 + axis], 0) << file.name << " vertex " << v << " axis " << axis;
      }
    // Seen from above and in front, environment-mapped: the top side's corners take their
    // rows from the map's upper half (the sky), the front side's lower corners from the floor.
    world.eye = {1500, 1500, -6000};
    world.target = {0, 0, 0};
    cube->render_mode = RM_ENVMAP;
    recorded.clear();
    cull_and_sort(&world);
    rotate_object(cube);
    view_object(&world, cube);
    draw_object_faces(cube);
    std::int32_t top_corners = 0, bottom_corners = 0;
    for (const drawn_polygon& polygon : recorded)
      for (const poly_vertex& corner : polygon.corners)
        for (int v = 0; v < 8; ++v) {
          if (corner.x != cube->screen_points[v * 2] || corner.y != cube->screen_points[v * 2 + 1]) continue;
          if (on_top(v)) {
            EXPECT_LT(corner.env_v, 128) << file.name << " vertex " << v;
            ++top_corners;
          } else {
            EXPECT_GT(corner.env_v, 128) << file.name << " vertex " << v;
            ++bottom_corners;
          }
        }
    EXPECT_GT(top_corners, 0) << file.name;
    EXPECT_GT(bottom_corners, 0) << file.name;
    remove_object(&world, cube);
    destroy_object(cube);
  }
}

TEST_F(FaceTest, ComputedNormalsLightTheSideThatFacesTheLight) {
  // A floor square under the light, wound counter-clockwise seen from above: its upper side
  // faces the light squarely (41 with base 0 and range 42, flat and Gouraud alike). The same
  // square wound the other way is seen from below and turned away from the light (0).
  set_light_range(0, 42);
  const std::vector<std::array<std::int32_t, 3>> corners = {
      {-100, 0, -100}, {-100, 0, 100}, {100, 0, 100}, {100, 0, -100}};
  struct Case {
    std::array<std::int32_t, 4> face;
    std::int32_t intensity;
  };
  const Case cases[] = {{{0, 1, 2, 3}, 41}, {{3, 2, 1, 0}, 0}};
  for (const Case& c : cases) {
    object3d* square = make_object(corners, {c.face});
    append_object(&world, square);
    ASSERT_EQ(compute_normals(square), 0);
    square->position = {light_position.x, light_position.y - 1000, light_position.z};
    for (std::int32_t mode : {RM_GOURAUD, RM_FLAT}) {
      square->render_mode = mode;
      rotate_object(square);
      // Gouraud lights each corner; flat lights the face from its first corner's position.
      const std::int32_t corners_lit = mode == RM_GOURAUD ? 4 : 1;
      for (std::int32_t corner = 0; corner < corners_lit; ++corner)
        EXPECT_EQ(light_intensity(square, corner), c.intensity) << "mode " << mode << " corner " << corner;
    }
  }
}

// draw_object_faces orders the faces itself; whichever way it takes (a single sort, or the
// buckets when one of them would overflow), the polygons come out exactly as culling, filing and
// drawing them one step after the other give them.
TEST_F(FaceTest, DrawingOrderMatchesFilingAndDrawingInSteps) {
  struct Case {
    const char* what;
    std::int32_t faces;       // more than one bucket holds
    std::int32_t depth_step;  // view z change from one face to the next
    std::int32_t scatter;     // view z added in a pattern that repeats every 97 faces
  } cases[] = {{"faces spread over many buckets", 1300, 37, 0},
               {"every face in one bucket", 1300, 0, 0},
               {"depths in no order, a count not divisible by four", 1303, 0, 100}};
  for (const Case& c : cases) {
    const std::int32_t FACES = c.faces;
    std::vector<std::array<std::int32_t, 3>> points;
    std::vector<std::array<std::int32_t, 4>> faces;
    for (std::int32_t i = 0; i < FACES; ++i) {
      const std::int32_t x = (i * 7) % 300, y = (i * 3) % 180;
      const std::int32_t z = -(1000 + c.depth_step * i + c.scatter * ((i * 31) % 97));
      points.push_back({x, y, z});
      points.push_back({x + 10, y, z});
      points.push_back({x + 10, y + 10, z});
      faces.push_back(tri(3 * i, 3 * i + 1, 3 * i + 2));
    }
    object3d* o = object_with_view(points, faces);
    o->render_mode = RM_FLAT | RM_TEXTURE;
    recorded.clear();
    draw_object_faces(o);
    const std::vector<drawn_polygon> together = recorded;
    recorded.clear();
    const std::int32_t visible = cull_faces(o);
    bucket_faces(o->face_buckets, visible);
    draw_faces(o, visible);
    ASSERT_EQ(together.size(), recorded.size()) << c.what;
    EXPECT_EQ(together.size(), static_cast<std::size_t>(FACES)) << c.what;
    for (std::size_t f = 0; f < recorded.size(); ++f) {
      ASSERT_EQ(together[f].corners.size(), recorded[f].corners.size()) << c.what << ", face " << f;
      for (std::size_t k = 0; k < recorded[f].corners.size(); ++k) {
        ASSERT_EQ(together[f].corners[k].x, recorded[f].corners[k].x) << c.what << ", face " << f;
        ASSERT_EQ(together[f].corners[k].y, recorded[f].corners[k].y) << c.what << ", face " << f;
        ASSERT_EQ(together[f].corners[k].z, recorded[f].corners[k].z) << c.what << ", face " << f;
      }
    }
    for (std::int32_t count : bucket_count) EXPECT_EQ(count, 0) << c.what;
  }
}

namespace {
// draw_polygon behind another address, so that the face loop hands every face over as a corner
// list instead of taking the rasterizer's one-pass path.
void draw_polygon_by_list(std::int32_t count, const poly_vertex* vertices) { draw_polygon(count, vertices); }
}  // namespace

// An environment-mapped object behind the depth test has its triangles drawn by the one-pass
// path straight from the vertex records, those wholly off the screen passed over; the pixels,
// depths and the bounds left by the last face (here one wholly off the screen) are those of the
// corner lists through draw_polygon.
TEST_F(FaceTest, OnePassTrianglesDrawWhatTheCornerListsDraw) {
  set_screen_format(320, 200, 8);
  std::vector<std::uint8_t> block(TEXTURE_BLOCK_SIZE);
  std::uint8_t* map = set_texture(block.data(), 1);
  for (std::int32_t i = 0; i < TEXTURE_SIZE * TEXTURE_SIZE; ++i) map[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  ASSERT_EQ(enable_zbuffer(1), 0);
  std::vector<std::array<std::int32_t, 3>> points;
  std::vector<std::array<std::int32_t, 4>> faces;
  auto add = [&](std::array<std::int32_t, 3> a, std::array<std::int32_t, 3> b, std::array<std::int32_t, 3> c) {
    const auto n = static_cast<std::int32_t>(points.size());
    points.insert(points.end(), {a, b, c});
    faces.push_back(tri(n, n + 1, n + 2));
  };
  // Far to near (each face nearer than the one before, so drawn in this order).
  for (std::int32_t i = 0; i < 60; ++i) {  // inside, overlapping, at depths in no order
    const std::int32_t x = (i * 37) % 290, y = (i * 23) % 180, z = -(30000 - 300 * i - 900 * (i % 3));
    add({x, y, z}, {x + 3 + i % 29, y + i % 7, z + 50}, {x + i % 5, y + 2 + i % 17, z - 70});
  }
  add({100, -50, -1500}, {150, -40, -1500}, {120, -5, -1500});  // wholly above the screen
  const std::int32_t z = -1000;
  add({-30, 50, z}, {40, 60, z}, {-5, 120, z});            // over the left edge
  add({290, -20, z}, {350, 30, z}, {300, 90, z});          // over the top and right edges
  add({100, 170, z}, {180, 185, z}, {120, 260, z});        // over the bottom edge
  add({-20000, 0, z}, {200, 20, z}, {150, 190, z});        // a corner far off the screen
  add({10, 10, z}, {60, 10, z}, {30, 10, z});              // level: no rows
  add({400, 10, -900}, {450, 20, -900}, {420, 90, -900});  // wholly right of the screen, drawn last
  object3d* o = object_with_view(points, faces);
  for (std::size_t i = 0; i < points.size() * 3; ++i)
    o->view_normals[i] = static_cast<std::int32_t>((i * 53) % 241) - 120;
  o->render_mode = RM_ENVMAP;
  o->depth = 1000;
  o->radius = 100;

  struct outcome {
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint32_t> depths;
    std::array<std::int32_t, 4> bounds;
  };
  std::vector<std::uint8_t> pixels(320 * 200);
  auto draw = [&](void (*drawer)(std::int32_t, const poly_vertex*)) {
    std::fill(pixels.begin(), pixels.end(), std::uint8_t{3});
    std::fill(zbuffer, zbuffer + 320 * 200, 0xFFFFFFFFu);
    draw_buffer = pixels.data();
    face_polygon_drawer = drawer;
    draw_object_faces(o);
    return outcome{
        pixels, std::vector<std::uint32_t>(zbuffer, zbuffer + 320 * 200), {poly_xmin, poly_xmax, poly_ymin, poly_ymax}};
  };
  draw_buffer = pixels.data();
  select_fillers(RM_ENVMAP | zbuffer_flag);
  EXPECT_TRUE(one_pass_triangles());
  const outcome one_pass = draw(draw_polygon);
  const outcome lists = draw(draw_polygon_by_list);
  draw_buffer = nullptr;
  set_texture(nullptr, 1);
  enable_zbuffer(0);
  EXPECT_EQ(one_pass.bounds, lists.bounds);
  EXPECT_EQ(lists.bounds, (std::array<std::int32_t, 4>{400, 450, 10, 90}));
  EXPECT_TRUE(one_pass.depths == lists.depths);
  EXPECT_TRUE(one_pass.pixels == lists.pixels);
  EXPECT_GT(std::count(lists.pixels.begin(), lists.pixels.end(), std::uint8_t{3}), 0);
  EXPECT_LT(std::count(lists.pixels.begin(), lists.pixels.end(), std::uint8_t{3}), 320 * 200 - 3000);
}

// Where the processor has AVX, the faces of an object drawn by the one-pass path are culled
// four at a time and those wholly off the screen are left out before the sort. The pixels,
// depths and the bounds the last face leaves are those of the plain cull: with the face drawn
// last on the screen or off it, quadrilaterals off it (never left out), a face count not
// divisible by four, and more faces kept than a bucket holds, all in one bucket (which then
// overflows into its neighbours with every face counted).
TEST_F(FaceTest, FourAtATimeCullDrawsWhatThePlainCullDraws) {
  set_screen_format(320, 200, 8);
  std::vector<std::uint8_t> block(TEXTURE_BLOCK_SIZE);
  std::uint8_t* map = set_texture(block.data(), 1);
  for (std::int32_t i = 0; i < TEXTURE_SIZE * TEXTURE_SIZE; ++i) map[i] = static_cast<std::uint8_t>(i * 5 + (i >> 9));
  ASSERT_EQ(enable_zbuffer(1), 0);
  struct Case {
    const char* what;
    std::int32_t faces;
    bool nearest_off_screen;  // the first face, drawn last, lies wholly below the screen
    bool one_depth;           // every face at the same depth
  } cases[] = {{"the face drawn last on the screen", 403, false, false},
               {"the face drawn last off the screen", 401, true, false},
               {"a thousand faces kept in one bucket", 1002, false, true}};
  for (const Case& c : cases) {
    std::vector<std::array<std::int32_t, 3>> points;
    std::vector<std::array<std::int32_t, 4>> faces;
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t range) {
      seed = seed * 1103515245u + 12345u;
      return static_cast<std::int32_t>((seed >> 8) % range);
    };
    for (std::int32_t i = 0; i < c.faces; ++i) {
      std::int32_t x = next(640) - 160, y = next(440) - 120;
      const std::int32_t z = c.one_depth ? -5000 : (i == 0 ? -300 : -(2000 + next(40000)));
      if (i == 0) x = 100, y = c.nearest_off_screen ? 230 : 90;
      const std::int32_t size = 3 + next(40);
      const auto n = static_cast<std::int32_t>(points.size());
      points.insert(points.end(), {{x, y, z}, {x + size, y + next(9), z - 40}, {x + next(size), y + size, z + 30}});
      // Half the faces turned away (not the first, nor those at one depth); every seventh a
      // quadrilateral.
      std::array<std::int32_t, 4> face = i == 0 || c.one_depth || next(2) ? tri(n, n + 1, n + 2) : tri(n, n + 2, n + 1);
      if (i % 7 == 3) {
        points.push_back({x - size, y + size / 2, z});
        face[3] = n + 3;
      }
      faces.push_back(face);
    }
    object3d* o = object_with_view(points, faces);
    for (std::size_t i = 0; i < points.size() * 3; ++i)
      o->view_normals[i] = static_cast<std::int32_t>((i * 71) % 241) - 120;
    o->render_mode = RM_ENVMAP;
    o->depth = 1000;
    o->radius = 100;
    std::vector<std::uint8_t> pixels(320 * 200);
    auto draw = [&](bool plain) {
      use_plain_face_cull(plain);
      std::fill(pixels.begin(), pixels.end(), std::uint8_t{3});
      std::fill(zbuffer, zbuffer + 320 * 200, 0xFFFFFFFFu);
      poly_xmin = poly_xmax = poly_ymin = poly_ymax = -7;
      draw_buffer = pixels.data();
      face_polygon_drawer = draw_polygon;
      draw_object_faces(o);
      use_plain_face_cull(false);
      return std::make_tuple(pixels, std::vector<std::uint32_t>(zbuffer, zbuffer + 320 * 200),
                             std::array<std::int32_t, 4>{poly_xmin, poly_xmax, poly_ymin, poly_ymax});
    };
    const auto plain = draw(true);
    const auto four = draw(false);
    EXPECT_TRUE(std::get<0>(four) == std::get<0>(plain)) << c.what;
    EXPECT_TRUE(std::get<1>(four) == std::get<1>(plain)) << c.what;
    EXPECT_EQ(std::get<2>(four), std::get<2>(plain)) << c.what;
    // The same with the triangle path's plain SSE2 form.
    raster_detail::use_plain_triangle_path(true);
    const auto four_sse2 = draw(false);
    raster_detail::use_plain_triangle_path(false);
    EXPECT_TRUE(std::get<0>(four_sse2) == std::get<0>(plain)) << c.what;
    EXPECT_TRUE(std::get<1>(four_sse2) == std::get<1>(plain)) << c.what;
    EXPECT_EQ(std::get<2>(four_sse2), std::get<2>(plain)) << c.what;
    if (!c.one_depth) {
      EXPECT_EQ(std::get<2>(plain)[3] > 199, c.nearest_off_screen) << c.what;
    }
    EXPECT_LT(std::count(pixels.begin(), pixels.end(), std::uint8_t{3}), 320 * 200 - 2000) << c.what;
    for (std::int32_t count : bucket_count) EXPECT_EQ(count, 0) << c.what;
    remove_object(&world, o);
    destroy_object(o);
  }
  draw_buffer = nullptr;
  set_texture(nullptr, 1);
  enable_zbuffer(0);
}
