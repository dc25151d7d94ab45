// retrace-tool picture FILE OUT: what the engine's picture loader makes of a file, as a binary
// PPM or an RGB PNG (by OUT's extension) in the picture's palette (each 6-bit component v written
// as (v << 2) | (v >> 4)).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/png_writer.h"
#include "pictures/iff.h"
#include "tools/tool.h"

namespace tool {
namespace {

// A picture whose unpacked body or one-byte-per-pixel image would pass this is refused before
// anything is allocated: no IFF picture a user means to look at is that large, and a damaged
// header claiming 65535 x 65535 pixels should not cost gigabytes.
constexpr std::uint64_t MAX_PICTURE_BYTES = 64u << 20;

// A palette entry's 6-bit component as 8 bits.
std::uint8_t component(const std::uint8_t* palette, std::uint8_t index, int c) {
  // The mask keeps the component within 0..63 whatever the upper two bits hold. An 8-bit index
  // reaches at most byte 255 * 3 + 2 = 767, so the palette must hold 768 bytes.
  const std::uint8_t v = palette[index * 3 + c] & 63u;
  // Repeating the top two bits at the bottom spreads the range over all of 0..255: 63 gives 252 |
  // 3 = 255, 32 gives 128 | 2 = 130, and 0 stays 0.
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

// The loop follows chunky's length while the header states width x height, so the two must agree
// for the file to be valid.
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

// Packs each pixel as 0x00RRGGBB, in the same row order as chunky.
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

// Takes the last dot as the start of the extension, unless a slash follows it: "out.d/picture" has
// no extension, while "a.b.PNG" is a png.
Format format_of(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return Format::none;
  std::string extension = path.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes,
  // hence the cast to unsigned char first.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "ppm" ? Format::ppm : extension == "png" ? Format::png : Format::none;
}

int run_picture(int argc, char** argv) {
  std::vector<std::string> operands;
  bool overwrite = false;
  // A negative status means carry on; zero or above is already the exit code.
  if (const int status = parse_arguments("picture", {overwrite_option(overwrite)}, argc, argv, operands); status >= 0)
    return status;
  if (operands.size() != 2) return usage_error("picture", "expected FILE and OUT");
  const Format format = format_of(operands[1]);
  if (format == Format::none)
    return usage_error("picture", "OUT " + cli::quoted(operands[1]) + " must end in .png or .ppm");
  if (!output_allowed("picture", operands[1], overwrite)) return EXIT_USAGE;
  const char* path = operands[0].c_str();
  std::vector<std::uint8_t> data;
  std::string error;
  if (!tool::read_input_file(path, data, error)) {
    std::fprintf(stderr, "retrace-tool picture: %s\n", error.c_str());
    return 1;
  }
  // First pass, without buffers: it fills in the picture_* globals, so that the sizes can be
  // checked before anything is allocated for the pixels.
  if (!decode_picture(data.data(), data.size(), nullptr, nullptr, 0)) {
    std::fprintf(stderr, "retrace-tool picture: %s: %s\n", path, picture_status);
    return 1;
  }
  const std::uint64_t size = picture_unpacked_size();
  const int width = picture_width;
  const int height = picture_height;
  // Widened before multiplying, as 65535 * 65535 = 4294836225 does not fit in a 32-bit int.
  const std::uint64_t pixel_count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixel_count == 0 || size == 0) {
    std::fprintf(stderr, "retrace-tool picture: %s: an empty picture (%d x %d pixels, %d planes): nothing to write\n",
                 path, width, height, picture_planes);
    return 1;
  }
  // Both sizes need the test: with a single bit plane, eight pixels share one body byte, so the
  // image can be far larger than the body.
  if (size > MAX_PICTURE_BYTES || pixel_count > MAX_PICTURE_BYTES) {
    std::fprintf(stderr, "retrace-tool picture: %s: %d x %d pixels is larger than the tool decodes (64 MB)\n", path,
                 width, height);
    return 1;
  }
  std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
  std::uint8_t palette[768] = {};
  // Second pass, now with buffers sized from the first; body.size() tells the decoder how much
  // room it has.
  if (!decode_picture(data.data(), data.size(), body.data(), palette, body.size())) {
    std::fprintf(stderr, "retrace-tool picture: %s: %s\n", path, picture_status);
    return 1;
  }
  std::vector<std::uint8_t> chunky;
  if (picture_is_pbm) {
    chunky = std::move(body);
  } else {
    // planar_to_chunky gets bare pointers and no sizes, so the output must have its full length
    // beforehand, and no other decode may come between.
    chunky.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    planar_to_chunky(body.data(), chunky.data());
  }
  const std::string& out = operands[1];
  if (format == Format::ppm)
    return write_file("picture", out, make_ppm(chunky, palette, width, height)) ? 0 : EXIT_OUTPUT;
  if (!host::write_png(out, make_image(chunky, palette, width, height), error)) {
    std::fprintf(stderr, "retrace-tool picture: %s\n", error.c_str());  // (the partial file is removed)
    return EXIT_OUTPUT;
  }
  return 0;
}

RegisterCommand picture_command({"picture", "FILE OUT.png|OUT.ppm [--overwrite]",
                                 "decode an IFF ILBM/PBM picture as the engine does and write it as a PNG or PPM",
                                 run_picture});

}  // namespace
}  // namespace tool
