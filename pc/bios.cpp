/*
 * Keeps the BIOS data area in low memory in step with the timer, the keyboard and the screen, and
 * answers INT 10h and INT 1Ah from it. The two interrupt handlers are free functions that reach
 * memory through low_memory() and the chips through ports, while the class goes through its
 * DeviceContext and Vga. Tick count, key buffer and cursor live only in that memory, so power_on
 * must fill it before handlers or services use it. Cursor moves all end in set_text_cursor, which
 * updates the data area and the CRTC together.
 */
#include "pc/bios.h"

#include <cstring>
#include <ctime>

#include "pc/bios_data.h"
#include "pc/device.h"
#include "pc/little_endian.h"
#include "pc/vga.h"

namespace pc {

namespace {

// Holds for 0 to 99, one decimal digit per nibble: 59 becomes 0x59.
std::uint8_t to_bcd(int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); }

// The 64-bit argument keeps the product from overflowing. The day's last second, 86399, gives
// 1573024, still below TICKS_PER_DAY.
std::uint32_t ticks_for_seconds(std::int64_t seconds) {
  // The BIOS timer runs at 1193182 / 65536 = 18.2065 ticks a second.
  return static_cast<std::uint32_t>(seconds * 1193182 / 65536);
}

int host_local_seconds() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// Set-1 press codes to the characters of a US keyboard, for the BIOS key buffer.
constexpr char SCAN_TO_ASCII[0x3A] = {0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9',  '0', '-', '=',  8,
                                      9,   'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p',  '[', ']', 13,   0,
                                      'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z',
                                      'x', 'c', 'v', 'b', 'n', 'm', ',', '.', '/', 0,   '*',  0,   ' '};

}  // namespace

Bios::Bios(DeviceContext& context, Vga& vga, int rtc_start_seconds)
    : context_(context),
      vga_(vga),
      rtc_start_seconds_(rtc_start_seconds >= 0 ? rtc_start_seconds : host_local_seconds()) {}

void Bios::power_on() {
  std::uint8_t* mem = context_.memory();
  // Head and tail are offsets from 0x400, so both start at 0x1E; equal values mean an empty
  // buffer.
  put_le16(mem + BDA_KEY_HEAD, BDA_KEY_BUFFER - 0x400);
  put_le16(mem + BDA_KEY_TAIL, BDA_KEY_BUFFER - 0x400);
  put_le32(mem + BDA_TICKS, ticks_for_seconds(rtc_start_seconds_));
  mem[BDA_VIDEO_MODE] = 0x03;
  put_le16(mem + BDA_COLUMNS, 80);
  mem[BDA_ROWS] = 24;
  vga_.set_mode(0x03, true);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void bios_timer_handler() {
  std::uint8_t* mem = low_memory();
  std::uint32_t ticks = get_le32(mem + BDA_TICKS) + 1;
  // A count of 1573039 wraps to 0 here, and the midnight flag then stays set until INT 1Ah AH =
  // 00h reads it.
  if (ticks >= TICKS_PER_DAY) {
    ticks = 0;
    mem[BDA_MIDNIGHT] = 1;
  }
  put_le32(mem + BDA_TICKS, ticks);
  // End of interrupt to the 8259; without it the controller would hold back further timer
  // interrupts and those of lower priority.
  outb(0x20, 0x20);
}

void bios_keyboard_handler() {
  // Static because the E0h prefix and the code it belongs to arrive in separate interrupts.
  static bool prefix = false;
  const std::uint8_t code = inb(0x60);
  const std::uint8_t b = inb(0x61);
  // Raising and then dropping bit 7 of port 61h acknowledges the key, with the other bits put back
  // as read.
  outb(0x61, b | 0x80);
  outb(0x61, b & 0x7F);
  if (code == 0xE0) {
    prefix = true;
  } else {
    const bool extended = prefix;
    prefix = false;
    // Release codes have bit 7 set and store nothing, though they still use up the prefix.
    if (!(code & 0x80)) {
      const char ch = (!extended && code < sizeof SCAN_TO_ASCII) ? SCAN_TO_ASCII[code] : 0;
      std::uint8_t* mem = low_memory();
      const std::uint16_t head = get_le16(mem + BDA_KEY_HEAD), tail = get_le16(mem + BDA_KEY_TAIL);
      std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
      // The last slot is at offset 0x3C; the next would be 0x3E, so the tail returns to 0x1E. One
      // slot stays free to tell full from empty, which leaves room for 15 keys.
      if (next >= BDA_KEY_BUFFER_END - 0x400) next = BDA_KEY_BUFFER - 0x400;
      if (next != head) {  // a full buffer drops the key (the BIOS would beep)
        // Pressing A (code 1Eh) stores 0x1E61; a prefixed key stores character 0.
        put_le16(mem + 0x400 + tail, static_cast<std::uint16_t>((code << 8) | static_cast<std::uint8_t>(ch)));
        put_le16(mem + BDA_KEY_TAIL, next);
      }
    }
  }
  outb(0x20, 0x20);
}

// ---------------------------------------------------------------------------------------------
// INT 10h

void Bios::set_text_cursor(int row, int col) {
  std::uint8_t* mem = context_.memory();
  mem[BDA_CURSOR] = static_cast<std::uint8_t>(col);
  mem[BDA_CURSOR + 1] = static_cast<std::uint8_t>(row);
  // Counted in characters, not bytes: row 24, column 79 gives 1999 (0x7CF), sent as 07h and CFh.
  const int offset = row * 80 + col;
  vga_.set_crtc(0x0E, static_cast<std::uint8_t>(offset >> 8));
  vga_.set_crtc(0x0F, static_cast<std::uint8_t>(offset));
}

void Bios::scroll_text_up() {
  std::uint8_t* text = context_.memory() + 0xB8000;
  std::memmove(text, text + 160, 160 * 24);
  for (int i = 0; i < 80; ++i) {
    text[160 * 24 + 2 * i] = ' ';
    text[160 * 24 + 2 * i + 1] = 0x07;
  }
}

void Bios::teletype(std::uint8_t ch) {
  if (!vga_.is_text_mode()) return;  // graphics modes keep their picture; the host still gets the bytes
  std::uint8_t* mem = context_.memory();
  int col = mem[BDA_CURSOR], row = mem[BDA_CURSOR + 1];
  switch (ch) {
    case 7: break;
    case 8:
      if (col > 0) --col;
      break;
    case 10: ++row; break;
    case 13: col = 0; break;
    default:
      // Only the character byte is written, so the cell keeps its attribute.
      mem[0xB8000 + 2 * (row * 80 + col)] = ch;
      if (++col == 80) {
        col = 0;
        ++row;
      }
  }
  // A character in the bottom right cell leads here with row 25 and column 0: the text moves up
  // and the cursor lands at the start of row 24.
  if (row >= 25) {
    scroll_text_up();
    row = 24;
  }
  set_text_cursor(row, col);
}

void Bios::set_video_mode(std::uint8_t al) {
  std::uint8_t* mem = context_.memory();
  const std::uint8_t mode = al & 0x7F;
  // The data area changes only when the card accepts the mode. AL = 93h asks for mode 13h with its
  // memory kept.
  if (vga_.set_mode(mode, (al & 0x80) == 0)) {
    mem[BDA_VIDEO_MODE] = mode;
    put_le16(mem + BDA_COLUMNS, mode == 0x13 || mode == 0x04 ? 40 : 80);
    mem[BDA_ROWS] = 24;
    set_text_cursor(0, 0);
  }
}

void Bios::int10(Registers& r) {
  std::uint8_t* mem = context_.memory();
  switch (r.ah()) {
    case 0x00: set_video_mode(r.al()); break;
    case 0x01:
      vga_.set_crtc(0x0A, static_cast<std::uint8_t>(r.ecx >> 8));
      vga_.set_crtc(0x0B, static_cast<std::uint8_t>(r.ecx));
      break;
    case 0x02: set_text_cursor((r.edx >> 8) & 0xFF, r.edx & 0xFF); break;
    case 0x03:
      r.edx = (r.edx & 0xFFFF0000u) | (mem[BDA_CURSOR + 1] << 8) | mem[BDA_CURSOR];
      r.ecx = (r.ecx & 0xFFFF0000u) | (vga_.crtc(0x0A) << 8) | vga_.crtc(0x0B);
      break;
    case 0x0E: teletype(r.al()); break;
    case 0x0F:
      // Columns go in AH and the mode in AL, so 80-column mode 03h returns 0x5003.
      r.set_ax(static_cast<std::uint16_t>((get_le16(mem + BDA_COLUMNS) << 8) | mem[BDA_VIDEO_MODE]));
      r.ebx &= 0xFFFF00FFu;
      break;
    case 0x11:  // AL = 12h: the 8x8 font, 50 text rows
      if (r.al() == 0x12 && vga_.load_8x8_font()) mem[BDA_ROWS] = 49;
      break;
    // The callback sends mode sets from the VESA side through set_video_mode, so the data area and
    // cursor follow them too.
    case 0x4F: vga_.vbe().int10(r, [this](std::uint8_t al) { set_video_mode(al); }); break;
    default: break;  // functions this BIOS lacks leave the registers as they were
  }
}

// ---------------------------------------------------------------------------------------------
// INT 1Ah

std::int64_t Bios::rtc_seconds() const { return (rtc_start_seconds_ + context_.now() / PS_PER_SECOND) % 86400; }

void Bios::int1a(Registers& r) {
  std::uint8_t* mem = context_.memory();
  switch (r.ah()) {
    case 0x00: {
      const std::uint32_t ticks = get_le32(mem + BDA_TICKS);
      r.ecx = (r.ecx & 0xFFFF0000u) | (ticks >> 16);
      r.edx = (r.edx & 0xFFFF0000u) | (ticks & 0xFFFF);
      r.set_ax(static_cast<std::uint16_t>((r.eax & 0xFF00) | mem[BDA_MIDNIGHT]));
      mem[BDA_MIDNIGHT] = 0;
      break;
    }
    case 0x02: {
      const std::int64_t s = rtc_seconds();
      // Hours go in CH, minutes in CL and seconds in DH: 45296 seconds is 12:34:56, giving CX =
      // 0x1234 and DH = 0x56.
      r.ecx = (r.ecx & 0xFFFF0000u) | (to_bcd(static_cast<int>(s / 3600)) << 8) | to_bcd(static_cast<int>(s / 60 % 60));
      r.edx = (r.edx & 0xFFFF0000u) | (to_bcd(static_cast<int>(s % 60)) << 8);
      r.set_carry(false);
      break;
    }
    default: break;
  }
}

}  // namespace pc
