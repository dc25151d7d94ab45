// PNG files of scan-out images, 8-bit RGB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/host_sink.h"

namespace host {

// A pHYs chunk's figures: pixels per unit along x and along y, the unit unknown, so that only
// their ratio (the pixels' shape) says anything.
struct PixelAspect {
  std::uint32_t x, y;
};

// How a picture is encoded. `fast` for frames, which are written by the thousand (zlib level 1
// and the Sub filter: speed matters more than size); `standard` for a picture saved by hand, as
// a screenshot (libpng's own choices: smaller, slower).
enum class PngCompression { fast, standard };
struct PngOptions {
  PngCompression compression = PngCompression::fast;
  std::optional<PixelAspect> aspect;  // written as a pHYs chunk when given
};

// Encodes `width` x `height` 0xFFRRGGBB pixels (rows from the top) as an 8-bit RGB PNG into
// `out` (replacing what it held). False only when the encoder fails (out of memory).
bool encode_png(const std::uint32_t* pixels, int width, int height, std::vector<std::uint8_t>& out,
                const PngOptions& options = {});

// The same for a picture given as palette indices (rows from the top) and its 256 colours
// (0xFFRRGGBB): the file encode_png writes for the pixels they stand for.
bool encode_png_indexed(const std::uint8_t* indices, const std::uint32_t* palette, int width, int height,
                        std::vector<std::uint8_t>& out, const PngOptions& options = {});

// Writes `bytes` to the file `path`. False (and `error` set) when the file cannot be written.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Writes `frame` as an 8-bit RGB PNG. False (and `error` set) when the file cannot be written.
bool write_png(const std::string& path, const pc::Frame& frame, std::string& error, const PngOptions& options = {});

}  // namespace host
