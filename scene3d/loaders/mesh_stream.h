// A mesh file's bytes in memory with a read position that never passes the end.
//
// Every read past the end (or a seek beyond it) gives zeros and marks the stream damaged; the
// readers check `damaged` and refuse the file instead of using the bytes that did not arrive.
// Numbers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

struct mesh_stream {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool damaged = false;

  std::size_t remaining() const { return pos < size ? size - pos : 0; }
  bool has(std::size_t count) const { return count <= remaining(); }
  void seek(std::size_t position);
  void skip(std::size_t count);
  std::uint8_t read_u8();
  std::uint16_t read_u16();
  std::int16_t read_s16() { return static_cast<std::int16_t>(read_u16()); }
  std::uint32_t read_u32();
  std::int32_t read_s32() { return static_cast<std::int32_t>(read_u32()); }
  float read_f32();
};

// A whole file read into a heap buffer; released with the object.
struct mesh_file_bytes {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  mesh_file_bytes() = default;
  mesh_file_bytes(const mesh_file_bytes&) = delete;
  mesh_file_bytes& operator=(const mesh_file_bytes&) = delete;
  ~mesh_file_bytes();
  mesh_stream stream() const { return mesh_stream{data, size, 0, false}; }
};

// Opens `name` as a data file (bare name, any case) and reads all of it. False when the file
// cannot be opened or read, or memory runs out.
bool read_mesh_file_bytes(const char* name, mesh_file_bytes& out);
