/*
 * Builds the text line that identifies a picture by size and SHA-256. Pixels can be converted to
 * RGBA in one go or hashed row by row from the frame; both routes feed the same bytes in the same
 * order, so their lines can be compared.
 */
#include "host/frame_hashes.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/sha256.h"

namespace host {

namespace {
// Finishes `hash`, so the whole picture must have been added before.
std::string line_of(std::uint64_t number, int width, int height, Sha256& hash) {
  return std::to_string(number) + " " + std::to_string(width) + "x" + std::to_string(height) + " " + hash.finish_hex();
}
}  // namespace

std::string frame_hash_line(std::uint64_t number, int width, int height, std::span<const std::uint8_t> rgba) {
  Sha256 hash;
  hash.add(rgba);
  return line_of(number, width, height, hash);
}

void frame_to_rgba(const pc::Frame& frame, std::vector<std::uint8_t>& rgba) {
  rgba.resize(frame.pixels.size() * 4);
  // 0xFFRRGGBB to the bytes R, G, B, A: a word at a time, red and blue swapped, in the byte
  // order of the machine that runs this.
  std::uint8_t* out = rgba.data();
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    // Alpha is forced to 255, so the top byte of a source pixel never affects the hash.
    const std::uint32_t p = frame.pixels[i] | 0xFF000000u;
    // For example 0xFF112233 becomes 0xFF332211, stored on a little-endian machine as 11 22 33 FF.
    const std::uint32_t swapped = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + 4 * i, &swapped, 4);
    } else {
      out[4 * i + 0] = static_cast<std::uint8_t>(p >> 16);
      out[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
      out[4 * i + 2] = static_cast<std::uint8_t>(p);
      out[4 * i + 3] = 255;
    }
  }
}

// Needs memory for one row only, as the digest does not depend on how the bytes are split between
// add() calls.
std::string frame_hash_line(const pc::Frame& frame) {
  Sha256 hash;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(frame.width) * 4);
  for (int y = 0; y < frame.height; ++y) {
    const std::uint32_t* src = frame.pixels.data() + static_cast<std::size_t>(y) * frame.width;
    for (int x = 0; x < frame.width; ++x) {
      const std::uint32_t p = src[x];
      row[4 * x + 0] = static_cast<std::uint8_t>(p >> 16);
      row[4 * x + 1] = static_cast<std::uint8_t>(p >> 8);
      row[4 * x + 2] = static_cast<std::uint8_t>(p);
      row[4 * x + 3] = 255;
    }
    hash.add(row);
  }
  return line_of(frame.number, frame.width, frame.height, hash);
}

}  // namespace host
