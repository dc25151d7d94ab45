// The mesh readers against software and models nobody here wrote: assimp (Debian assimp-utils)
// converting OBJ models made here into 3D Studio files and reading the data set's gadget, and the
// models of the Debian package gl-117-data. Skipped with a message when either is missing.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

using namespace scene_test;

namespace {

bool assimp_available() { return std::system("assimp version > /dev/null 2>&1") == 0; }

int run_assimp_export(const std::string& from, const std::string& to) {
  const std::string command = "assimp export '" + from + "' '" + to + "' > /dev/null 2>&1";
  return std::system(command.c_str());
}

using corner = std::array<double, 3>;

// Every face's corners as positions, from an OBJ file (polygons as they are).
std::vector<std::vector<corner>> read_obj_faces(const std::string& path) {
  std::ifstream in(path);
  std::vector<corner> positions;
  std::vector<std::vector<corner>> faces;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      corner p{};
      words >> p[0] >> p[1] >> p[2];
      positions.push_back(p);
    } else if (kind == "f") {
      std::vector<corner> face;
      std::string item;
      while (words >> item) face.push_back(positions.at(std::stoul(item.substr(0, item.find('/'))) - 1));
      faces.push_back(face);
    }
  }
  return faces;
}

std::vector<corner> loaded_corners(scene* s) {
  std::vector<corner> corners;
  for (const object3d* o : objects_of(s))
    for (std::int32_t f = 0; f < o->face_count; ++f)
      for (int c = 0; c < 3; ++c) {
        const std::int32_t* v = o->vertices + o->faces[f * 4 + c] * 3;
        corners.push_back({double(v[0] + o->position.x), double(v[1] + o->position.y), double(v[2] + o->position.z)});
      }
  return corners;
}

std::int32_t loaded_faces(scene* s) {
  std::int32_t n = 0;
  for (const object3d* o : objects_of(s)) n += o->face_count;
  return n;
}

// The largest distance (in any axis) from a reference corner to the nearest loaded corner.
double worst_miss(const std::vector<corner>& loaded, const std::vector<corner>& reference) {
  std::multimap<double, corner> by_x;
  for (const corner& c : loaded) by_x.emplace(c[0], c);
  double worst = 0;
  for (const corner& r : reference) {
    double best = 1e30;
    for (auto it = by_x.lower_bound(r[0] - 4); it != by_x.end() && it->first <= r[0] + 4; ++it)
      best = std::min(best, std::max({std::abs(it->second[0] - r[0]), std::abs(it->second[1] - r[1]),
                                      std::abs(it->second[2] - r[2])}));
    worst = std::max(worst, best);
  }
  return worst;
}

class ExternalTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    if (!assimp_available()) GTEST_SKIP() << "assimp (Debian package assimp-utils) is not installed";
  }
  TempDir dir;
};

}  // namespace

TEST_F(ExternalTest, StudioFilesExportedByAssimpFromObjModels) {
  // A wedge with a quadrilateral base and a second object; assimp triangulates the quads.
  const std::string obj =
      "o wedge\n"
      "v 0 0 0\nv 1.25 0 0\nv 1.25 2 0\nv 0 2 0\nv 0 0 -3.5\nv 0 2 -3.5\n"
      "vt 0 0\nvt 0.5 0\nvt 0.5 1\nvt 0 1\n"
      "f 1/1 4/4 3/3 2/2\nf 1/1 2/2 5/3\nf 4/4 6/1 3/3\nf 1/1 5/2 6/3 4/4\nf 2/2 3/3 6/4 5/1\n"
      "o spike\n"
      "v 10 10 10\nv 11 10 10\nv 10 11 10\nv 10 10 11\n"
      "f 7 8 9\nf 7 8 10\nf 8 9 10\nf 7 9 10\n";
  const std::string studio = dir.file("wedge.3ds");
  ASSERT_EQ(run_assimp_export(dir.write_text("wedge.obj", obj), studio), 0);
  ASSERT_EQ(load_mesh_file(studio.c_str(), &world), 0);
  EXPECT_EQ(world.count, 2);
  EXPECT_EQ(loaded_faces(&world), 3 * 2 + 2 * 1 + 4);
  // assimp writes the OBJ positions unchanged; the reader multiplies by 10 and truncates.
  std::vector<corner> expected;
  for (const auto& p :
       {corner{0, 0, 0}, corner{12, 0, 0}, corner{12, 20, 0}, corner{0, 20, 0}, corner{0, 0, -35}, corner{0, 20, -35},
        corner{100, 100, 100}, corner{110, 100, 100}, corner{100, 110, 100}, corner{100, 100, 110}})
    expected.push_back(p);
  EXPECT_EQ(worst_miss(loaded_corners(&world), expected), 0);
  EXPECT_EQ(worst_miss(expected, loaded_corners(&world)), 0);
  for (const object3d* o : objects_of(&world)) EXPECT_TRUE(faces_in_range(o));
}

TEST_F(ExternalTest, AssimpReadsTheDataSetGadgetAsWeDo) {
  const std::string gadget = std::string(RETRACE_DATA_DIR) + "/vehje.3ds";
  ASSERT_EQ(load_mesh_file(gadget.c_str(), &world), 0);
  ASSERT_EQ(world.count, 1);
  const object3d* o = world.first->object;
  EXPECT_GE(o->vertex_count, 64);
  EXPECT_LE(o->vertex_count, 4000);
  EXPECT_NE(o->texcoords, nullptr);
  ASSERT_EQ(run_assimp_export(gadget, dir.file("gadget.obj")), 0);
  // assimp turns 3D Studio's z-up axes into y-up ones: (x, y, z) -> (x, z, -y). Undo that, and
  // scale by the reader's 10 with its truncation: the positions must then be ours exactly.
  std::vector<corner> theirs;
  std::size_t faces = 0;
  for (const auto& face : read_obj_faces(dir.file("gadget.obj"))) {
    ++faces;
    for (const corner& c : face)
      theirs.push_back({std::trunc(c[0] * 10.0), std::trunc(-c[2] * 10.0), std::trunc(c[1] * 10.0)});
  }
  EXPECT_EQ(faces, static_cast<std::size_t>(o->face_count));
  std::vector<corner> ours = loaded_corners(&world);
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours.size(), theirs.size());
  // Truncation of the float products may differ by one unit where assimp's arithmetic rounds.
  EXPECT_LE(worst_miss(ours, theirs), 1.0);
  EXPECT_LE(worst_miss(theirs, ours), 1.0);
}

TEST_F(ExternalTest, Gl117ModelsReadLikeAssimpReadsThem) {
  const std::filesystem::path models =
      std::filesystem::path(RETRACE_BINARY_DIR) / "debian-data/gl-117-data/usr/share/games/gl-117/models";
  if (!std::filesystem::is_directory(models))
    GTEST_SKIP() << "gl-117-data not fetched (scripts/fetch-debian-data.sh " RETRACE_BINARY_DIR
                    "/debian-data gl-117-data)";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(models)) {
    if (entry.path().extension() != ".3ds") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ASSERT_EQ(load_mesh_file(entry.path().c_str(), &world), 0);
    for (const object3d* o : objects_of(&world)) EXPECT_TRUE(faces_in_range(o));
    ASSERT_EQ(run_assimp_export(entry.path().string(), dir.file("model.obj")), 0);
    const auto faces = read_obj_faces(dir.file("model.obj"));
    EXPECT_EQ(faces.size(), static_cast<std::size_t>(loaded_faces(&world)));
    // assimp also applies the models' own node matrices, which leave the positions in place up
    // to float rounding: every corner it gives lies within 1.5 units of one of ours. In
    // house1.3ds the keyframer's scales disagree with the mesh matrices, so assimp's rebuilt
    // positions move by up to 0.61 file units; the reader takes the stored vertices as they are.
    std::vector<corner> theirs;
    for (const auto& face : faces)
      for (const corner& c : face) theirs.push_back({c[0] * 10.0, -c[2] * 10.0, c[1] * 10.0});
    const double tolerance = entry.path().filename() == "house1.3ds" ? 6.5 : 1.5;
    EXPECT_LE(worst_miss(loaded_corners(&world), theirs), tolerance);
    destroy_scene_objects(&world);
    ++checked;
  }
  EXPECT_GE(checked, 50);
}
