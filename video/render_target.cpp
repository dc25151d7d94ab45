/*
 * Shared render state: the setter replaces width, height and depth together or not at all, and
 * leaves both buffer pointers untouched.
 */
#include "video/render_target.h"

#include <algorithm>

std::int32_t screen_width = 320;
std::int32_t screen_height = 200;
std::int32_t screen_bpp = 8;
std::int32_t direct_mode = 0;

std::uint8_t* draw_buffer = nullptr;

std::uint32_t* zbuffer = nullptr;
std::int32_t zbuffer_flag = 0;

int set_screen_format(std::int32_t width, std::int32_t height, std::int32_t depth) {
  // Tested before any store, so a refused format keeps the old one; 640 x 480 exactly fills the
  // overlay arrays.
  if (depth < 8 || std::min(width, height) <= 0 || width > 640 || height > 480) return 1;
  screen_width = width;
  screen_height = height;
  screen_bpp = depth;
  return 0;
}
