// What the mesh readers share, behind load_mesh_file and the other entry points of
// mesh_loaders.h: the 3D Studio chunk walk (defined in studio_reader.cpp), the face index check
// every reader makes and the centring of object-list objects (readers_internal.cpp). Internal to
// scene3d/loaders/ (and its tests).
#pragma once

#include <cstdint>

#include "scene3d/loaders/mesh_loaders.h"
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

// Walks sibling chunks from the stream's position while `budget` bytes remain: gives the length
// of the first chunk with the id (the stream then just after its header), or 0. A header that
// does not fit in the file or a length below 6 marks the stream damaged.
std::uint32_t find_chunk(mesh_stream& file, std::uint16_t id, std::int64_t budget);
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

// Moves the object's vertices so that their mean (each axis's sum divided by the count,
// truncated) is the origin, and adds that mean to the object's position.
void centre_object(object3d* object);
