// The VESA BIOS Extension, DOS conventional memory and the DPMI services under them, and the
// standard VGA modes that the pixel format converters (video/convert.h) write to.
//
// Every call goes through `real_mode_interrupt`: DPMI function 0300h with the real-mode register
// record `rm_regs`. A real-mode pointer is a 32-bit value, segment in the upper 16 bits and offset
// in the lower 16. A linear address is a 32-bit address in the extender's flat address space: the
// conventional megabyte lies at its own addresses, and regions mapped with `map_physical` get
// addresses of their own; `linear_to_pointer` turns either into memory the program can use.
//
// Showing a mode (the caller sets the mode, then converts into its memory):
//   - VBE mode with a linear frame buffer: `std::uint32_t lfb = vbe_open_lfb(640, 480, 16);`
//     then write rows of `vbe_bytes_per_line` bytes at `linear_to_pointer(lfb)`.
//   - VBE mode, banked: `vbe_set_mode(vbe_find_mode(w, h, bpp, 0), 0)`, then for each 64 KB bank
//     `vbe_set_window(0, bank)` and write the bank's bytes at `vga_screen_memory()` (0xA0000).
//   - Mode 13h (converter kinds 0 and 1): `set_video_mode(0x13)`; 320x200 bytes at 0xA0000.
//   - Unchained 320x400 256 colours (kind 2): `set_unchained_256_mode()`; four planes of 80-byte
//     rows behind 0xA0000, the sequencer map mask choosing the planes a write reaches.
//   - CGA 320x200 4 colours (kind 3): `set_cga_mode()`; even rows at 0xB8000, odd at 0xBA000.
//   - 80x50 text (kind 4): `set_text_80x50_mode()`; 80x50 cells of 16 bits at 0xB8000.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// ---------------------------------------------------------------------------------------------
// DPMI and real-mode calls

// The real-mode register record of DPMI function 0300h (32-bit EDI, ESI, EBP, reserved, EBX, EDX,
// ECX, EAX; 16-bit flags, ES, DS, FS, GS, IP, CS, SP, SS), shared by all calls: each call sets
// only the fields it needs and the others keep the values of earlier calls. SS:SP stay 0 so the
// DPMI host supplies the real-mode stack.
//
// The host reads the record at ES:EDI of the DPMI call, so it has to lie at a linear address: it
// is kept at RM_REGS_ADDRESS, in the block of conventional memory below DOS's arena that the
// extender keeps for the program (zero at power-on, never handed out by DOS).
inline constexpr std::uint32_t RM_REGS_ADDRESS = 0x0FF00;
pc::Registers& rm_regs();

// DPMI 0300h: simulates real-mode interrupt `number` (0x10 the video BIOS, 0x21 DOS) with the
// registers of `rm_regs`, and leaves the results there. 0 on success, 1 when the DPMI host
// refused the call (then `rm_regs` is unchanged).
int real_mode_interrupt(std::uint8_t number);

// Segment * 16 + offset of a real-mode pointer: the full 20-bit linear address.
std::uint32_t far_to_linear(std::uint32_t pointer);

// Memory at a linear address (conventional memory or a mapped region), or null when nothing
// lies there.
std::uint8_t* linear_to_pointer(std::uint32_t linear);

// DPMI 0800h: maps `bytes` of physical memory from `physical` (1 MB unless said otherwise) and
// returns its linear address, or 0 when the host refuses.
std::uint32_t map_physical(std::uint32_t physical, std::uint32_t bytes = 0x100000);
// DPMI 0801h: releases a mapping made by map_physical.
void unmap_physical(std::uint32_t linear);

// ---------------------------------------------------------------------------------------------
// DOS conventional memory

// INT 21h 48h for size / 16 + 1 paragraphs. The block as a real-mode pointer segment:0, or 0 when
// DOS reports failure (also when the size needs more than 65535 paragraphs, which DOS cannot be
// asked for).
std::uint32_t low_mem_alloc(std::uint32_t size);
// INT 21h 49h for the block's segment.
void low_mem_free(std::uint32_t block);

// ---------------------------------------------------------------------------------------------
// VESA BIOS Extension. The plain calls return the real-mode EAX: 0x004F when the BIOS supports
// and performed the function.

inline constexpr std::uint32_t VBE_OK = 0x004F;
inline constexpr std::uint32_t VBE_LINEAR_BIT = 0x4000;

// Offsets of the fields used in the VBE records.
inline constexpr int VBE_INFO_BYTES = 512;       // VbeInfoBlock
inline constexpr int VBE_INFO_MODE_LIST = 14;    // real-mode pointer to 16-bit modes, 0xFFFF ends
inline constexpr int VBE_MODE_INFO_BYTES = 256;  // ModeInfoBlock
inline constexpr int VBE_MODE_ATTRIBUTES = 0;    // bit 7: linear frame buffer available
inline constexpr int VBE_MODE_BYTES_PER_LINE = 16;
inline constexpr int VBE_MODE_WIDTH = 18;
inline constexpr int VBE_MODE_HEIGHT = 20;
inline constexpr int VBE_MODE_BITS_PER_PIXEL = 25;
inline constexpr int VBE_MODE_IMAGE_PAGES = 29;  // image pages beyond the first
inline constexpr int VBE_MODE_PHYSICAL_BASE = 40;

// 4F00h into the 512-byte block at real-mode pointer `buffer`.
std::uint32_t vbe_get_info(std::uint32_t buffer);
// 4F01h: the 256-byte mode information of `mode` into `buffer`.
std::uint32_t vbe_get_mode_info(std::uint32_t mode, std::uint32_t buffer);
// 4F02h: sets `mode`, with the linear frame buffer (bit 0x4000) when `linear` is non-zero.
std::uint32_t vbe_set_mode(std::uint32_t mode, std::uint32_t linear);
// 4F05h: EBX = window argument (BH 0 set / 1 get, BL the window, 0 = A), EDX = position in
// granularity units (64 KB here).
std::uint32_t vbe_set_window(std::uint32_t window, std::uint32_t position);
// 4F07h: EBX = subfunction (0 set, 1 get, 0x80 set at the next retrace), ECX = first pixel of a
// line, EDX = first line.
std::uint32_t vbe_set_display_start(std::uint32_t first_pixel, std::uint32_t first_line, std::uint32_t subfunction);

// The first mode of the BIOS's list with this size and depth that has a linear frame buffer
// (`linear` non-zero) or has none (`linear` 0); 0 when none fits, no VBE answers or conventional
// memory is short.
std::uint32_t vbe_find_mode(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel,
                            std::uint32_t linear);
// Finds a linear-frame-buffer mode of this size and depth, sets it and maps its frame buffer
// (every image page the BIOS reports, so the whole frame and the pages for display-start flips).
// The frame buffer's linear address, or 0 when no mode fits or the set or the mapping failed.
std::uint32_t vbe_open_lfb(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel);
// Bytes per line of the mode last opened by vbe_open_lfb (0 before any).
std::uint32_t vbe_bytes_per_line();

// ---------------------------------------------------------------------------------------------
// The standard VGA modes the converters write to

// 320x400 256 colours, unchained: mode 13h, then chain 4 off (sequencer memory mode 06h), byte
// addressing (CRTC 14h = 00h, 17h = E3h) and one scan line per row (CRTC 09h = 40h). The four
// planes are cleared through a map mask of 0Fh; the map mask is left at 0Fh.
void set_unchained_256_mode();
// INT 10h mode 04h: CGA 320x200, 4 colours (black, cyan, magenta, white).
void set_cga_mode();
// INT 10h mode 03h, then function 1112h (the 8x8 font): 80x50 text.
void set_text_80x50_mode();
