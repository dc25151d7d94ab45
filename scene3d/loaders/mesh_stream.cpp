/*
 * Reads a whole file into memory and hands out its numbers through a checked position. A failed
 * read or move sets damaged and puts the position at the end; nothing here clears the flag, so a
 * reader can check it once after many reads.
 */
#include "scene3d/loaders/mesh_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/dos_file.h"

void mesh_stream::seek(std::size_t position) {
  // A position equal to size is allowed: it is the end, with nothing remaining.
  if (position > size) {
    damaged = true;
    pos = size;
    return;
  }
  pos = position;
}

void mesh_stream::skip(std::size_t count) {
  if (!has(count)) {
    damaged = true;
    pos = size;
    return;
  }
  pos += count;
}

std::uint8_t mesh_stream::read_u8() {
  if (!has(1)) {
    damaged = true;
    pos = size;
    return 0;
  }
  return data[pos++];
}

std::uint16_t mesh_stream::read_u16() {
  if (!has(2)) {
    damaged = true;
    pos = size;
    return 0;
  }
  const std::uint16_t value = static_cast<std::uint16_t>(data[pos] | (data[pos + 1] << 8));
  pos += 2;
  return value;
}

std::uint32_t mesh_stream::read_u32() {
  if (!has(4)) {
    damaged = true;
    pos = size;
    return 0;
  }
  // Each byte is widened before its shift, so a top byte of 0x80 or more never reaches a sign bit.
  const std::uint32_t value = static_cast<std::uint32_t>(data[pos]) | (static_cast<std::uint32_t>(data[pos + 1]) << 8) |
                              (static_cast<std::uint32_t>(data[pos + 2]) << 16) |
                              (static_cast<std::uint32_t>(data[pos + 3]) << 24);
  pos += 4;
  return value;
}

float mesh_stream::read_f32() {
  const std::uint32_t bits = read_u32();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

mesh_file_bytes::~mesh_file_bytes() { std::free(data); }

bool read_mesh_file_bytes(const char* name, mesh_file_bytes& out) {
  std::FILE* f = dos_fopen_read(name);
  if (!f) return false;
  const long length = regular_file_length(f);
  bool ok = length >= 0;
  if (ok) {
    // The buffer belongs to out before the read starts, so after a short read its destructor still
    // frees it.
    out.size = static_cast<std::size_t>(length);
    out.data = allocate_file_buffer(out.size);
    ok = out.data && std::fread(out.data, 1, out.size, f) == out.size;
  }
  std::fclose(f);
  return ok;
}
