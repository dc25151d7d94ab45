// The engine's 32-bit integer and fixed-point arithmetic, free of undefined behaviour in C++,
// for the rasterizer, the scene and the mesh readers alike.
//
// The engine's arithmetic is 32-bit two's complement: sums, differences and products wrap modulo
// 2^32 as the registers they stand for do, so they are done in unsigned arithmetic and given
// back as a signed word; right shifts of signed values are arithmetic (rounding toward minus
// infinity). Conversions from double truncate toward zero; a value with no 32-bit integer (NaN,
// out of range) becomes INT32_MIN, the "integer indefinite" that the x87 stores in that case.
#pragma once

#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx {

constexpr std::uint32_t bits(std::int32_t a) { return static_cast<std::uint32_t>(a); }
constexpr std::int32_t wrap(std::uint32_t a) { return static_cast<std::int32_t>(a); }

constexpr std::int32_t add(std::int32_t a, std::int32_t b) { return wrap(bits(a) + bits(b)); }
constexpr std::int32_t sub(std::int32_t a, std::int32_t b) { return wrap(bits(a) - bits(b)); }
constexpr std::int32_t mul(std::int32_t a, std::int32_t b) { return wrap(bits(a) * bits(b)); }
constexpr std::int32_t neg(std::int32_t a) { return wrap(0u - bits(a)); }
constexpr std::int32_t shl(std::int32_t a, int s) { return wrap(bits(a) << s); }

// Integer part of a 16.16 value.
constexpr std::int32_t int_part(std::int32_t a) { return a >> 16; }
// A whole number as 16.16 (wrapping).
constexpr std::int32_t to_fixed(std::int32_t a) { return shl(a, 16); }

// Signed 32-bit division truncating toward zero. The two cases the processor would trap on
// give harmless values instead: a zero divisor gives 0, and the one overflowing quotient
// (minimum / -1) wraps to the minimum.
constexpr std::int32_t div_trunc(std::int32_t a, std::int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return neg(a);
  return a / b;
}

// Reciprocals for dividing by 1 .. SMALL_DIVISOR_MAX: q = (n * multiplier) >> shift gives
// n / d rounded down for every n below 2^32, with shift = 32 + ceil(log2 d) and multiplier =
// ceil(2^shift / d), which stays below 2^33, so the product of a 32-bit n fits in 64 bits.
// Row counts of edges and pixel widths of spans are nearly always small, and a multiplication
// is several times cheaper than a division.
inline constexpr std::int32_t SMALL_DIVISOR_MAX = 1024;

struct reciprocal {
  std::uint64_t multiplier;
  std::uint32_t shift;
};

inline constexpr auto small_reciprocals = [] {
  struct table_type {
    reciprocal entry[SMALL_DIVISOR_MAX + 1];
  } table{};
  for (std::uint32_t d = 1; d <= SMALL_DIVISOR_MAX; ++d) {
    std::uint32_t log = 0;
    while ((1u << log) < d) ++log;
    const std::uint32_t shift = 32 + log;
    table.entry[d] = {((std::uint64_t{1} << shift) + d - 1) / d, shift};
  }
  return table;
}();

// div_trunc(a, b) for 1 <= b <= SMALL_DIVISOR_MAX: the magnitude divided through the
// reciprocal, the sign put back (without branches: the sign mask flips and adjusts).
inline std::int32_t div_trunc_small(std::int32_t a, std::int32_t b) {
  const reciprocal r = small_reciprocals.entry[b];
  const std::uint32_t sign = static_cast<std::uint32_t>(a >> 31);
  const std::uint32_t magnitude = (bits(a) ^ sign) - sign;
  const auto quotient = static_cast<std::uint32_t>((std::uint64_t{magnitude} * r.multiplier) >> r.shift);
  return wrap((quotient ^ sign) - sign);
}

#if defined(__SSE2__)
// div_trunc_small(a[k], b) in each of four lanes, for 0 <= b <= SMALL_DIVISOR_MAX (b = 0 gives
// 0, as the table's entry 0 does). Every multiplier of the table from 1 on is 2^32 + low with
// low below 2^32, so (magnitude * multiplier) >> shift is (magnitude + the high word of
// magnitude * low) >> (shift - 32): the low word never carries into the quotient, and the sum
// (below 2^31 + 2^31) fits a lane. For b = 0 the shift count (0 - 32, unsigned) is past 31,
// which clears every lane.
// Four magnitudes divided by the divisor whose reciprocal is `r`, truncated (the heart of
// div_trunc_small_lanes, shared with the triangle path's AVX form, into which it inlines).
__attribute__((always_inline)) inline __m128i divide_magnitudes(__m128i magnitude, const reciprocal& r) {
  const __m128i low = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(r.multiplier)));
  const __m128i even = _mm_mul_epu32(magnitude, low);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(magnitude, 32), low);
  const __m128i high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                                          _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_srl_epi32(_mm_add_epi32(magnitude, high), _mm_cvtsi32_si128(static_cast<int>(r.shift - 32)));
}
inline __m128i div_trunc_small_lanes(__m128i a, std::int32_t b) {
  const reciprocal r = small_reciprocals.entry[b];
  const __m128i sign = _mm_srai_epi32(a, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(a, sign), sign);
  const __m128i quotient = divide_magnitudes(magnitude, r);
  return _mm_sub_epi32(_mm_xor_si128(quotient, sign), sign);
}

constexpr bool multipliers_are_2_32_plus_low() {
  for (std::int32_t d = 1; d <= SMALL_DIVISOR_MAX; ++d)
    if ((small_reciprocals.entry[d].multiplier >> 32) != 1) return false;
  return true;
}
static_assert(multipliers_are_2_32_plus_low());
#endif

// div_trunc with the common divisors through the reciprocal table; the same quotient for
// every a and b.
inline std::int32_t div_trunc_fast(std::int32_t a, std::int32_t b) {
  if (b >= 1 && b <= SMALL_DIVISOR_MAX) return div_trunc_small(a, b);
  if (b <= -1 && b >= -SMALL_DIVISOR_MAX) return wrap(0u - bits(div_trunc_small(a, -b)));
  return div_trunc(a, b);
}

// True when a double truncated toward zero has a 32-bit integer (false for NaN and infinities).
constexpr bool fits_int32(double d) { return d > -2147483649.0 && d < 2147483648.0; }

// Double to integer, truncating toward zero. Values outside the 32-bit range (and NaN) give
// the minimum, as the processor's conversion does, instead of undefined behaviour.
constexpr std::int32_t truncate(double d) {
  return fits_int32(d) ? static_cast<std::int32_t>(d) : std::numeric_limits<std::int32_t>::min();
}

}  // namespace fx
