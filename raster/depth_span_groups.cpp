// Long depth-tested spans of the 8-bit fillers, eight pixels at a time with AVX2 (internal).
// The processor is asked once; without AVX2 (or off x86-64) the spans stay one pixel at a time.
#include <array>
#include <cstdint>
#include <cstring>

#include "raster/span_common.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace raster_detail {

namespace {
// Byte masks of eight lanes: byte j of entry i is all ones when bit j of i is set.
constexpr auto lane_byte_masks = [] {
  std::array<std::uint64_t, 256> table{};
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 8; ++j)
      if ((i >> j) & 1) table[static_cast<std::size_t>(i)] |= std::uint64_t{0xFF} << (8 * j);
  return table;
}();

// A value at each lane of the group at the span's right end: lane j holds column hi - 7 + j,
// 7 - j columns left of hi.
__attribute__((target("avx2"))) inline __m256i group_lanes(std::uint32_t at_hi, std::uint32_t step) {
  const __m256i back = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(at_hi)),
                          _mm256_mullo_epi32(back, _mm256_set1_epi32(static_cast<int>(step))));
}

}  // namespace

bool wide_depth_spans() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// Long depth-tested spans eight pixels at a time: columns hi - 7 .. hi, then the eight to their
// left, while a whole group lies at or right of column lo. A pixel k columns left of hi has the
// coordinates and depth c + k * gradient, which is exactly what k steps of the one-by-one loop
// give (both wrap modulo 2^32), and no two pixels of a span share a column, so the order of the
// pixels does not matter. A group whose eight pixels all fail the test writes nothing; otherwise
// the group's depths and pixels are written back whole, the failing ones unchanged. Gives the
// column where the remaining pixels (fewer than eight) begin.
__attribute__((target("avx2"))) std::int32_t depth_tested_groups(const std::uint8_t* tex, std::uint8_t* pixels,
                                                                 std::uint32_t* depths, std::int32_t lo,
                                                                 std::int32_t hi, std::uint32_t c1, std::uint32_t c2,
                                                                 std::uint32_t d, std::uint32_t u1, std::uint32_t u2,
                                                                 std::uint32_t ud) {
  __m256i v1 = group_lanes(c1, u1), v2 = group_lanes(c2, u2), vd = group_lanes(d, ud);
  const __m256i s1 = _mm256_set1_epi32(static_cast<int>(8 * u1));
  const __m256i s2 = _mm256_set1_epi32(static_cast<int>(8 * u2));
  const __m256i sd = _mm256_set1_epi32(static_cast<int>(8 * ud));
  const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i column_bits = _mm256_set1_epi32(0xFF), row_bits = _mm256_set1_epi32(0xFF00);
  alignas(32) std::uint32_t index[8];
  std::int32_t start = hi - 7;
  for (; start >= lo; start -= 8) {
    auto* zs = reinterpret_cast<__m256i*>(depths + start);
    const __m256i stored = _mm256_loadu_si256(zs);
    // Unsigned d < stored, as signed numbers with the top bits flipped.
    const __m256i nearer = _mm256_cmpgt_epi32(_mm256_xor_si256(stored, sign), _mm256_xor_si256(vd, sign));
    const int passing = _mm256_movemask_ps(_mm256_castsi256_ps(nearer));
    if (passing != 0) {
      _mm256_storeu_si256(zs, _mm256_blendv_epi8(stored, vd, nearer));
      const __m256i texel = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v2, 8), row_bits),
                                            _mm256_and_si256(_mm256_srli_epi32(v1, 16), column_bits));
      _mm256_store_si256(reinterpret_cast<__m256i*>(index), texel);
      const std::uint64_t low = std::uint64_t{tex[index[0]]} | std::uint64_t{tex[index[1]]} << 8 |
                                std::uint64_t{tex[index[2]]} << 16 | std::uint64_t{tex[index[3]]} << 24;
      const std::uint64_t high = std::uint64_t{tex[index[4]]} | std::uint64_t{tex[index[5]]} << 8 |
                                 std::uint64_t{tex[index[6]]} << 16 | std::uint64_t{tex[index[7]]} << 24;
      const std::uint64_t texels = low | high << 32;
      std::uint64_t old;
      std::memcpy(&old, pixels + start, sizeof old);
      const std::uint64_t take = lane_byte_masks[static_cast<std::size_t>(passing)];
      const std::uint64_t out = (texels & take) | (old & ~take);
      std::memcpy(pixels + start, &out, sizeof out);
    }
    v1 = _mm256_add_epi32(v1, s1);
    v2 = _mm256_add_epi32(v2, s2);
    vd = _mm256_add_epi32(vd, sd);
  }
  return start + 7;
}

}  // namespace raster_detail

#else

namespace raster_detail {
bool wide_depth_spans() { return false; }
std::int32_t depth_tested_groups(const std::uint8_t*, std::uint8_t*, std::uint32_t*, std::int32_t, std::int32_t hi,
                                 std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                 std::uint32_t) {
  return hi;
}
}  // namespace raster_detail

#endif
