#include "host/png_writer.h"

#include <png.h>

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

}  // namespace

bool encode_png(const std::uint32_t* pixels, int width, int height, std::vector<std::uint8_t>& out,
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

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int write_errno = errno;
  if (std::fclose(f) != 0 || !written) {
    error = "cannot write " + path + ": " + std::strerror(written ? errno : write_errno);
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
