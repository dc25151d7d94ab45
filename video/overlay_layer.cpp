// Storage of the overlay layer. Static, so it exists (all zero) before any display is opened.
#include "video/overlay_layer.h"

alignas(64) std::uint16_t overlay_uv[OVERLAY_PIXELS];
alignas(64) std::uint8_t overlay_light[OVERLAY_PIXELS];
alignas(64) std::uint8_t overlay_height[OVERLAY_PIXELS];
alignas(64) std::uint8_t overlay_texture[OVERLAY_TEXTURE_BYTES];

std::int32_t overlay_count = 0;
