// 3D Studio chunk files: mesh objects, a camera, keyframe tracks.
//
// A chunk is a 16-bit id and a 32-bit length counting its 6 header bytes, its data and its
// sub-chunks. Searches inside a chunk are bounded by where that chunk really ends (its start plus
// its length, measured from the current position each time), so a search can neither leave the
// enclosing chunk nor run past the end of the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "raster/fixed_point.h"
#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/loaders/readers_internal.h"

namespace {

constexpr std::size_t CHUNK_HEADER = 6;

// Bytes from the stream's position to `end` (0 when already past it).
std::int64_t budget_to(const mesh_stream& file, std::size_t end) {
  return end > file.pos ? static_cast<std::int64_t>(end - file.pos) : 0;
}

// Where a chunk found by find_chunk ends: the stream stands just after its header.
std::size_t chunk_end(const mesh_stream& file, std::uint32_t length) { return file.pos + (length - CHUNK_HEADER); }

// A float times a scale, truncated toward zero; false when the product has no 32-bit integer
// (NaN, infinity, out of range), which refuses the file.
bool word_of(double value, std::int32_t& out) {
  if (!fx::fits_int32(value)) return false;
  out = fx::truncate(value);
  return true;
}
bool scaled_word(float value, double scale, std::int32_t& out) {
  return word_of(static_cast<double>(value) * scale, out);
}

// Opens a 3D Studio file: the main chunk header at offset 0. Gives the main chunk's length, or
// 0 when the file is missing or is not a 3D Studio file.
std::uint32_t open_3ds(const char* name, mesh_file_bytes& bytes, mesh_stream& file) {
  if (!read_mesh_file_bytes(name, bytes)) return 0;
  file = bytes.stream();
  const std::uint32_t length = read_3ds_header(file);
  if (file.damaged || length < CHUNK_HEADER) return 0;
  return length;
}

// Opens a 3D Studio file and finds the top-level section `id` (the editor or the keyframer)
// inside its main chunk. Gives the section's chunk length, the stream just after its header;
// 0 when the file is missing, is not a 3D Studio file, or has no such section.
std::uint32_t open_3ds_section(const char* name, std::uint16_t id, mesh_file_bytes& bytes, mesh_stream& file) {
  const std::uint32_t main_length = open_3ds(name, bytes, file);
  if (main_length == 0) return 0;
  const std::uint32_t section = find_chunk(file, id, main_length - CHUNK_HEADER);
  return file.damaged ? 0 : section;
}

// Where a counted list inside a chunk starts, after checking that `count` records of
// `record_bytes` fit in the chunk. The stream stands just after the chunk's header.
struct counted_list {
  std::uint32_t found = 0;  // chunk length, 0 when the chunk is absent
  std::uint16_t count = 0;
  std::size_t start = 0;
};

counted_list find_counted_list(mesh_stream& file, std::uint16_t id, std::size_t mesh_start, std::size_t mesh_end,
                               std::size_t record_bytes) {
  counted_list list;
  file.seek(mesh_start);
  list.found = find_chunk(file, id, budget_to(file, mesh_end));
  if (list.found == 0 || file.damaged) return list;
  const std::size_t end = chunk_end(file, list.found);
  list.count = file.read_u16();
  list.start = file.pos;
  if (list.start + list.count * record_bytes > end || !file.has(list.count * record_bytes)) file.damaged = true;
  return list;
}

// Reads the lists of one triangle mesh into a new object appended to the scene. The stream
// stands at the mesh's sub-chunks, which end at mesh_end. 0 when the object was read or the mesh
// lacks its vertex or face list (skipped); 1 on failure (nothing of it is kept).
int read_triangle_mesh(mesh_stream& file, std::size_t mesh_end, const char* name, scene* s) {
  const std::size_t mesh_start = file.pos;
  const counted_list vertices = find_counted_list(file, CHUNK_VERTEX_LIST, mesh_start, mesh_end, 12);
  const counted_list faces = find_counted_list(file, CHUNK_FACE_LIST, mesh_start, mesh_end, 8);
  const counted_list mapping = find_counted_list(file, CHUNK_MAPPING, mesh_start, mesh_end, 8);
  if (file.damaged) return 1;
  if (vertices.found == 0 || faces.found == 0) return 0;
  // Any mapping chunk counts as present, whatever its length's low 16 bits.
  const bool with_texcoords = mapping.found != 0;
  object3d* object = create_object(vertices.count, faces.count, with_texcoords);
  if (!object) return 1;
  if (append_object(s, object) != 0) {
    destroy_object(object);
    return 1;
  }
  // A coordinate with no 32-bit value becomes 0. Real files carry such garbage (1e35, NaN) in
  // vertices that no face uses and in mapping coordinates; as 0 they leave the bounding radius
  // and everything drawn as they should be, where refusing would lose the whole mesh.
  file.seek(vertices.start);
  for (std::int32_t i = 0; i < vertices.count * 3; ++i)
    if (!scaled_word(file.read_f32(), 10.0, object->vertices[i])) object->vertices[i] = 0;
  file.seek(faces.start);
  for (std::int32_t f = 0; f < faces.count; ++f) {
    for (int corner = 0; corner < 3; ++corner) object->faces[f * 4 + corner] = file.read_s16();
    file.read_u16();  // flags
    object->faces[f * 4 + 3] = -1;
  }
  if (with_texcoords) {
    // One (u, v) pair per vertex; a list shorter than the vertices leaves the rest at (0, 0).
    std::memset(object->texcoords, 0, sizeof(std::int32_t) * 2 * vertices.count);
    const std::int32_t pairs = mapping.count < vertices.count ? mapping.count : vertices.count;
    file.seek(mapping.start);
    for (std::int32_t i = 0; i < pairs * 2; ++i)
      if (!scaled_word(file.read_f32(), 200.0, object->texcoords[i])) object->texcoords[i] = 0;
  }
  if (file.damaged || !faces_in_range(object)) {
    remove_object(s, object);
    destroy_object(object);
    return 1;
  }
  finish_object(object);
  std::memcpy(object->name, name, 9);
  return 0;
}

// Keyframe tracks, as 3D Studio writes them. A track chunk starts with a header: a 16-bit flags
// word, 8 bytes unused here, a 32-bit key count. Each key is a 32-bit frame number, a 16-bit
// flags word, one float for each of the spline terms its flags name (bit 0 tension, 1
// continuity, 2 bias, 3 ease to, 4 ease from), then the value: 3 floats for a position, 1 for
// a roll (degrees).
constexpr std::size_t TRACK_HEADER_UNUSED = 8;
constexpr std::size_t KEY_HEADER_BYTES = 6;
constexpr int SPLINE_TERMS = 5;

struct track_header {
  std::uint16_t flags = 0;
  std::uint32_t key_count = 0;
};

track_header read_track_header(mesh_stream& file) {
  track_header header;
  header.flags = file.read_u16();
  file.skip(TRACK_HEADER_UNUSED);
  header.key_count = file.read_u32();
  return header;
}

// Reads one key into its four record words: word 0 the frame number as stored, words 1 .. values
// the value x 10.0 truncated (a roll: the bank angle in degrees x 10 in word 1), the rest 0 (the
// record is cleared beforehand). The frame is kept unscaled: it is a whole number in the file,
// and a caller needs it as it is to place the keys in time. The spline terms are skipped. False when the key runs past `key_end` or the file, or a value
// has no 32-bit result.
bool read_track_key(mesh_stream& file, std::size_t key_end, std::size_t values, std::int32_t* words) {
  if (file.pos + KEY_HEADER_BYTES > key_end) return false;
  // Frame numbers are 32-bit signed words as other readers take them: modular conversion.
  words[0] = static_cast<std::int32_t>(file.read_u32());
  const std::uint16_t flags = file.read_u16();
  std::size_t spline_bytes = 0;
  for (int bit = 0; bit < SPLINE_TERMS; ++bit)
    if (flags & (1u << bit)) spline_bytes += 4;
  if (file.pos + spline_bytes + 4 * values > key_end) return false;
  file.skip(spline_bytes);
  for (std::size_t v = 0; v < values; ++v)
    if (!scaled_word(file.read_f32(), 10.0, words[1 + v])) return false;
  return !file.damaged;
}

}  // namespace

std::uint32_t find_chunk(mesh_stream& file, std::uint16_t id, std::int64_t budget) {
  // A budget below one header is trailing padding of the enclosing chunk, not a chunk.
  while (budget >= static_cast<std::int64_t>(CHUNK_HEADER)) {
    if (!file.has(CHUNK_HEADER)) {
      file.damaged = true;
      return 0;
    }
    const std::uint16_t chunk_id = file.read_u16();
    const std::uint32_t length = file.read_u32();
    if (length < CHUNK_HEADER) {
      file.damaged = true;
      return 0;
    }
    budget -= length;
    if (chunk_id == id) return length;
    file.skip(length - CHUNK_HEADER);
    if (file.damaged) return 0;
  }
  return 0;
}

std::uint32_t read_3ds_header(mesh_stream& file) {
  if (file.read_u16() != CHUNK_MAIN) return 0;
  const std::uint32_t length = file.read_u32();
  return file.damaged ? 0 : length;
}

void read_chunk_name(mesh_stream& file, char* destination) {
  std::memset(destination, 0, 10);
  for (std::size_t i = 0;; ++i) {
    if (!file.has(1)) {
      file.damaged = true;
      return;
    }
    const std::uint8_t byte = file.read_u8();
    if (byte == 0) return;
    if (i < 9) destination[i] = static_cast<char>(byte);
  }
}

int load_3ds_objects(const char* name, scene* s) {
  mesh_file_bytes bytes;
  mesh_stream file;
  const std::uint32_t editor = open_3ds_section(name, CHUNK_EDITOR, bytes, file);
  if (editor == 0) return 1;
  const std::size_t editor_end = chunk_end(file, editor);
  for (;;) {
    const std::uint32_t object = find_chunk(file, CHUNK_OBJECT, budget_to(file, editor_end));
    if (file.damaged) return 1;
    if (object == 0) return 0;  // all objects read
    const std::size_t object_end = chunk_end(file, object);
    char object_name[10];
    read_chunk_name(file, object_name);
    if (file.damaged || file.pos > object_end) return 1;
    const std::uint32_t mesh = find_chunk(file, CHUNK_TRIANGLE_MESH, budget_to(file, object_end));
    if (file.damaged) return 1;
    // No mesh: a light, a camera or an empty object.
    if (mesh != 0 && read_triangle_mesh(file, chunk_end(file, mesh), object_name, s) != 0) return 1;
    file.seek(object_end);
    if (file.damaged) return 1;
  }
}

int load_3ds_camera(const char* name, std::int32_t n, scene* s) {
  if (n < 1 || !s) return 1;
  mesh_file_bytes bytes;
  mesh_stream file;
  const std::uint32_t editor = open_3ds_section(name, CHUNK_EDITOR, bytes, file);
  if (editor == 0) return 1;
  const std::size_t editor_end = chunk_end(file, editor);
  if (init_scene(s) != 0) return 1;
  std::uint32_t camera = 0;
  while (n > 0) {
    const std::uint32_t object = find_chunk(file, CHUNK_OBJECT, budget_to(file, editor_end));
    if (object == 0 || file.damaged) {
      release_scene(s);
      return 1;
    }
    const std::size_t object_end = chunk_end(file, object);
    read_chunk_name(file, s->name);
    camera = file.damaged ? 0 : find_chunk(file, CHUNK_CAMERA, budget_to(file, object_end));
    if (camera != 0) n -= 1;
    if (n == 0) break;
    file.seek(object_end);
  }
  float values[7];
  for (float& value : values) value = file.read_f32();
  std::int32_t eye[3], target[3], roll = 0;
  bool ok = !file.damaged && camera >= CHUNK_HEADER + 28;
  for (int i = 0; i < 3 && ok; ++i)
    ok = scaled_word(values[i], 10.0, eye[i]) && scaled_word(values[3 + i], 10.0, target[i]);
  // The bank angle x 512 / pi.
  ok = ok && word_of(static_cast<double>(values[6]) * 512.0 * 0.3183098861837907, roll);
  if (!ok) {
    release_scene(s);
    return 1;
  }
  s->eye = {eye[0], eye[1], eye[2]};
  s->target = {target[0], target[1], target[2]};
  s->roll = roll;
  return 0;
}

std::int32_t* read_3ds_track(mesh_stream& file, std::int32_t* count, std::int32_t which, std::int64_t budget) {
  const std::size_t start = file.pos;
  const std::size_t end = budget > 0 ? start + static_cast<std::size_t>(budget) : start;
  auto fail = [&]() -> std::int32_t* {
    file.seek(start);
    return nullptr;
  };
  const std::uint32_t header = find_chunk(file, CHUNK_KEYFRAMER_HEADER, budget_to(file, end));
  if (header == 0 || file.damaged) return fail();
  file.skip(header - CHUNK_HEADER);
  const std::uint32_t node = find_chunk(file, which == 2 ? CHUNK_TARGET_NODE : CHUNK_CAMERA_NODE, budget_to(file, end));
  if (node == 0 || file.damaged) return fail();
  const std::size_t node_end = chunk_end(file, node);
  if (node_end > end) return fail();
  const std::uint32_t track =
      find_chunk(file, which == 1 ? CHUNK_ROLL_TRACK : CHUNK_POSITION_TRACK, budget_to(file, node_end));
  if (track == 0 || file.damaged) return fail();
  const std::size_t track_end = chunk_end(file, track);
  // A track that claims more than its node or the file holds is damaged.
  if (track_end > node_end || track_end > file.size) return fail();
  const track_header th = read_track_header(file);
  if (file.damaged || file.pos > track_end) return fail();
  // Every key takes at least its frame, its flags and its value: a count that cannot fit in the
  // chunk is refused before anything is allocated for it.
  const std::size_t values = which == 1 ? 1 : 3;
  const std::size_t smallest_key = KEY_HEADER_BYTES + 4 * values;
  if (th.key_count > (track_end - file.pos) / smallest_key || th.key_count > INT32_MAX) return fail();
  const std::size_t keys = th.key_count;
  auto* record = static_cast<std::int32_t*>(std::calloc(keys > 0 ? keys * 4 : 4, sizeof(std::int32_t)));
  if (!record) return fail();
  for (std::size_t k = 0; k < keys; ++k) {
    if (!read_track_key(file, track_end, values, record + 4 * k)) {
      std::free(record);
      return fail();
    }
  }
  *count = static_cast<std::int32_t>(keys);
  file.seek(start);
  return record;
}

int load_3ds_tracks(const char* name, track_record* record) {
  if (!record) return 1;
  mesh_file_bytes bytes;
  mesh_stream file;
  const std::uint32_t keyframer = open_3ds_section(name, CHUNK_KEYFRAMER, bytes, file);
  if (keyframer == 0) return 1;
  const std::int64_t budget = keyframer - CHUNK_HEADER;
  for (std::int32_t which = 0; which < 3; ++which) {
    track_pair& pair = record->tracks[which];
    pair.keys = read_3ds_track(file, &pair.key_count, which, budget);
    if (!pair.keys) {
      // Tracks read before the failure are released rather than lost.
      for (std::int32_t earlier = 0; earlier < which; ++earlier) {
        std::free(record->tracks[earlier].keys);
        record->tracks[earlier] = {0, nullptr};
      }
      pair.key_count = 0;
      return 1;
    }
  }
  return 0;
}
