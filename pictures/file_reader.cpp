// read_whole_file in pieces of 64000 bytes; the quick screen loader on top of it.
#include "pictures/file_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/dos_file.h"
#include "machine/hardware.h"

namespace {

constexpr std::size_t READ_PIECE_BYTES = 64000;
constexpr std::size_t TAG_SEARCH_PLACES = 64000;
constexpr std::size_t CHUNK_DATA_OFFSET = 8;
constexpr std::size_t PALETTE_BYTES = 768;

std::uint8_t byte_at(const std::uint8_t* data, std::size_t length, std::size_t offset) {
  return offset < length ? data[offset] : 0;
}

// First place in [first, first + TAG_SEARCH_PLACES) where the whole tag lies in the data and
// matches, or -1.
std::ptrdiff_t find_tag_from(const std::uint8_t* data, std::size_t length, const char* tag, std::size_t first) {
  for (std::size_t at = first; at < first + TAG_SEARCH_PLACES && at + 4 <= length; ++at) {
    if (std::memcmp(data + at, tag, 4) == 0) return static_cast<std::ptrdiff_t>(at);
  }
  return -1;
}

}  // namespace

std::uint8_t* read_whole_file(const char* name, std::size_t* length) {
  std::FILE* file = dos_fopen_read(name);
  if (!file) return nullptr;
  const long end = regular_file_length(file);
  if (end < 0) {
    std::fclose(file);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(end);
  std::uint8_t* buffer = allocate_file_buffer(size + 1);
  if (!buffer) {
    std::fclose(file);
    return nullptr;
  }
  // Whole pieces, then the rest (a read of 0 bytes when the length is a multiple of a piece).
  // A short read means the file is not what its length said: the caller gets no half file.
  bool complete = true;
  std::size_t done = 0;
  for (std::size_t piece = 0; piece < size / READ_PIECE_BYTES; ++piece, done += READ_PIECE_BYTES) {
    complete = complete && std::fread(buffer + done, 1, READ_PIECE_BYTES, file) == READ_PIECE_BYTES;
  }
  complete = complete && std::fread(buffer + done, 1, size - done, file) == size - done;
  std::fclose(file);
  if (!complete) {
    std::free(buffer);
    return nullptr;
  }
  buffer[size] = 0;
  if (length) *length = size;
  return buffer;
}

// Palette from the first "CMAP" (each byte >> 2, sent to the DAC from index 0), then the body
// from the first "BODY" behind the 768 colour bytes, unpacked by ByteRun1 into exactly
// SCREEN_BYTES bytes. Bytes past the data's length read as 0.
std::int32_t quick_screen_decode(const std::uint8_t* data, std::size_t length, std::uint8_t* screen) {
  if (!data) length = 0;
  const std::ptrdiff_t cmap = find_tag_from(data, length, "CMAP", 0);
  if (cmap < 0) return -1;
  const std::size_t colours = static_cast<std::size_t>(cmap) + CHUNK_DATA_OFFSET;
  std::uint8_t palette[PALETTE_BYTES];
  for (std::size_t i = 0; i < PALETTE_BYTES; ++i) palette[i] = byte_at(data, length, colours + i) >> 2;
  set_dac(0, palette, 256);

  const std::ptrdiff_t body = find_tag_from(data, length, "BODY", colours + PALETTE_BYTES);
  if (body < 0) return -1;
  std::size_t pos = static_cast<std::size_t>(body) + CHUNK_DATA_OFFSET;
  std::size_t written = 0;
  while (written < SCREEN_BYTES) {
    const auto n = static_cast<std::int8_t>(byte_at(data, length, pos++));
    if (n >= 0) {
      for (int i = 0; i <= n && written < SCREEN_BYTES; ++i) screen[written++] = byte_at(data, length, pos++);
    } else if (n != -128) {
      const std::uint8_t value = byte_at(data, length, pos++);
      for (int i = 0; i <= -n && written < SCREEN_BYTES; ++i) screen[written++] = value;
    }
  }
  return 0;
}

std::uint8_t quick_screen_load(const char* name, std::uint8_t* screen) {
  std::size_t length = 0;
  std::uint8_t* data = read_whole_file(name, &length);
  if (!data) return 255;
  const std::int32_t result = quick_screen_decode(data, length, screen);
  std::free(data);
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(result) & 0xFFu);
}
