// The render target: what the rasterizer and the scene draw into, and in which format.
//
// The frame pipeline (display.h) allocates the frame buffers, points draw_buffer at the one to
// draw next and hands finished frames to the screen; the rasterizer (raster/) owns the depth
// buffer's allocation (enable_zbuffer). Both sides meet here, so neither includes the other.
#pragma once

#include <cstdint>

// Render format.
extern std::int32_t screen_width;   // 1-640, initially 320
extern std::int32_t screen_height;  // 1-480, initially 200
extern std::int32_t screen_bpp;     // 8, 15 or 32 (others: 4 bytes a pixel, shown nowhere)
// 1 while frames are drawn straight to the screen (no ring), else 0.
extern std::int32_t direct_mode;

// The frame being drawn: screen_width * screen_height pixels, one byte each in the 8-bit format,
// one 32-bit word each otherwise.
extern std::uint8_t* draw_buffer;

// Depth buffer: screen_width * screen_height unsigned 16.16 depths, 0xFFFFFFFF = empty.
// zbuffer_flag is 32 (RM_ZBUFFER) while it exists, else 0.
extern std::uint32_t* zbuffer;
extern std::int32_t zbuffer_flag;

// 0 on success; 1 when depth < 8, min(width, height) <= 0, width > 640 or height > 480.
int set_screen_format(std::int32_t width, std::int32_t height, std::int32_t depth);
