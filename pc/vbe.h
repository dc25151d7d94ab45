// The VESA BIOS Extension 2.0 of the virtual PC's video card: INT 10h AH = 4Fh, the card's 4 MB
// of video memory with its linear frame buffer at physical VBE_LFB_PHYSICAL, the 64 KB bank
// window A at 0xA0000, the display start, and the scan-out of the VBE modes.
//
// Modes offered (each size and depth twice: a banked-only mode and one with a linear frame
// buffer, which also runs banked when set without bit 14):
//
//   size     depth   banked only   with linear frame buffer
//   320x200    8       0x150          0x160
//   320x200   15       0x10D          0x161
//   320x200   16       0x10E          0x162
//   320x200   24       0x10F          0x163
//   320x200   32       0x151          0x164
//   640x480    8       0x101          0x170
//   640x480   15       0x110          0x171
//   640x480   16       0x111          0x172
//   640x480   24       0x112          0x173
//   640x480   32       0x152          0x174
//
// Lines are width x bytes per pixel long; 15- and 16-bit pixels are little-endian words, 24-bit
// pixels blue, green, red, 32-bit pixels blue, green, red, 0. 8-bit modes show the DAC (loaded
// with the BIOS's 256-colour palette on the mode set).
//
// Functions: 00h controller information (512 bytes with the mode list and strings inside when
// the caller signed the block "VBE2", otherwise 256 bytes with pointers into the video BIOS's ROM
// at C000h), 01h mode information, 02h set mode (bit 14 linear frame buffer, bit 15 keep memory;
// numbers below 100h are standard VGA modes), 03h current mode, 05h window A (set / get), 07h
// display start (set, get, set at retrace). Results: AX = 004Fh, or 014Fh on failure (034Fh when
// the call is invalid in the current mode); other functions leave the registers as they were.
//
// The bank window is ordinary conventional memory: writes to it reach the video memory when the
// bank changes and before every scan-out (bytes that differ from what the window last showed are
// copied; then the window shows the bank again, including writes made through the linear frame
// buffer). All modes keep the VGA's 70 Hz frame timing.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/host_sink.h"
#include "pc/pc.h"

namespace pc {

class DeviceContext;
class Vga;

inline constexpr std::uint32_t VBE_LFB_PHYSICAL = 0xE0000000u;
inline constexpr std::uint32_t VBE_VIDEO_MEMORY_BYTES = 4u << 20;
inline constexpr std::uint32_t VBE_WINDOW_ADDRESS = 0xA0000;
inline constexpr std::uint32_t VBE_WINDOW_BYTES = 0x10000;
// Where the video BIOS keeps its mode list and strings (segment C000h).
inline constexpr std::uint32_t VIDEO_BIOS_ROM = 0xC0000;

struct VbeMode {
  std::uint16_t number;
  std::uint16_t width, height;
  std::uint8_t bits_per_pixel;
  bool linear;  // has a linear frame buffer
  std::uint32_t bytes_per_pixel() const { return (bits_per_pixel + 7u) / 8u; }
  std::uint32_t bytes_per_line() const { return width * bytes_per_pixel(); }
  std::uint32_t frame_bytes() const { return bytes_per_line() * height; }
};

// Every mode the card has, in the order the BIOS lists them.
const std::vector<VbeMode>& vbe_modes();
const VbeMode* find_vbe_mode(std::uint16_t number);

class Vbe {
 public:
  // The VBE part of `vga`, which owns it.
  Vbe(DeviceContext& context, Vga& vga);

  // The BIOS's own mode set (INT 10h AH = 00h, the mode in AL), which a VBE mode set of a
  // standard VGA mode goes through.
  using StandardModeSet = std::function<void(std::uint8_t al)>;
  // INT 10h with AH = 4Fh.
  void int10(Registers& r, const StandardModeSet& standard_mode_set);

  // Whether a VBE mode is shown, and which.
  bool active() const { return mode_ != nullptr; }
  const VbeMode* mode() const { return mode_; }
  bool linear_enabled() const { return linear_; }
  std::uint16_t bank() const { return bank_; }
  std::uint32_t display_start() const { return display_start_; }
  // A standard mode set leaves the VBE mode.
  void leave() { mode_ = nullptr; }

  // The card's video memory (VBE_VIDEO_MEMORY_BYTES, allocated at first use).
  std::uint8_t* video_memory();

  // Copies the bank window's writes into the video memory and shows the bank in it again.
  void sync_window() const;
  // The VBE mode's image (from the display start), 8-bit pixels through `palette`.
  void render(Frame& frame, const std::array<std::uint32_t, 256>& palette) const;

  // For tests: the modes the BIOS lists (default: all of vbe_modes()), whether the BIOS answers
  // at all, and how many mode information calls it has served.
  void set_listed_modes(std::vector<std::uint16_t> modes) { listed_ = std::move(modes); }
  void set_present(bool present) { present_ = present; }
  std::uint64_t mode_info_calls() const { return mode_info_calls_; }

 private:
  void get_info(Registers& r);
  void get_mode_info(Registers& r);
  void set_mode(Registers& r, const StandardModeSet& standard_mode_set);
  void current_mode(Registers& r);
  void window_control(Registers& r);
  void display_start_control(Registers& r);
  void write_rom();
  void load_window() const;

  DeviceContext& context_;
  Vga& vga_;
  mutable std::vector<std::uint8_t> video_memory_;
  mutable std::vector<std::uint8_t> window_shadow_;  // what the window showed after the last sync
  std::vector<std::uint16_t> listed_;
  bool present_ = true;
  const VbeMode* mode_ = nullptr;
  bool linear_ = false;
  std::uint16_t bank_ = 0;
  std::uint32_t display_start_ = 0;
  std::uint64_t mode_info_calls_ = 0;
};

}  // namespace pc
