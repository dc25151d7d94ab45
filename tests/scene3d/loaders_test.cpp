// Mesh readers on files built here: DAT, 3D Studio (objects, camera, tracks) and object lists,
// their conversions, and their refusal of damaged files.
#include <cmath>

#include "fixtures.h"
#include "raster/raster.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

using namespace scene_test;

namespace {

// DAT: counts, vertices, triangles, optional byte texture coordinates.
bytes dat_file(const std::vector<std::array<std::int16_t, 3>>& vertices,
               const std::vector<std::array<std::int16_t, 3>>& faces, bool texcoords) {
  // The counts are written as signed 16-bit words and nothing marks whether coordinates follow, so
  // a reader can tell only by the length: TRIANGLE with one face takes 4 + 18 + 6 = 28 bytes plain
  // and 34 textured.
  bytes b;
  b.s16(static_cast<std::int16_t>(vertices.size())).s16(static_cast<std::int16_t>(faces.size()));
  for (const auto& v : vertices) b.s16(v[0]).s16(v[1]).s16(v[2]);
  for (const auto& f : faces) b.s16(f[0]).s16(f[1]).s16(f[2]);
  // Each vertex gets its own byte pair, so a swapped or shifted read shows: vertex 1 carries 10 +
  // 1 = 11 and 200 + 1 = 201.
  if (texcoords)
    for (std::size_t i = 0; i < vertices.size(); ++i)
      b.u8(static_cast<std::uint8_t>(10 + i)).u8(static_cast<std::uint8_t>(200 + i));
  return b;
}

// The farthest corner, (0, 300, 5), lies about 300.04 from the origin, which the DAT test expects
// as a radius of 301.
const std::vector<std::array<std::int16_t, 3>> TRIANGLE = {{-100, 0, 5}, {100, 0, 5}, {0, 300, 5}};

// Builds a triangle mesh chunk from the inside out, since every chunk's length depends on its
// finished body. An empty mapping leaves the mapping chunk out altogether, which must give an
// object without texture coordinates.
bytes mesh_chunk(const std::vector<std::array<float, 3>>& vertices,
                 const std::vector<std::array<std::uint16_t, 3>>& faces,
                 const std::vector<std::array<float, 2>>& mapping) {
  bytes list;
  list.u16(static_cast<std::uint16_t>(vertices.size()));
  for (const auto& v : vertices) list.f32(v[0]).f32(v[1]).f32(v[2]);
  bytes face_list;
  face_list.u16(static_cast<std::uint16_t>(faces.size()));
  // The fourth word of a face is not an index. It is 7, beyond the vertices of the meshes built
  // here, so a reader that took it for a corner would fail.
  for (const auto& f : faces) face_list.u16(f[0]).u16(f[1]).u16(f[2]).u16(7);
  bytes body;
  body.append(chunk(CHUNK_VERTEX_LIST, list));
  if (!mapping.empty()) {
    bytes map;
    map.u16(static_cast<std::uint16_t>(mapping.size()));
    for (const auto& m : mapping) map.f32(m[0]).f32(m[1]);
    body.append(chunk(CHUNK_MAPPING, map));
  }
  // It stands between the vertex list and the face list, so the faces are found only if the reader
  // steps over an unknown id by its length.
  body.append(chunk(0x4160, bytes{}.f32(1)));  // a chunk the reader skips
  body.append(chunk(CHUNK_FACE_LIST, face_list));
  return chunk(CHUNK_TRIANGLE_MESH, body);
}

// The name has no length field: its zero byte is the only sign of where the contained chunks
// begin.
bytes named_object(const std::string& name, const bytes& contents) {
  return chunk(CHUNK_OBJECT, bytes{}.text(name).u8(0).append(contents));
}

// The seven floats are the eye's x, y, z, the target's x, y, z and the roll in degrees, as the
// camera test reads them back.
bytes camera_chunk(std::array<float, 7> values) {
  bytes b;
  for (float v : values) b.f32(v);
  return chunk(CHUNK_CAMERA, b);
}

// The editor chunk must stay second: the main header's 6 bytes and the version chunk's 10 put it
// at offset 16, which the bad length test patches by position. What goes in after_editor becomes a
// sibling of the editor chunk, where the keyframer belongs.
bytes studio_file(const bytes& editor_contents, const bytes& after_editor = {}) {
  bytes main;
  main.append(chunk(0x0002, bytes{}.u32(3)));
  main.append(chunk(CHUNK_EDITOR, bytes{}.append(chunk(0x3D3E, bytes{}.u32(3))).append(editor_contents)));
  main.append(after_editor);
  return chunk(CHUNK_MAIN, main);
}

// Two meshes and a camera between them.
bytes two_meshes_and_a_camera() {
  bytes editor;
  editor.append(chunk(0xAFFF, bytes{}.u32(0)));  // a material, skipped
  // The values show the conversions. Positions are multiplied by 10 and truncated toward zero:
  // 1.25 gives 12, -1.25 gives -12 and -3.99 gives -39. Mapping is multiplied by 200, so 0.5 and
  // 0.25 become 100 and 50. The 17-character name must come back cut to nine.
  editor.append(
      named_object("first_object_long", mesh_chunk({{1.25f, -1.25f, 0.5f}, {2.0f, 0.0f, -3.99f}, {0.0f, 10.0f, 100.0f}},
                                                   {{0, 1, 2}}, {{0.5f, 0.25f}, {1.0f, 0.0f}, {0.0f, 1.0f}})));
  editor.append(named_object("cam", camera_chunk({1, 2, 3, 4, 5, 6, 90})));
  editor.append(
      named_object("second", mesh_chunk({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}, {})));
  return studio_file(editor);
}

// Object list record.
struct list_object {
  std::uint16_t index;
  std::string name;
  // Bit 2 says that texture coordinates follow the vertices, bit 4 that a scale and normals do. A
  // record also needs a kind, bit 1 or bit 8 in the lists that load here; bit 2 by itself is
  // refused.
  std::uint16_t flags;
  std::vector<std::array<std::int32_t, 3>> vertices = {};
  std::vector<std::int16_t> u = {}, v = {};
  std::uint16_t normal_scale = 0;
  std::vector<std::array<std::int16_t, 3>> normals = {};
  std::vector<std::array<std::uint16_t, 4>> faces = {};
};

// Writes the records in file order without checking them, so tests can make bad ones. The caller
// must give one u, one v and one normal per vertex when the matching flag is set, because the
// record stores no separate counts for them.
bytes object_list(const std::vector<list_object>& objects) {
  bytes b;
  b.u16(static_cast<std::uint16_t>(objects.size()));
  for (const list_object& o : objects) {
    b.u16(o.index);
    std::string name = o.name;
    // The name field is always 10 bytes: shorter names are padded with zeros, longer ones cut. A
    // name that fills it has no terminator, so "abcdefghijk" is stored as "abcdefghij" and must
    // load as the nine characters "abcdefghi".
    name.resize(10, '\0');
    b.text(name);
    b.u16(o.flags).u16(static_cast<std::uint16_t>(o.vertices.size())).u16(static_cast<std::uint16_t>(o.faces.size()));
    for (const auto& v : o.vertices) b.s32(v[0]).s32(v[1]).s32(v[2]);
    if (o.flags & 2) {
      for (auto u : o.u) b.s16(u);
      for (auto v : o.v) b.s16(v);
    }
    if (o.flags & 4) {
      // The scale is written whenever bit 4 is set, even as 0, which is how a record with unusable
      // normals is made.
      b.u16(o.normal_scale);
      for (const auto& n : o.normals) b.s16(n[0]).s16(n[1]).s16(n[2]);
    }
    for (const auto& f : o.faces) b.u16(f[0]).u16(f[1]).u16(f[2]).u16(f[3]);
  }
  return b;
}

// Faces are stored as four integers each and vertices as three, so item f starts at f * 4 and item
// v at v * 3. Neither helper checks its index.
std::vector<std::int32_t> face_of(const object3d* o, int f) { return {o->faces + f * 4, o->faces + f * 4 + 4}; }
std::vector<std::int32_t> vertex_of(const object3d* o, int v) { return {o->vertices + v * 3, o->vertices + v * 3 + 3}; }

class LoaderTest : public SceneTest {
 protected:
  // It is built together with the fixture, when the test is already the current one, as TempDir
  // needs to name its directory. It is removed after TearDown has emptied the scene.
  TempDir dir;
};

}  // namespace

TEST_F(LoaderTest, DatLengthDecidesTheTextureCoordinates) {
  const bytes plain = dat_file(TRIANGLE, {{0, 1, 2}}, false);
  const bytes textured = dat_file(TRIANGLE, {{0, 1, 2}}, true);
  object3d* o = load_dat_file(dir.write("plain.dat", plain.data).c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->texcoords, nullptr);
  EXPECT_EQ(vertex_of(o, 2), (std::vector<std::int32_t>{0, 300, 5}));
  // The reader reverses the winding, so 0, 1, 2 becomes 2, 1, 0, and marks a triangle with -1 as
  // the fourth index.
  EXPECT_EQ(face_of(o, 0), (std::vector<std::int32_t>{2, 1, 0, -1}));
  EXPECT_EQ(o->radius, 301);
  destroy_object(o);
  o = load_dat_file(dir.write("textured.dat", textured.data).c_str());
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->texcoords, nullptr);
  EXPECT_EQ(o->texcoords[2], 11);
  EXPECT_EQ(o->texcoords[3], 201);
  destroy_object(o);
  // One byte more or less is no DAT file.
  for (int delta : {-1, 1}) {
    for (const bytes* b : {&plain, &textured}) {
      std::vector<std::uint8_t> data = b->data;
      // Adding -1 to the unsigned size wraps round to size - 1, as intended. The lengths tried are
      // 27, 29, 33 and 35 against the valid 28 and 34, so neither form may be matched loosely.
      data.resize(data.size() + delta, 0);
      EXPECT_EQ(load_dat_file(dir.write("odd.dat", data).c_str()), nullptr) << delta;
    }
  }
  // No vertices: both lengths agree and the file loads without coordinates.
  o = load_dat_file(dir.write("empty.dat", dat_file({}, {}, true).data).c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->texcoords, nullptr);
  destroy_object(o);
}

TEST_F(LoaderTest, DatRefusesIndicesOutsideItsVerticesAndShortData) {
  // With three vertices the last valid index is 2. The values are the first one past it, a
  // negative one and the largest a signed word can hold. The face before is good, so every face
  // has to be checked, not just the first.
  for (std::int16_t bad : {3, -1, 32767}) {
    const bytes b = dat_file(TRIANGLE, {{0, 1, 2}, {0, bad, 1}}, false);
    EXPECT_EQ(load_dat_file(dir.write("bad.dat", b.data).c_str()), nullptr) << bad;
    EXPECT_EQ(parse_dat(b.data.data(), b.data.size(), nullptr, 0), nullptr);
  }
  const bytes good = dat_file(TRIANGLE, {{0, 1, 2}}, true);
  // The last argument asks parse_dat for texture coordinates. Here it must check the length
  // itself, since load_dat_file's choice by file size is bypassed; 3 bytes do not even hold the
  // two counts.
  EXPECT_EQ(parse_dat(good.data.data(), good.data.size() - 1, nullptr, 1), nullptr);
  EXPECT_EQ(parse_dat(good.data.data(), 3, nullptr, 0), nullptr);
  object3d* o = parse_dat(good.data.data(), good.data.size(), nullptr, 1);
  ASSERT_NE(o, nullptr);
  destroy_object(o);
  bytes negative;
  negative.s16(-3).s16(0);
  EXPECT_EQ(load_dat_file(dir.write("negative.dat", negative.data).c_str()), nullptr);
  EXPECT_EQ(load_dat_file(dir.file("missing.dat").c_str()), nullptr);
}

TEST_F(LoaderTest, StudioFileGivesItsMeshesInOrderAndSkipsTheCamera) {
  ASSERT_EQ(load_3ds_objects(dir.write("two.3ds", two_meshes_and_a_camera().data).c_str(), &world), 0);
  const auto objects = objects_of(&world);
  ASSERT_EQ(objects.size(), 2u);
  const object3d* first = objects[0];
  // Names keep at most nine characters, and the camera between the two meshes adds no object.
  EXPECT_STREQ(first->name, "first_obj");
  EXPECT_EQ(vertex_of(first, 0), (std::vector<std::int32_t>{12, -12, 5}));
  EXPECT_EQ(vertex_of(first, 1), (std::vector<std::int32_t>{20, 0, -39}));
  ASSERT_NE(first->texcoords, nullptr);
  EXPECT_EQ(first->texcoords[0], 100);
  EXPECT_EQ(first->texcoords[1], 50);
  EXPECT_EQ(face_of(first, 0), (std::vector<std::int32_t>{2, 1, 0, -1}));
  EXPECT_EQ(first->render_mode, RM_FLAT);
  const object3d* second = objects[1];
  EXPECT_STREQ(second->name, "second");
  EXPECT_EQ(second->texcoords, nullptr);
  EXPECT_EQ(second->face_count, 2);
  EXPECT_EQ(face_of(second, 1), (std::vector<std::int32_t>{3, 1, 2, -1}));
}

TEST_F(LoaderTest, StudioMeshWithoutAFaceListIsSkipped) {
  // One vertex and no face list: the mesh is passed over without an error, so the load returns 0
  // and adds nothing. A face index out of range, by contrast, makes the load return 1.
  bytes list;
  list.u16(1).f32(0).f32(0).f32(0);
  const bytes editor = named_object("novert", chunk(CHUNK_TRIANGLE_MESH, chunk(CHUNK_VERTEX_LIST, list)));
  EXPECT_EQ(load_3ds_objects(dir.write("nofaces.3ds", studio_file(editor).data).c_str(), &world), 0);
  EXPECT_EQ(world.count, 0);
}

TEST_F(LoaderTest, StudioRefusesIndicesOutsideTheVerticesAndKeepsEarlierObjects) {
  bytes editor;
  // The result 1 does not mean that the scene is unchanged: objects read before the bad one stay
  // in it, and the caller has to destroy them. Index 3 is the first one past the three vertices.
  editor.append(named_object("good", mesh_chunk({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {})));
  editor.append(named_object("bad", mesh_chunk({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}, {})));
  EXPECT_EQ(load_3ds_objects(dir.write("bad.3ds", studio_file(editor).data).c_str(), &world), 1);
  const auto objects = objects_of(&world);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_STREQ(objects[0]->name, "good");
}

TEST_F(LoaderTest, StudioReaderSurvivesEveryTruncationAndBadChunkLengths) {
  // Every shorter prefix, the empty one included, goes through load_mesh_file, so a cut file must
  // not pass for another format either. Objects read before the cut may remain; they must have
  // valid faces, and they are destroyed before the next round.
  const std::vector<std::uint8_t> whole = two_meshes_and_a_camera().data;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(load_mesh_file(dir.write("cut.3ds", part).c_str(), &world), 1) << size;
    for (const object3d* o : objects_of(&world)) EXPECT_TRUE(faces_in_range(o));
    destroy_scene_objects(&world);
  }
  // A chunk length below its own header would walk backwards or stand still.
  for (std::uint32_t length : {0u, 5u}) {
    std::vector<std::uint8_t> data = whole;
    const std::size_t editor_at = 16;  // main header 6 + version chunk 10
    // Guards the computed offset: if studio_file's layout changes, this stops the test before it
    // patches the wrong bytes.
    ASSERT_EQ(data[editor_at], 0x3D);
    const std::size_t first_child = editor_at + 6;
    // The length follows the 2-byte id, lowest byte first. Lengths 0 and 5 are both below the
    // 6-byte header.
    for (int i = 0; i < 4; ++i) data[first_child + 2 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    EXPECT_EQ(load_3ds_objects(dir.write("short.3ds", data).c_str(), &world), 1);
  }
  // A vertex count beyond what its chunk holds.
  bytes list;
  // A thousand vertices need 12000 bytes, but the chunk holds 12. The empty face list is there so
  // that the mesh is not merely skipped for lacking one.
  list.u16(1000).f32(0).f32(0).f32(0);
  bytes faces;
  faces.u16(0);
  const bytes editor = named_object(
      "liar", chunk(CHUNK_TRIANGLE_MESH, chunk(CHUNK_VERTEX_LIST, list).append(chunk(CHUNK_FACE_LIST, faces))));
  EXPECT_EQ(
      load_3ds_objects(
          dir.write("liar.3ds", studio_file(editor, chunk(0xB000, bytes{}.u32(0).u32(0).u32(0).u32(0))).data).c_str(),
          &world),
      1);
  EXPECT_EQ(world.count, 0);
}

TEST_F(LoaderTest, StudioGarbageCoordinatesReadAsZero) {
  const float nan = std::nanf("");
  // 1e35 times 10 and 1e19 times 200 do not fit 32 bits, and the NaN has no integer value. Each
  // such value reads as 0 by itself: the other coordinates of its vertex or mapping pair are kept,
  // as is the 0.5 that gives 100.
  const bytes editor = named_object(
      "junk", mesh_chunk({{1e35f, 0, 0}, {1, nan, 0}, {0, 1, 0}}, {{0, 1, 2}}, {{1e19f, 0.5f}, {0, 0}, {0, 0}}));
  ASSERT_EQ(load_3ds_objects(dir.write("junk.3ds", studio_file(editor).data).c_str(), &world), 0);
  const object3d* o = world.first->object;
  EXPECT_EQ(vertex_of(o, 0), (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(vertex_of(o, 1), (std::vector<std::int32_t>{10, 0, 0}));
  EXPECT_EQ(o->texcoords[0], 0);
  EXPECT_EQ(o->texcoords[1], 100);
  // The farthest vertices lie exactly 10 from the origin, and the radius is still 11: it is
  // rounded up past the distance, not to it.
  EXPECT_EQ(o->radius, 11);
}

TEST_F(LoaderTest, ObjectListRecordsWithTexturesNormalsAndQuads) {
  list_object a{0, "abcdefghijk", 2 | 1, {{0, 0, 0}, {10, 20, 31}, {0, 0, 0}, {2, 0, 1}}, {1, 2, 3, 4}, {5, 6, 7, 8}};
  // A fourth index equal to the third means a triangle, so 1, 2, 3, 3 ends in -1. With 1, 2, 3, 0
  // the fourth differs and the face is a quad. Swapping its first and third indices gives 3, 2, 1,
  // 0, which walks the same corners the other way round.
  a.faces = {{1, 2, 3, 3}, {1, 2, 3, 0}};
  list_object b{1, "normals", 8 | 4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  // Normals are brought from the record's scale to 126. At scale 63 they double, so 63 becomes 126
  // and 62 becomes 124; the next object's scale of 126 leaves 63 as it is.
  b.normal_scale = 63;
  b.normals = {{63, -63, 0}, {1, 2, 3}, {-1, 0, 62}};
  b.faces = {{0, 1, 2, 2}};
  list_object c{2, "half", 1 | 4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  c.normal_scale = 126;
  c.normals = {{63, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  c.faces = {{0, 1, 2, 2}};
  list_object d{3, "noscale", 1 | 4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  d.normals = {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}};
  d.faces = {{0, 1, 2, 2}};
  ASSERT_EQ(load_object_list(dir.write("list.obl", object_list({a, b, c, d}).data).c_str(), &world), 0);
  const auto objects = objects_of(&world);
  ASSERT_EQ(objects.size(), 4u);
  const object3d* oa = objects[0];
  EXPECT_STREQ(oa->name, "abcdefghi");
  // u of every vertex, then v of every vertex.
  EXPECT_EQ(std::vector<std::int32_t>(oa->texcoords, oa->texcoords + 8),
            (std::vector<std::int32_t>{1, 5, 2, 6, 3, 7, 4, 8}));
  EXPECT_EQ(face_of(oa, 0), (std::vector<std::int32_t>{3, 2, 1, -1}));
  EXPECT_EQ(face_of(oa, 1), (std::vector<std::int32_t>{3, 2, 1, 0}));
  // Centred on the vertices' mean (3, 5, 8).
  EXPECT_EQ(oa->position.x, 3);
  EXPECT_EQ(oa->position.y, 5);
  EXPECT_EQ(oa->position.z, 8);
  // Vertex 1 was (10, 20, 31); less the mean (3, 5, 8) it is (7, 15, 23). Position plus vertex
  // still gives the file's coordinates.
  EXPECT_EQ(vertex_of(oa, 1), (std::vector<std::int32_t>{7, 15, 23}));
  EXPECT_EQ(std::vector<std::int32_t>(objects[1]->normals, objects[1]->normals + 9),
            (std::vector<std::int32_t>{126, -126, 0, 2, 4, 6, -2, 0, 124}));
  EXPECT_EQ(objects[2]->normals[0], 63);
  EXPECT_EQ(objects[3]->normals, nullptr);  // scale 0: no usable normals, computed later instead
}

TEST_F(LoaderTest, ObjectListRefusesBadRecordsKeepingTheObjectsBefore) {
  const list_object good{0, "good", 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, 0, {}, {{0, 1, 2, 2}}};
  struct Case {
    const char* what;
    list_object second;
    bool truncate;
  };
  // A record's index must equal its place in the list. The second one has to carry 1, so the other
  // copies of good are set to 1 and fail only for the fault they are named after.
  list_object wrong_index = good;
  wrong_index.index = 5;
  list_object no_kind = good;
  no_kind.index = 1;
  no_kind.flags = 2;
  // Bit 2 makes the writer emit coordinates, so they are supplied to keep the record complete;
  // only its flags are wrong.
  no_kind.u = no_kind.v = {0, 0, 0};
  list_object outside = good;
  outside.index = 1;
  outside.faces = {{0, 1, 3, 3}};
  list_object outside_fourth = good;
  outside_fourth.index = 1;
  // 9 differs from the third index 2, so the face counts as a quad and its fourth index must be in
  // range as well.
  outside_fourth.faces = {{0, 1, 2, 9}};
  list_object cut = good;
  cut.index = 1;
  const Case cases[] = {{"index", wrong_index, false},
                        {"flags", no_kind, false},
                        {"face index", outside, false},
                        {"fourth index", outside_fourth, false},
                        {"truncated", cut, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> data = object_list({good, c.second}).data;
    // A face takes 8 bytes, so dropping 3 cuts the second record's last face in the middle.
    if (c.truncate) data.resize(data.size() - 3);
    EXPECT_EQ(load_object_list(dir.write("bad.obl", data).c_str(), &world), 1) << c.what;
    const auto objects = objects_of(&world);
    ASSERT_EQ(objects.size(), 1u) << c.what;
    EXPECT_STREQ(objects[0]->name, "good");
    // Loading appends to the scene, so each case must start from an empty one for the count of 1
    // to hold.
    destroy_scene_objects(&world);
  }
}

TEST(CentreObject, MovesTheOriginToTheMean) {
  scene s{};
  ASSERT_EQ(init_scene(&s), 0);
  // The sums are 10, 20 and 31 over two vertices, so the mean is 5, 10 and 15 with the half
  // dropped. The vertices move back by it and the position forward: x goes from 100 to 105, and z
  // 31 becomes 16.
  object3d* o = make_object({{0, 0, 0}, {10, 20, 31}}, {});
  o->position = {100, 0, 0};
  centre_object(o);
  EXPECT_EQ(vertex_of(o, 0), (std::vector<std::int32_t>{-5, -10, -15}));
  EXPECT_EQ(vertex_of(o, 1), (std::vector<std::int32_t>{5, 10, 16}));
  EXPECT_EQ(o->position.x, 105);
  EXPECT_EQ(o->position.z, 15);
  destroy_object(o);
  // Without vertices there is no mean to divide out, and the object must stay where it is.
  object3d* empty = make_object({}, {});
  centre_object(empty);
  EXPECT_EQ(empty->position.x, 0);
  destroy_object(empty);
  release_scene(&s);
}

TEST_F(LoaderTest, LoadMeshFileTellsTheFormatsApart) {
  EXPECT_EQ(load_mesh_file(dir.write("duck.dat", dat_file(TRIANGLE, {{0, 1, 2}}, true).data).c_str(), &world), 0);
  EXPECT_EQ(load_mesh_file(dir.write("mesh.3ds", two_meshes_and_a_camera().data).c_str(), &world), 0);
  const list_object one{0, "listed", 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, 0, {}, {{0, 1, 2, 2}}};
  // The name ends in .bin, so the list has to be recognised by its content.
  EXPECT_EQ(load_mesh_file(dir.write("objects.bin", object_list({one}).data).c_str(), &world), 0);
  std::vector<std::string> names;
  for (const object3d* o : objects_of(&world)) names.push_back(o->name);
  // Successive loads add to the same scene in order: one object from the DAT file, which has no
  // name, two from the 3D Studio file and one from the list. The three failing loads after this
  // leave the count at 4.
  EXPECT_EQ(names, (std::vector<std::string>{"", "first_obj", "second", "listed"}));
  EXPECT_EQ(load_mesh_file(dir.file("missing.3ds").c_str(), &world), 1);
  EXPECT_EQ(load_mesh_file(dir.write("text.txt", bytes{}.text("hello, world").data).c_str(), &world), 1);
  EXPECT_EQ(load_mesh_file(dir.write("nothing", {}).c_str(), &world), 1);
  EXPECT_EQ(world.count, 4);
}

TEST_F(LoaderTest, ObjectListOf0x4D4DRecordsIsNoStudioFile) {
  // 19789 records start the file with the 3D Studio id; the list still loads, and a damaged 3D
  // Studio file read as a list fails on its first record.
  std::vector<list_object> objects;
  for (std::uint16_t i = 0; i < 0x4D4D; ++i) objects.push_back({i, "r", 1, {{i, 0, 0}}, {}, {}, 0, {}, {}});
  const bytes list = object_list(objects);
  ASSERT_EQ(list.data[0] | list.data[1] << 8, 0x4D4D);
  // A scene of its own keeps world empty, which the last check of this test relies on.
  scene big{};
  ASSERT_EQ(init_scene(&big), 0);
  EXPECT_EQ(load_mesh_file(dir.write("many.lst", list.data).c_str(), &big), 0);
  EXPECT_EQ(big.count, 0x4D4D);
  destroy_scene_objects(&big);
  release_scene(&big);

  bytes damaged = two_meshes_and_a_camera();
  damaged.data.resize(40);
  // The main length is 327, or 0x147, and changing its low byte makes it 0x120, or 288, while the
  // editor chunk still ends at 327. Read as an object list, the same two bytes are the first
  // record's index, 288 where 0 is required.
  damaged.data[2] = 0x20;  // a main length the editor chunk overruns
  EXPECT_EQ(load_mesh_file(dir.write("damaged.3ds", damaged.data).c_str(), &world), 1);
  EXPECT_EQ(world.count, 0);
}

TEST_F(LoaderTest, CameraReaderTakesTheNthCamera) {
  bytes editor;
  editor.append(named_object("mesh", mesh_chunk({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {})));
  editor.append(named_object("cam1", camera_chunk({1, 2, 3, 4, 5, 6, 0})));
  editor.append(named_object("camera_two_long", camera_chunk({-1.25f, 0.5f, 100, 7, 8, 9.99f, 90})));
  const std::string file = dir.write("cams.3ds", studio_file(editor).data);
  scene view{};
  // Cameras are counted from 1 and meshes are not counted, so 2 means the third object here.
  // Numbers 3 and 0 below match no camera and must fail.
  ASSERT_EQ(load_3ds_camera(file.c_str(), 2, &view), 0);
  EXPECT_STREQ(view.name, "camera_tw");
  EXPECT_EQ(view.eye.x, -12);
  EXPECT_EQ(view.eye.y, 5);
  EXPECT_EQ(view.eye.z, 1000);
  EXPECT_EQ(view.target.z, 99);
  EXPECT_EQ(view.roll, 14667);  // 90 x 512 / pi = 14667.96
  EXPECT_EQ(view.first, nullptr);
  release_scene(&view);
  scene other{};
  EXPECT_EQ(load_3ds_camera(file.c_str(), 3, &other), 1);
  EXPECT_EQ(load_3ds_camera(file.c_str(), 0, &other), 1);
  EXPECT_EQ(load_3ds_camera(dir.file("missing.3ds").c_str(), 1, &other), 1);
}

namespace {

// One keyframe key as 3D Studio writes it: frame, flags, a float per spline term the flags name,
// then the value.
struct track_key {
  std::uint32_t frame;
  // Bits 0 to 4 each announce one float between this word and the value, so keys vary in size.
  std::uint16_t flags;
  std::vector<float> value;
};

// A track chunk: flags, 8 unused bytes, a 32-bit key count (`count`, or the real number), keys.
bytes track_chunk(std::uint16_t id, const std::vector<track_key>& keys, std::int64_t count = -1) {
  bytes b;
  b.u16(0x40);
  for (int i = 0; i < 8; ++i) b.u8(0);
  // The count is 64 bits wide so that a false count of 0xFFFFFFFF can be told from -1, which
  // stands for the real number of keys.
  b.u32(static_cast<std::uint32_t>(count < 0 ? static_cast<std::int64_t>(keys.size()) : count));
  for (const track_key& k : keys) {
    b.u32(k.frame).u16(k.flags);
    for (int bit = 0; bit < 5; ++bit)
      if (k.flags & (1u << bit)) b.f32(0.25f * (bit + 1));  // tension, continuity, bias, ease to, ease from
    for (float v : k.value) b.f32(v);
  }
  return chunk(id, b);
}

// Both nodes carry the same name, so only the chunk id tells the camera's tracks from the
// target's.
bytes node_chunk(std::uint16_t id, const bytes& tracks) {
  return chunk(id, bytes{}.append(chunk(0xB010, bytes{}.text("cam").u8(0).u16(0).u16(0).u16(0xFFFF))).append(tracks));
}

// A file with a keyframer holding the camera node's tracks and the target node's position track.
bytes keyframer_file(const bytes& camera_tracks, const bytes& target_tracks) {
  bytes keyframer;
  keyframer.append(chunk(CHUNK_KEYFRAMER_HEADER, bytes{}.u16(5).text("x").u8(0).u32(100)));
  keyframer.append(node_chunk(CHUNK_CAMERA_NODE, camera_tracks));
  keyframer.append(node_chunk(CHUNK_TARGET_NODE, target_tracks));
  return studio_file(bytes{}, chunk(CHUNK_KEYFRAMER, keyframer));
}

// A key is four integers, the frame and three values; a roll key uses only the first value and
// leaves the others 0.
std::vector<std::int32_t> words(const track_pair& pair) {
  return std::vector<std::int32_t>(pair.keys, pair.keys + 4 * pair.key_count);
}

void free_tracks(track_record& record) {
  for (track_pair& p : record.tracks) {
    // The reader's key arrays belong to the caller and are released with std::free, which accepts
    // null. Resetting the pair lets the same record be loaded again or freed twice.
    std::free(p.keys);
    p = {0, nullptr};
  }
}

}  // namespace

TEST_F(LoaderTest, TrackReaderReadsKeysAsStudioWritesThem) {
  // Spline terms of every combination come before the value and are skipped.
  bytes camera;
  camera.append(
      track_chunk(CHUNK_POSITION_TRACK, {{0, 0, {1.5f, 2, 3}}, {10, 0x1F, {-1, -2, -3.99f}}, {25, 0x05, {4, 5, 6}}}));
  camera.append(track_chunk(0xB021, {{0, 0, {90, 0, 1, 0}}}));  // a rotation track, not read
  camera.append(track_chunk(CHUNK_ROLL_TRACK, {{0, 0x08, {45}}, {60, 0, {-15.25f}}}));
  const bytes file = keyframer_file(camera, track_chunk(CHUNK_POSITION_TRACK, {{7, 0x10, {7, 8, 9}}}));
  track_record record{};
  ASSERT_EQ(load_3ds_tracks(dir.write("tracks.3ds", file.data).c_str(), &record), 0);
  // The pairs are the camera's position, its roll and the target's position, in that order.
  // Positions are scaled by 10 and truncated as for meshes, and roll becomes tenths of a degree:
  // 45 gives 450 and -15.25 gives -152.
  EXPECT_EQ(record.tracks[0].key_count, 3);
  EXPECT_EQ(words(record.tracks[0]), (std::vector<std::int32_t>{0, 15, 20, 30, 10, -10, -20, -39, 25, 40, 50, 60}));
  EXPECT_EQ(record.tracks[1].key_count, 2);
  EXPECT_EQ(words(record.tracks[1]), (std::vector<std::int32_t>{0, 450, 0, 0, 60, -152, 0, 0}));
  EXPECT_EQ(record.tracks[2].key_count, 1);
  EXPECT_EQ(words(record.tracks[2]), (std::vector<std::int32_t>{7, 70, 80, 90}));
  free_tracks(record);
  // A track without keys is read as such.
  const bytes empty =
      keyframer_file(bytes{}.append(track_chunk(CHUNK_POSITION_TRACK, {})).append(track_chunk(CHUNK_ROLL_TRACK, {})),
                     track_chunk(CHUNK_POSITION_TRACK, {}));
  ASSERT_EQ(load_3ds_tracks(dir.write("empty.3ds", empty.data).c_str(), &record), 0);
  for (const track_pair& p : record.tracks) EXPECT_EQ(p.key_count, 0);
  free_tracks(record);
}

TEST_F(LoaderTest, TrackReaderRefusesMissingAndDamagedTracks) {
  const bytes roll = track_chunk(CHUNK_ROLL_TRACK, {{0, 0, {0}}});
  const bytes target = track_chunk(CHUNK_POSITION_TRACK, {{0, 0, {1, 2, 3}}});
  bytes two_keys = track_chunk(CHUNK_POSITION_TRACK, {{0, 0, {1, 2, 3}}, {5, 0x03, {4, 5, 6}}});
  // The last key's value cut short by a chunk length 4 bytes too small. As the target node's
  // only track its bytes stay in the node, so only the track's own length bounds the key.
  bytes cut = two_keys;
  // Byte 2 is the low byte of the chunk length. The track is 6 + 14 + 18 + 26 = 64 bytes long, so
  // it now claims 60, and the second key lacks its last float.
  cut.data[2] = static_cast<std::uint8_t>(cut.data[2] - 4);
  // A track chunk claiming more than its node holds.
  bytes overlong = two_keys;
  // The track now claims 104 bytes. It is the last one in the camera node, and the target node
  // behind it is long enough to supply the extra 40, so the end of the file does not stop the
  // read; the node's end must.
  overlong.data[2] = static_cast<std::uint8_t>(overlong.data[2] + 40);
  struct Case {
    const char* what;
    bytes file;
  };
  // Each file keeps the other tracks good, so a refusal can come only from the fault named.
  const Case cases[] = {
      {"no target node",
       studio_file(bytes{}, chunk(CHUNK_KEYFRAMER,
                                  bytes{}
                                      .append(chunk(CHUNK_KEYFRAMER_HEADER, bytes{}.u16(0)))
                                      .append(node_chunk(CHUNK_CAMERA_NODE, bytes{}.append(two_keys).append(roll)))))},
      {"no roll track", keyframer_file(two_keys, target)},
      {"more keys counted than the chunk holds",
       keyframer_file(bytes{}.append(track_chunk(CHUNK_POSITION_TRACK, {{0, 0, {1, 2, 3}}}, 2)).append(roll), target)},
      {"a count no file could hold",
       keyframer_file(bytes{}.append(track_chunk(CHUNK_POSITION_TRACK, {{0, 0, {1, 2, 3}}}, 0xFFFFFFFF)).append(roll),
                      target)},
      {"a key cut short", keyframer_file(bytes{}.append(two_keys).append(roll), cut)},
      {"a track longer than its node", keyframer_file(bytes{}.append(roll).append(overlong), target)},
      {"a value with no 32-bit result",
       keyframer_file(bytes{}.append(track_chunk(CHUNK_POSITION_TRACK, {{0, 0, {1e30f, 2, 3}}})).append(roll), target)},
  };
  for (const Case& c : cases) {
    track_record failed{};
    EXPECT_EQ(load_3ds_tracks(dir.write("damaged.3ds", c.file.data).c_str(), &failed), 1) << c.what;
    // A failed load must leave no key arrays behind, even when an earlier track was read in full,
    // so the caller has nothing to free.
    for (const track_pair& p : failed.tracks) EXPECT_EQ(p.keys, nullptr) << c.what;
  }
  // The file cut anywhere inside the keyframer: refused, never read past its end.
  const bytes whole = keyframer_file(bytes{}.append(two_keys).append(roll), target);
  // Steps of 7 bytes make the cuts fall at varying places within headers, counts and keys. The
  // loop starts one byte short of the whole file, because the whole file would load.
  for (std::size_t size = whole.data.size() - 1; size > 20; size -= 7) {
    const std::vector<std::uint8_t> part(whole.data.begin(), whole.data.begin() + static_cast<std::ptrdiff_t>(size));
    track_record failed{};
    EXPECT_EQ(load_3ds_tracks(dir.write("cut.3ds", part).c_str(), &failed), 1) << size;
    free_tracks(failed);
  }
}
