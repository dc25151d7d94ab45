// Little-endian words in memory, as the PC stores them: the BIOS data area, VBE information
// blocks, DPMI register records. Each reads or writes byte by byte, so any address will do.
#pragma once

#include <cstdint>

namespace pc {

inline std::uint16_t get_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get_le32(const std::uint8_t* p) { return get_le16(p) | (std::uint32_t{get_le16(p + 2)} << 16); }
inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  put_le16(p, static_cast<std::uint16_t>(v));
  put_le16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace pc
