// PNG files of scan-out images, 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/host_sink.h"

namespace host {

// Encodes `width` x `height` 0xFFRRGGBB pixels (rows from the top) as an 8-bit RGB PNG into
// `out` (replacing what it held). False only when the encoder fails (out of memory).
bool encode_png(const std::uint32_t* pixels, int width, int height, std::vector<std::uint8_t>& out);

// Writes `bytes` to the file `path`. False (and `error` set) when the file cannot be written.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Writes `frame` as an 8-bit RGB PNG. False (and `error` set) when the file cannot be written.
bool write_png(const std::string& path, const pc::Frame& frame, std::string& error);

}  // namespace host
