// 32-bit fixed-point arithmetic of the rasterizer. Sums, differences and products wrap modulo
// 2^32 as the 32-bit registers they stand for do, so they are done in unsigned arithmetic;
// right shifts of signed values are arithmetic (rounding toward minus infinity).
#pragma once

#include <cstdint>
#include <limits>

namespace rfx {

inline std::uint32_t bits(std::int32_t a) { return static_cast<std::uint32_t>(a); }
inline std::int32_t wrap(std::uint32_t a) { return static_cast<std::int32_t>(a); }

inline std::int32_t add(std::int32_t a, std::int32_t b) { return wrap(bits(a) + bits(b)); }
inline std::int32_t sub(std::int32_t a, std::int32_t b) { return wrap(bits(a) - bits(b)); }
inline std::int32_t mul(std::int32_t a, std::int32_t b) { return wrap(bits(a) * bits(b)); }
inline std::int32_t shl(std::int32_t a, int s) { return wrap(bits(a) << s); }

// Integer part of a 16.16 value.
inline std::int32_t int_part(std::int32_t a) { return a >> 16; }
// A whole number as 16.16 (wrapping).
inline std::int32_t to_fixed(std::int32_t a) { return shl(a, 16); }

// Signed 32-bit division truncating toward zero. The two cases the processor would trap on
// give harmless values instead: a zero divisor gives 0, and the one overflowing quotient
// (minimum / -1) wraps to the minimum.
inline std::int32_t div_trunc(std::int32_t a, std::int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return wrap(0u - bits(a));
  return a / b;
}

// Double to integer, truncating toward zero. Values outside the 32-bit range (and NaN) give
// the minimum, as the processor's conversion does, instead of undefined behaviour.
inline std::int32_t trunc_double(double d) {
  if (d > -2147483649.0 && d < 2147483648.0) return static_cast<std::int32_t>(d);
  return std::numeric_limits<std::int32_t>::min();
}

}  // namespace rfx
