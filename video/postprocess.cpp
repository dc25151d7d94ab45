#include "video/postprocess.h"

#include <algorithm>
#include <cstring>

#include "machine/hardware.h"
#include "pc/pc.h"
#include "video/display.h"
#include "video/overlay_layer.h"

alignas(64) std::uint32_t fade15_table[32768];

namespace {

constexpr std::uint32_t COLOUR15_MASK = 0x7FFF;

// Height of the overlay layer at a neighbour index; outside the frame counts as 0.
std::int32_t height_at(std::int64_t index, std::int64_t pixels) {
  if (index < 0 || index >= pixels) return 0;
  return overlay_height[index];
}

std::int32_t clamp_row_shift(std::int32_t rows) {
  return std::clamp(rows, -OVERLAY_MAX_ROW_SHIFT, OVERLAY_MAX_ROW_SHIFT);
}

void wait_for_next_retrace() {
  flip_signal.store(0);
  pc::halt_until_set(flip_signal);
}

// Four 15-bit pixels to one word of palette indices, first pixel in the lowest byte.
void show_accumulation_as_palette(const std::uint32_t* pixels, std::size_t count) {
  const std::size_t groups = std::min(count / 4, vga_screen_bytes / 4);
  pc::VideoWrite hold;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint32_t* p = pixels + 4 * g;
    const std::uint32_t word = static_cast<std::uint32_t>(colour_table[p[0] & COLOUR15_MASK]) |
                               static_cast<std::uint32_t>(colour_table[p[1] & COLOUR15_MASK]) << 8 |
                               static_cast<std::uint32_t>(colour_table[p[2] & COLOUR15_MASK]) << 16 |
                               static_cast<std::uint32_t>(colour_table[p[3] & COLOUR15_MASK]) << 24;
    std::memcpy(vga_screen + 4 * g, &word, 4);
  }
}

void show_accumulation_as_words(const std::uint32_t* pixels, std::size_t count) {
  const std::size_t words = std::min(count, vga_screen_bytes / 2);
  pc::VideoWrite hold;
  for (std::size_t k = 0; k < words; ++k) {
    const auto word = static_cast<std::uint16_t>(pixels[k]);
    std::memcpy(vga_screen + 2 * k, &word, 2);
  }
}

}  // namespace

// Blue and red share one word, each with a spare bit above it (bits 5 and 15) that catches its
// carry; green goes alone with its carry in bit 10. A set carry bit fills its component with 31.
std::uint32_t add_colour15_saturating(std::uint32_t a, std::uint32_t b) {
  std::uint32_t red_blue = (a & 0x7C1F) + (b & 0x7C1F);
  std::uint32_t green = (a & 0x03E0) + (b & 0x03E0);
  red_blue |= ((red_blue >> 5) & 1) * 0x001F | ((red_blue >> 15) & 1) * 0x7C00;
  green |= ((green >> 10) & 1) * 0x03E0;
  return (red_blue & 0x7C1F) | (green & 0x03E0);
}

void build_fade15_table() {
  for (std::uint32_t c = 0; c < 32768; ++c) {
    const std::uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    fade15_table[c] = (r * 3 / 4) * 1024 + (g * 3 / 4) * 32 + b * 3 / 4;
  }
}

// One pixel of the overlay pass; `heights` gives the height at a neighbour index.
template <typename Heights>
void compose_overlay_pixel(std::int64_t i, std::int64_t w, Heights heights) {
  const std::int32_t up_left = heights(i - w - 1), up_right = heights(i - w + 1);
  const std::int32_t down_left = heights(i + w - 1), down_right = heights(i + w + 1);
  if (up_left == 0 || up_right == 0 || down_left == 0 || down_right == 0) return;
  const std::int32_t index =
      OVERLAY_TEXTURE_ORIGIN + overlay_uv[i] + 256 * clamp_row_shift(up_right - down_left) + (up_left - down_right);
  draw_buffer[i] = static_cast<std::uint8_t>(overlay_light[i] + overlay_texture[index]);
}

// Rows 1 to h - 2. Only the first pixel's up-left and the last one's down-right neighbour can lie
// outside the frame; every other pixel reads its neighbours directly.
void apply_overlay() {
  if (screen_bpp != 8 || !draw_buffer) return;
  const std::int64_t w = screen_width, h = screen_height;
  const std::int64_t pixels = w * h, first = w, last = (h - 1) * w - 1;
  if (last < first) return;
  auto checked = [pixels](std::int64_t index) { return height_at(index, pixels); };
  auto direct = [](std::int64_t index) { return static_cast<std::int32_t>(overlay_height[index]); };
  compose_overlay_pixel(first, w, checked);
  for (std::int64_t i = first + 1; i < last; ++i) compose_overlay_pixel(i, w, direct);
  if (last > first) compose_overlay_pixel(last, w, checked);
}

// The whole layer of the current format is cleared, its last row included: that row is never
// composed, but its heights are the lower neighbours of the row above, and stale heights there
// would shift the next frame's pixels. Never more than the layer's 640x480 entries.
void clear_overlay_layer() {
  const std::size_t entries =
      std::min<std::size_t>(static_cast<std::size_t>(screen_width) * static_cast<std::size_t>(screen_height),
                            static_cast<std::size_t>(OVERLAY_PIXELS));
  std::memset(overlay_uv, 0, entries * sizeof overlay_uv[0]);
  std::memset(overlay_light, 0, entries);
  std::memset(overlay_height, 0, entries);
}

int set_feedback(std::int32_t on) {
  if (on != 0 && screen_bpp != 15) return 1;
  if (on != 0) {
    build_fade15_table();
    // The ring clears only the frame word count of each buffer; the last screen_width / 4 pixel
    // words of the two 15-bit slots were never written. The trail reads and shows every pixel, so
    // those words start at 0 instead of at whatever the allocator left there.
    const std::int32_t tail_from = std::max(frame_word_count(), 0);
    const std::int32_t pixels = frame_buffer_size / 4;
    for (std::uint8_t* slot : {frame_ring[0], frame_ring[1]})
      if (slot && pixels > tail_from)
        std::memset(slot + 4 * static_cast<std::size_t>(tail_from), 0,
                    4 * static_cast<std::size_t>(pixels - tail_from));
  }
  feedback_on = on;
  return 0;
}

void accumulate_feedback(const std::uint32_t* source, std::uint32_t* draw, std::uint32_t* accumulation,
                         std::int32_t n) {
  for (std::int32_t k = 0; k < n; ++k) {
    accumulation[k] = add_colour15_saturating(fade15_table[accumulation[k] & COLOUR15_MASK], draw[k]);
    draw[k] = source ? source[k] : 0;
  }
}

void present_feedback_frame() {
  auto* accumulation = reinterpret_cast<std::uint32_t*>(shown_buffer.load());
  auto* draw = reinterpret_cast<std::uint32_t*>(draw_buffer);
  if (!accumulation || !draw || accumulation == draw) return;
  const std::int32_t pixels = frame_buffer_size / 4;
  accumulate_feedback(reinterpret_cast<const std::uint32_t*>(background_image), draw, accumulation, pixels);
  if (output_depth == 8) show_accumulation_as_palette(accumulation, static_cast<std::size_t>(pixels));
  else if (output_depth == 15) show_accumulation_as_words(accumulation, static_cast<std::size_t>(pixels));
  wait_for_next_retrace();
}
