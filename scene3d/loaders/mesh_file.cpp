// The one entry for mesh files: tells the formats apart and hands the file to its reader.
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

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
