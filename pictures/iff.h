// IFF picture loader: ILBM (interleaved bit planes) and PBM (one byte per pixel) pictures as
// screens, palettes and 256x256 textures.
//
//   load_picture(name, pixels, palette, capacity)   reads a file and unpacks its body into pixels;
//                                                    pixels null is a query (header variables only)
//   decode_picture(data, length, pixels, palette, capacity)   the same on bytes already in memory
//   planar_to_chunky(planar, chunky)                 an unpacked ILBM body to one byte per pixel
//   planar_to_chunky_sized(planar, chunky, w, h, p)  the same with the sizes given
//   load_texture(name, palette)                      a 66560-byte texture block from any picture
//
// Results of load_picture/decode_picture: -1 (all bits set) for success and for a query, 0 for
// a failure; picture_status names the outcome. Palettes are 768 bytes of 6-bit components.
// Nothing is read past the data's length (bytes beyond it read as 0) and nothing is written past
// the destination's capacity: a picture larger than its destination is refused and the
// destination (pixels and palette) left as it was.
#pragma once

#include <cstddef>
#include <cstdint>

// The fields of the last BMHD read (also by a query), kept until the next picture.
extern std::int32_t picture_width;
extern std::int32_t picture_height;
extern std::int32_t picture_planes;  // BMHD byte 8, 0..255
extern std::int32_t picture_is_pbm;  // 1 for "PBM ", 0 for "ILBM"
// Text of the last outcome of decode_picture/load_picture (never null).
extern const char* picture_status;

// Size of a texture block and the offset rule for its texels.
inline constexpr std::size_t TEXTURE_BLOCK_BYTES = 66560;
inline constexpr std::size_t TEXTURE_BYTES = 65536;
// The texels of a block: its address rounded down to a multiple of 1024, plus 1024.
std::uint8_t* texture_texels(std::uint8_t* block);

// Bytes of an ILBM plane row: the width rounded up to whole 16-bit words.
std::uint32_t ilbm_row_bytes(std::int32_t width);
// Bytes of the unpacked body of the picture described by the header variables.
std::uint64_t picture_unpacked_size();

std::int32_t load_picture(const char* name, std::uint8_t* pixels, std::uint8_t* palette, std::size_t pixels_capacity);
std::int32_t decode_picture(const std::uint8_t* data, std::size_t length, std::uint8_t* pixels, std::uint8_t* palette,
                            std::size_t pixels_capacity);

// Converts an unpacked ILBM body (planes x padded rows per line, see ilbm_row_bytes) of the size
// in picture_width/height/planes into width x height palette indices. Planes beyond the eighth
// are stepped over and add nothing.
void planar_to_chunky(const std::uint8_t* planar, std::uint8_t* chunky);
void planar_to_chunky_sized(const std::uint8_t* planar, std::uint8_t* chunky, std::int32_t width, std::int32_t height,
                            std::int32_t planes);

// A 66560-byte texture block (never released) holding the picture resampled to 256x256 texels at
// texture_texels(block); palette receives the picture's palette. Null on any failure.
std::uint8_t* load_texture(const char* name, std::uint8_t* palette);
