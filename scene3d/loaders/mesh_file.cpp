// The one entry for mesh files: tells the formats apart and hands the file to its reader.
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

int load_mesh_file(const char* name, scene* s) {
  if (object3d* object = load_dat_file(name)) {
    if (append_object(s, object) != 0) {
      destroy_object(object);
      return 1;
    }
    return 0;
  }
  if (load_3ds_objects(name, s) == 0) return 0;
  // Whatever the 3D Studio reader refuses goes on to the object list reader, also a file that
  // starts with the 3D Studio id: an object list of 0x4D4D records starts so too. A damaged 3D
  // Studio file fails there on its first record (index or flags).
  return load_object_list(name, s);
}
