/*
 * Turns a scene name into title pixels for two picture formats. Both drawing functions use one
 * shared walk, which looks up each character's bitmap, doubles it and sorts the pixels around it
 * into letter, outline or neither; the callers only store a colour. Pixels that are neither stay
 * as they were, so the title has to go on after the picture beneath it. No state is kept between
 * calls.
 */
#include "demo/gallery_title.h"

#include <cctype>

#include "pc/pc.h"

namespace {

struct glyph {
  char c;
  std::uint8_t rows[7];  // five pixels a row, the leftmost in bit 4
};

constexpr glyph FONT[] = {
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b11110}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
};

// ADVANCE is the 10-pixel letter plus one outline pixel on either side. TOP comes to 178, so
// letters fill rows 178 to 191 and the outline reaches rows 177 and 192.
constexpr std::int32_t SCALE = 2, ADVANCE = 12, LEFT = 8, TOP = 200 - 8 - 7 * SCALE;
// (320 - 16) / 12 gives 25 letters; the last starts at x = 296 and its outline ends at 306, still
// inside the row.
constexpr std::int32_t MAX_LETTERS = (320 - 2 * LEFT) / ADVANCE;

const glyph* glyph_of(char c) {
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const glyph& g : FONT)
    if (g.c == upper) return &g;
  return nullptr;  // a blank
}

// Takes doubled coordinates: x = 3, y = 0 tests column 1 of row 0, which is bit 3. The range
// checks must precede the division, since -1 / 2 is 0 and would count as the first column or row.
bool lit(const glyph& g, std::int32_t x, std::int32_t y) {
  return x >= 0 && x < 5 * SCALE && y >= 0 && y < 7 * SCALE && ((g.rows[y / SCALE] >> (4 - x / SCALE)) & 1);
}

// Calls put(x, y, ink) for every pixel of the title: ink true for the letters, false for the
// outline one pixel around them.
template <class Put>
void for_each_title_pixel(const char* name, Put&& put) {
  // Names longer than MAX_LETTERS are cut off here, which keeps the writes inside the row.
  for (std::int32_t i = 0; name[i] && i < MAX_LETTERS; ++i) {
    const glyph* g = glyph_of(name[i]);
    // A character without a glyph draws nothing but still uses up its 12-pixel place.
    if (!g) continue;
    const std::int32_t x0 = LEFT + i * ADVANCE;
    // One pixel beyond the letter on each side makes room for the outline. The box is 12 wide, the
    // same as ADVANCE, so neighbouring boxes meet without overlapping and no outline overwrites
    // another letter.
    for (std::int32_t y = -1; y <= 7 * SCALE; ++y)
      for (std::int32_t x = -1; x <= 5 * SCALE; ++x) {
        if (lit(*g, x, y)) {
          put(x0 + x, TOP + y, true);
          continue;
        }
        // An unlit pixel belongs to the outline if any of its eight neighbours is lit, diagonals
        // included.
        bool near = false;
        for (std::int32_t dy = -1; dy <= 1 && !near; ++dy)
          for (std::int32_t dx = -1; dx <= 1 && !near; ++dx) near = lit(*g, x + dx, y + dy);
        if (near) put(x0 + x, TOP + y, false);
      }
  }
}

}  // namespace

void draw_gallery_title_8bit(std::uint8_t* pixels, std::int32_t pitch, const char* name, const std::uint8_t* palette) {
  std::uint8_t bright = 0, dark = 0;
  // Both start outside the range of possible sums, so entry 0 always sets them; on ties the lowest
  // index stays.
  int most = -1, least = 1 << 20;
  for (int m = 0; m < 256; ++m) {
    const int sum = palette[3 * m] + palette[3 * m + 1] + palette[3 * m + 2];
    if (sum > most) most = sum, bright = static_cast<std::uint8_t>(m);
    if (sum < least) least = sum, dark = static_cast<std::uint8_t>(m);
  }
  for_each_title_pixel(name,
                       [&](std::int32_t x, std::int32_t y, bool ink) { pixels[y * pitch + x] = ink ? bright : dark; });
}

void draw_gallery_title_words(std::uint32_t* pixels, std::int32_t pitch, const char* name, std::uint32_t ink,
                              std::uint32_t outline) {
  for_each_title_pixel(
      name, [&](std::int32_t x, std::int32_t y, bool is_ink) { pixels[y * pitch + x] = is_ink ? ink : outline; });
}

void read_dac(std::uint8_t* palette) {
  // Writing 0 to the read index port starts at entry 0; the DAC then hands out red, green and blue
  // in turn and steps to the next entry by itself, so 768 reads cover the palette.
  pc::outb(0x3C7, 0);
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(pc::inb(0x3C9) & 63);
}
