#include "video/display.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine/hardware.h"
#include "machine/retrace_timer.h"
#include "pc/pc.h"
#include "video/postprocess.h"

std::int32_t output_depth = 8;

std::int32_t frame_buffer_size = 0;
std::uint8_t* frame_ring[4] = {nullptr, nullptr, nullptr, nullptr};
std::atomic<std::uint8_t*> shown_buffer{nullptr};
std::atomic<std::int32_t> pending_frames{0};
std::atomic<std::uint32_t> flip_count{0};
std::uint32_t frame_count = 0;
std::atomic<std::int32_t> flip_signal{0};
std::uint8_t* background_image = nullptr;
std::uint8_t colour_table[32768];
std::int32_t feedback_on = 0;
std::uint8_t palette_buffer[768];

namespace {
bool display_open = false;

std::size_t frame_word_bytes() { return static_cast<std::size_t>(frame_word_count()) * 4; }

// Copies `bytes` to the screen, as far as the card's memory window reaches.
void copy_to_screen(const void* source, std::size_t bytes) {
  pc::VideoWrite hold;  // the main program's direct hand-overs; within the retrace hook it is held already
  std::memcpy(vga_screen, source, std::min(bytes, vga_screen_bytes));
}

void wait_for_flip() {
  pc::halt_until_set(flip_signal);
}

void release_ring() {
  for (std::uint8_t*& slot : frame_ring) {
    std::free(slot);
    slot = nullptr;
  }
}

void hand_over_8bit() {
  pending_frames.fetch_add(1);
  const std::uint32_t flags = pc::save_flags();
  pc::cli();
  flip_signal.store(0);
  draw_buffer = frame_ring[frame_count % 4];
  pc::restore_flags(flags);
  if (pending_frames.load() > 2) wait_for_flip();
  else tick_count.fetch_add(1);
}

// Each group of four 15-bit pixels becomes one 32-bit word of palette indices, first pixel in the
// lowest byte.
void show_15bit_through_colour_table() {
  pc::VideoWrite hold;
  const auto* src = reinterpret_cast<const std::uint32_t*>(draw_buffer);
  const std::size_t groups = static_cast<std::size_t>(screen_width) * screen_height / 4;
  const std::size_t fit = std::min(groups, vga_screen_bytes / 4);
  for (std::size_t g = 0; g < fit; ++g) {
    const std::uint32_t word = colour_table[src[4 * g] & 0x7FFF] | (colour_table[src[4 * g + 1] & 0x7FFF] << 8) |
                               (colour_table[src[4 * g + 2] & 0x7FFF] << 16) |
                               (static_cast<std::uint32_t>(colour_table[src[4 * g + 3] & 0x7FFF]) << 24);
    std::memcpy(vga_screen + 4 * g, &word, 4);
  }
}

void show_15bit_as_16bit_words() {
  pc::VideoWrite hold;
  const auto* src = reinterpret_cast<const std::uint32_t*>(draw_buffer);
  const std::size_t groups = static_cast<std::size_t>(screen_width) * screen_height / 4;
  const std::size_t fit = std::min(groups, vga_screen_bytes / 8);
  for (std::size_t g = 0; g < fit; ++g)
    for (int k = 0; k < 4; ++k) {
      const std::uint16_t pixel = static_cast<std::uint16_t>(src[4 * g + k]);
      std::memcpy(vga_screen + 8 * g + 2 * k, &pixel, 2);
    }
}

void prepare_new_draw_buffer() {
  if (background_image) std::memcpy(draw_buffer, background_image, frame_word_bytes());
  else std::memset(draw_buffer, 0, frame_word_bytes());
}
}  // namespace

std::int32_t frame_word_count() { return (frame_buffer_size - screen_width) / 4; }

std::uint8_t* alloc_frame_buffer() {
  // 64-byte alignment so that every word store of the fillers and the copies is aligned.
  const std::size_t rounded = (static_cast<std::size_t>(frame_buffer_size) + 63) / 64 * 64;
  auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(64, std::max<std::size_t>(rounded, 64)));
  if (buffer) std::memset(buffer, 0, frame_word_bytes());
  return buffer;
}

int open_display(std::int32_t mode, std::int32_t depth) {
  output_depth = depth;
  direct_mode = mode == 1;
  if (!vga_screen) vga_screen = vga_screen_memory();
  calibrate_retrace_timer();
  frame_buffer_size = screen_width * screen_height * (screen_bpp == 8 ? 1 : 4);
  if (!direct_mode) {
    if (screen_bpp == 8) {
      frame_ring[2] = alloc_frame_buffer();
      frame_ring[3] = alloc_frame_buffer();
    } else {
      frame_ring[2] = frame_ring[3] = nullptr;
    }
    if (screen_bpp == 15 && output_depth == 8) build_colour_table(palette_buffer);
    frame_ring[0] = alloc_frame_buffer();
    frame_ring[1] = alloc_frame_buffer();
    if (!frame_ring[0] || !frame_ring[1] || (screen_bpp == 8 && (!frame_ring[2] || !frame_ring[3]))) {
      release_ring();
      return 1;
    }
    // The ring's slot arithmetic needs frame_count and flip_count in step. On the first open both
    // are 0 (draw into slot 1, slot 0 shown); a later open keeps that relation by starting the
    // copies at frame_count, since frame_count is never reset.
    const int slots = screen_bpp == 8 ? 4 : 2;
    draw_buffer = frame_ring[(frame_count + 1) % slots];
    shown_buffer.store(frame_ring[frame_count % slots]);
    flip_count.store(screen_bpp == 8 ? frame_count : 0);
  }
  pending_frames.store(0);
  install_retrace_timer(tick_hook, flip_hook, timer_hooks[2].load());
  display_open = true;
  return 0;
}

void close_display() {
  remove_retrace_timer();
  if (!direct_mode) {
    // The released slots must not stay reachable through the pipeline's pointers.
    for (std::uint8_t* slot : frame_ring) {
      if (draw_buffer == slot) draw_buffer = nullptr;
      if (shown_buffer.load() == slot) shown_buffer.store(nullptr);
    }
    release_ring();
  }
  for (auto& hook : timer_hooks) hook.store(empty_hook);
  display_open = false;
}

// The depth buffer is cleared after any wait for the retrace rather than before it: the next
// frame then starts on a buffer still in the cache, not on one that the wait left to the host's
// other work (in real time the wait is most of each frame).
namespace {
void clear_depth_buffer() {
  if (zbuffer_flag && zbuffer) std::memset(zbuffer, 0xFF, static_cast<std::size_t>(screen_width) * screen_height * 4);
}

// What present_frame does after counting the frame, but for the depth buffer's clear: the
// hand-over (or the copy to the screen) and a fresh draw buffer.
void show_frame() {
  // A closed display has no ring and no timer to wait for; a direct display draws straight to the
  // screen and only keeps the pace of the retrace.
  if (!display_open) return;
  if (direct_mode) {
    flip_signal.store(0);
    wait_for_flip();
    return;
  }
  if (overlay_count != 0) apply_overlay();
  if (feedback_on != 0) {
    present_feedback_frame();
    return;
  }
  switch (screen_bpp) {
    case 8: hand_over_8bit(); break;
    case 15:
      flip_signal.store(0);
      wait_for_flip();
      if (output_depth == 8) show_15bit_through_colour_table();
      else if (output_depth == 15) show_15bit_as_16bit_words();
      break;
    case 32:
      flip_signal.store(0);
      wait_for_flip();
      copy_to_screen(draw_buffer, frame_word_bytes());
      break;
    default: break;
  }
  prepare_new_draw_buffer();
  if (overlay_count != 0) clear_overlay_layer();
}
}  // namespace

void present_frame() {
  ++frame_count;
  show_frame();
  clear_depth_buffer();
}

void flip_hook() {
  if (pending_frames.load() > 0) {
    const std::uint32_t flips = flip_count.load();
    std::uint8_t* slot = frame_ring[flips % 4];
    shown_buffer.store(slot);
    copy_to_screen(slot, frame_word_bytes());
    pending_frames.fetch_sub(1);
    flip_count.store(flips + 1);
  }
  flip_signal.fetch_add(1);
  timer_hooks[1].load()();
}

void build_colour_table(const std::uint8_t* palette) {
  std::size_t index = 0;
  for (int r = 0; r < 32; ++r)
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b) {
        int best = 9999999, best_entry = 0;
        for (int m = 0; m < 256; ++m) {
          const int d = std::abs(palette[3 * m] / 2 - r) + std::abs(palette[3 * m + 1] / 2 - g) +
                        std::abs(palette[3 * m + 2] / 2 - b);
          if (d < best) {
            best = d;
            best_entry = m;
          }
        }
        colour_table[index++] = static_cast<std::uint8_t>(best_entry);
      }
}
