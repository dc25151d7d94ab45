// Mesh readers: DAT (recognised by its exact length), 3D Studio chunks (main chunk 0x4D4D) and
// the object list format, plus the 3D Studio camera and keyframe-track readers.
//
// load_mesh_file tries the readers in that order and appends every object it reads to the
// scene, each finished with finish_object (winding reversed, RM_FLAT, radius set); object-list
// objects are also centred on their vertices' mean. Results: 0 on success, 1 on failure; objects
// appended before a failure stay in the scene. No reader prints.
//
// Every reader is bounded by the file's real length: a file that ends inside a record, a chunk
// whose contents run past its end or a face index outside the object's vertices refuses the file
// (the object being read is not kept), so no loaded object can make the renderer read outside
// its arrays. A 3D Studio coordinate whose product has no 32-bit value (NaN, 1e35) is read as 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scene3d/scene.h"

// Keyframe tracks: pair 0 camera position, 1 camera roll, 2 target position. Each key is four
// words: word 0 the key's frame number, words 1-3 the position's x, y, z x 10.0 (truncated); a
// roll key holds the bank angle in degrees x 10.0 in word 1 and 0 in words 2 and 3. The arrays
// are the caller's to free (std::free).
struct track_pair {
  std::int32_t key_count;
  std::int32_t* keys;
};
struct track_record {
  track_pair tracks[3];
};

int load_mesh_file(const char* name, scene* s);

object3d* load_dat_file(const char* name);
// Fills an object from `size` bytes of DAT data (creating it when `object` is null). Null when
// the counts are out of range, the data is shorter than they need, an index lies outside the
// vertices, or a given object does not have the counts; an object created here is then released.
object3d* parse_dat(const std::uint8_t* data, std::size_t size, object3d* object, std::int32_t with_texcoords);

int load_3ds_objects(const char* name, scene* s);
int load_object_list(const char* name, scene* s);

int load_3ds_camera(const char* name, std::int32_t n, scene* s);
int load_3ds_tracks(const char* name, track_record* record);
