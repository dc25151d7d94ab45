// libFuzzer target for the IFF picture reader: any bytes through decode_picture (the query, then
// the full decode into a buffer of exactly the size it asks for, then planar_to_chunky for ILBM).
// Built and run by scripts/fuzz.sh; the regression run over corpus/picture/ is a CTest test.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/iff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (decode_picture(data, size, nullptr, nullptr, 0) == 0) return 0;
  // The callers size their buffers by the header; past 1 MB a picture tests nothing new of the
  // reader (the demo's are 64 KB) and the buffer's clearing would slow every input.
  const std::uint64_t unpacked = picture_unpacked_size();
  const std::uint64_t pixels = static_cast<std::uint64_t>(picture_width) * static_cast<std::uint64_t>(picture_height);
  if (unpacked > (std::uint64_t{1} << 20) || pixels > (std::uint64_t{1} << 20)) return 0;
  std::vector<std::uint8_t> body(static_cast<std::size_t>(unpacked));
  std::uint8_t palette[768];
  if (decode_picture(data, size, body.data(), palette, body.size()) != 0 && !picture_is_pbm) {
    std::vector<std::uint8_t> chunky(static_cast<std::size_t>(pixels));
    planar_to_chunky(body.data(), chunky.data());
  }
  return 0;
}
