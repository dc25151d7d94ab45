// The VGA: text mode 03h (80x25 cells, 720x400 image from 9-dot cells of an 8x16 font) and mode
// 13h (320x200 bytes at 0xA0000, each row scanned twice), the DAC, the CRT timing behind input
// status port 0x3DA, the sequencer, CRT controller and attribute controller registers that the
// BIOS and the programs touch, and the scan-out of one image per frame to the host.
//
// CRT timing (both modes): 449 lines a frame, 400 displayed; vertical blank lines 406-441,
// vertical retrace lines 412-413; 100 character clocks a line, 80 displayed, horizontal blank
// from 80 to 98. Mode 13h runs on the 25.175 MHz dot clock with 8-dot characters (70.0863 Hz),
// text mode on 28.322 MHz with 9-dot characters (70.087 Hz). A mode set restarts the frame.
//
// Port 0x3DA: bit 0 is 1 in every horizontal blank and in all of lines 400-448, so its 0-to-1
// changes count displayed lines; bit 3 is 1 during vertical retrace. The image for the host is
// taken at the end of the vertical blank.
//
// The modes beyond these (mode 04h, 80x50 text, the unchained 256-colour mode, the VBE modes)
// are described in vga_modes.cpp and vbe.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/device.h"
#include "pc/host_sink.h"
#include "pc/vbe.h"

namespace pc {

class PortBus;

struct CrtTiming {
  std::int64_t dot_hz;
  int dots_per_char;
  static constexpr int CHARS_PER_LINE = 100;
  static constexpr int DISPLAYED_CHARS = 80;
  static constexpr int HBLANK_START = 80;
  static constexpr int HBLANK_END = 98;
  static constexpr int LINES_PER_FRAME = 449;
  static constexpr int DISPLAYED_LINES = 400;
  static constexpr int VBLANK_START = 406;
  static constexpr int VBLANK_END = 442;  // first line after the blank
  static constexpr int VRETRACE_START = 412;
  static constexpr int VRETRACE_END = 414;
  int dots_per_line() const { return CHARS_PER_LINE * dots_per_char; }
  std::int64_t dots_per_frame() const { return std::int64_t{LINES_PER_FRAME} * dots_per_line(); }
};

inline constexpr CrtTiming TIMING_25MHZ{25'175'000, 8};
inline constexpr CrtTiming TIMING_28MHZ{28'322'000, 9};

// 6-bit DAC value to the 8-bit intensity the monitor shows.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
  v &= 0x3F;
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// The palettes the BIOS loads on a mode set.
Palette bios_palette_256();   // mode 13h: 16 colours, 16 greys, 216 hues, 8 black
Palette bios_palette_text();  // text modes: the 64 EGA colours in entries 0-63

class Vga : public Device {
 public:
  explicit Vga(DeviceContext& context);
  void attach(PortBus& bus);

  // The BIOS mode set (INT 10h, AH = 0): mode 03h, 04h or 13h; `clear` false keeps the memory.
  // Returns false for a mode the card does not offer (nothing changes then).
  bool set_mode(std::uint8_t mode, bool clear);
  std::uint8_t mode() const { return mode_; }
  bool is_text_mode() const { return mode_ == 0x03; }

  // The character generator the BIOS loads on a mode set: 256 glyphs of 16 rows, bit 7 leftmost.
  void load_font(const std::array<std::uint8_t, 256 * 16>& glyphs) { font_ = glyphs; }
  // INT 10h AX = 1112h in a text mode: the 8x8 font, 50 rows of text. False in other modes.
  bool load_8x8_font();
  int text_rows() const { return text_rows_; }

  // The VBE part of the card; show_extended_mode puts the VGA into the state of a VBE mode
  // (256-colour palette, 25 MHz timing), which vbe() then shows.
  Vbe& vbe() { return vbe_; }
  const Vbe& vbe() const { return vbe_; }
  void show_extended_mode();

  // Unchained 256 colours: mode 13h with chain 4 off. The four 64 KB planes behind the window
  // at 0xA0000 (brought up to date with the window's writes first).
  bool unchained() const { return mode_ == 0x13 && !(seq_[4] & 0x08); }
  const std::uint8_t* plane(int p) const;

  // Beam position at `now`.
  struct Beam {
    int line;
    int character;
  };
  Beam beam_at(picoseconds now) const;
  std::uint8_t read_input_status(picoseconds now) const;
  // The end of the span the last input status read fell in: the status holds until then.
  picoseconds input_status_until() const { return status_span_.until; }
  // Start of the next vertical retrace after `now` (for tests and measurements).
  picoseconds next_retrace_start(picoseconds now) const;
  const CrtTiming& timing() const { return timing_; }

  picoseconds next_event() const override { return next_scanout_; }
  void on_event(picoseconds now) override;
  std::uint64_t scanouts() const { return scanout_count_; }

  // Renders what the CRT shows now into `frame` (also used for screenshots): as pixels, or with
  // `indexed` a mode 13h picture as its palette indices and palette (Frame::indices).
  void render(Frame& frame, bool indexed = false) const;

  const Palette& dac() const { return dac_; }
  void set_dac_entry(int index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  std::uint8_t sequencer(int index) const { return seq_[index & 7]; }
  std::uint8_t crtc(int index) const { return crtc_[index & 31]; }
  void set_crtc(int index, std::uint8_t value) { crtc_[index & 31] = value; }

  // Port handlers.
  std::uint8_t read_port(std::uint16_t port);
  void write_port(std::uint16_t port, std::uint8_t value);

 private:
  void restart_frame_timing(picoseconds now);
  // The input status is constant between its edges: the last reading is kept with the span of
  // time it holds for, so a poll loop costs no division until the next edge.
  struct StatusSpan {
    picoseconds from = NEVER;
    picoseconds until = NEVER;
    std::uint8_t value = 0;
  };
  std::uint8_t compute_input_status(picoseconds now) const;
  void schedule_scanout();
  void render_text(Frame& frame) const;
  void render_mode13(Frame& frame) const;
  void render_mode13_indexed(Frame& frame) const;
  void render_cga(Frame& frame) const;
  void render_unchained(Frame& frame) const;
  std::uint32_t dac_rgb(std::uint8_t index) const;
  std::array<std::uint32_t, 256> palette_rgb() const;
  void write_sequencer(std::uint8_t value);
  void write_read_map(std::uint8_t value);
  void sync_planes() const;
  void load_window_from_planes() const;
  void set_standard_registers(std::uint8_t mode);
  void set_cga_palette();

  DeviceContext& context_;
  std::uint8_t mode_ = 0x03;
  CrtTiming timing_ = TIMING_28MHZ;
  picoseconds origin_ = 0;
  std::int64_t frames_since_origin_ = 0;
  picoseconds next_scanout_ = NEVER;
  std::uint64_t scanout_count_ = 0;
  Frame frame_;

  Palette dac_{};
  std::uint8_t pel_mask_ = 0xFF;
  int dac_write_index_ = 0, dac_write_component_ = 0;
  int dac_read_index_ = 0, dac_read_component_ = 0;
  std::array<std::uint8_t, 3> dac_latch_{};
  bool dac_reading_ = false;

  std::array<std::uint8_t, 8> seq_{};
  int seq_index_ = 0;
  std::array<std::uint8_t, 32> crtc_{};
  int crtc_index_ = 0;
  std::array<std::uint8_t, 32> attr_{};
  int attr_index_ = 0;
  mutable bool attr_flip_flop_ = false;
  mutable StatusSpan status_span_;
  std::array<std::uint8_t, 16> gc_{};
  int gc_index_ = 0;
  std::uint8_t misc_output_ = 0x67;

  std::array<std::uint8_t, 256 * 16> font_{};
  std::array<std::uint8_t, 256 * 8> font8_{};
  int text_rows_ = 25;
  int glyph_rows_ = 16;

  // Unchained mode: the planes, and what the window showed after the last sync (its writes
  // reach the planes of the map mask when the mask changes and before a scan-out).
  mutable std::vector<std::uint8_t> planes_;
  mutable std::vector<std::uint8_t> plane_window_shadow_;

  Vbe vbe_;
};

}  // namespace pc
