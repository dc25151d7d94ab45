// The BIOS services: INT 10h (video: mode set, cursor, teletype, the 8x8 font, and through AH =
// 4Fh the VESA BIOS of vbe.h), INT 1Ah (the tick count and the real-time clock), the BIOS data
// area it keeps (bios_data.h), and its own handlers for the timer and the keyboard, which are in
// place at power-on.
//
// INT 10h: 00h mode set (AL = 03h, 04h or 13h, bit 7 keeps the memory), 01h cursor shape, 02h/03h
// cursor position, 0Eh teletype output, 0Fh current mode, 11h AL = 12h the 8x8 font (50 rows);
// other functions leave the registers as they were. INT 1Ah: 00h tick count (and the midnight
// flag, cleared by the read), 02h real-time clock in BCD.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace pc {

class DeviceContext;
class Vga;

class Bios {
 public:
  // The real-time clock shows `rtc_start_seconds` since midnight at power-on; negative takes
  // the host's local time.
  Bios(DeviceContext& context, Vga& vga, int rtc_start_seconds);

  // The data area as the BIOS leaves it at power-on (empty key buffer, the tick count from the
  // real-time clock) and text mode 03h.
  void power_on();

  void int10(Registers& r);
  void int1a(Registers& r);

  // INT 10h AH = 00h with the mode in AL.
  void set_video_mode(std::uint8_t al);
  // INT 10h AH = 0Eh: one character to the text screen at the cursor (bell, backspace, line
  // feed, carriage return, scrolling at the bottom). Graphics modes keep their picture.
  void teletype(std::uint8_t ch);

  // Seconds since midnight that the real-time clock shows now.
  std::int64_t rtc_seconds() const;

 private:
  void set_text_cursor(int row, int col);
  void scroll_text_up();

  DeviceContext& context_;
  Vga& vga_;
  std::int64_t rtc_start_seconds_;
};

// The BIOS's handlers for the timer (the tick count in the data area, 18.2 a second) and the
// keyboard (press codes into the key buffer with their US characters).
void bios_timer_handler();
void bios_keyboard_handler();

}  // namespace pc
