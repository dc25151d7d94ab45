// The overlay layer: three per-pixel arrays written by the rasterizer's fill_overlay and turned
// into pixels by the frame pipeline's overlay pass (postprocess.h). Indexed like the draw buffer
// (row * screen_width + column), sized for the largest render format, 640 x 480. Beside them the
// second texture the pass reads and its switch, both set by make_shade_texture
// (pictures/colour_tables.h).
#pragma once

#include <cstdint>

inline constexpr std::int32_t OVERLAY_PIXELS = 640 * 480;

extern std::uint16_t overlay_uv[OVERLAY_PIXELS];     // texel index: row * 256 + column
extern std::uint8_t overlay_light[OVERLAY_PIXELS];   // light value (env_map texel)
extern std::uint8_t overlay_height[OVERLAY_PIXELS];  // height; 0 = no overlay polygon here

// The overlay's second texture: a 256x256 texture at offset OVERLAY_TEXTURE_ORIGIN with
// zero bytes before and after it.
inline constexpr std::int32_t OVERLAY_TEXTURE_BYTES = 131072;
inline constexpr std::int32_t OVERLAY_TEXTURE_ORIGIN = 32768;
extern std::uint8_t overlay_texture[OVERLAY_TEXTURE_BYTES];

// The overlay pass runs while this is above 0: one count per shade texture made.
extern std::int32_t overlay_count;
