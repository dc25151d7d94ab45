/*
 * Turns device operations into port accesses and BIOS or DOS interrupts through the pc layer,
 * packing arguments into registers and unpacking results. The one state it changes itself is
 * vga_screen, which stays null until a mode is set.
 */
#include "machine/hardware.h"

std::uint8_t* vga_screen = nullptr;
std::size_t vga_screen_bytes = 0x20000;

std::uint8_t* vga_screen_memory() { return pc::low_memory() + VGA_SCREEN_ADDRESS; }

void set_video_mode(std::uint8_t mode) {
  pc::Registers r;
  r.eax = mode;  // AH = 0: set mode
  pc::int86(0x10, r);
  vga_screen = vga_screen_memory();
}

void set_dac(std::uint8_t first, const std::uint8_t* rgb, int count) {
  pc::outb(0x3C8, first);
  // The DAC moves to the next entry after three writes, so the index is sent once.
  for (int i = 0; i < count * 3; ++i) pc::outb(0x3C9, rgb[i]);
}


void pit_load(std::uint16_t count) {
  pc::outb(0x43, 0x34);
  // The chip expects the low byte first: 4200 (0x1068) goes out as 0x68, then 0x10.
  pc::outb(0x40, static_cast<std::uint8_t>(count));
  pc::outb(0x40, static_cast<std::uint8_t>(count >> 8));
}

std::uint16_t pit_read() {
  // Latching freezes the count, so both bytes belong to the same moment.
  pc::outb(0x43, 0x00);
  const std::uint8_t lo = pc::inb(0x40);
  const std::uint8_t hi = pc::inb(0x40);
  return static_cast<std::uint16_t>(lo | (hi << 8));
}

void pic_eoi() { pc::outb(0x20, 0x20); }

std::uint8_t read_scancode() { return pc::inb(0x60); }

void kbd_acknowledge() {
  const std::uint8_t b = pc::inb(0x61);
  pc::outb(0x61, b | 0x80);
  pc::outb(0x61, b & 0x7F);
}

interrupt_handler get_vector(std::uint8_t vector) { return pc::get_vector(vector); }
void set_vector(std::uint8_t vector, interrupt_handler handler) { pc::set_vector(vector, handler); }

rtc_reading rtc_time() {
  pc::Registers r;
  r.eax = 0x0200;
  pc::int86(0x1A, r);
  // CH, CL and DH hold the fields: ECX 0x2359 gives hours 0x23 and minutes 0x59.
  return rtc_reading{static_cast<std::uint8_t>(r.ecx >> 8), static_cast<std::uint8_t>(r.ecx),
                     static_cast<std::uint8_t>(r.edx >> 8)};
}

void set_dos_time(int hours, int minutes, int seconds, int hundredths) {
  pc::Registers r;
  r.eax = 0x2D00;
  r.ecx = static_cast<std::uint32_t>((hours << 8) | minutes);
  r.edx = static_cast<std::uint32_t>((seconds << 8) | hundredths);
  pc::int86(0x21, r);
}
