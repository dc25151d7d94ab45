// Writing IFF pictures for the data set: ByteRun1 packing and a "PBM " form with BMHD, CMAP and
// BODY chunks.
#pragma once

#include <cstdint>
#include <vector>

namespace tool::picture {

// One row (or any run of bytes) packed by ByteRun1: runs of three or more equal bytes as
// repeats, the rest as literals, at most 128 bytes per step.
void pack_byterun1(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);

// A complete PBM file: width x height palette indices (rows from the top), a palette of 256
// entries of 6-bit components written to the CMAP as (v << 2) | (v >> 4) so that 8-bit readers
// and the engine's 6-bit palette see the same colours, and the body packed row by row.
std::vector<std::uint8_t> write_pbm(int width, int height, const std::vector<std::uint8_t>& pixels,
                                    const std::vector<std::uint8_t>& palette6);

}  // namespace tool::picture
