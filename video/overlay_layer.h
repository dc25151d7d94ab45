// The overlay layer: three per-pixel arrays written by the rasterizer's fill_overlay and turned
// into pixels by the frame pipeline's overlay pass. Indexed like the draw buffer
// (row * screen_width + column), sized for the largest render format, 640 x 480.
#pragma once

#include <cstdint>

inline constexpr std::int32_t OVERLAY_PIXELS = 640 * 480;

extern std::uint16_t overlay_uv[OVERLAY_PIXELS];     // texel index: row * 256 + column
extern std::uint8_t overlay_light[OVERLAY_PIXELS];   // light value (env_map texel)
extern std::uint8_t overlay_height[OVERLAY_PIXELS];  // height; 0 = no overlay polygon here
