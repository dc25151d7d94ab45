// The VGA modes beyond text mode 03h and mode 13h, for the pixel format converters:
//
// - Mode 04h (CGA 320x200, 4 colours): 2 bits a pixel, the first pixel of a byte in bits 6-7,
//   80 bytes a row; even rows from 0xB8000, odd rows from 0xBA000. The attribute controller maps
//   the four colours through palette registers 00h, 13h, 15h, 17h and the DAC holds the 16 CGA
//   colours (bit 4 of an entry's number the intensity), so they show black, bright cyan, bright
//   magenta and white, as the VGA BIOS sets the mode up.
// - 80x50 text (mode 03h, then INT 10h AX = 1112h): 8-row glyphs, 50 rows, still a 720x400
//   image. The 8x8 font is made from the 16-row font loaded into the card: each row the OR of two
//   rows, except the shade characters B0h-B2h, which keep their dot pattern (their first 8 rows)
//   so that their density stays a quarter, a half and three quarters. The BIOS's teletype output
//   still scrolls at row 25.
// - Unchained 256 colours: mode 13h with chain 4 turned off in the sequencer's memory mode
//   register (04h bit 3). Memory is four 64 KB planes; pixel x of a row is byte x / 4 of plane
//   x mod 4; a row is 2 x CRTC 13h bytes (80) from the CRTC start address; CRTC 09h gives the
//   scan lines per row (09h = 41h: 200 rows, 40h: 400 rows; the image has one line per row,
//   320x200 or 320x400). Writes go to the planes that the sequencer map mask (02h) selects.
//   Turning chain 4 off or on moves the memory between the two arrangements as the hardware
//   stores it (chained byte A lies in plane A mod 4 at offset A with its low two bits cleared).
//
// The window at 0xA0000 is ordinary memory: its writes reach the planes when the map mask, the
// memory mode or the read map changes and before every scan-out. A byte counts as written when
// it differs from what the window showed after the last of these; the window then shows the
// lowest plane of the map mask (the read map's plane when the mask is 0). A single-plane mask is
// therefore exact. With several planes in the mask, a write of the value the lowest of them
// already holds does not reach the others; the write modes and latches of the graphics
// controller are not modelled (every write is a plain write mode 0 store).
#include <algorithm>
#include <cstring>

#include "pc/vga.h"

namespace pc {

namespace {

constexpr std::uint32_t WINDOW = 0xA0000;
constexpr std::uint32_t PLANE_BYTES = 0x10000;
constexpr std::uint32_t CGA_MEMORY = 0xB8000;
constexpr std::uint32_t CGA_ODD_BANK = 0x2000;

// The 16 CGA colours (6-bit components).
constexpr std::uint8_t CGA_COLOURS[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
constexpr std::uint8_t CGA_ATTRIBUTE_PALETTE[4] = {0x00, 0x13, 0x15, 0x17};

int lowest_plane(std::uint8_t mask) {
  for (int p = 0; p < 4; ++p)
    if (mask & (1 << p)) return p;
  return -1;
}

}  // namespace

std::array<std::uint32_t, 256> Vga::palette_rgb() const {
  std::array<std::uint32_t, 256> rgb;
  for (int i = 0; i < 256; ++i) rgb[i] = dac_rgb(static_cast<std::uint8_t>(i));
  return rgb;
}

void Vga::set_standard_registers(std::uint8_t mode) {
  switch (mode) {
    case 0x13:
      seq_[4] = 0x0E;  // chain 4, no odd/even, extended memory
      crtc_[0x09] = 0x41;
      crtc_[0x14] = 0x40;
      crtc_[0x17] = 0xA3;
      gc_[5] = 0x40;
      gc_[6] = 0x05;
      break;
    case 0x04:
      seq_[4] = 0x02;
      crtc_[0x09] = 0xC1;
      crtc_[0x14] = 0x00;
      crtc_[0x17] = 0xA2;
      gc_[5] = 0x30;
      gc_[6] = 0x0F;
      break;
    default:  // text
      seq_[4] = 0x02;
      crtc_[0x09] = 0x4F;
      crtc_[0x14] = 0x1F;
      crtc_[0x17] = 0xA3;
      gc_[5] = 0x10;
      gc_[6] = 0x0E;
      break;
  }
  crtc_[0x13] = 0x28;
  gc_[4] = 0;
}

void Vga::set_cga_palette() {
  for (int i = 0; i < 64; ++i) {
    const std::uint8_t* c = CGA_COLOURS[((i & 0x10) >> 1) | (i & 7)];
    dac_[i] = {c[0], c[1], c[2]};
  }
  for (int i = 64; i < 256; ++i) dac_[i] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) attr_[i] = CGA_ATTRIBUTE_PALETTE[i & 3];
  attr_[0x10] = 0x01;  // graphics
}

void Vga::show_extended_mode() {
  const CrtTiming previous = timing_;
  set_standard_registers(0x13);
  mode_ = 0xFF;  // none of the BIOS's standard modes: the VBE part shows the picture
  timing_ = TIMING_25MHZ;
  status_span_ = StatusSpan{};
  dac_ = bios_palette_256();
  pel_mask_ = 0xFF;
  attr_[0x10] = 0x41;
  seq_[2] = 0x0F;
  if (timing_.dot_hz != previous.dot_hz || timing_.dots_per_char != previous.dots_per_char)
    restart_frame_timing(context_.now());
}

bool Vga::load_8x8_font() {
  if (!is_text_mode()) return false;
  for (int ch = 0; ch < 256; ++ch)
    for (int row = 0; row < 8; ++row) {
      const std::uint8_t* glyph = &font_[ch * 16];
      const bool shade = ch >= 0xB0 && ch <= 0xB2;
      font8_[ch * 8 + row] = shade ? glyph[row] : static_cast<std::uint8_t>(glyph[2 * row] | glyph[2 * row + 1]);
    }
  text_rows_ = 50;
  glyph_rows_ = 8;
  crtc_[0x09] = 0x47;
  crtc_[0x0A] = 0x06;
  crtc_[0x0B] = 0x07;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Unchained planes

void Vga::load_window_from_planes() const {
  int p = lowest_plane(seq_[2] & 0x0F);
  if (p < 0) p = gc_[4] & 3;
  const std::uint8_t* plane = planes_.data() + p * PLANE_BYTES;
  std::memcpy(context_.memory() + WINDOW, plane, PLANE_BYTES);
  std::memcpy(plane_window_shadow_.data(), plane, PLANE_BYTES);
}

void Vga::sync_planes() const {
  const std::uint8_t* window = context_.memory() + WINDOW;
  const std::uint8_t mask = seq_[2] & 0x0F;
  for (std::uint32_t i = 0; i < PLANE_BYTES; ++i)
    if (window[i] != plane_window_shadow_[i])
      for (int p = 0; p < 4; ++p)
        if (mask & (1 << p)) planes_[p * PLANE_BYTES + i] = window[i];
  load_window_from_planes();
}

const std::uint8_t* Vga::plane(int p) const {
  if (unchained()) sync_planes();
  return planes_.data() + (p & 3) * PLANE_BYTES;
}

void Vga::write_sequencer(std::uint8_t value) {
  const int index = seq_index_ & 7;
  const bool was_unchained = unchained();
  if (was_unchained && (index == 2 || index == 4)) sync_planes();  // earlier writes go to the old mask
  seq_[index] = value;
  const bool now_unchained = unchained();
  std::uint8_t* window = context_.memory() + WINDOW;
  if (!was_unchained && now_unchained && mode_ == 0x13) {
    for (std::uint32_t a = 0; a < PLANE_BYTES; ++a) planes_[(a & 3) * PLANE_BYTES + (a & ~3u)] = window[a];
  } else if (was_unchained && !now_unchained) {
    for (std::uint32_t a = 0; a < PLANE_BYTES; ++a) window[a] = planes_[(a & 3) * PLANE_BYTES + (a & ~3u)];
  }
  if (now_unchained && (index == 2 || index == 4)) load_window_from_planes();
}

void Vga::write_read_map(std::uint8_t value) {
  if (unchained()) sync_planes();
  gc_[4] = value;
  if (unchained()) load_window_from_planes();
}

void Vga::render_unchained(Frame& frame) const {
  const int repeat = ((crtc_[0x09] & 0x1F) + 1) * ((crtc_[0x09] & 0x80) ? 2 : 1);
  const int rows = std::max(1, CrtTiming::DISPLAYED_LINES / repeat);
  const std::uint32_t pitch = 2u * crtc_[0x13];
  const std::uint32_t start = (std::uint32_t{crtc_[0x0C]} << 8) | crtc_[0x0D];
  frame.width = 320;
  frame.height = rows;
  frame.pixels.resize(static_cast<std::size_t>(320) * rows);
  const std::array<std::uint32_t, 256> rgb = palette_rgb();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 320; ++x) {
      const std::uint32_t offset = (start + y * pitch + x / 4) & (PLANE_BYTES - 1);
      frame.pixels[static_cast<std::size_t>(y) * 320 + x] = rgb[planes_[(x & 3) * PLANE_BYTES + offset]];
    }
}

// ---------------------------------------------------------------------------------------------
// CGA mode 04h

void Vga::render_cga(Frame& frame) const {
  frame.width = 320;
  frame.height = 200;
  frame.pixels.resize(320 * 200);
  std::array<std::uint32_t, 4> colours;
  for (int c = 0; c < 4; ++c) colours[c] = dac_rgb(attr_[c] & 0x3F);
  const std::uint8_t* mem = context_.memory() + CGA_MEMORY;
  for (int y = 0; y < 200; ++y) {
    const std::uint8_t* row = mem + (y & 1) * CGA_ODD_BANK + (y >> 1) * 80;
    for (int x = 0; x < 320; ++x) {
      const int c = (row[x / 4] >> (6 - 2 * (x & 3))) & 3;
      frame.pixels[static_cast<std::size_t>(y) * 320 + x] = colours[c];
    }
  }
}

}  // namespace pc
