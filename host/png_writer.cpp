#include "host/png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace host {

namespace {

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// The encoder's memory (its state and zlib's window and tables, about 300 KB) from one block per
// thread, handed out in order and taken back whole once the picture is encoded: frames are
// encoded by the thousand, and a heap that gives such blocks back to the system after each one
// makes every picture fault its pages in again.
class EncoderArena {
 public:
  static constexpr std::size_t SIZE = 1 << 20;
  void* take(std::size_t bytes) {
    const std::size_t start = (used_ + 15) & ~std::size_t{15};
    if (start + bytes > SIZE) return std::malloc(bytes);
    used_ = start + bytes;
    return block_.get() + start;
  }
  void give_back(void* p) {
    const auto* b = static_cast<const std::byte*>(p);
    if (b < block_.get() || b >= block_.get() + SIZE) std::free(p);
  }
  void reset() { used_ = 0; }

 private:
  std::unique_ptr<std::byte[]> block_{new std::byte[SIZE]};
  std::size_t used_ = 0;
};

png_voidp arena_malloc(png_structp png, png_alloc_size_t bytes) {
  return static_cast<EncoderArena*>(png_get_mem_ptr(png))->take(bytes);
}

void arena_free(png_structp png, png_voidp p) {
  if (p) static_cast<EncoderArena*>(png_get_mem_ptr(png))->give_back(p);
}

// The picture through libpng: screenshots (its own compression choices) and pictures too small for
// the frame encoder below.
bool encode_with_libpng(const std::uint32_t* pixels, int width, int height, std::vector<std::uint8_t>& out,
                        const PngOptions& options) {
  out.clear();
  // A guess of the file's size that most frames stay under (the pictures are flat).
  out.reserve(static_cast<std::size_t>(width) * height / 2);
  thread_local EncoderArena arena;
  arena.reset();
  png_structp png =
      png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, &arena, arena_malloc, arena_free);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_to_vector, flush_nothing);
  if (options.compression == PngCompression::fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (options.aspect) png_set_pHYs(png, info, options.aspect->x, options.aspect->y, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* src = pixels + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<png_byte>(src[x] >> 16);
      row[3 * x + 1] = static_cast<png_byte>(src[x] >> 8);
      row[3 * x + 2] = static_cast<png_byte>(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// --- The frame encoder -----------------------------------------------------------------------
// PngCompression::fast without libpng's row-by-row path: the same file, byte for byte, as libpng
// writes with these settings (zlib level 1, window 32 KB, memory level 8, the filtered strategy,
// every row Sub-filtered, the stream cut into IDAT chunks of 8192 bytes), from a deflate call per
// 16 KB of rows on a stream kept for the thread, and with the stream's checksum computed here.
//
// libpng gives image data of at most 16 KB a smaller window and says so in the stream's first
// byte, and it does not Sub-filter a picture one pixel wide; above that size and width its stream
// is zlib's own. Frames are far larger (320x200 is 188 KB), so this encoder takes only those and
// leaves other pictures to libpng.
constexpr std::size_t SMALLEST_FRAME_BYTES = 16384 + 1;
constexpr int NARROWEST_FRAME = 2;
constexpr std::size_t IDAT_BYTES = 8192;
constexpr std::size_t ROWS_BUFFER_BYTES = 16384;
constexpr int ZLIB_LEVEL = 1, ZLIB_WINDOW_BITS = 15, ZLIB_MEMORY_LEVEL = 8;

void put_be32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

// Appends one chunk: length, type, data, the CRC of type and data.
void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[8];
  put_be32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  if (size > 0) out.insert(out.end(), data, data + size);
  uLong crc = crc32_z(0, head + 4, 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  std::uint8_t tail[4];
  put_be32(tail, static_cast<std::uint32_t>(crc));
  out.insert(out.end(), tail, tail + 4);
}

// Each byte of `a` less the same byte of `b`, modulo 256, the four at once (no borrow crosses a
// byte): the low seven bits of each byte subtracted with the top bit set above them, the top bits
// put right after.
std::uint32_t bytewise_difference(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t TOP = 0x80808080u;
  return ((a | TOP) - (b & ~TOP)) ^ ((a ^ ~b) & TOP);
}

// One row as the Sub filter leaves it: the filter type (1), then R, G and B of each 0xFFRRGGBB
// pixel less those of the pixel to its left (the first pixel as it is). Pixels from `first` on.
void filter_row_sub_from(const std::uint32_t* src, int first, int width, std::uint8_t* out) {
  std::uint32_t left = first > 0 ? src[first - 1] : 0;
  for (int x = first; x < width; ++x) {
    const std::uint32_t d = bytewise_difference(src[x], left);
    left = src[x];
    std::uint8_t* at = out + 1 + 3 * static_cast<std::size_t>(x);
    at[0] = static_cast<std::uint8_t>(d >> 16);
    at[1] = static_cast<std::uint8_t>(d >> 8);
    at[2] = static_cast<std::uint8_t>(d);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same, four pixels at a time: their bytes less those of the four one pixel to the left, then
// R, G, B of each packed into 12 bytes. Each store writes 16 bytes: `out` has 4 bytes to spare
// after the row (the next row's start, written after this one, or the buffer's slack).
__attribute__((target("ssse3"))) void filter_row_sub_ssse3(const std::uint32_t* src, int width, std::uint8_t* out) {
  out[0] = 1;
  const __m128i rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i left = x == 0 ? _mm_slli_si128(cur, 4) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1 + 3 * static_cast<std::size_t>(x)),
                     _mm_shuffle_epi8(_mm_sub_epi8(cur, left), rgb));
  }
  filter_row_sub_from(src, x, width, out);
}

bool has_ssse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Filters one row (see filter_row_sub_from); `out` has 4 bytes to spare after the row.
void filter_row_sub(const std::uint32_t* src, int width, std::uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (has_ssse3()) return filter_row_sub_ssse3(src, width, out);
#endif
  out[0] = 1;
  filter_row_sub_from(src, 0, width, out);
}

// The zlib stream's Adler-32 of the bytes added, in order. Sums are reduced modulo 65521 every
// BLOCK bytes, the most that cannot overflow 32 bits; within a block 16 bytes are summed at a time
// (SSE2).
class Adler32 {
 public:
  void add(const std::uint8_t* p, std::size_t size);
  std::uint32_t value() const { return (b << 16) | a; }

 private:
  std::uint32_t a = 1, b = 0;
};

void Adler32::add(const std::uint8_t* p, std::size_t size) {
  constexpr std::uint32_t MOD = 65521;
  constexpr std::size_t BLOCK = 5552;
  while (size > 0) {
    std::size_t n = std::min(size, BLOCK);
    size -= n;
#if defined(__SSE2__)
    // Over chunks of 16 bytes c0..c15: a grows by their sum, b by 16 times a before the chunk plus
    // 16 c0 + 15 c1 + ... + 1 c15.
    const std::size_t chunks = n / 16;
    if (chunks > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i sums = zero;          // the bytes' sum so far (two 64-bit lanes)
      __m128i sums_before = zero;   // the sum of `sums` as each chunk began
      __m128i weighted = zero;      // the weighted sums (four 32-bit lanes)
      for (std::size_t i = 0; i < chunks; ++i, p += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        sums_before = _mm_add_epi32(sums_before, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(c, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(c, zero), weights_lo));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(c, zero), weights_hi));
      }
      alignas(16) std::uint32_t s[4], s_before[4], w[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(s), sums);
      _mm_store_si128(reinterpret_cast<__m128i*>(s_before), sums_before);
      _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
      const std::uint64_t sum = std::uint64_t{s[0]} + s[2];
      const std::uint64_t before = std::uint64_t{s_before[0]} + s_before[2];
      const std::uint64_t wsum = std::uint64_t{w[0]} + w[1] + w[2] + w[3];
      b = static_cast<std::uint32_t>((b + 16 * (chunks * std::uint64_t{a} + before) + wsum) % MOD);
      a = static_cast<std::uint32_t>((a + sum) % MOD);
      n -= chunks * 16;
    }
#endif
    for (; n > 0; --n) {
      a += *p++;
      b += a;
    }
    a %= MOD;
    b %= MOD;
  }
}

// What one thread keeps between frames: a raw deflate stream (the zlib header and checksum are
// written here) and the buffers.
struct FrameEncoder {
  z_stream z{};
  bool ready = false;
  std::vector<std::uint8_t> rows;      // a few rows as deflate takes them
  std::vector<std::uint8_t> stream;    // the zlib stream

  FrameEncoder() {
    ready = deflateInit2(&z, ZLIB_LEVEL, Z_DEFLATED, -ZLIB_WINDOW_BITS, ZLIB_MEMORY_LEVEL, Z_FILTERED) == Z_OK;
  }
  ~FrameEncoder() {
    if (ready) deflateEnd(&z);
  }
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;
};

// `row(y)` gives row y's 0xFFRRGGBB pixels.
template <typename Rows>
bool encode_frame(const Rows& row, int width, int height, std::vector<std::uint8_t>& out, const PngOptions& options) {
  thread_local FrameEncoder enc;
  if (!enc.ready || deflateReset(&enc.z) != Z_OK) return false;
  const std::size_t row_bytes = 1 + 3 * static_cast<std::size_t>(width);
  const std::size_t image_bytes = row_bytes * static_cast<std::size_t>(height);
  // The rows are filtered and deflated a few at a time, through a buffer that stays in the
  // core's first-level cache: deflate's output does not depend on how its input is cut.
  const int rows_at_once = static_cast<int>(std::max<std::size_t>(1, ROWS_BUFFER_BYTES / row_bytes));
  constexpr std::size_t SPARE = 16;  // for the last row's wide stores
  enc.rows.resize(static_cast<std::size_t>(rows_at_once) * row_bytes + SPARE);

  // The zlib stream: its header (32 KB window, deflate, the level-1 flags; a multiple of 31), the
  // raw stream, the Adler-32 of the filtered rows.
  const std::size_t bound = deflateBound(&enc.z, static_cast<uLong>(image_bytes));
  enc.stream.resize(2 + bound + 4);
  enc.stream[0] = 0x78;
  enc.stream[1] = 0x01;
  enc.z.next_out = enc.stream.data() + 2;
  enc.z.avail_out = static_cast<uInt>(bound);
  Adler32 adler;
  for (int y = 0; y < height; y += rows_at_once) {
    const int rows = std::min(rows_at_once, height - y);
    for (int r = 0; r < rows; ++r)
      filter_row_sub(row(y + r), width, enc.rows.data() + r * row_bytes);
    const std::size_t bytes = static_cast<std::size_t>(rows) * row_bytes;
    adler.add(enc.rows.data(), bytes);
    enc.z.next_in = enc.rows.data();
    enc.z.avail_in = static_cast<uInt>(bytes);
    const bool last = y + rows == height;
    if (deflate(&enc.z, last ? Z_FINISH : Z_NO_FLUSH) != (last ? Z_STREAM_END : Z_OK) || enc.z.avail_in != 0) return false;
  }
  const std::size_t stream_bytes = 2 + (bound - enc.z.avail_out) + 4;
  put_be32(enc.stream.data() + stream_bytes - 4, adler.value());

  out.clear();
  out.reserve(8 + 25 + 21 + stream_bytes + (stream_bytes / IDAT_BYTES + 1) * 12 + 12);
  static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.insert(out.end(), SIGNATURE, SIGNATURE + 8);
  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, static_cast<std::uint32_t>(width));
  put_be32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB; compression, filter and interlace methods 0
  append_chunk(out, "IHDR", ihdr, sizeof ihdr);
  if (options.aspect) {
    std::uint8_t phys[9] = {};
    put_be32(phys, options.aspect->x);
    put_be32(phys + 4, options.aspect->y);  // unit 0: unknown
    append_chunk(out, "pHYs", phys, sizeof phys);
  }
  for (std::size_t at = 0; at < stream_bytes; at += IDAT_BYTES)
    append_chunk(out, "IDAT", enc.stream.data() + at, std::min(IDAT_BYTES, stream_bytes - at));
  append_chunk(out, "IEND", nullptr, 0);
  return true;
}

bool frame_encoder_takes(int width, int height, const PngOptions& options) {
  const std::size_t image_bytes =
      (1 + 3 * static_cast<std::size_t>(std::max(width, 0))) * static_cast<std::size_t>(std::max(height, 0));
  return options.compression == PngCompression::fast && width >= NARROWEST_FRAME &&
         image_bytes >= SMALLEST_FRAME_BYTES && image_bytes < (1u << 30);
}

}  // namespace

bool encode_png(const std::uint32_t* pixels, int width, int height, std::vector<std::uint8_t>& out,
                const PngOptions& options) {
  if (!frame_encoder_takes(width, height, options)) return encode_with_libpng(pixels, width, height, out, options);
  return encode_frame([&](int y) { return pixels + static_cast<std::size_t>(y) * width; }, width, height, out, options);
}

bool encode_png_indexed(const std::uint8_t* indices, const std::uint32_t* palette, int width, int height,
                        std::vector<std::uint8_t>& out, const PngOptions& options) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  if (!frame_encoder_takes(width, height, options)) {
    std::vector<std::uint32_t> pixels(w * static_cast<std::size_t>(std::max(height, 0)));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = palette[indices[i]];
    return encode_with_libpng(pixels.data(), width, height, out, options);
  }
  // Each row looked up into a row of pixels as it is filtered.
  thread_local std::vector<std::uint32_t> row_pixels;
  row_pixels.resize(w);
  return encode_frame(
      [&](int y) {
        const std::uint8_t* src = indices + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) row_pixels[x] = palette[src[x]];
        return row_pixels.data();
      },
      width, height, out, options);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // One write for the whole file (frames are written by the thousand), and no sync: a file is
  // complete once written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  int write_errno = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_errno = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && write_errno == 0) write_errno = errno;
  if (write_errno != 0) {
    error = "cannot write " + path + ": " + std::strerror(write_errno);
    std::remove(path.c_str());  // no picture cut short under its name
    return false;
  }
  return true;
}

bool write_png(const std::string& path, const pc::Frame& frame, std::string& error, const PngOptions& options) {
  std::vector<std::uint8_t> bytes;
  if (!encode_png(frame.pixels.data(), frame.width, frame.height, bytes, options)) {
    error = "out of memory writing " + path;
    return false;
  }
  return write_file(path, bytes, error);
}

}  // namespace host
