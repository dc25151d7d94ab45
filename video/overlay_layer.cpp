// Storage of the overlay layer. Static, so it exists (all zero) before any display is opened.
#include "video/overlay_layer.h"

std::uint16_t overlay_uv[OVERLAY_PIXELS];
std::uint8_t overlay_light[OVERLAY_PIXELS];
std::uint8_t overlay_height[OVERLAY_PIXELS];
