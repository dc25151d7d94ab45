// The DAT mesh format: counts, 16-bit vertices, triangles, optional byte texture coordinates.
#include <cstdlib>

#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

namespace {

// Turns a DAT file into an object in two stages. load_dat_file recognises the format by its length
// and allocates the object, then parse_dat checks the counts again and fills the arrays. parse_dat
// also works alone on bytes in memory, and reaches finish_object only once the face indices have
// passed.
std::int16_t s16_at(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::int16_t>(data[offset] | (data[offset + 1] << 8));
}

// File length of a DAT mesh with these counts, without texture coordinates.
std::int64_t dat_length(std::int64_t nv, std::int64_t nf) { return 6 * (nv + nf) + 4; }

}  // namespace

object3d* load_dat_file(const char* name) {
  mesh_file_bytes file;
  if (!read_mesh_file_bytes(name, file) || file.size < 4) return nullptr;
  const std::int16_t nv = s16_at(file.data, 0), nf = s16_at(file.data, 2);
  if (nv < 0 || nf < 0) return nullptr;
  const std::int64_t e = dat_length(nv, nf);
  const auto length = static_cast<std::int64_t>(file.size);
  // With 8 vertices and 12 faces the file must be 6 * 20 + 4 = 124 bytes, or 140 with texture
  // coordinates; any other length belongs to another format.
  if (length != e && length != e + 2 * nv) return nullptr;
  const std::int32_t with_texcoords = e < length;
  object3d* object = create_object(nv, nf, with_texcoords);
  if (!object) return nullptr;
  if (!parse_dat(file.data, file.size, object, with_texcoords)) {
    destroy_object(object);
    return nullptr;
  }
  return object;
}

object3d* parse_dat(const std::uint8_t* data, std::size_t size, object3d* object, std::int32_t with_texcoords) {
  if (!data || size < 4) return nullptr;
  const std::int16_t nv = s16_at(data, 0), nf = s16_at(data, 2);
  if (nv < 0 || nf < 0 || nv > MAX_VERTICES || nf > MAX_FACES) return nullptr;
  const std::int64_t needed = dat_length(nv, nf) + (with_texcoords ? 2 * nv : 0);
  if (static_cast<std::int64_t>(size) < needed) return nullptr;
  // Checked before anything is written, because the loops below index the arrays by the file's
  // counts.
  if (object && (object->vertex_count != nv || object->face_count != nf || (with_texcoords && !object->texcoords)))
    return nullptr;
  const bool created = object == nullptr;
  if (created) {
    object = create_object(nv, nf, with_texcoords);
    if (!object) return nullptr;
  }
  std::size_t offset = 4;
  for (std::int32_t i = 0; i < nv * 3; ++i, offset += 2) object->vertices[i] = s16_at(data, offset);
  for (std::int32_t f = 0; f < nf; ++f) {
    for (int corner = 0; corner < 3; ++corner, offset += 2) object->faces[f * 4 + corner] = s16_at(data, offset);
    // The file stores three indices a face but the array holds four; -1 marks the unused slot.
    object->faces[f * 4 + 3] = -1;
  }
  if (with_texcoords)
    for (std::int32_t i = 0; i < nv * 2; ++i) object->texcoords[i] = data[offset++];
  if (!faces_in_range(object)) {
    // A caller's object is left to the caller, even though its arrays are already overwritten.
    if (created) destroy_object(object);
    return nullptr;
  }
  finish_object(object);
  return object;
}
