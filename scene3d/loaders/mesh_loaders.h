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

#include "scene3d/loaders/mesh_stream.h"
#include "scene3d/scene.h"

// 3D Studio chunk ids.
inline constexpr std::uint16_t CHUNK_MAIN = 0x4D4D;
inline constexpr std::uint16_t CHUNK_EDITOR = 0x3D3D;
inline constexpr std::uint16_t CHUNK_OBJECT = 0x4000;
inline constexpr std::uint16_t CHUNK_TRIANGLE_MESH = 0x4100;
inline constexpr std::uint16_t CHUNK_VERTEX_LIST = 0x4110;
inline constexpr std::uint16_t CHUNK_FACE_LIST = 0x4120;
inline constexpr std::uint16_t CHUNK_MAPPING = 0x4140;
inline constexpr std::uint16_t CHUNK_CAMERA = 0x4700;
inline constexpr std::uint16_t CHUNK_KEYFRAMER = 0xB000;
inline constexpr std::uint16_t CHUNK_KEYFRAMER_HEADER = 0xB00A;
inline constexpr std::uint16_t CHUNK_CAMERA_NODE = 0xB003;
inline constexpr std::uint16_t CHUNK_TARGET_NODE = 0xB004;
inline constexpr std::uint16_t CHUNK_POSITION_TRACK = 0xB020;
inline constexpr std::uint16_t CHUNK_ROLL_TRACK = 0xB024;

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

// Walks sibling chunks from the stream's position while `budget` bytes remain: gives the length
// of the first chunk with the id (the stream then just after its header), or 0. A header that
// does not fit in the file or a length below 6 marks the stream damaged.
std::uint32_t find_chunk(mesh_stream& file, std::uint16_t id, std::int64_t budget);
void centre_object(object3d* object);

int load_3ds_camera(const char* name, std::int32_t n, scene* s);
int load_3ds_tracks(const char* name, track_record* record);
// One track (which: 0 camera position, 1 camera roll, 2 target position) from the keyframer's
// contents, which start at the stream's position and span `budget` bytes. Keys are read as 3D
// Studio writes them (frame number, flags word, the spline terms the flags name, the value) and
// must lie inside the track chunk, the track inside its node and the file. Gives the key array
// (count stored at `count`) or null; the stream is back at its starting position either way.
std::int32_t* read_3ds_track(mesh_stream& file, std::int32_t* count, std::int32_t which, std::int64_t budget);
std::uint32_t read_3ds_header(mesh_stream& file);
// Reads up to and including the zero byte, keeping the first nine bytes (zero-terminated) in
// destination[10]; a name without its zero byte marks the stream damaged.
void read_chunk_name(mesh_stream& file, char* destination);

// True when every face's first three indices lie in 0 .. vertex_count - 1 and the fourth is -1
// or lies there too.
bool faces_in_range(const object3d* object);
