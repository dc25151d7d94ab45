// The reciprocal division the tracer and the gradients use: the same quotient as div_trunc for
// every divisor in and around the table's range, on numerators at the 32-bit extremes, on
// exact multiples and one either side of them, and on 16.16 differences of every size; the
// same for the four-lane form.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "raster/fixed_point.h"

TEST(Division, ReciprocalQuotientsEqualTruncatingDivision) {
  constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
  std::mt19937 rng(3);
  for (std::int32_t d = -fx::SMALL_DIVISOR_MAX - 3; d <= fx::SMALL_DIVISOR_MAX + 3; ++d) {
    std::vector<std::int32_t> numerators = {0, 1, -1, MIN, MIN + 1, MAX, MAX - 1, 65536, -65536};
    for (std::int64_t k : {1, 2, 7, 65535, 65536, 2097151}) {
      for (int e = -1; e <= 1; ++e) {
        const std::int64_t n = k * d + e;
        if (n >= MIN && n <= MAX) {
          numerators.push_back(static_cast<std::int32_t>(n));
          numerators.push_back(static_cast<std::int32_t>(-n));
        }
      }
    }
    for (int i = 0; i < 200; ++i) {
      const auto word = static_cast<std::int32_t>(rng());
      numerators.push_back(word);
      numerators.push_back(fx::to_fixed(word >> 16));
    }
    for (std::int32_t n : numerators) ASSERT_EQ(fx::div_trunc_fast(n, d), fx::div_trunc(n, d)) << n << " / " << d;
#if defined(__SSE2__)
    // Four at a time, for the divisors the lanes take (0 among them, which gives 0).
    if (d < 0 || d > fx::SMALL_DIVISOR_MAX) continue;
    while (numerators.size() % 4 != 0) numerators.push_back(MIN);
    for (std::size_t i = 0; i < numerators.size(); i += 4) {
      alignas(16) std::int32_t q[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(q),
                      fx::div_trunc_small_lanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&numerators[i])), d));
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(q[k], fx::div_trunc(numerators[i + k], d)) << numerators[i + k] << " / " << d;
    }
#endif
  }
}
