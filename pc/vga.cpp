/*
 * Emulates the VGA's registers, beam timing and picture. Port accesses arrive through two plain
 * functions and change the register arrays, which the renderers read when a frame is drawn. Beam
 * position, input status and scan-out times are computed from the dots elapsed since origin_, so
 * nothing has to run for each line. attach claims the ports and starts the frame timing; from then
 * on each on_event hands over one frame and schedules the next. While a VBE mode is active,
 * drawing goes to vbe_, until a standard mode set ends it.
 */
#include "pc/vga.h"

#include <algorithm>
#include <cstring>

#include "pc/port_bus.h"

namespace pc {

namespace {

constexpr std::uint32_t TEXT_MEMORY = 0xB8000;
constexpr std::uint32_t GRAPHICS_MEMORY = 0xA0000;
constexpr int TEXT_COLUMNS = 80;
constexpr int TEXT_ROWS = 25;

// The bus calls back with the untyped pointer given to claim, so attach must pass the Vga itself
// for this cast to hold.
std::uint8_t read_p3c0(void* d, std::uint16_t port) { return static_cast<Vga*>(d)->read_port(port); }
void write_p3c0(void* d, std::uint16_t port, std::uint8_t v) { static_cast<Vga*>(d)->write_port(port, v); }

// The EGA colour for a 6-bit rgbRGB value: primary bits give 2/3, secondary 1/3 of full scale.
std::array<std::uint8_t, 3> ega_colour(int i) {
  // The DAC has 6-bit components, so 42 and 21 are two thirds and one third of 63. Value 0x14 has
  // bits 2 and 4 set, giving red 42, green 21, blue 0: brown.
  auto level = [&](int primary, int secondary) {
    return static_cast<std::uint8_t>(((i >> primary) & 1) * 42 + ((i >> secondary) & 1) * 21);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

// The attribute controller's default palette registers for the 16 text colours.
constexpr std::array<std::uint8_t, 16> DEFAULT_ATTRIBUTE_PALETTE = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                                                    0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

}  // namespace

// Fills the first 64 entries, one for each 6-bit attribute palette value; the remaining entries
// stay black.
Palette bios_palette_text() {
  Palette p{};
  for (int i = 0; i < 64; ++i) p[i] = ega_colour(i);
  return p;
}

Palette bios_palette_256() {
  Palette p{};
  // The 16 text colours are resolved through the attribute palette here, because mode 13h loads
  // attr_ with plain 0 to 15.
  for (int i = 0; i < 16; ++i) p[i] = ega_colour(DEFAULT_ATTRIBUTE_PALETTE[i]);
  constexpr std::uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) p[16 + i] = {greys[i], greys[i], greys[i]};
  // Nine rings of 24 hues: three brightnesses, each at three saturations. Each ring walks
  // blue -> magenta -> red -> yellow -> green -> cyan -> blue over five levels per side.
  constexpr std::uint8_t levels[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                         {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                         {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  // The rings fill entries 32 to 247, as 9 x 24 = 216.
  int index = 32;
  for (const auto& lv : levels) {
    const std::uint8_t lo = lv[0], hi = lv[4];
    for (int h = 0; h < 24; ++h) {
      // A side takes four steps because its fifth level is the corner where the next side starts.
      // In the first ring h = 5 is side 1, step 1: red 63, green 0, blue 47, stored at entry 37.
      const int side = h / 4, step = h % 4;
      std::uint8_t r = lo, g = lo, b = lo;
      switch (side) {
        case 0:
          r = lv[step];
          b = hi;
          break;  // blue, red rising
        case 1:
          r = hi;
          b = lv[4 - step];
          break;  // magenta, blue falling
        case 2:
          r = hi;
          g = lv[step];
          break;  // red, green rising
        case 3:
          r = lv[4 - step];
          g = hi;
          break;  // yellow, red falling
        case 4:
          g = hi;
          b = lv[step];
          break;  // green, blue rising
        default:
          g = lv[4 - step];
          b = hi;
          break;  // cyan, green falling
      }
      p[index++] = {r, g, b};
    }
  }
  return p;  // 248-255 stay black
}

// Palette, DAC, cursor shape and map mask start with the values set_mode gives mode 03h. vbe_
// receives a Vga that is still being built, which works because its constructor just binds the
// reference; it must not call into it.
Vga::Vga(DeviceContext& context)
    : context_(context), planes_(4 * 0x10000), plane_window_shadow_(0x10000), vbe_(context, *this) {
  for (int i = 0; i < 16; ++i) attr_[i] = DEFAULT_ATTRIBUTE_PALETTE[i];
  attr_[0x10] = 0x0C;  // text, line graphics, blink
  attr_[0x12] = 0x0F;
  dac_ = bios_palette_text();
  seq_[2] = 0x03;
  crtc_[0x0A] = 0x0D;
  crtc_[0x0B] = 0x0E;
}

void Vga::attach(PortBus& bus) {
  bus.claim(0x3C0, 16, this, read_p3c0, write_p3c0);
  bus.claim(0x3D4, 2, this, read_p3c0, write_p3c0);
  bus.claim(0x3DA, 1, this, read_p3c0, write_p3c0);
  // The input status holds between the beam's edges (its read only clears the attribute
  // flip-flop, which a second read leaves cleared): the retrace and blank loops poll it.
  bus.mark_steady(0x3DA, [](void* d, std::uint16_t) { return static_cast<Vga*>(d)->input_status_until(); });
  restart_frame_timing(context_.now());
}

// Returns false for a mode other than 03h, 04h or 13h, before anything has changed, so an active
// VBE mode also stays. With `clear` false the display memory keeps its contents.
bool Vga::set_mode(std::uint8_t mode, bool clear) {
  std::uint8_t* mem = context_.memory();
  // Kept for the comparison at the end that decides whether the frame timing restarts.
  const CrtTiming previous = timing_;
  if (mode == 0x03) {
    mode_ = mode;
    timing_ = TIMING_28MHZ;
    // The remembered input status was worked out with the old timing and must not answer a read in
    // the new mode.
    status_span_ = StatusSpan{};
    dac_ = bios_palette_text();
    text_rows_ = 25;
    glyph_rows_ = 16;
    for (int i = 0; i < 16; ++i) attr_[i] = DEFAULT_ATTRIBUTE_PALETTE[i];
    attr_[0x10] = 0x0C;
    if (clear)
      for (int i = 0; i < TEXT_COLUMNS * TEXT_ROWS; ++i) {
        mem[TEXT_MEMORY + 2 * i] = ' ';
        mem[TEXT_MEMORY + 2 * i + 1] = 0x07;
      }
    crtc_[0x0A] = 0x0D;
    crtc_[0x0B] = 0x0E;
  } else if (mode == 0x13) {
    mode_ = mode;
    timing_ = TIMING_25MHZ;
    status_span_ = StatusSpan{};
    dac_ = bios_palette_256();
    attr_[0x10] = 0x41;
    // An identity mapping, so that pixel values are not remapped as text colours are.
    for (int i = 0; i < 16; ++i) attr_[i] = static_cast<std::uint8_t>(i);
    if (clear) std::memset(mem + GRAPHICS_MEMORY, 0, 0x10000);
    // The unchained picture has its own storage, so it is cleared as well as the window at
    // 0xA0000.
    if (clear) std::fill(planes_.begin(), planes_.end(), 0);
  } else if (mode == 0x04) {
    mode_ = mode;
    timing_ = TIMING_25MHZ;
    status_span_ = StatusSpan{};
    set_cga_palette();
    if (clear) std::memset(mem + TEXT_MEMORY, 0, 0x4000);
  } else {
    return false;
  }
  // Reached just for accepted modes. Vbe::set_mode checks active() after a standard mode set and
  // reports failure if the VBE mode is still there.
  vbe_.leave();
  set_standard_registers(mode);
  // Written after set_standard_registers, so these values stand whatever it stored: display start
  // and cursor position 0, and a map mask of four planes for 13h or planes 0 and 1 otherwise.
  crtc_[0x0C] = crtc_[0x0D] = crtc_[0x0E] = crtc_[0x0F] = 0;
  pel_mask_ = 0xFF;
  seq_[2] = mode == 0x13 ? 0x0F : 0x03;
  // A mode on the other dot clock starts a new frame; setting the mode already shown keeps the
  // CRT's timing running, so a program locked to the retrace stays locked.
  if (timing_.dot_hz != previous.dot_hz || timing_.dots_per_char != previous.dots_per_char)
    restart_frame_timing(context_.now());
  return true;
}

void Vga::restart_frame_timing(picoseconds now) {
  status_span_ = StatusSpan{};
  origin_ = now;
  frames_since_origin_ = 0;
  schedule_scanout();
}

void Vga::schedule_scanout() {
  // Frame n is scanned out VBLANK_END lines after its start. Counting dots from the origin, rather
  // than adding a rounded frame time to the last event, keeps rounding errors from building up.
  const std::int64_t dots =
      frames_since_origin_ * timing_.dots_per_frame() + std::int64_t{CrtTiming::VBLANK_END} * timing_.dots_per_line();
  next_scanout_ = origin_ + time_of_cycle(dots, timing_.dot_hz);
}

void Vga::on_event(picoseconds now) {
  frame_.number = scanout_count_++;
  frame_.time = now;
  // The mode is part of every scan-out; the picture only when the host looks at it.
  frame_.mode = mode_;
  if (context_.host().wants_pixels()) render(frame_, context_.host().wants_indexed());
  // The next scan-out is already scheduled when the host receives this frame.
  ++frames_since_origin_;
  schedule_scanout();
  context_.hand_over_scanout(frame_);
}

Vga::Beam Vga::beam_at(picoseconds now) const {
  const std::int64_t dots = cycles_at(now - origin_, timing_.dot_hz);
  const std::int64_t in_frame = dots % timing_.dots_per_frame();
  return Beam{static_cast<int>(in_frame / timing_.dots_per_line()),
              static_cast<int>((in_frame % timing_.dots_per_line()) / timing_.dots_per_char)};
}

std::uint8_t Vga::read_input_status(picoseconds now) const {
  // Polling loops read the status very often, so the last answer is reused until the next edge.
  // The end is exclusive: at `until` itself the value is computed again.
  if (now >= status_span_.from && now < status_span_.until) return status_span_.value;
  return compute_input_status(now);
}

// The status at `now`, and the first instant at which it can change (the next edge of the
// horizontal blank, the end of the displayed lines, the retrace's start or end, the next frame).
std::uint8_t Vga::compute_input_status(picoseconds now) const {
  const std::int64_t dots = cycles_at(now - origin_, timing_.dot_hz);
  const std::int64_t dots_per_line = timing_.dots_per_line(), dots_per_frame = timing_.dots_per_frame();
  const std::int64_t in_frame = dots % dots_per_frame;
  const std::int64_t frame_start = dots - in_frame;
  const int line = static_cast<int>(in_frame / dots_per_line);
  const int character = static_cast<int>((in_frame % dots_per_line) / timing_.dots_per_char);
  const bool hblank = character >= CrtTiming::HBLANK_START && character < CrtTiming::HBLANK_END;
  // Bit 0 is set in the horizontal blank and also throughout the lines below the picture.
  const bool not_displaying = line >= CrtTiming::DISPLAYED_LINES || hblank;
  const bool retrace = line >= CrtTiming::VRETRACE_START && line < CrtTiming::VRETRACE_END;
  const std::uint8_t value = static_cast<std::uint8_t>((not_displaying ? 0x01 : 0) | (retrace ? 0x08 : 0));

  std::int64_t edge;  // dot within the frame
  const std::int64_t line_start = std::int64_t{line} * dots_per_line;
  // Horizontal edges matter just within the displayed lines. Below them bit 0 stays set, so the
  // next change is a retrace edge or the start of a new frame.
  if (line < CrtTiming::DISPLAYED_LINES) {
    if (character < CrtTiming::HBLANK_START) edge = line_start + CrtTiming::HBLANK_START * timing_.dots_per_char;
    else if (character < CrtTiming::HBLANK_END) edge = line_start + CrtTiming::HBLANK_END * timing_.dots_per_char;
    else edge = line_start + dots_per_line;
  } else if (line < CrtTiming::VRETRACE_START) {
    edge = std::int64_t{CrtTiming::VRETRACE_START} * dots_per_line;
  } else if (line < CrtTiming::VRETRACE_END) {
    edge = std::int64_t{CrtTiming::VRETRACE_END} * dots_per_line;
  } else {
    edge = dots_per_frame;
  }
  // The span begins at `now`, not at the previous edge, because that edge is not computed; an
  // earlier time would need a new computation.
  status_span_ = StatusSpan{now, origin_ + time_of_cycle(frame_start + edge, timing_.dot_hz), value};
  return value;
}

picoseconds Vga::next_retrace_start(picoseconds now) const {
  const std::int64_t dots = cycles_at(now - origin_, timing_.dot_hz);
  const std::int64_t frame = dots / timing_.dots_per_frame();
  const std::int64_t retrace_dot = std::int64_t{CrtTiming::VRETRACE_START} * timing_.dots_per_line();
  std::int64_t target = frame * timing_.dots_per_frame() + retrace_dot;
  // The result lies strictly after the current dot: at the very start of a retrace, or during it,
  // the answer is the next frame's.
  if (target <= dots) target += timing_.dots_per_frame();
  return origin_ + time_of_cycle(target, timing_.dot_hz);
}

std::uint32_t Vga::dac_rgb(std::uint8_t index) const {
  // The PEL mask applies to the index, not the colour: with mask 0x0F, index 0x1F shows entry 15.
  const auto& c = dac_[index & pel_mask_];
  return 0xFF000000u | (std::uint32_t{dac_to_8bit(c[0])} << 16) | (std::uint32_t{dac_to_8bit(c[1])} << 8) |
         dac_to_8bit(c[2]);
}

void Vga::render(Frame& frame, bool indexed) const {
  frame.mode = mode_;
  // The frame object is reused between scan-outs, so indices from an earlier indexed frame must
  // not remain.
  frame.indices.clear();
  // Indexed output exists just for chained mode 13h; other pictures arrive as RGB pixels even when
  // the host asks for indices.
  if (indexed && !vbe_.active() && !unchained() && mode_ == 0x13) {
    render_mode13_indexed(frame);
    return;
  }
  if (vbe_.active()) {
    // Brings writes made through the bank window into video memory first, since the VBE renderer
    // reads nothing else.
    vbe_.sync_window();
    vbe_.render(frame, palette_rgb());
  } else if (unchained()) {
    sync_planes();
    render_unchained(frame);
  } else if (mode_ == 0x13) {
    render_mode13(frame);
  } else if (mode_ == 0x04) {
    render_cga(frame);
  } else {
    render_text(frame);
  }
}

void Vga::render_mode13(Frame& frame) const {
  frame.width = 320;
  frame.height = 200;
  frame.pixels.resize(320 * 200);
  const std::array<std::uint32_t, 256> rgb = palette_rgb();
  const std::uint8_t* src = context_.memory() + GRAPHICS_MEMORY;
  for (int i = 0; i < 320 * 200; ++i) frame.pixels[i] = rgb[src[i]];
}

void Vga::render_mode13_indexed(Frame& frame) const {
  frame.width = 320;
  frame.height = 200;
  // The picture is in `indices` this time, so the pixels of an earlier frame are dropped; the
  // palette goes along to give the indices their colours.
  frame.pixels.clear();
  const std::array<std::uint32_t, 256> rgb = palette_rgb();
  frame.palette.assign(rgb.begin(), rgb.end());
  const std::uint8_t* src = context_.memory() + GRAPHICS_MEMORY;
  frame.indices.assign(src, src + 320 * 200);
}

void Vga::render_text(Frame& frame) const {
  constexpr int cell_w = 9;
  const int rows = text_rows_, glyph_rows = glyph_rows_;
  const std::uint8_t* font = glyph_rows == 8 ? font8_.data() : font_.data();
  frame.width = TEXT_COLUMNS * cell_w;
  frame.height = rows * glyph_rows;
  frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
  std::array<std::uint32_t, 16> colours;
  // Two lookups: the attribute's 4-bit colour selects a palette register, and that register's low
  // six bits select the DAC entry.
  for (int i = 0; i < 16; ++i) colours[i] = dac_rgb(attr_[i] & 0x3F);

  const bool blink_enabled = (attr_[0x10] & 0x08) != 0;
  const std::uint64_t frame_no = scanout_count_;
  // Shown for 16 scan-outs and hidden for 16; the cursor switches twice as fast.
  const bool blink_on = (frame_no / 16) % 2 == 0;  // characters: 32-frame period
  const bool cursor_on = (frame_no / 8) % 2 == 0;  // cursor: 16-frame period
  const int start = (crtc_[0x0C] << 8) | crtc_[0x0D];
  // Both registers count character cells, not bytes. With the start at 80 and the cursor at 85 the
  // result is 5, the sixth cell of the top row.
  const int cursor = ((crtc_[0x0E] << 8) | crtc_[0x0F]) - start;
  const bool cursor_enabled = (crtc_[0x0A] & 0x20) == 0;
  const int cursor_top = crtc_[0x0A] & 0x1F, cursor_bottom = crtc_[0x0B] & 0x1F;
  const std::uint8_t* cells = context_.memory() + TEXT_MEMORY + 2 * start;

  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < TEXT_COLUMNS; ++col) {
      const int cell = row * TEXT_COLUMNS + col;
      const std::uint8_t ch = cells[2 * cell], attr = cells[2 * cell + 1];
      const std::uint32_t fg = colours[attr & 0x0F];
      // With blinking on, attribute bit 7 means "blink" and leaves three bits for the background:
      // 0x9F is blinking on colour 1. With it off, the same byte selects background 9.
      const std::uint32_t bg = colours[blink_enabled ? (attr >> 4) & 7 : attr >> 4];
      const bool hidden = blink_enabled && (attr & 0x80) && !blink_on;
      const bool line_graphics = ch >= 0xC0 && ch <= 0xDF;
      for (int y = 0; y < glyph_rows; ++y) {
        std::uint8_t bits = hidden ? 0 : font[ch * glyph_rows + y];
        // Comes after the hiding of blinking characters, so the cursor shows over a hidden one.
        // Rows from top to bottom are inclusive, and a top below the bottom draws nothing.
        if (cell == cursor && cursor_enabled && cursor_on && y >= cursor_top && y <= cursor_bottom) bits = 0xFF;
        std::uint32_t* out = &frame.pixels[static_cast<std::size_t>(row * glyph_rows + y) * frame.width + col * cell_w];
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? fg : bg;
        // The font has eight columns. The ninth repeats the eighth for codes 0xC0 to 0xDF, so that
        // horizontal box lines join up, and continues the cursor bar; elsewhere it is background.
        out[8] = (line_graphics && (bits & 1)) || (bits == 0xFF && cell == cursor) ? fg : bg;
      }
    }
}

// Sets an entry directly, without moving the port's index or component counters, so a program's
// half-finished DAC access is not disturbed.
void Vga::set_dac_entry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  dac_[index & 0xFF] = {static_cast<std::uint8_t>(r & 0x3F), static_cast<std::uint8_t>(g & 0x3F),
                        static_cast<std::uint8_t>(b & 0x3F)};
}

std::uint8_t Vga::read_port(std::uint16_t port) {
  switch (port) {
    case 0x3C1: return attr_[attr_index_ & 31];
    case 0x3C4: return static_cast<std::uint8_t>(seq_index_);
    case 0x3C5: return seq_[seq_index_ & 7];
    case 0x3C6: return pel_mask_;
    case 0x3C7: return dac_reading_ ? 0x03 : 0x00;
    case 0x3C8: return static_cast<std::uint8_t>(dac_write_index_);
    case 0x3C9: {
      const std::uint8_t v = dac_[dac_read_index_][dac_read_component_];
      // Three reads deliver red, green and blue, then the index moves on; after entry 255 it
      // returns to 0.
      if (++dac_read_component_ == 3) {
        dac_read_component_ = 0;
        dac_read_index_ = (dac_read_index_ + 1) & 0xFF;
      }
      return v;
    }
    case 0x3CC: return misc_output_;
    case 0x3CE: return static_cast<std::uint8_t>(gc_index_);
    case 0x3CF: return gc_[gc_index_ & 15];
    case 0x3D4: return static_cast<std::uint8_t>(crtc_index_);
    case 0x3D5: return crtc_[crtc_index_ & 31];
    // Clearing the flip-flop makes the next write to 0x3C0 an index, which is how programs get the
    // port into a known state.
    case 0x3DA: attr_flip_flop_ = false; return read_input_status(context_.now());
    default: return 0xFF;
  }
}

void Vga::write_port(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C0:
      // One port takes index and data in turn. After a read of 0x3DA, writing 0x10 and then 0x0C
      // stores 0x0C in attribute register 0x10.
      if (!attr_flip_flop_) attr_index_ = value & 0x1F;
      else attr_[attr_index_ & 31] = value;
      attr_flip_flop_ = !attr_flip_flop_;
      break;
    case 0x3C2: misc_output_ = value; break;
    case 0x3C4: seq_index_ = value & 7; break;
    case 0x3C5: write_sequencer(value); break;
    case 0x3C6: pel_mask_ = value; break;
    case 0x3C7:
      // Reads and writes have separate indices and component counters, so starting one does not
      // move the other.
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_reading_ = true;
      break;
    case 0x3C8:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_reading_ = false;
      break;
    case 0x3C9:
      dac_latch_[dac_write_component_] = static_cast<std::uint8_t>(value & 0x3F);
      if (++dac_write_component_ == 3) {
        // The entry changes when its third component arrives, so a scan-out between the writes
        // still shows the complete old colour.
        dac_[dac_write_index_] = dac_latch_;
        dac_write_component_ = 0;
        dac_write_index_ = (dac_write_index_ + 1) & 0xFF;
      }
      break;
    case 0x3CE: gc_index_ = value & 15; break;
    case 0x3CF:
      // Register 4 goes through write_read_map instead of a plain store, so a new path that sets
      // it should do the same.
      if ((gc_index_ & 15) == 4) write_read_map(value);
      else gc_[gc_index_ & 15] = value;
      break;
    case 0x3D4: crtc_index_ = value & 31; break;
    case 0x3D5: crtc_[crtc_index_ & 31] = value; break;
    default: break;
  }
}

}  // namespace pc
