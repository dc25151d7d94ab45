// retrace-tool mesh FILE [--dump]: what the engine's mesh loader makes of a file. The output
// format is described in scene3d/README.md ("retrace-tool mesh output").
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"
#include "tools/tool.h"

namespace tool {
namespace {

// Checks that the named file can be read, has the engine's loader fill a scene from it, then walks
// that scene and prints one summary line for each object, with its raw vertices and faces below
// when asked. Output begins only after the whole load has succeeded, so a rejected file puts no
// object lines on stdout. The scene is local to the command and is torn down on both the success
// and the failure path.
struct box {
  vec3i low{0, 0, 0}, high{0, 0, 0};
};

// The first vertex sets both corners, so the origin is not drawn into the box: x values 5 and 9
// give 5 to 9, not 0 to 9. An object without vertices gives all zeros.
box vertex_box(const object3d* o) {
  box b;
  for (std::int32_t i = 0; i < o->vertex_count; ++i) {
    const std::int32_t* v = o->vertices + i * 3;
    const vec3i p{v[0], v[1], v[2]};
    if (i == 0) {
      b.low = b.high = p;
      continue;
    }
    b.low = {p.x < b.low.x ? p.x : b.low.x, p.y < b.low.y ? p.y : b.low.y, p.z < b.low.z ? p.z : b.low.z};
    b.high = {p.x > b.high.x ? p.x : b.high.x, p.y > b.high.y ? p.y : b.high.y, p.z > b.high.z ? p.z : b.high.z};
  }
  return b;
}

void print_summary(int index, const object3d* o) {
  int triangles = 0;
  // A face takes four numbers, and a negative fourth one marks a triangle; the faces left over are
  // counted as quads.
  for (std::int32_t f = 0; f < o->face_count; ++f) triangles += o->faces[f * 4 + 3] < 0;
  const box b = vertex_box(o);
  char name[sizeof o->name];
  std::memcpy(name, o->name, sizeof name);
  // The name field may be full with no terminator, so the copy is ended here before printf reads
  // it, at the cost of its last byte.
  name[sizeof name - 1] = 0;
  std::printf(
      "object %d name \"%s\" vertices %d faces %d triangles %d quads %d radius %d position %d %d %d "
      "box %d %d %d %d %d %d\n",
      index, name, o->vertex_count, o->face_count, triangles, o->face_count - triangles, o->radius, o->position.x,
      o->position.y, o->position.z, b.low.x, b.low.y, b.low.z, b.high.x, b.high.y, b.high.z);
}

void print_dump(const object3d* o) {
  for (std::int32_t i = 0; i < o->vertex_count; ++i) {
    const std::int32_t* v = o->vertices + i * 3;
    std::printf("  v %d %d %d %d", i, v[0], v[1], v[2]);
    // Texture coordinates and normals are optional; a null array leaves its part out of the line.
    if (o->texcoords) std::printf(" uv %d %d", o->texcoords[i * 2], o->texcoords[i * 2 + 1]);
    if (o->normals) std::printf(" n %d %d %d", o->normals[i * 3], o->normals[i * 3 + 1], o->normals[i * 3 + 2]);
    std::printf("\n");
  }
  for (std::int32_t f = 0; f < o->face_count; ++f) {
    const std::int32_t* face = o->faces + f * 4;
    std::printf("  f %d %d %d %d %d\n", f, face[0], face[1], face[2], face[3]);
  }
}

int run_mesh(int argc, char** argv) {
  bool dump = false;
  std::vector<std::string> files;
  const std::vector<cli::Option> options = {
      {"dump", 0, nullptr, "after each object line, its vertices and faces", [&dump](const char*, std::string&) {
         dump = true;
         return true;
       }}};
  // A negative status means carry on; any other is already the command's exit status.
  if (const int status = parse_arguments("mesh", options, argc, argv, files); status >= 0) return status;
  if (files.size() != 1) return usage_error("mesh", "expected one FILE");
  const char* file = files[0].c_str();
  // The file is looked at first, so that a missing, unreadable or special file is said as such:
  // the loader only says that it read nothing.
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!read_input_file(file, bytes, error)) {
    std::fprintf(stderr, "retrace-tool mesh: %s\n", error.c_str());
    return EXIT_INPUT;
  }
  // The loader is given the path, not these bytes; reading them was only a check.
  bytes = {};
  scene s{};
  if (init_scene(&s) != 0) {
    std::fprintf(stderr, "retrace-tool mesh: out of memory\n");
    return 1;
  }
  const int failed = load_mesh_file(file, &s);
  int index = 0;
  if (!failed) {
    rewind_scene(&s);
    while (const object3d* o = next_object(&s)) {
      print_summary(index++, o);
      if (dump) print_dump(o);
    }
  } else {
    std::fprintf(stderr,
                 "retrace-tool mesh: %s: not a mesh file the readers know (DAT, 3D Studio or object list), or a "
                 "damaged or cut one\n",
                 file);
  }
  destroy_scene_objects(&s);
  release_scene(&s);
  return failed ? 1 : 0;
}

RegisterCommand mesh_command({"mesh", "FILE [--dump]",
                              "list the objects the mesh loader reads from FILE (DAT, 3D Studio, object list)",
                              run_mesh});

}  // namespace
}  // namespace tool
