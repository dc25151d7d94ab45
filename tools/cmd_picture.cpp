// retrace-tool picture FILE OUT: what the engine's picture loader makes of a file, as a binary
// PPM or an RGB PNG (by OUT's extension) in the picture's palette (each 6-bit component v written
// as (v << 2) | (v >> 4)).
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/png_writer.h"
#include "pictures/iff.h"
#include "tools/tool.h"

namespace tool {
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

// A palette entry's 6-bit component as 8 bits.
std::uint8_t component(const std::uint8_t* palette, std::uint8_t index, int c) {
  const std::uint8_t v = palette[index * 3 + c] & 63u;
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

std::vector<std::uint8_t> make_ppm(const std::vector<std::uint8_t>& chunky, const std::uint8_t* palette, int width,
                                   int height) {
  char header[64];
  const int header_length = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
  std::vector<std::uint8_t> ppm(header, header + header_length);
  ppm.reserve(ppm.size() + chunky.size() * 3);
  for (const std::uint8_t index : chunky)
    for (int c = 0; c < 3; ++c) ppm.push_back(component(palette, index, c));
  return ppm;
}

pc::Frame make_image(const std::vector<std::uint8_t>& chunky, const std::uint8_t* palette, int width, int height) {
  pc::Frame image;
  image.width = width;
  image.height = height;
  image.pixels.reserve(chunky.size());
  for (const std::uint8_t index : chunky)
    image.pixels.push_back(std::uint32_t{component(palette, index, 0)} << 16 |
                           std::uint32_t{component(palette, index, 1)} << 8 | component(palette, index, 2));
  return image;
}

enum class Format { none, ppm, png };

Format format_of(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return Format::none;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "ppm" ? Format::ppm : extension == "png" ? Format::png : Format::none;
}

int run_picture(int argc, char** argv) {
  std::vector<std::string> operands;
  if (const int status = parse_arguments("picture", {}, argc, argv, operands); status >= 0) return status;
  if (operands.size() != 2) return usage_error("picture", "expected FILE and OUT");
  const Format format = format_of(operands[1]);
  if (format == Format::none)
    return usage_error("picture", "OUT " + cli::quoted(operands[1]) + " must end in .png or .ppm");
  const char* path = operands[0].c_str();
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
  const std::string& out = operands[1];
  if (format == Format::ppm) return write_file(out, make_ppm(chunky, palette, width, height)) ? 0 : 1;
  std::string error;
  if (!host::write_png(out, make_image(chunky, palette, width, height), error)) {
    std::fprintf(stderr, "retrace-tool picture: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

RegisterCommand picture_command(
    {"picture", "FILE OUT.png|OUT.ppm",
     "decode an IFF ILBM/PBM picture as the engine does and write it as a PNG or PPM", run_picture});

}  // namespace
}  // namespace tool
