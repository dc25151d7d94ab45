#include "video/convert.h"

#include <array>
#include <cstring>

#include "machine/hardware.h"

output_converter_routine output_converter = convert_nothing;
std::uint8_t convert_lut[65536];

const std::uint8_t text_colours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};

const text_ramp_entry text_ramp[7] = {{0x20, 0},  {0x2E, 6},  {0x2C, 13}, {0xB0, 32},
                                      {0xB1, 64}, {0xB2, 96}, {0xDB, 128}};

namespace {

constexpr std::uint32_t faded(std::uint32_t j) { return 3 * j / 4; }

constexpr std::array<std::uint32_t, 256> make_fade_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t j = 0; j < 256; ++j) t[j] = faded(j);
  return t;
}

// The source pixel's components.
inline std::uint32_t blue_of(std::uint32_t p) { return p & 0xFF; }
inline std::uint32_t green_of(std::uint32_t p) { return (p >> 8) & 0xFF; }
inline std::uint32_t red_of(std::uint32_t p) { return (p >> 16) & 0xFF; }
// Green * 256 + blue: the index of convert_lut in kinds 0 and 2.
inline std::uint32_t green_blue_of(std::uint32_t p) { return p & 0xFFFF; }

// Stores through memcpy: display memory and caller buffers need not be aligned.
inline void store16(std::uint8_t* at, std::uint16_t v) { std::memcpy(at, &v, 2); }
inline void store32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }

inline std::uint16_t lut16(std::uint32_t entry) {
  std::uint16_t v;
  std::memcpy(&v, convert_lut + 2 * entry, 2);
  return v;
}

void send_palette(int first, const std::uint8_t* rgb, int count) {
  set_dac(static_cast<std::uint8_t>(first), rgb, count);
}

// Kind 0: a 3-3-2 colour cube in the palette; the table gives green's top three bits in bits 2-4
// and blue's top two in bits 0-1. (Green's top bits are bits 13-15 of w = green * 256 + blue;
// taking bits 11-13 instead would give green levels unrelated to the green intensity.)
void prepare_rgb332() {
  std::uint8_t palette[256 * 3];
  for (int i = 0; i < 256; ++i) {
    palette[3 * i] = static_cast<std::uint8_t>((i / 32) * 63 / 7);
    palette[3 * i + 1] = static_cast<std::uint8_t>(((i / 4) % 8) * 63 / 7);
    palette[3 * i + 2] = static_cast<std::uint8_t>((i % 4) * 63 / 3);
  }
  send_palette(0, palette, 256);
  for (std::uint32_t w = 0; w < 65536; ++w)
    convert_lut[w] = static_cast<std::uint8_t>(((w / 8192) % 8) * 4 + (w / 64) % 4);
}

// Kind 1: a grey ramp in entries 0..95.
void prepare_grey() {
  std::uint8_t palette[96 * 3];
  for (int k = 0; k < 96; ++k)
    palette[3 * k] = palette[3 * k + 1] = palette[3 * k + 2] = static_cast<std::uint8_t>(63 * k / 95);
  send_palette(0, palette, 96);
}

// Kind 2: a red ramp in entries 0..63 and a grid of 16 green by 8 blue levels in 128..255.
void prepare_split_rows() {
  std::uint8_t reds[64 * 3] = {};
  for (int k = 0; k < 64; ++k) reds[3 * k] = static_cast<std::uint8_t>(k);
  send_palette(0, reds, 64);
  std::uint8_t grid[128 * 3];
  for (int j = 0; j < 128; ++j) {
    grid[3 * j] = 0;
    grid[3 * j + 1] = static_cast<std::uint8_t>((j % 16) * 63 / 15);
    grid[3 * j + 2] = static_cast<std::uint8_t>((j / 16) * 63 / 7);
  }
  send_palette(128, grid, 128);
  for (std::uint32_t w = 0; w < 65536; ++w) {
    const std::uint32_t green = w / 256, blue = w % 256;
    convert_lut[w] = static_cast<std::uint8_t>(128 + 16 * (blue / 32) + green / 16);
  }
}

// Kind 3: the component sum 0..765 to a CGA colour: 0 dark, 1 middle (2 is never used), 3 bright.
void prepare_cga() {
  for (std::uint32_t s = 0; s < 768; ++s) {
    std::uint32_t colour = ((255 * s) / 768) / 64;
    if (colour == 2) colour = 1;
    convert_lut[s] = static_cast<std::uint8_t>(colour);
  }
}

// Kind 4: for each 3-bit red, green and blue level c = r * 64 + g * 8 + b, the nearest text cell
// as a 16-bit entry.
void prepare_text() {
  for (std::uint32_t c = 0; c < 512; ++c) {
    const std::uint16_t cell = text_colour_match(static_cast<int>(9 * (c / 64)), static_cast<int>(9 * ((c / 8) % 8)),
                                                 static_cast<int>(9 * (c % 8)));
    std::memcpy(convert_lut + 2 * c, &cell, 2);
  }
}

constexpr output_converter_routine CONVERTERS[OUTPUT_KINDS] = {
    convert_rgb332,  convert_grey, convert_split_rows, convert_cga, convert_text, convert_15,
    convert_15_wide, convert_16,   convert_16_wide,    convert_24,  convert_32,   convert_32_wide};

// Converts pixel by pixel through a small local buffer that is then copied out: the loop over the
// buffer has no aliasing or alignment in question, so the compiler can vectorise it, and the
// destination (display memory or any buffer) gets plain copies.
template <class Unit, class Convert>
void convert_through_buffer(void* destination, const std::uint32_t* source, std::uint32_t count, Convert convert) {
  constexpr std::uint32_t CHUNK = 256;
  auto* out = static_cast<std::uint8_t*>(destination);
  Unit buffer[CHUNK];
  std::uint32_t done = 0;
  for (; count - done >= CHUNK; done += CHUNK) {  // whole chunks: a fixed trip count
    const std::uint32_t* in = source + done;
    for (std::uint32_t i = 0; i < CHUNK; ++i) buffer[i] = convert(in[i]);
    std::memcpy(out + std::size_t{done} * sizeof(Unit), buffer, sizeof buffer);
  }
  const std::uint32_t rest = count - done;
  for (std::uint32_t i = 0; i < rest; ++i) buffer[i] = convert(source[done + i]);
  std::memcpy(out + std::size_t{done} * sizeof(Unit), buffer, std::size_t{rest} * sizeof(Unit));
}

inline std::uint16_t to_15(std::uint32_t p) {
  return static_cast<std::uint16_t>((red_of(p) / 8) * 1024 + (green_of(p) / 8) * 32 + blue_of(p) / 8);
}
inline std::uint16_t to_16(std::uint32_t p) {
  return static_cast<std::uint16_t>((red_of(p) / 8) * 2048 + (green_of(p) / 4) * 32 + blue_of(p) / 8);
}

}  // namespace

// The table holds its values from the start, so fade_and_add is right even before
// build_fade_table is called.
std::array<std::uint32_t, 256> fade_table = make_fade_table();

int select_output(std::uint32_t kind) {
  if (kind >= OUTPUT_KINDS) {
    output_converter = convert_nothing;
    return 0;
  }
  switch (kind) {
    case OUT_RGB332: prepare_rgb332(); break;
    case OUT_GREY: prepare_grey(); break;
    case OUT_SPLIT_ROWS: prepare_split_rows(); break;
    case OUT_CGA: prepare_cga(); break;
    case OUT_TEXT: prepare_text(); break;
    default: break;  // the hi-colour and true-colour kinds need nothing prepared
  }
  output_converter = CONVERTERS[kind];
  return 1;
}

int select_output_15() { return select_output(OUT_15); }
int select_output_15_wide() { return select_output(OUT_15_WIDE); }
int select_output_16() { return select_output(OUT_16); }
int select_output_16_wide() { return select_output(OUT_16_WIDE); }
int select_output_24() { return select_output(OUT_24); }
int select_output_32() { return select_output(OUT_32); }
int select_output_32_wide() { return select_output(OUT_32_WIDE); }

void convert_frame(void* destination, const std::uint32_t* source, std::uint32_t count) {
  output_converter(destination, source, count);
}

void convert_nothing(void*, const std::uint32_t*, std::uint32_t) {}

// Two bytes per pair of pixels; an odd last pixel is left out.
void convert_rgb332(void* destination, const std::uint32_t* source, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  for (std::uint32_t i = 0; i + 1 < count; i += 2) {
    out[i] = static_cast<std::uint8_t>((red_of(source[i]) & 0xE0) + convert_lut[green_blue_of(source[i])]);
    out[i + 1] = static_cast<std::uint8_t>((red_of(source[i + 1]) & 0xE0) + convert_lut[green_blue_of(source[i + 1])]);
  }
}

void convert_grey(void* destination, const std::uint32_t* source, std::uint32_t count) {
  convert_through_buffer<std::uint8_t>(destination, source, count, [](std::uint32_t p) {
    return static_cast<std::uint8_t>((blue_of(p) + green_of(p) + red_of(p)) / 8);
  });
}

// Plane by plane (map mask 1, 2, 4, 8): each whole source row r gives 80 bytes of red / 4 at
// destination + 160 r and 80 bytes of the green-blue grid index at destination + 160 r + 80, from
// the pixels 4x + plane. A partial last row is left out (it would read past the count).
void convert_split_rows(void* destination, const std::uint32_t* source, std::uint32_t count) {
  const std::uint32_t rows = count / CONVERT_ROW_PIXELS;
  if (rows == 0) return;
  auto* out = static_cast<std::uint8_t*>(destination);
  pc::outb(0x3C4, 2);
  for (std::uint32_t plane = 0; plane < 4; ++plane) {
    pc::outb(0x3C5, static_cast<std::uint8_t>(1u << plane));
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t* row = source + CONVERT_ROW_PIXELS * r;
      std::uint8_t* red_row = out + 160 * r;
      std::uint8_t* green_blue_row = red_row + 80;
      for (std::uint32_t x = 0; x < 80; ++x) {
        const std::uint32_t p = row[4 * x + plane];
        red_row[x] = static_cast<std::uint8_t>(red_of(p) / 4);
        green_blue_row[x] = convert_lut[green_blue_of(p)];
      }
    }
  }
}

// Each whole pair of source rows: the even row to destination + 80 r, the odd one to the bank at
// destination + 0x2000 + 80 r; four pixels a byte, the first in bits 6-7.
void convert_cga(void* destination, const std::uint32_t* source, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  const std::uint32_t pairs = count / (2 * CONVERT_ROW_PIXELS);
  for (std::uint32_t r = 0; r < pairs; ++r)
    for (std::uint32_t bank = 0; bank < 2; ++bank) {
      const std::uint32_t* row = source + CONVERT_ROW_PIXELS * (2 * r + bank);
      std::uint8_t* line = out + 0x2000 * bank + 80 * r;
      for (std::uint32_t x = 0; x < 80; ++x) {
        std::uint32_t byte = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
          const std::uint32_t p = row[4 * x + k];
          byte = (byte << 2) + convert_lut[red_of(p) + green_of(p) + blue_of(p)];
        }
        line[x] = static_cast<std::uint8_t>(byte);
      }
    }
}

// Each whole band of 4 source rows gives 80 cells, each from the pixel at column 4x of the
// band's first row.
void convert_text(void* destination, const std::uint32_t* source, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  const std::uint32_t bands = count / (4 * CONVERT_ROW_PIXELS);
  for (std::uint32_t band = 0; band < bands; ++band) {
    const std::uint32_t* row = source + 4 * CONVERT_ROW_PIXELS * band;
    for (std::uint32_t x = 0; x < 80; ++x) {
      const std::uint32_t p = row[4 * x];
      const std::uint32_t entry = (red_of(p) / 32) * 64 + (green_of(p) / 32) * 8 + blue_of(p) / 32;
      store16(out + 2 * (80 * band + x), lut16(entry));
    }
  }
}

void convert_15(void* destination, const std::uint32_t* source, std::uint32_t count) {
  convert_through_buffer<std::uint16_t>(destination, source, count, [](std::uint32_t p) { return to_15(p); });
}

void convert_15_wide(void* destination, const std::uint32_t* source, std::uint32_t count) {
  convert_through_buffer<std::uint32_t>(destination, source, count,
                                        [](std::uint32_t p) { return std::uint32_t{to_15(p)} * 0x10001u; });
}

void convert_16(void* destination, const std::uint32_t* source, std::uint32_t count) {
  convert_through_buffer<std::uint16_t>(destination, source, count, [](std::uint32_t p) { return to_16(p); });
}

void convert_16_wide(void* destination, const std::uint32_t* source, std::uint32_t count) {
  convert_through_buffer<std::uint32_t>(destination, source, count,
                                        [](std::uint32_t p) { return std::uint32_t{to_16(p)} * 0x10001u; });
}

// Each whole group of 4 source words becomes 12 bytes: blue, green, red of each pixel. A last
// group of fewer than 4 pixels is left out.
void convert_24(void* destination, const std::uint32_t* source, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(destination);
  const std::uint32_t groups = count / 4;
  for (std::uint32_t g = 0; g < groups; ++g) {
    const std::uint32_t* in = source + 4 * g;
    std::uint8_t* o = out + 12 * g;
    store32(o, (in[0] & 0xFFFFFF) | (in[1] << 24));
    store32(o + 4, ((in[1] >> 8) & 0xFFFF) | (in[2] << 16));
    store32(o + 8, ((in[2] >> 16) & 0xFF) | (in[3] << 8));
  }
}

void convert_32(void* destination, const std::uint32_t* source, std::uint32_t count) {
  std::memcpy(destination, source, std::size_t{count} * 4);
}

void convert_32_wide(void* destination, const std::uint32_t* source, std::uint32_t count) {
  convert_through_buffer<std::uint64_t>(destination, source, count,
                                        [](std::uint32_t p) { return std::uint64_t{p} * 0x100000001u; });
}

std::uint16_t text_colour_match(int red, int green, int blue) {
  int best_distance = 100000;
  int best_character = 0x20, best_foreground = 0, best_background = 0;
  for (int f = 0; f < 16; ++f)
    for (int b = 0; b < 8; ++b)
      for (const text_ramp_entry& w : text_ramp) {
        const int weight = w.weight;
        int distance = 0;
        const int wanted[3] = {red, green, blue};
        for (int c = 0; c < 3; ++c) {
          // Each share divided by 128 on its own, as the table was built.
          const int mixed = ((text_colours[f][c] * weight) >> 7) + (((128 - weight) * text_colours[b][c]) >> 7);
          distance += wanted[c] > mixed ? wanted[c] - mixed : mixed - wanted[c];
        }
        if (distance < best_distance) {
          best_distance = distance;
          best_character = w.character;
          best_foreground = f;
          best_background = b;
        }
      }
  return static_cast<std::uint16_t>(best_background * 4096 + best_foreground * 256 + best_character);
}

void build_fade_table() {
  for (std::uint32_t j = 0; j < 256; ++j) fade_table[j] = faded(j);
}

void fade_and_add(const std::uint32_t* next, std::uint32_t* accumulation, std::uint32_t* frame, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t f = frame[i];
    const std::uint32_t fade = (f & 0xFF000000u) | (fade_table[(f >> 16) & 0xFF] << 16) |
                               (fade_table[(f >> 8) & 0xFF] << 8) | fade_table[f & 0xFF];
    frame[i] = fade + accumulation[i];  // unsigned: a byte sum above 255 carries into the next byte
    accumulation[i] = next ? next[i] : 0;
  }
}

void palette_to_truecolour(const std::uint8_t* source, const std::uint8_t* palette, std::uint32_t* destination,
                           std::uint32_t count, int s) {
  if (s < 0 || s > 2) return;
  const int k = 2 - s;
  // Each component kept to 8 bits: a palette with wider values than `s` says cannot spill into
  // the neighbouring component.
  auto component = [k](std::uint8_t v) { return (std::uint32_t{v} << k) & 0xFF; };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = palette + 3 * source[i];
    destination[i] = (component(entry[0]) << 16) | (component(entry[1]) << 8) | component(entry[2]);
  }
}
