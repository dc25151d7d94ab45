// Integer helpers with the machine's 32-bit behaviour, free of undefined behaviour in C++.
//
// The engine's arithmetic is 32-bit two's complement: sums and products wrap. These helpers do
// the work in unsigned types and give the wrapped result back as a signed word. Conversions from
// double truncate toward zero; a value with no 32-bit integer (NaN, out of range) becomes
// INT32_MIN, the "integer indefinite" that the x87 stores in that case.
#pragma once

#include <cmath>
#include <cstdint>

namespace fx {

constexpr std::int32_t add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t neg(std::int32_t a) { return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)); }
// Signed division truncating toward zero; INT32_MIN / -1 wraps to INT32_MIN; a zero divisor
// gives 0 (callers rule it out).
constexpr std::int32_t div(std::int32_t a, std::int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return neg(a);
  return a / b;
}

inline std::int32_t truncate(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace fx
