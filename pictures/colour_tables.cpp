/*
 * Builds mixed palettes and rescales indexed textures to match them. A palette grid holds at entry
 * n * k + m the mix of colour m from one list with colour k * stride from the other; the texture
 * routines turn texels into multiples of n, the row starts of such a grid. Both round n with
 * pow2_ceiling, so equal arguments give matching layouts. A shade record owns its brightness
 * block, and overlay_count rises and falls with it.
 */
#include "pictures/colour_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pictures/iff.h"
#include "video/overlay_layer.h"

namespace {

constexpr std::int32_t TEXELS = static_cast<std::int32_t>(TEXTURE_BYTES);

// n raised as the grid builders use it, or 0 when the grid would not fit in 256 entries.
std::int32_t grid_rows(std::int32_t n, std::int32_t stride) {
  if (stride < 0) return 0;
  std::int32_t shift = 0;
  pow2_ceiling(n, shift);
  return n <= GRID_MAX_ROWS ? n : 0;
}

// Calls entry(out_entry, a_colour, b_colour) for every grid place in the builders' loop order.
template <typename Mix>
void fill_grid(const std::uint8_t* list_a, const std::uint8_t* list_b, std::uint8_t* output, std::int32_t n,
               std::int32_t stride, Mix mix) {
  // The order matters below n = 16, where places share entries: with n = 8, entry 8 is first k =
  // 1, m = 0, then overwritten by k = 0, m = 8.
  for (std::int32_t m = 0; m < 256 / n; ++m)
    for (std::int32_t k = 0; k < n; ++k) {
      std::uint8_t* entry = output + 3 * (n * k + m);
      const std::uint8_t* a = list_a + 3 * m;
      const std::uint8_t* b = list_b + 3 * static_cast<std::size_t>(k) * static_cast<std::size_t>(stride);
      for (int x = 0; x < 3; ++x) entry[x] = static_cast<std::uint8_t>(mix(a[x], b[x]));
    }
}

std::uint8_t prescaled(std::uint8_t texel, std::int32_t divisor, std::int32_t shift) {
  const std::int32_t quotient = texel / divisor;
  // With divisor 4 and shift 4, texel 37 becomes 9 * 16 = 144; a quotient of 16 would wrap to 0 in
  // the byte.
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(quotient) << shift);
}

}  // namespace

// Rounds n up to a power of two from 2 to 128, with its exponent in shift: 5 gives 8 and 3, 200
// gives 128 and 7.
void pow2_ceiling(std::int32_t& n, std::int32_t& shift) {
  std::int32_t value = 2;
  shift = 1;
  while (value < n && value < 128) {
    value *= 2;
    shift += 1;
  }
  n = value;
}

// Packs 5 bits per component, so 255, 128, 8 gives 31 * 1024 + 16 * 32 + 1 = 32257. Each texel
// grows to four bytes, so converting in place would overwrite unread source texels.
std::uint32_t* texture_to_hicolour(std::uint8_t* source_block, const std::uint8_t* palette,
                                   std::uint8_t* destination_block, std::int32_t count) {
  const std::uint8_t* source = texture_texels(source_block);
  auto* destination = reinterpret_cast<std::uint32_t*>(texture_texels(destination_block));
  count = std::clamp(count, 0, TEXELS);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* rgb = palette + 3 * source[i];
    destination[i] = static_cast<std::uint32_t>(rgb[0] / 8) * 1024 + static_cast<std::uint32_t>(rgb[1] / 8) * 32 +
                     static_cast<std::uint32_t>(rgb[2] / 8);
  }
  return destination;
}

void build_shade_palette(const std::uint8_t* list_a, const std::uint8_t* list_b, std::uint8_t* output, std::int32_t n,
                         std::int32_t stride) {
  n = grid_rows(n, stride);
  if (n == 0) return;
  // For 6-bit components, b scales a from about half to nearly full: a = 63 gives 31 at b = 0 and
  // 62 at b = 63.
  fill_grid(list_a, list_b, output, n, stride, [](std::int32_t a, std::int32_t b) { return (a * (b + 63)) >> 7; });
}

void build_blend_palette(const std::uint8_t* list_a, const std::uint8_t* list_b, std::uint8_t* output, std::int32_t n,
                         std::int32_t stride, std::int32_t percent) {
  // At 0 or 100 percent the output stays untouched, not a copy of either list.
  if (percent < 1 || percent > 99) return;
  n = grid_rows(n, stride);
  if (n == 0) return;
  fill_grid(list_a, list_b, output, n, stride,
            [percent](std::int32_t a, std::int32_t b) { return (a * (100 - percent) + b * percent) / 100; });
}

void prescale_texture(std::uint8_t* block, std::int32_t n, std::int32_t divisor) {
  if (divisor == 0) return;
  std::int32_t shift = 0;
  pow2_ceiling(n, shift);
  std::uint8_t* texels = texture_texels(block);
  for (std::int32_t i = 0; i < TEXELS; ++i) texels[i] = prescaled(texels[i], divisor, shift);
}

std::uint8_t* make_shade_texture(shade_source* record, const std::uint8_t* palette, std::int32_t n,
                                 std::int32_t divisor) {
  if (divisor == 0 || !record || !record->texture) return nullptr;
  auto* block = static_cast<std::uint8_t*>(std::malloc(TEXTURE_BLOCK_BYTES));
  // Allocating before the release keeps the old block and count if memory runs out.
  if (!block) return nullptr;
  // A record keeps one brightness block and counts as one overlay user.
  release_shade_texture(record);
  record->brightness = block;
  std::int32_t shift = 0;
  pow2_ceiling(n, shift);
  std::uint8_t* texels = texture_texels(record->texture);
  std::uint8_t* brightness = texture_texels(block);
  for (std::int32_t i = 0; i < TEXELS; ++i) {
    // The brightness needs the original index, which the prescaling below overwrites in the
    // record's own texture.
    const std::uint8_t c = texels[i];
    const std::uint8_t* rgb = palette + 3 * c;
    brightness[i] = static_cast<std::uint8_t>((rgb[0] + rgb[1] + rgb[2]) * 2 / 3);
    texels[i] = prescaled(c, divisor, shift);
  }
  if (record->second_texture) {
    std::memset(overlay_texture, 0, sizeof overlay_texture);
    std::memcpy(overlay_texture + OVERLAY_TEXTURE_ORIGIN, texture_texels(record->second_texture), TEXTURE_BYTES);
  }
  overlay_count += 1;
  return block;
}

void release_shade_texture(shade_source* record) {
  if (!record || !record->brightness) return;
  std::free(record->brightness);
  // Clearing the pointer makes a second release do nothing, so the count drops once per block.
  record->brightness = nullptr;
  if (overlay_count > 0) overlay_count -= 1;
}
