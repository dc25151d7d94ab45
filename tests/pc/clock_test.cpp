// cycles_at against one division of the whole product, for the machine's clocks and for
// instants from 0 to far beyond where its quotient leaves 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "pc/clock.h"

namespace {

std::int64_t cycles_by_one_division(pc::picoseconds t, std::int64_t num, std::int64_t den) {
  using u128 = unsigned __int128;
  return static_cast<std::int64_t>(static_cast<u128>(t) * static_cast<u128>(num) /
                                   (static_cast<u128>(pc::PS_PER_SECOND) * static_cast<u128>(den)));
}

TEST(Clock, CyclesAtIsTheQuotientOfTheWholeProduct) {
  const struct {
    std::int64_t num, den;
  } clocks[] = {{pc::PIT_HZ_NUM, pc::PIT_HZ_DEN},
                {25'175'000, 1},
                {28'322'000, 1},
                {617'400, 14},
                {617'400, 32},
                {44'100, 1},
                {1, 1}};
  std::mt19937_64 random(7);
  int checked = 0;
  for (const auto& c : clocks) {
    for (int bits = 0; bits <= 62; ++bits) {
      for (int k = 0; k < 20; ++k) {
        const auto t = static_cast<pc::picoseconds>(random() >> (64 - bits - 1) >> 1);
        ASSERT_EQ(pc::cycles_at(t, c.num, c.den), cycles_by_one_division(t, c.num, c.den)) << t << " " << c.num;
        ++checked;
      }
    }
    // Cycle boundaries exactly: the instant a cycle completes and the picosecond before it.
    for (std::int64_t n : {std::int64_t{1}, std::int64_t{1'000}, std::int64_t{123'456'789}, std::int64_t{1} << 40}) {
      if (static_cast<double>(n) * 1e12 * static_cast<double>(c.den) / static_cast<double>(c.num) > 4e18) continue;
      const pc::picoseconds at = pc::time_of_cycle(n, c.num, c.den);
      EXPECT_EQ(pc::cycles_at(at, c.num, c.den), n);
      EXPECT_EQ(pc::cycles_at(at - 1, c.num, c.den), n - 1);
    }
  }
  EXPECT_GT(checked, 8000);
}

}  // namespace
