// The one entry for mesh files, and helpers shared by the readers.
#include <cstring>

#include "raster/fixed_point.h"
#include "scene3d/loaders/mesh_loaders.h"

namespace {

// True when the file begins with the 3D Studio main chunk id.
bool starts_as_3ds(const char* name) {
  mesh_file_bytes bytes;
  if (!read_mesh_file_bytes(name, bytes)) return false;
  mesh_stream file = bytes.stream();
  return file.read_u16() == CHUNK_MAIN && !file.damaged;
}

}  // namespace

int load_mesh_file(const char* name, scene* s) {
  if (object3d* object = load_dat_file(name)) {
    if (append_object(s, object) != 0) {
      destroy_object(object);
      return 1;
    }
    return 0;
  }
  if (load_3ds_objects(name, s) == 0) return 0;
  // A file that starts with the 3D Studio id is a 3D Studio file, damaged if its reader refused
  // it: it is not read again as an object list, which could only make nonsense of it.
  if (starts_as_3ds(name)) return 1;
  return load_object_list(name, s);
}

bool faces_in_range(const object3d* object) {
  for (std::int32_t f = 0; f < object->face_count; ++f) {
    const std::int32_t* face = object->faces + f * 4;
    for (int slot = 0; slot < 4; ++slot) {
      if (slot == 3 && face[slot] == -1) continue;
      if (face[slot] < 0 || face[slot] >= object->vertex_count) return false;
    }
  }
  return true;
}

void centre_object(object3d* object) {
  const std::int32_t n = object->vertex_count;
  if (n <= 0) return;
  std::int32_t mean[3];
  for (int axis = 0; axis < 3; ++axis) {
    // 64-bit sums: 4000 coordinates of 32 bits cannot overflow them.
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += object->vertices[i * 3 + axis];
    mean[axis] = static_cast<std::int32_t>(sum / n);
  }
  for (std::int32_t i = 0; i < n; ++i)
    for (int axis = 0; axis < 3; ++axis) object->vertices[i * 3 + axis] = fx::sub(object->vertices[i * 3 + axis], mean[axis]);
  object->position.x = fx::add(object->position.x, mean[0]);
  object->position.y = fx::add(object->position.y, mean[1]);
  object->position.z = fx::add(object->position.z, mean[2]);
}
