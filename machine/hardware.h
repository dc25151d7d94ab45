// The PC's devices as the engine uses them: each operation once, by the name the rest of the
// engine calls it. VGA mode and palette, the retrace and blank bits, timer channel 0, the
// interrupt controller, the keyboard ports, interrupt vectors 8 and 9, the clocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc.h"

// The visible 256-colour screen: 64000 bytes, rows of 320.
inline constexpr std::uint32_t VGA_SCREEN_ADDRESS = 0xA0000;
std::uint8_t* vga_screen_memory();

// INT 10h function 00h: 0x13 (320x200, 256 colours, screen cleared) or 0x03 (80x25 text).
void set_video_mode(std::uint8_t mode);

// Sends `count` palette entries (red, green, blue, 0-63 each) from DAC index `first`.
void set_dac(std::uint8_t first, const std::uint8_t* rgb, int count);

// Bit 3 of input status 0x3DA: the beam is in vertical retrace. (Inline: the retrace waits poll
// it a few hundred times a frame.)
inline bool in_retrace() { return pc::inb_masked(0x3DA, 0x08) != 0; }
// Bit 0 of input status 0x3DA: the beam is blanked.
inline bool in_blank() { return pc::inb_masked(0x3DA, 0x01) != 0; }

// Timer channel 0 in mode 2: 0x34 to 0x43, then the count low and high (0 means 65536).
void pit_load(std::uint16_t count);
// Latches channel 0 and reads its count, low byte then high byte.
std::uint16_t pit_read();

// Non-specific end of interrupt to the 8259.
void pic_eoi();

// The last byte from the keyboard (bit 7 set on release).
std::uint8_t read_scancode();
// Pulses bit 7 of port 0x61: set, then cleared.
void kbd_acknowledge();

using interrupt_handler = pc::InterruptHandler;
interrupt_handler get_vector(std::uint8_t vector);
void set_vector(std::uint8_t vector, interrupt_handler handler);

// INT 1Ah function 02h: hours, minutes, seconds in BCD.
struct rtc_reading {
  std::uint8_t hours_bcd, minutes_bcd, seconds_bcd;
};
rtc_reading rtc_time();
// INT 21h function 2Dh.
void set_dos_time(int hours, int minutes, int seconds, int hundredths);

// The visible screen memory (0xA0000 on the current machine). set_video_mode and open_display
// point it at the machine they run on.
extern std::uint8_t* vga_screen;
// How many bytes from vga_screen on the card decodes (the 128 KB window at 0xA0000); copies to
// the screen stop there.
extern std::size_t vga_screen_bytes;
