// The render format, the frame buffers and their hand-over to the screen.
//
// In the 256-colour format frames go through a ring of four buffers: the renderer draws into one
// while up to three finished frames wait, and at every vertical retrace the timer interrupt copies
// the oldest waiting frame to the screen. 15- and 32-bit frames skip the ring: present_frame waits
// for the next retrace and writes the frame to the screen itself.
//
// A copy or clear of a frame buffer covers the frame word count: (frame_buffer_size -
// screen_width) / 4 words from the start, so the 256-colour screen's bottom row is never written
// by the ring.
#pragma once

#include <atomic>
#include <cstdint>

#include "video/overlay_layer.h"
#include "video/render_target.h"

// The screen's depth for 15-bit frames: 8 or 15.
extern std::int32_t output_depth;

// Frame pipeline.
extern std::int32_t frame_buffer_size;
extern std::uint8_t* frame_ring[4];
extern std::atomic<std::uint8_t*> shown_buffer;
extern std::atomic<std::int32_t> pending_frames;
extern std::atomic<std::uint32_t> flip_count;
extern std::uint32_t frame_count;
extern std::atomic<std::int32_t> flip_signal;
extern std::uint8_t* background_image;
extern std::uint8_t colour_table[32768];
extern std::int32_t feedback_on;
// The sequence's one palette buffer (256 entries of red, green, blue, 0-63). It is kept here
// because open_display reads it to build the colour table of a 15-bit format.
extern std::uint8_t palette_buffer[768];

// Mode 1 selects direct mode. Calibrates and installs the retrace timer. 0 on success, 1 when a
// frame buffer could not be allocated (then nothing is installed).
int open_display(std::int32_t mode, std::int32_t depth);
void close_display();
void present_frame();
std::uint8_t* alloc_frame_buffer();
void flip_hook();
// For each 15-bit colour (r * 1024 + g * 32 + b) the nearest of 256 palette entries (0-63 each).
void build_colour_table(const std::uint8_t* palette);

// The words a copy or clear of one frame buffer covers.
std::int32_t frame_word_count();
