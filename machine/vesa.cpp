#include "machine/vesa.h"

#include <cstring>

#include "machine/hardware.h"
#include "pc/dpmi.h"
#include "pc/little_endian.h"

namespace {

std::uint32_t opened_bytes_per_line = 0;

// A conventional-memory block (real-mode pointer segment:0) as memory.
std::uint8_t* block_memory(std::uint32_t block) { return linear_to_pointer(far_to_linear(block)); }

// The DPMI host's INT 31h with a register set of its own (not the real-mode record).
bool dpmi_call(pc::Registers& r) {
  pc::int86(0x31, r);
  return !r.carry();
}

// The mode list of an information block, walked from its first entry to 0xFFFF: the first mode
// whose information matches, 0 when none does. `info` is the mode information block.
std::uint32_t first_fitting_mode(std::uint32_t list, std::uint32_t info, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bits_per_pixel, std::uint32_t linear) {
  for (std::uint32_t at = list;; at += 2) {
    const std::uint8_t* entry = pc::linear_memory(at, 2);
    if (!entry) return 0;  // a list that runs off the end of memory ends there
    const std::uint32_t mode = pc::get_le16(entry);
    if (mode == 0xFFFF) return 0;
    // A mode whose information the BIOS does not give is skipped: the block would still hold
    // an earlier mode's.
    if (vbe_get_mode_info(mode, info) != VBE_OK) continue;
    const std::uint8_t* m = block_memory(info);
    const bool has_linear = (m[VBE_MODE_ATTRIBUTES] & 0x80) != 0;
    if (pc::get_le16(m + VBE_MODE_WIDTH) == width && pc::get_le16(m + VBE_MODE_HEIGHT) == height &&
        m[VBE_MODE_BITS_PER_PIXEL] == bits_per_pixel && has_linear == (linear != 0))
      return mode;
  }
}

}  // namespace

pc::Registers& rm_regs() { return *reinterpret_cast<pc::Registers*>(pc::low_memory() + RM_REGS_ADDRESS); }

int real_mode_interrupt(std::uint8_t number) {
  pc::Registers call;
  call.eax = 0x0300;
  call.ebx = number;  // BH = 0
  call.ecx = 0;       // no words from the protected-mode stack
  call.edi = RM_REGS_ADDRESS;
  return dpmi_call(call) ? 0 : 1;
}

std::uint32_t far_to_linear(std::uint32_t pointer) { return (pointer >> 16) * 16 + (pointer & 0xFFFF); }

std::uint8_t* linear_to_pointer(std::uint32_t linear) { return pc::linear_memory(linear, 1); }

std::uint32_t map_physical(std::uint32_t physical, std::uint32_t bytes) {
  pc::Registers r;
  r.eax = 0x0800;
  r.ebx = physical >> 16;
  r.ecx = physical & 0xFFFF;
  r.esi = bytes >> 16;
  r.edi = bytes & 0xFFFF;
  if (!dpmi_call(r)) return 0;
  return ((r.ebx & 0xFFFF) << 16) | (r.ecx & 0xFFFF);
}

void unmap_physical(std::uint32_t linear) {
  pc::Registers r;
  r.eax = 0x0801;
  r.ebx = linear >> 16;
  r.ecx = linear & 0xFFFF;
  dpmi_call(r);
}

std::uint32_t low_mem_alloc(std::uint32_t size) {
  const std::uint32_t paragraphs = size / 16 + 1;
  if (paragraphs > 0xFFFF) return 0;  // BX holds 16 bits: a larger count would ask for a wrapped size
  pc::Registers& r = rm_regs();
  r.eax = 0x4800;
  r.ebx = paragraphs;
  if (real_mode_interrupt(0x21) != 0 || r.carry()) return 0;
  return (r.eax & 0xFFFF) << 16;
}

void low_mem_free(std::uint32_t block) {
  pc::Registers& r = rm_regs();
  r.eax = 0x4900;
  r.es = static_cast<std::uint16_t>(block >> 16);
  real_mode_interrupt(0x21);
}

std::uint32_t vbe_get_info(std::uint32_t buffer) {
  pc::Registers& r = rm_regs();
  r.eax = 0x4F00;
  r.es = static_cast<std::uint16_t>(buffer >> 16);
  r.edi = buffer & 0xFFFF;
  real_mode_interrupt(0x10);
  return r.eax;
}

std::uint32_t vbe_get_mode_info(std::uint32_t mode, std::uint32_t buffer) {
  pc::Registers& r = rm_regs();
  r.eax = 0x4F01;
  r.ecx = mode;
  r.es = static_cast<std::uint16_t>(buffer >> 16);
  r.edi = buffer & 0xFFFF;
  real_mode_interrupt(0x10);
  return r.eax;
}

std::uint32_t vbe_set_mode(std::uint32_t mode, std::uint32_t linear) {
  pc::Registers& r = rm_regs();
  r.eax = 0x4F02;
  r.ebx = linear ? (mode | VBE_LINEAR_BIT) : mode;
  real_mode_interrupt(0x10);
  return r.eax;
}

std::uint32_t vbe_set_window(std::uint32_t window, std::uint32_t position) {
  pc::Registers& r = rm_regs();
  r.eax = 0x4F05;
  r.ebx = window;
  r.edx = position;
  real_mode_interrupt(0x10);
  return r.eax;
}

std::uint32_t vbe_set_display_start(std::uint32_t first_pixel, std::uint32_t first_line, std::uint32_t subfunction) {
  pc::Registers& r = rm_regs();
  r.eax = 0x4F07;
  r.ebx = subfunction;
  r.ecx = first_pixel;
  r.edx = first_line;
  real_mode_interrupt(0x10);
  return r.eax;
}

std::uint32_t vbe_find_mode(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel,
                            std::uint32_t linear) {
  const std::uint32_t info_block = low_mem_alloc(512);  // 0x21 paragraphs
  const std::uint32_t mode_block = low_mem_alloc(256);  // 0x11 paragraphs
  std::uint32_t found = 0;
  if (info_block && mode_block && vbe_get_info(info_block) == VBE_OK) {
    std::uint8_t* info = block_memory(info_block);
    const std::uint32_t list = far_to_linear(pc::get_le32(info + VBE_INFO_MODE_LIST));
    pc::put_le32(info + VBE_INFO_MODE_LIST, list);  // the pointer made linear, in place
    found = first_fitting_mode(list, mode_block, width, height, bits_per_pixel, linear);
  }
  if (mode_block) low_mem_free(mode_block);
  if (info_block) low_mem_free(info_block);
  return found;
}

std::uint32_t vbe_open_lfb(std::uint32_t width, std::uint32_t height, std::uint32_t bits_per_pixel) {
  const std::uint32_t mode = vbe_find_mode(width, height, bits_per_pixel, 1);
  if (!mode) return 0;
  const std::uint32_t block = low_mem_alloc(256);  // 0x11 paragraphs
  if (!block) return 0;
  // Unlike a bare call sequence, each step is checked: a failed mode set or mapping must not
  // hand back an address as if the frame buffer were there.
  if (vbe_get_mode_info(mode, block) != VBE_OK) {
    low_mem_free(block);
    return 0;
  }
  const std::uint8_t* info = block_memory(block);
  const std::uint32_t physical = pc::get_le32(info + VBE_MODE_PHYSICAL_BASE);
  const std::uint32_t bytes_per_line = pc::get_le16(info + VBE_MODE_BYTES_PER_LINE);
  // The mapping covers the whole frame and every further image page the BIOS reports (for
  // display-start page flips), not a fixed megabyte: 640x480 at 32 bits alone is 1228800 bytes.
  const std::uint32_t bytes = bytes_per_line * pc::get_le16(info + VBE_MODE_HEIGHT) * (info[VBE_MODE_IMAGE_PAGES] + 1u);
  const std::uint32_t set = vbe_set_mode(mode, 1);
  low_mem_free(block);
  if (set != VBE_OK || physical == 0 || bytes == 0) return 0;
  const std::uint32_t lfb = map_physical(physical, bytes);
  if (lfb) opened_bytes_per_line = bytes_per_line;
  return lfb;
}

std::uint32_t vbe_bytes_per_line() { return opened_bytes_per_line; }

void set_unchained_256_mode() {
  set_video_mode(0x13);
  const std::uint8_t sequencer[][2] = {{0x04, 0x06}};                         // chain 4 off, no odd/even
  const std::uint8_t crtc[][2] = {{0x14, 0x00}, {0x17, 0xE3}, {0x09, 0x40}};  // byte mode, 400 lines
  for (const auto& [index, value] : sequencer) {
    pc::outb(0x3C4, index);
    pc::outb(0x3C5, value);
  }
  for (const auto& [index, value] : crtc) {
    pc::outb(0x3D4, index);
    pc::outb(0x3D5, value);
  }
  pc::outb(0x3C4, 0x02);
  pc::outb(0x3C5, 0x0F);
  pc::VideoWrite hold;
  std::memset(vga_screen_memory(), 0, 0x10000);
}

void set_cga_mode() {
  pc::Registers r;
  r.eax = 0x0004;
  pc::int86(0x10, r);
}

void set_text_80x50_mode() {
  pc::Registers r;
  r.eax = 0x0003;
  pc::int86(0x10, r);
  r.eax = 0x1112;
  r.ebx = 0;
  pc::int86(0x10, r);
}
