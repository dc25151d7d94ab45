// Frame hashes: one line per scan-out, "INDEX WIDTHxHEIGHT SHA256", the SHA-256 of the picture as
// RGBA bytes (rows from the top, alpha 255). Two hosts whose runs give the same lines showed the
// same pictures (the browser's page is checked against `retrace --frame-hashes` this way).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "pc/host_sink.h"

namespace host {

std::string frame_hash_line(const pc::Frame& frame);
// The same line for a picture already turned into RGBA bytes (a host that shows it so).
std::string frame_hash_line(std::uint64_t number, int width, int height, std::span<const std::uint8_t> rgba);
// A scan-out's pixels as RGBA bytes, rows from the top, alpha 255.
void frame_to_rgba(const pc::Frame& frame, std::vector<std::uint8_t>& rgba);

}  // namespace host
