// IFF ILBM/PBM reader: tag searches over the first bytes of the file, BMHD fields, CMAP to a
// 6-bit palette, ByteRun1 (or stored) body into the caller's buffer.
#include "pictures/iff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/dos_file.h"
#include "pictures/file_reader.h"

std::int32_t picture_width = 0;
std::int32_t picture_height = 0;
std::int32_t picture_planes = 0;
std::int32_t picture_is_pbm = 0;
const char* picture_status = "";

namespace {

constexpr std::size_t FORM_TYPE_LAST_OFFSET = 17;
constexpr std::size_t CHUNK_LAST_OFFSET = 64001;
constexpr std::size_t CHUNK_DATA_OFFSET = 8;
constexpr std::size_t PALETTE_BYTES = 768;
constexpr std::int32_t MAX_PLANES = 8;
// load_texture reads only the first 256 rows and columns; larger pictures than this (4096 x 4096
// pixels of 8 planes) are declined there instead of allocating and unpacking gigabytes.
constexpr std::uint64_t MAX_TEXTURE_SOURCE_BYTES = 16u << 20;

constexpr std::int32_t SUCCESS = -1;
constexpr std::int32_t FAILURE = 0;

// The file's bytes with every byte past the end reading as 0.
struct byte_source {
  const std::uint8_t* data;
  std::size_t length;
  std::uint8_t at(std::size_t offset) const { return offset < length ? data[offset] : 0; }
};

// Offset of the first place in [0, last] where the four letters of tag start, or -1. Only
// places whose four bytes lie inside the data can match.
std::ptrdiff_t find_tag(const byte_source& src, const char* tag, std::size_t first, std::size_t last) {
  if (src.length < 4) return -1;
  const std::size_t limit = src.length - 4 < last ? src.length - 4 : last;
  for (std::size_t at = first; at <= limit; ++at) {
    if (std::memcmp(src.data + at, tag, 4) == 0) return static_cast<std::ptrdiff_t>(at);
  }
  return -1;
}

std::uint32_t read_u16_be(const byte_source& src, std::size_t offset) {
  return static_cast<std::uint32_t>(src.at(offset)) << 8 | src.at(offset + 1);
}

// Where the unpacked body's bytes go: straight into the destination, except that a picture with
// a mask plane (BMHD masking 1) stores one more plane row behind each row's picture planes, which
// is stepped over (IFF's mask tells which pixels are transparent; the engine draws every pixel).
struct body_sink {
  std::uint8_t* out;
  std::uint64_t size;            // bytes of picture planes wanted
  std::uint64_t line_bytes = 0;  // with a mask: the picture planes' bytes of one row
  std::uint64_t mask_bytes = 0;  // with a mask: the mask plane row behind them, else 0
  std::uint64_t written = 0;
  std::uint64_t in_line = 0;  // place in the current row's planes and mask

  bool full() const { return written >= size; }
  void put(std::uint8_t value) {
    if (mask_bytes == 0) {
      out[written++] = value;
      return;
    }
    if (in_line < line_bytes) out[written++] = value;
    if (++in_line == line_bytes + mask_bytes) in_line = 0;
  }
  // The rest of the picture as colour 0.
  void fill_rest() {
    std::memset(out + written, 0, static_cast<std::size_t>(size - written));
    written = size;
  }
};

// Unpacks ByteRun1 from `pos` until the sink is full; the last run is clipped there. Control n:
// 0..127 copies n + 1 bytes, -1..-127 repeats the next byte -n + 1 times, -128 is a no-op.
void unpack_byterun1(const byte_source& src, std::size_t pos, body_sink& sink) {
  while (!sink.full()) {
    const auto n = static_cast<std::int8_t>(src.at(pos++));
    if (n >= 0) {
      for (int i = 0; i <= n && !sink.full(); ++i) sink.put(src.at(pos++));
      // A clipped literal run still consumes its bytes; nothing follows it anyway.
    } else if (n != -128) {
      const std::uint8_t value = src.at(pos++);
      for (int i = 0; i <= -n && !sink.full(); ++i) sink.put(value);
    }
    // Past the end of the data every control byte reads 0 (copy one 0 byte): the rest of the
    // picture comes out as colour 0, one step per byte. Finish that at once.
    if (pos >= src.length && !sink.full()) sink.fill_rest();
  }
}

// A stored (compression 0) body: the bytes as they are, 0 past the end of the data.
void copy_stored_body(const byte_source& src, std::size_t pos, body_sink& sink) {
  while (!sink.full()) sink.put(src.at(pos++));
}

// True when the picture's CAMG chunk (display mode, in front of the body) asks for hold-and-modify:
// its pixels are colour changes, not palette indices, which no caller of the engine can show.
// Only a CAMG tag in front of the body counts (the body's bytes can spell anything).
bool is_ham_picture(const byte_source& src) {
  constexpr std::uint32_t CAMG_HAM = 0x800;
  const std::ptrdiff_t body = find_tag(src, "BODY", 0, CHUNK_LAST_OFFSET);
  const std::ptrdiff_t camg = find_tag(src, "CAMG", 0, body < 0 ? CHUNK_LAST_OFFSET : static_cast<std::size_t>(body));
  if (camg < 0) return false;
  const std::size_t mode = static_cast<std::size_t>(camg) + CHUNK_DATA_OFFSET;
  return (read_u16_be(src, mode + 2) & CAMG_HAM) != 0;
}

}  // namespace

std::uint8_t* texture_texels(std::uint8_t* block) {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  return block + ((address & ~std::uintptr_t{1023}) + 1024 - address);
}

std::uint32_t ilbm_row_bytes(std::int32_t width) {
  // IFF stores each plane row padded to a whole number of 16-bit words.
  return (static_cast<std::uint32_t>(width) + 15u) / 16u * 2u;
}

std::uint64_t picture_unpacked_size() {
  const auto w = static_cast<std::uint64_t>(static_cast<std::uint32_t>(picture_width));
  const auto h = static_cast<std::uint64_t>(static_cast<std::uint32_t>(picture_height));
  if (picture_is_pbm) return w * h;
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(picture_planes)) * ilbm_row_bytes(picture_width) * h;
}

// Finds the form type, reads the header into the shared variables, then (unless pixels is null)
// the palette and the body. See iff.h for the results.
std::int32_t decode_picture(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels, std::uint8_t* palette,
                            std::size_t pixels_capacity) {
  const byte_source src{data, data ? length : 0};
  bool pbm = false;
  if (find_tag(src, "ILBM", 0, FORM_TYPE_LAST_OFFSET) < 0) {
    if (find_tag(src, "PBM ", 0, FORM_TYPE_LAST_OFFSET) < 0) {
      picture_status = "Invalid picture.";
      return FAILURE;
    }
    pbm = true;
  }

  const std::ptrdiff_t bmhd = find_tag(src, "BMHD", 0, CHUNK_LAST_OFFSET);
  if (bmhd < 0) {
    picture_status = "BMHD not found.";
    return FAILURE;
  }
  const std::size_t header = static_cast<std::size_t>(bmhd) + CHUNK_DATA_OFFSET;
  picture_width = static_cast<std::int32_t>(read_u16_be(src, header));
  picture_height = static_cast<std::int32_t>(read_u16_be(src, header + 2));
  picture_planes = src.at(header + 8);
  picture_is_pbm = pbm ? 1 : 0;
  const bool stored_body = src.at(header + 10) == 0;            // BMHD compression 0: no ByteRun1
  const bool has_mask_plane = !pbm && src.at(header + 9) == 1;  // BMHD masking 1: a mask plane

  // Bit planes beyond eight have no place in a palette index, and their bodies would not fit the
  // buffers a caller sizes by width x height.
  if (picture_planes > MAX_PLANES) {
    picture_status = "Too many planes.";
    return FAILURE;
  }
  if (!pbm && is_ham_picture(src)) {
    picture_status = "HAM pictures are not supported.";
    return FAILURE;
  }
  if (!pixels) {
    picture_status = "Destination is NULL.";
    return SUCCESS;
  }
  const std::uint64_t size = picture_unpacked_size();
  if (size > pixels_capacity) {
    picture_status = "Destination too small.";
    return FAILURE;
  }

  const std::ptrdiff_t cmap = find_tag(src, "CMAP", 0, CHUNK_LAST_OFFSET);
  if (cmap < 0) {
    picture_status = "CMAP not found.";
    return FAILURE;
  }
  // 256 entries are always taken, whatever the chunk's length says. A null palette (allowed
  // here, not by the callers of the engine) only skips this.
  if (palette) {
    for (std::size_t i = 0; i < PALETTE_BYTES; ++i) {
      palette[i] = static_cast<std::uint8_t>(src.at(static_cast<std::size_t>(cmap) + CHUNK_DATA_OFFSET + i) >> 2);
    }
  }

  const std::ptrdiff_t body = find_tag(src, "BODY", 0, CHUNK_LAST_OFFSET);
  if (body < 0) {
    picture_status = "BODY not found.";
    return FAILURE;
  }
  const std::size_t body_data = static_cast<std::size_t>(body) + CHUNK_DATA_OFFSET;
  body_sink sink{pixels, size};
  if (has_mask_plane) {
    sink.line_bytes =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(picture_planes)) * ilbm_row_bytes(picture_width);
    sink.mask_bytes = ilbm_row_bytes(picture_width);
  }
  if (stored_body) {
    copy_stored_body(src, body_data, sink);
  } else {
    unpack_byterun1(src, body_data, sink);
  }
  picture_status = "Picture loaded ok.";
  return SUCCESS;
}

// Reads the whole file into a buffer of its own and decodes it.
std::int32_t load_picture(const char* name, std::uint8_t* pixels, std::uint8_t* palette, std::size_t pixels_capacity) {
  std::FILE* file = dos_fopen_read(name);
  if (!file) {
    picture_status = "File not found!";
    return FAILURE;
  }
  const long length = regular_file_length(file);
  if (length < 0) {
    std::fclose(file);
    picture_status = "Disk error.";
    return FAILURE;
  }
  const auto size = static_cast<std::size_t>(length);
  std::uint8_t* buffer = allocate_file_buffer(size);
  if (!buffer) {
    std::fclose(file);
    picture_status = "Out of memory.";
    return FAILURE;
  }
  const std::size_t got = std::fread(buffer, 1, size, file);
  std::fclose(file);
  if (got != size) {
    std::free(buffer);
    picture_status = "Disk error.";
    return FAILURE;
  }
  const std::int32_t result = decode_picture(buffer, size, pixels, palette, pixels_capacity);
  std::free(buffer);
  return result == FAILURE ? FAILURE : SUCCESS;
}

void planar_to_chunky(const std::uint8_t* planar, std::uint8_t* chunky) {
  const auto w = static_cast<std::uint32_t>(picture_width);
  const auto h = static_cast<std::uint32_t>(picture_height);
  const auto p = static_cast<std::uint32_t>(picture_planes);
  const std::size_t r = ilbm_row_bytes(picture_width);
  const std::uint32_t used_planes = p < 8 ? p : 8;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = planar + static_cast<std::size_t>(y) * p * r;
    std::uint8_t* out = chunky + static_cast<std::size_t>(y) * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7u));
      std::uint32_t index = 0;
      for (std::uint32_t k = 0; k < used_planes; ++k) {
        if (row[k * r + x / 8] & mask) index |= 1u << k;
      }
      out[x] = static_cast<std::uint8_t>(index);
    }
  }
}

void planar_to_chunky_sized(const std::uint8_t* planar, std::uint8_t* chunky, std::int32_t width, std::int32_t height,
                            std::int32_t planes) {
  picture_width = width;
  picture_height = height;
  picture_planes = planes;
  planar_to_chunky(planar, chunky);
}

// Query, load (planar bodies converted), then nearest-neighbour resampling into the texels: a
// side of at most 256 pixels is stretched to 256, a longer one gives its first 256 pixels.
std::uint8_t* load_texture(const char* name, std::uint8_t* palette) {
  auto* block = static_cast<std::uint8_t*>(std::malloc(TEXTURE_BLOCK_BYTES));
  if (!block) return nullptr;
  if (load_picture(name, nullptr, nullptr, 0) == FAILURE) {
    std::free(block);
    return nullptr;
  }
  // An empty picture has no pixel to stretch; an oversized one is not worth unpacking.
  const std::uint64_t size = picture_unpacked_size();
  const std::uint64_t chunky_size =
      static_cast<std::uint64_t>(picture_width) * static_cast<std::uint64_t>(picture_height);
  if (chunky_size == 0 || size > MAX_TEXTURE_SOURCE_BYTES) {
    std::free(block);
    return nullptr;
  }
  const std::int32_t width = picture_width;
  const std::int32_t height = picture_height;
  auto* picture = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size ? size : 1)));
  if (!picture || load_picture(name, picture, palette, static_cast<std::size_t>(size)) == FAILURE ||
      picture_width != width || picture_height != height) {
    std::free(picture);
    std::free(block);
    return nullptr;
  }
  if (!picture_is_pbm) {
    auto* chunky = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(chunky_size)));
    if (!chunky) {
      std::free(picture);
      std::free(block);
      return nullptr;
    }
    planar_to_chunky(picture, chunky);
    std::free(picture);
    picture = chunky;
  }

  std::uint8_t* texels = texture_texels(block);
  const std::uint32_t sx = width < 256 ? static_cast<std::uint32_t>(width) : 256u;
  const std::uint32_t sy = height < 256 ? static_cast<std::uint32_t>(height) : 256u;
  std::uint32_t row_sum = 0;
  for (std::uint32_t v = 0; v < 256; ++v, row_sum += sy) {
    const std::uint8_t* row = picture + static_cast<std::size_t>(row_sum >> 8) * static_cast<std::uint32_t>(width);
    std::uint32_t column_sum = 0;
    for (std::uint32_t u = 0; u < 256; ++u, column_sum += sx) texels[v * 256 + u] = row[column_sum >> 8];
  }
  std::free(picture);
  return block;
}
