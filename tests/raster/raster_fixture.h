// A small render target for rasterizer tests: a draw buffer of the chosen size and depth that
// draw_buffer points at, with the render format set directly and everything the rasterizer
// reads or owns restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "raster/raster.h"
#include "video/render_target.h"

class RasterTarget {
 public:
  RasterTarget(std::int32_t width, std::int32_t height, std::int32_t bpp)
      : saved_width_(screen_width),
        saved_height_(screen_height),
        saved_bpp_(screen_bpp),
        saved_draw_(draw_buffer),
        saved_direct_(direct_mode),
        saved_texture_(texture_map),
        saved_env_(env_map),
        saved_zbuffer_(zbuffer),
        saved_flag_(zbuffer_flag) {
    screen_width = width;
    screen_height = height;
    screen_bpp = bpp;
    direct_mode = 0;
    pixels_.assign(static_cast<std::size_t>(width) * height * (bpp > 8 ? 4 : 1), 0);
    draw_buffer = pixels_.data();
    texture_map = nullptr;
    env_map = nullptr;
  }
  ~RasterTarget() {
    if (zbuffer_enabled_) enable_zbuffer(0);
    screen_width = saved_width_;
    screen_height = saved_height_;
    screen_bpp = saved_bpp_;
    draw_buffer = saved_draw_;
    direct_mode = saved_direct_;
    texture_map = saved_texture_;
    env_map = saved_env_;
    zbuffer = saved_zbuffer_;
    zbuffer_flag = saved_flag_;
  }
  RasterTarget(const RasterTarget&) = delete;
  RasterTarget& operator=(const RasterTarget&) = delete;

  void use_zbuffer() {
    ASSERT_EQ(enable_zbuffer(1), 0);
    zbuffer_enabled_ = true;
  }

  std::uint8_t pixel8(std::int32_t x, std::int32_t y) const {
    return pixels_[static_cast<std::size_t>(y) * screen_width + x];
  }
  std::uint32_t pixel32(std::int32_t x, std::int32_t y) const {
    std::uint32_t v;
    std::memcpy(&v, &pixels_[(static_cast<std::size_t>(y) * screen_width + x) * 4], 4);
    return v;
  }
  void fill(std::uint8_t byte) { std::memset(pixels_.data(), byte, pixels_.size()); }
  std::vector<std::uint8_t>& pixels() { return pixels_; }

 private:
  std::vector<std::uint8_t> pixels_;
  std::int32_t saved_width_, saved_height_, saved_bpp_;
  std::uint8_t* saved_draw_;
  std::int32_t saved_direct_;
  std::uint8_t* saved_texture_;
  std::uint8_t* saved_env_;
  std::uint32_t* saved_zbuffer_;
  std::int32_t saved_flag_;
  bool zbuffer_enabled_ = false;
};

// A 256x256 map on a 1024-byte boundary, inside a texture block as the loader makes them.
// Texel (c, r) of the 8-bit map holds f8(c, r); of the 32-bit map texel32(c, r) ^ word_xor.
inline std::uint8_t texel8(int c, int r) { return static_cast<std::uint8_t>(c * 7 + r * 13 + (c ^ r)); }
inline std::uint32_t texel32(int c, int r) {
  return 0x80000000u ^ (static_cast<std::uint32_t>(r) << 16) ^ static_cast<std::uint32_t>(c) ^
         (static_cast<std::uint32_t>(c * r) << 24);
}

class TestMap {
 public:
  explicit TestMap(bool words, std::uint8_t (*f8)(int, int) = texel8, std::uint32_t word_xor = 0)
      : block_(words ? 262144 + 1024 : TEXTURE_BLOCK_SIZE) {
    map_ = set_texture(block_.data(), 0);
    for (int r = 0; r < 256; ++r)
      for (int c = 0; c < 256; ++c) {
        if (words) {
          const std::uint32_t t = texel32(c, r) ^ word_xor;
          std::memcpy(map_ + (r * 256 + c) * 4, &t, 4);
        } else {
          map_[r * 256 + c] = f8(c, r);
        }
      }
  }
  std::uint8_t* block() { return block_.data(); }
  std::uint8_t* map() { return map_; }

 private:
  std::vector<std::uint8_t> block_;
  std::uint8_t* map_;
};

inline poly_vertex vtx(std::int32_t x, std::int32_t y, std::int32_t u = 0, std::int32_t v = 0, std::int32_t z = 0,
                       std::int32_t shade = 0, std::int32_t env_u = 0, std::int32_t env_v = 0) {
  return poly_vertex{x, y, u, v, env_u, env_v, shade, z};
}
