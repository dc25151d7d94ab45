/*
 * Answers the VBE calls a program makes through INT 10h and draws the picture of the mode it has
 * set. int10 picks a handler by AL; the handlers read the caller's registers, change the mode,
 * bank and display start, and leave their result in AX. Video memory is separate from conventional
 * memory, so the bank seen at 0xA0000 is a copy: load_window fills it and its shadow, and
 * sync_window carries changed bytes back. A bank change must sync under the old bank before it
 * loads the new one, and a scan-out must sync before render.
 */
#include "pc/vbe.h"

#include <algorithm>
#include <cstring>

#include "pc/bios_data.h"
#include "pc/device.h"
#include "pc/dpmi.h"
#include "pc/little_endian.h"
#include "pc/vga.h"

namespace pc {

namespace {

// In these results the low byte 4Fh says the function is supported and the high byte carries the
// status, so 0x034F is status 3.
constexpr std::uint16_t VBE_SUCCESS = 0x004F;
constexpr std::uint16_t VBE_FAILED = 0x014F;
constexpr std::uint16_t VBE_INVALID_IN_MODE = 0x034F;
constexpr std::uint16_t MODE_LINEAR_BIT = 0x4000;
constexpr std::uint16_t MODE_KEEP_MEMORY_BIT = 0x8000;
constexpr std::uint32_t BANK_BYTES = VBE_WINDOW_BYTES;

constexpr char OEM_STRING[] = "Retrace virtual VGA";
constexpr char VENDOR_NAME[] = "Retrace";
constexpr char PRODUCT_NAME[] = "Virtual VGA with VBE 2.0";
constexpr char PRODUCT_REVISION[] = "1.0";

// A linear address below 1 MB as a real-mode pointer (segment in the high word).
std::uint32_t real_mode_pointer(std::uint32_t linear) { return ((linear >> 4) << 16) | (linear & 0xF); }

// The caller's buffer ES:DI, or null when `bytes` from it would leave conventional memory.
std::uint8_t* caller_buffer(DeviceContext& m, const Registers& r, std::uint32_t bytes, std::uint32_t& linear) {
  // Real-mode addressing: ES times 16 plus the low half of EDI, so 2000:0010 gives 0x20010.
  // `linear` is set even when the result is null.
  linear = std::uint32_t{r.es} * 16 + (r.edi & 0xFFFF);
  // The end is exclusive, so a block that stops exactly at LOW_MEMORY_BYTES is accepted.
  if (linear + bytes > LOW_MEMORY_BYTES) return nullptr;
  return m.memory() + linear;
}

// Writes `text` with its terminating zero at `at`; returns the address after it.
std::uint32_t put_string(std::uint8_t* memory, std::uint32_t at, const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  std::memcpy(memory + at, text, n);
  return at + static_cast<std::uint32_t>(n);
}

// Repeats the top bits in the low ones so that the range reaches full scale: 31 gives 248 | 7 =
// 255, where a plain shift would stop at 248. 0 stays 0.
std::uint8_t expand5(std::uint32_t v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t expand6(std::uint32_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

}  // namespace

// The table is built on the first call and stays unchanged until the program ends, so pointers to
// its entries remain valid. Vbe relies on that when it keeps one in mode_.
const std::vector<VbeMode>& vbe_modes() {
  static const std::vector<VbeMode> modes = {
      {0x150, 320, 200, 8, false},  {0x10D, 320, 200, 15, false}, {0x10E, 320, 200, 16, false},
      {0x10F, 320, 200, 24, false}, {0x151, 320, 200, 32, false}, {0x101, 640, 480, 8, false},
      {0x110, 640, 480, 15, false}, {0x111, 640, 480, 16, false}, {0x112, 640, 480, 24, false},
      {0x152, 640, 480, 32, false}, {0x160, 320, 200, 8, true},   {0x161, 320, 200, 15, true},
      {0x162, 320, 200, 16, true},  {0x163, 320, 200, 24, true},  {0x164, 320, 200, 32, true},
      {0x170, 640, 480, 8, true},   {0x171, 640, 480, 15, true},  {0x172, 640, 480, 16, true},
      {0x173, 640, 480, 24, true},  {0x174, 640, 480, 32, true}};
  return modes;
}

const VbeMode* find_vbe_mode(std::uint16_t number) {
  for (const VbeMode& m : vbe_modes())
    if (m.number == number) return &m;
  return nullptr;
}

// The shadow gets its full 64 KB here because load_window copies into it without resizing.
Vbe::Vbe(DeviceContext& context, Vga& vga) : context_(context), vga_(vga), window_shadow_(VBE_WINDOW_BYTES) {
  for (const VbeMode& m : vbe_modes()) listed_.push_back(m.number);
}

std::uint8_t* Vbe::video_memory() {
  // An empty vector means "not used yet", which sync_window and render also test. After this one
  // allocation the size stays fixed, so the returned pointer remains valid.
  if (video_memory_.empty()) video_memory_.assign(VBE_VIDEO_MEMORY_BYTES, 0);
  return video_memory_.data();
}

void Vbe::int10(Registers& r, const StandardModeSet& standard_mode_set) {
  if (!present_) return;  // no VBE: AL stays as it was, not 4Fh
  switch (r.al()) {
    case 0x00: get_info(r); break;
    case 0x01: get_mode_info(r); break;
    case 0x02: set_mode(r, standard_mode_set); break;
    case 0x03: current_mode(r); break;
    case 0x05: window_control(r); break;
    case 0x07: display_start_control(r); break;
    default: break;  // not offered: the registers stay as they were
  }
}

// The mode list and the strings in the video BIOS's ROM, for callers of the 256-byte block.
void Vbe::write_rom() {
  // get_info works out the list and string addresses on its own, so the 0x100 offset and the order
  // here must match it. With the 20 default modes the list starts at 0xC0100, its end mark is at
  // 0xC0128 and the strings start at 0xC012A.
  std::uint8_t* mem = context_.memory();
  std::uint32_t at = VIDEO_BIOS_ROM + 0x100;
  for (std::uint16_t mode : listed_) {
    put_le16(mem + at, mode);
    at += 2;
  }
  put_le16(mem + at, 0xFFFF);
  at += 2;
  std::uint32_t strings = at;
  for (const char* s : {OEM_STRING, VENDOR_NAME, PRODUCT_NAME, PRODUCT_REVISION}) strings = put_string(mem, strings, s);
}

void Vbe::get_info(Registers& r) {
  std::uint32_t linear = 0;
  std::uint8_t* block = caller_buffer(context_, r, 512, linear);
  if (!block) return r.set_ax(VBE_FAILED);
  // The signature has to be read before the block is cleared, as the answer overwrites the same
  // four bytes.
  const bool vbe2 = std::memcmp(block, "VBE2", 4) == 0;
  // A caller that did not sign the block may have reserved just 256 bytes, so nothing beyond them
  // is written.
  std::memset(block, 0, vbe2 ? 512 : 256);
  std::memcpy(block, "VESA", 4);
  put_le16(block + 4, 0x0200);
  put_le32(block + 10, 0);  // 6-bit DAC, VGA-compatible controller
  // The size is given in 64 KB units: 4 MB becomes 64.
  put_le16(block + 18, VBE_VIDEO_MEMORY_BYTES >> 16);
  put_le16(block + 20, 0x0100);
  std::uint32_t list = 0, strings = 0;
  std::uint8_t* mem = context_.memory();
  if (vbe2) {  // everything inside the caller's block: the list in the reserved area, the strings in the OEM area
    list = linear + 34;
    strings = linear + 256;
    std::uint32_t at = list;
    for (std::uint16_t mode : listed_) {
      // Stops while there is still room for the end mark before the strings at offset 256. From
      // offset 34 that allows 110 modes, with the mark at offset 254.
      if (at + 2 >= linear + 256) break;
      put_le16(mem + at, mode);
      at += 2;
    }
    put_le16(mem + at, 0xFFFF);
  } else {
    write_rom();
    list = VIDEO_BIOS_ROM + 0x100;
    strings = list + 2 * static_cast<std::uint32_t>(listed_.size()) + 2;
  }
  // Callers get segment:offset pointers, so a list at 0xC0100 is reported as C010:0000.
  put_le32(block + 14, real_mode_pointer(list));
  // Offsets of the four string pointers, paired by index with `texts`. In the 256-byte case the
  // loop writes the strings again at the addresses write_rom has just used.
  const int string_fields[4] = {6, 22, 26, 30};
  const char* texts[4] = {OEM_STRING, VENDOR_NAME, PRODUCT_NAME, PRODUCT_REVISION};
  for (int i = 0; i < 4; ++i) {
    put_le32(block + string_fields[i], real_mode_pointer(strings));
    strings = put_string(mem, strings, texts[i]);
  }
  r.set_ax(VBE_SUCCESS);
}

void Vbe::get_mode_info(Registers& r) {
  // Counted before the checks, so failed calls are included.
  ++mode_info_calls_;
  // The mask drops the linear and keep-memory bits, so 0x4160 finds mode 0x160. The lookup uses
  // the full table, so a mode missing from listed_ is still described.
  const VbeMode* mode = find_vbe_mode(static_cast<std::uint16_t>(r.ecx & 0x1FF));
  std::uint32_t linear = 0;
  std::uint8_t* block = caller_buffer(context_, r, 256, linear);
  if (!mode || !block) return r.set_ax(VBE_FAILED);
  std::memset(block, 0, 256);
  put_le16(block + 0, 0x1B | (mode->linear ? 0x80 : 0));  // supported, extended info, colour, graphics
  block[2] = 0x07;                                        // window A exists, readable, writable
  block[3] = 0x00;                                        // no window B
  // Granularity and size are both 64 KB, so one step of the window position is one whole bank,
  // which is how window_control counts. The window function pointer at offset 12 stays zero,
  // leaving function 05h for bank changes.
  put_le16(block + 4, BANK_BYTES / 1024);
  put_le16(block + 6, BANK_BYTES / 1024);
  put_le16(block + 8, VBE_WINDOW_ADDRESS >> 4);
  put_le16(block + 16, mode->bytes_per_line());
  put_le16(block + 18, mode->width);
  put_le16(block + 20, mode->height);
  block[22] = 8;
  block[23] = 16;
  block[24] = 1;
  block[25] = mode->bits_per_pixel;
  block[26] = 1;
  block[27] = mode->bits_per_pixel == 8 ? 4 : 6;  // packed pixel, direct colour
  // Holds the number of complete images minus one. 640x480 at 8 bits needs 307200 bytes, so 13 fit
  // and 12 is stored; the limit of 256 keeps the result within a byte.
  block[29] = static_cast<std::uint8_t>(std::min<std::uint32_t>(VBE_VIDEO_MEMORY_BYTES / mode->frame_bytes(), 256) - 1);
  block[30] = 1;
  if (mode->bits_per_pixel > 8) {
    const bool sixteen = mode->bits_per_pixel == 16;
    const bool wide = mode->bits_per_pixel >= 24;
    // Size and bit position of red, green, blue and the reserved bits, in that order. A 16-bit
    // pixel gives 5 at 11, 6 at 5, 5 at 0; these must agree with the way render unpacks pixels.
    const std::uint8_t fields[8] = {static_cast<std::uint8_t>(wide ? 8 : 5),
                                    static_cast<std::uint8_t>(wide      ? 16
                                                              : sixteen ? 11
                                                                        : 10),
                                    static_cast<std::uint8_t>(wide      ? 8
                                                              : sixteen ? 6
                                                                        : 5),
                                    static_cast<std::uint8_t>(wide ? 8 : 5),
                                    static_cast<std::uint8_t>(wide ? 8 : 5),
                                    0,
                                    static_cast<std::uint8_t>(mode->bits_per_pixel == 32   ? 8
                                                              : mode->bits_per_pixel == 15 ? 1
                                                                                           : 0),
                                    static_cast<std::uint8_t>(mode->bits_per_pixel == 32   ? 24
                                                              : mode->bits_per_pixel == 15 ? 15
                                                                                           : 0)};
    std::memcpy(block + 31, fields, 8);
  }
  if (mode->linear) put_le32(block + 40, VBE_LFB_PHYSICAL);
  r.set_ax(VBE_SUCCESS);
}

void Vbe::set_mode(Registers& r, const StandardModeSet& standard_mode_set) {
  const std::uint16_t request = static_cast<std::uint16_t>(r.ebx);
  const std::uint16_t number = request & 0x1FF;
  if (number < 0x100) {  // a standard VGA mode through the BIOS's own mode set
    // Bit 15 of BX becomes bit 7 of AL, the BIOS's own keep-memory flag: 0x8013 turns into 0x93.
    standard_mode_set(static_cast<std::uint8_t>((number & 0x7F) | ((request & MODE_KEEP_MEMORY_BIT) ? 0x80u : 0u)));
    // The callback returns nothing, so success is read from its effect: the VGA shows the mode and
    // the VBE mode is gone.
    return r.set_ax(vga_.mode() == (number & 0x7F) && !active() ? VBE_SUCCESS : VBE_FAILED);
  }
  const VbeMode* mode = find_vbe_mode(number);
  const bool linear = (request & MODE_LINEAR_BIT) != 0;
  // Refused before any state changes, so the current mode stays on screen.
  if (!mode || (linear && !mode->linear)) return r.set_ax(VBE_FAILED);
  vga_.show_extended_mode();
  mode_ = mode;
  linear_ = linear;
  bank_ = 0;
  display_start_ = 0;
  if (!(request & MODE_KEEP_MEMORY_BIT)) std::memset(video_memory(), 0, VBE_VIDEO_MEMORY_BYTES);
  // Must follow the bank reset and the clear, so that window and shadow both show bank 0. Loading
  // instead of syncing keeps what the previous mode left at 0xA0000 out of video memory.
  load_window();
  r.set_ax(VBE_SUCCESS);
}

void Vbe::current_mode(Registers& r) {
  // Mode 0x160 set with its linear frame buffer reads back as 0x4160; without a VBE mode the BIOS
  // data area supplies the number.
  const std::uint32_t mode =
      mode_ ? (mode_->number | (linear_ ? MODE_LINEAR_BIT : 0)) : context_.memory()[BDA_VIDEO_MODE];
  r.ebx = (r.ebx & 0xFFFF0000u) | mode;
  r.set_ax(VBE_SUCCESS);
}

void Vbe::window_control(Registers& r) {
  if (!mode_) return r.set_ax(VBE_INVALID_IN_MODE);
  const std::uint8_t window = static_cast<std::uint8_t>(r.ebx), get = static_cast<std::uint8_t>(r.ebx >> 8);
  if (window != 0 || get > 1) return r.set_ax(VBE_FAILED);  // window A only
  if (get) {
    r.edx = (r.edx & 0xFFFF0000u) | bank_;
    return r.set_ax(VBE_SUCCESS);
  }
  const std::uint32_t position = r.edx & 0xFFFF;
  // Banks run from 0 to 63. This check also keeps load_window and sync_window inside video memory,
  // as they do not test bank_ themselves.
  if (position >= VBE_VIDEO_MEMORY_BYTES / BANK_BYTES) return r.set_ax(VBE_FAILED);
  // Sync first, while bank_ still names the bank the window shows; otherwise its writes would land
  // in the new bank.
  sync_window();
  bank_ = static_cast<std::uint16_t>(position);
  load_window();
  r.set_ax(VBE_SUCCESS);
}

void Vbe::display_start_control(Registers& r) {
  if (!mode_) return r.set_ax(VBE_INVALID_IN_MODE);
  const std::uint8_t sub = static_cast<std::uint8_t>(r.ebx);
  const std::uint32_t pitch = mode_->bytes_per_line(), bpp = mode_->bytes_per_pixel();
  if (sub == 0x01) {
    r.ebx &= 0xFFFF00FFu;
    r.ecx = (r.ecx & 0xFFFF0000u) | ((display_start_ % pitch) / bpp);
    r.edx = (r.edx & 0xFFFF0000u) | (display_start_ / pitch);
    return r.set_ax(VBE_SUCCESS);
  }
  if (sub != 0x00 && sub != 0x80) return r.set_ax(VBE_FAILED);
  // Both take effect at the next scan-out, which is what "at the retrace" asks for.
  const std::uint64_t start = std::uint64_t{r.edx & 0xFFFF} * pitch + std::uint64_t{r.ecx & 0xFFFF} * bpp;
  // A whole frame must fit behind the start, because render reads from it without a bounds check.
  // On failure the old start stays.
  if (start + mode_->frame_bytes() > VBE_VIDEO_MEMORY_BYTES) return r.set_ax(VBE_FAILED);
  display_start_ = static_cast<std::uint32_t>(start);
  r.set_ax(VBE_SUCCESS);
}

void Vbe::load_window() const {
  // Forces the allocation, so the copies below have a source; the cast is needed because this
  // method is const.
  const_cast<Vbe*>(this)->video_memory();
  std::uint8_t* window = context_.memory() + VBE_WINDOW_ADDRESS;
  const std::uint8_t* bank = video_memory_.data() + std::uint32_t{bank_} * BANK_BYTES;
  std::memcpy(window, bank, VBE_WINDOW_BYTES);
  // The shadow must match the window exactly, or the next sync would take the differences for
  // program writes.
  std::memcpy(window_shadow_.data(), bank, VBE_WINDOW_BYTES);
}

void Vbe::sync_window() const {
  // Outside a VBE mode the memory at 0xA0000 belongs to the standard modes and must not reach a
  // bank.
  if (!mode_ || video_memory_.empty()) return;
  const std::uint8_t* window = context_.memory() + VBE_WINDOW_ADDRESS;
  std::uint8_t* bank = video_memory_.data() + std::uint32_t{bank_} * BANK_BYTES;
  // Copying just the changed bytes preserves linear frame buffer writes to the same bank. If a
  // byte changed in the window as well, the window's value wins.
  for (std::uint32_t i = 0; i < VBE_WINDOW_BYTES; ++i)
    if (window[i] != window_shadow_[i]) bank[i] = window[i];
  load_window();
}

// Needs an active mode, since mode_ is dereferenced unchecked; Vga::render tests active() and
// syncs the window first.
void Vbe::render(Frame& frame, const std::array<std::uint32_t, 256>& palette) const {
  const VbeMode& m = *mode_;
  // The field takes the low byte of the number, so mode 0x160 appears as 0x60.
  frame.mode = static_cast<std::uint8_t>(m.number);
  frame.width = m.width;
  frame.height = m.height;
  frame.pixels.resize(static_cast<std::size_t>(m.width) * m.height);
  const std::uint8_t* vram = video_memory_.empty() ? nullptr : video_memory_.data();
  for (std::uint32_t y = 0; y < m.height; ++y) {
    std::uint32_t* out = &frame.pixels[static_cast<std::size_t>(y) * m.width];
    if (!vram) {
      std::fill(out, out + m.width, rgb(0, 0, 0));
      continue;
    }
    const std::uint8_t* line = vram + display_start_ + y * m.bytes_per_line();
    for (std::uint32_t x = 0; x < m.width; ++x) {
      const std::uint8_t* p = line + x * m.bytes_per_pixel();
      switch (m.bits_per_pixel) {
        case 8: out[x] = palette[p[0]]; break;
        case 15: {
          const std::uint32_t w = get_le16(p);
          out[x] = rgb(expand5((w >> 10) & 31), expand5((w >> 5) & 31), expand5(w & 31));
          break;
        }
        case 16: {
          const std::uint32_t w = get_le16(p);
          out[x] = rgb(expand5(w >> 11), expand6((w >> 5) & 63), expand5(w & 31));
          break;
        }
        default: out[x] = rgb(p[2], p[1], p[0]); break;  // 24 and 32: blue, green, red
      }
    }
  }
}

}  // namespace pc
