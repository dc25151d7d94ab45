// The BIOS data area: the addresses in low memory where the BIOS keeps the key buffer, the video
// state and the tick count, shared by the BIOS, the VESA BIOS and the programs that read them.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::uint32_t BDA_KEY_HEAD = 0x41A;    // word: offset of the oldest key from 0x400
inline constexpr std::uint32_t BDA_KEY_TAIL = 0x41C;    // word: offset of the next free slot
inline constexpr std::uint32_t BDA_KEY_BUFFER = 0x41E;  // 16 words: scan code high, character low
inline constexpr std::uint32_t BDA_KEY_BUFFER_END = 0x43E;
inline constexpr std::uint32_t BDA_VIDEO_MODE = 0x449;  // byte
inline constexpr std::uint32_t BDA_COLUMNS = 0x44A;     // word
inline constexpr std::uint32_t BDA_CURSOR = 0x450;      // column, row of page 0
inline constexpr std::uint32_t BDA_TICKS = 0x46C;       // dword: timer ticks since midnight
inline constexpr std::uint32_t BDA_MIDNIGHT = 0x470;    // byte: set when the count passed midnight
inline constexpr std::uint32_t BDA_ROWS = 0x484;        // byte: text rows less one
// BIOS ticks in a day: 1,573,040 (0x1800B0).
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

}  // namespace pc
