// The object list format: a count, then per object an index, a name, flags, counts, 32-bit
// vertices, optional 16-bit texture coordinates and normals, and 16-bit face indices.
#include <cstdlib>
#include <cstring>

#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

namespace {

constexpr std::uint16_t FLAG_MESH_A = 1;
constexpr std::uint16_t FLAG_TEXCOORDS = 2;
constexpr std::uint16_t FLAG_NORMALS = 4;
constexpr std::uint16_t FLAG_MESH_B = 8;

struct record_header {
  std::uint16_t index;
  char name[10];
  std::uint16_t flags;
  std::uint16_t nv;
  std::uint16_t nf;
};

record_header read_record_header(mesh_stream& file) {
  record_header h{};
  h.index = file.read_u16();
  for (char& c : h.name) c = static_cast<char>(file.read_u8());
  h.flags = file.read_u16();
  h.nv = file.read_u16();
  h.nf = file.read_u16();
  return h;
}

void read_texcoords(mesh_stream& file, object3d* object) {
  const std::int32_t nv = object->vertex_count;
  for (std::int32_t i = 0; i < nv; ++i) object->texcoords[i * 2] = file.read_s16();
  for (std::int32_t i = 0; i < nv; ++i) object->texcoords[i * 2 + 1] = file.read_s16();
}

// Normals stored as 16-bit values with a scale S: component = value x 126 / S. A scale of 0
// gives no usable normals; the object is then left without them, so that they are computed
// from its faces like those of the other formats.
void read_normals(mesh_stream& file, object3d* object) {
  const std::int32_t scale = file.read_u16();
  for (std::int32_t i = 0; i < object->vertex_count * 3; ++i) {
    const std::int32_t value = file.read_s16();
    object->normals[i] = scale != 0 ? value * 126 / scale : 0;
  }
  if (scale == 0) {
    std::free(object->normals);
    object->normals = nullptr;
  }
}

// A face whose fourth index repeats its third is a triangle.
void read_faces(mesh_stream& file, object3d* object) {
  for (std::int32_t f = 0; f < object->face_count; ++f) {
    std::int32_t* face = object->faces + f * 4;
    for (int slot = 0; slot < 4; ++slot) face[slot] = file.read_u16();
    if (face[3] == face[2]) face[3] = -1;
  }
}

// Reads one object's arrays after its header. False when the file ends early or a face index
// lies outside the vertices.
bool read_object_body(mesh_stream& file, object3d* object, std::uint16_t flags) {
  for (std::int32_t i = 0; i < object->vertex_count * 3; ++i) object->vertices[i] = file.read_s32();
  if (flags & FLAG_TEXCOORDS) read_texcoords(file, object);
  if (flags & FLAG_NORMALS) read_normals(file, object);
  read_faces(file, object);
  return !file.damaged && faces_in_range(object);
}

}  // namespace

int load_object_list(const char* name, scene* s) {
  mesh_file_bytes bytes;
  if (!read_mesh_file_bytes(name, bytes) || bytes.size == 0) return 1;
  mesh_stream file = bytes.stream();
  const std::uint16_t records = file.read_u16();
  if (file.damaged) return 1;
  for (std::uint32_t i = 0; i < records; ++i) {
    const record_header h = read_record_header(file);
    if (file.damaged || h.index != i || !(h.flags & (FLAG_MESH_A | FLAG_MESH_B))) return 1;
    object3d* object = create_object(h.nv, h.nf, h.flags & FLAG_TEXCOORDS);
    if (!object) return 1;
    if (h.flags & FLAG_NORMALS) {
      object->normals = static_cast<std::int32_t*>(std::malloc((h.nv > 0 ? h.nv : 1) * 3 * sizeof(std::int32_t)));
      if (!object->normals) {
        destroy_object(object);
        return 1;
      }
    }
    if (append_object(s, object) != 0) {
      destroy_object(object);
      return 1;
    }
    if (!read_object_body(file, object, h.flags)) {
      remove_object(s, object);
      destroy_object(object);
      return 1;
    }
    finish_object(object);
    centre_object(object);
    std::memcpy(object->name, h.name, 9);
  }
  return 0;
}
