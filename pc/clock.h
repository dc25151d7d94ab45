// Virtual time of the PC.
//
// Time is counted in picoseconds as a 64-bit integer, never in floating point. Every device turns
// it into its own clock (PIT counts, VGA dots, card output frames) with exact integer arithmetic,
// so the same program gives the same events at the same instants on every run.
#pragma once

#include <cstdint>
#include <limits>

namespace pc {

using picoseconds = std::int64_t;

inline constexpr picoseconds PS_PER_SECOND = 1'000'000'000'000;
inline constexpr picoseconds PS_PER_MS = 1'000'000'000;
inline constexpr picoseconds PS_PER_US = 1'000'000;
inline constexpr picoseconds NEVER = std::numeric_limits<picoseconds>::max();

// One I/O port access costs about an ISA bus cycle.
inline constexpr picoseconds PORT_ACCESS_COST = PS_PER_US;

// Number of whole cycles of a clock of rate_num / rate_den Hz completed by time t.
// A second is 2^12 * 5^12 picoseconds: after the shift by 12 the quotient mostly fits 64 bits
// (t * rate_num below 2^76), and the divisions that are left need no 128-bit division (the one
// by 5^12 becomes a multiplication). The same quotient as one division of the whole product.
constexpr std::int64_t cycles_at(picoseconds t, std::int64_t rate_num, std::int64_t rate_den = 1) {
  using u128 = unsigned __int128;
  const u128 product = static_cast<u128>(t) * static_cast<u128>(rate_num);
  const u128 shifted = product >> 12;
  if ((shifted >> 64) == 0)
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(shifted) / 244'140'625u /
                                     static_cast<std::uint64_t>(rate_den));
  return static_cast<std::int64_t>(product / (static_cast<u128>(PS_PER_SECOND) * static_cast<u128>(rate_den)));
}
static_assert(PS_PER_SECOND == (std::int64_t{1} << 12) * 244'140'625);

// The first instant at which `cycles` whole cycles of that clock have completed.
constexpr picoseconds time_of_cycle(std::int64_t cycles, std::int64_t rate_num, std::int64_t rate_den = 1) {
  using u128 = unsigned __int128;
  const u128 num = static_cast<u128>(cycles) * static_cast<u128>(PS_PER_SECOND) * static_cast<u128>(rate_den);
  const u128 den = static_cast<u128>(rate_num);
  return static_cast<picoseconds>((num + den - 1) / den);
}

// The 8253/8254 input clock: 105/88 MHz.
inline constexpr std::int64_t PIT_HZ_NUM = 105'000'000;
inline constexpr std::int64_t PIT_HZ_DEN = 88;

}  // namespace pc
