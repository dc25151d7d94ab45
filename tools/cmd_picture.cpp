// retrace-tool picture FILE OUT.ppm: what the engine's picture loader makes of a file, as a
// binary PPM in the picture's palette (each 6-bit component v written as (v << 2) | (v >> 4)).
#include <cstdio>
#include <utility>
#include <vector>

#include "pictures/iff.h"
#include "tools/tool.h"

namespace {

bool read_file(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

std::vector<std::uint8_t> make_ppm(const std::vector<std::uint8_t>& chunky, const std::uint8_t* palette, int width,
                                   int height) {
  char header[64];
  const int header_length = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
  std::vector<std::uint8_t> ppm(header, header + header_length);
  ppm.reserve(ppm.size() + chunky.size() * 3);
  for (const std::uint8_t index : chunky) {
    for (int c = 0; c < 3; ++c) {
      const std::uint8_t v = palette[index * 3 + c] & 63u;
      ppm.push_back(static_cast<std::uint8_t>(v << 2 | v >> 4));
    }
  }
  return ppm;
}

int run_picture(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "retrace-tool picture: expected FILE OUT.ppm (see retrace-tool --help)\n");
    return 2;
  }
  const char* path = argv[1];
  std::vector<std::uint8_t> data;
  if (!read_file(path, data)) {
    std::fprintf(stderr, "retrace-tool picture: %s: cannot read the file\n", path);
    return 1;
  }
  if (!decode_picture(data.data(), data.size(), nullptr, nullptr, 0)) {
    std::fprintf(stderr, "retrace-tool picture: %s: %s\n", path, picture_status);
    return 1;
  }
  const std::uint64_t size = picture_unpacked_size();
  const int width = picture_width;
  const int height = picture_height;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
  std::uint8_t palette[768] = {};
  if (!decode_picture(data.data(), data.size(), body.data(), palette, body.size())) {
    std::fprintf(stderr, "retrace-tool picture: %s: %s\n", path, picture_status);
    return 1;
  }
  std::vector<std::uint8_t> chunky;
  if (picture_is_pbm) {
    chunky = std::move(body);
  } else {
    chunky.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    planar_to_chunky(body.data(), chunky.data());
  }
  return tool::write_file(argv[2], make_ppm(chunky, palette, width, height)) ? 0 : 1;
}

tool::RegisterCommand picture_command(
    {"picture", "FILE OUT.ppm  decode an IFF ILBM/PBM picture as the engine does and write it as a PPM", run_picture});

}  // namespace
