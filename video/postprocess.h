// Frame post-processing: two optional passes that present_frame runs on a finished frame.
//
//   apply_overlay()          8-bit frames: the overlay layer written by RM_BUMP polygons becomes
//                            pixels of draw_buffer (a texel of overlay_texture, looked up at the
//                            pixel's texel index shifted by the slope of the height array, plus
//                            the pixel's light value)
//   clear_overlay_layer()    empties the layer for the next frame
//   set_feedback(on)         15-bit frames only: switches the feedback trail on or off
//   present_feedback_frame() the trail's hand-over: accumulation = 3/4 accumulation + new frame,
//                            shown through colour_table (or as 16-bit words), then the retrace
//
// The overlay runs while overlay_count > 0 (raised by make_shade_texture), the trail while
// feedback_on != 0 (overlay_layer.h and display.h hold the switches).
//
// Safety choices, where the passes as first described could leave their tables:
// - The overlay's row displacement is clamped to +-127 rows, so a lookup never leaves the
//   131072 bytes of overlay_texture (its zero borders hold 128 rows either way); the column
//   displacement (at most +-255, less than a row) stays as it is.
// - The overlay runs only on 8-bit frames; for other depths it leaves the frame alone.
// - The trail adds each 5-bit component on its own, saturating at 31, and takes every pixel word
//   modulo 2^15 before a table lookup, so it never carries into a neighbouring component and
//   never indexes past fade15_table or colour_table.
#pragma once

#include <cstdint>

#include "video/overlay_layer.h"

// The largest row displacement the overlay applies, either way.
inline constexpr std::int32_t OVERLAY_MAX_ROW_SHIFT = 127;

// Entry c: each 5-bit component of the 15-bit colour c (red bits 10-14, green 5-9, blue 0-4)
// times 3/4, rounded down.
extern std::uint32_t fade15_table[32768];

void apply_overlay();
void clear_overlay_layer();

// on != 0: refused with 1 unless screen_bpp is 15; otherwise builds fade15_table. Then
// feedback_on = on and the result is 0.
int set_feedback(std::int32_t on);

// For k in 0..n-1: accumulation[k] = fade15(accumulation[k]) + draw[k], component by component,
// each saturating at 31; then draw[k] = source[k], or 0 when source is null.
void accumulate_feedback(const std::uint32_t* source, std::uint32_t* draw, std::uint32_t* accumulation, std::int32_t n);

void present_feedback_frame();
void build_fade15_table();

// The sum of two 15-bit colours, each 5-bit component on its own and at most 31. Bits above
// the 15th of either argument are ignored.
std::uint32_t add_colour15_saturating(std::uint32_t a, std::uint32_t b);
