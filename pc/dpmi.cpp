/*
 * Gives the program its INT 31h services and decides which linear addresses lead to host memory.
 * int31 picks the handler by AX, and each handler reports through the carry flag. map_physical and
 * unmap_physical edit the mapping list that linear_to_host consults, and the real-mode call finds
 * its register record through that same lookup.
 */
#include "pc/dpmi.h"

#include <cstddef>
#include <cstring>

#include "pc/device.h"
#include "pc/vbe.h"

namespace pc {

namespace {

// The record is copied as raw bytes, so these offsets must hold; ss at 30h plus its two bytes ends
// the 50.
static_assert(offsetof(Registers, eax) == 0x1C && offsetof(Registers, flags) == 0x20 &&
                  offsetof(Registers, es) == 0x22 && offsetof(Registers, ss) == 0x30,
              "pc::Registers must have the DPMI real-mode record's layout");

void fail(Registers& r, std::uint16_t error) {
  r.set_ax(error);
  r.set_carry(true);
}

std::uint32_t pair(std::uint32_t high, std::uint32_t low) { return ((high & 0xFFFF) << 16) | (low & 0xFFFF); }

// 64-bit sums cannot wrap here: FFFFFFF0h plus 20h stays above the area's end instead of becoming
// 10h.
bool inside(std::uint64_t start, std::uint64_t bytes, std::uint64_t area, std::uint64_t area_bytes) {
  return start >= area && start + bytes <= area + area_bytes;
}

}  // namespace

void Dpmi::int31(Registers& r) {
  switch (r.eax & 0xFFFF) {
    case 0x0300: simulate_real_mode_interrupt(r); break;
    case 0x0800: map_physical(r); break;
    case 0x0801: unmap_physical(r); break;
    default: fail(r, DPMI_UNSUPPORTED); break;
  }
}

std::uint8_t* Dpmi::linear_to_host(std::uint32_t linear, std::uint32_t bytes) {
  if (inside(linear, bytes, 0, LOW_MEMORY_BYTES)) return context_.memory() + linear;
  // One mapping must cover the whole range; two adjacent ones do not add up. The offset counts
  // from the start of video memory, not of the mapping, since linear equals physical.
  for (const Mapping& m : mappings_)
    if (inside(linear, bytes, m.linear, m.bytes)) return vbe_.video_memory() + (linear - VBE_LFB_PHYSICAL);
  return nullptr;
}

void Dpmi::simulate_real_mode_interrupt(Registers& r) {
  const std::uint8_t number = static_cast<std::uint8_t>(r.ebx);
  std::uint8_t* record = linear_to_host(r.edi, DPMI_REGISTER_RECORD_BYTES);
  if (!record || (r.ecx & 0xFFFF) != 0) return fail(r, DPMI_INVALID_VALUE);
  Registers real;
  std::memcpy(static_cast<void*>(&real), record, DPMI_REGISTER_RECORD_BYTES);
  // Real mode has no DPMI of its own: INT 31h there reaches nothing.
  if (number != 0x31) real_mode_interrupt_(number, real);
  // The interrupt's own carry goes back in the record's flags; the caller's carry tells only
  // whether the call was accepted.
  std::memcpy(record, &real, DPMI_REGISTER_RECORD_BYTES);
  r.set_carry(false);
}

void Dpmi::map_physical(Registers& r) {
  const std::uint32_t physical = pair(r.ebx, r.ecx), bytes = pair(r.esi, r.edi);
  std::uint32_t linear = 0;
  // Checked first, because inside() accepts an empty range.
  if (bytes == 0) return fail(r, DPMI_INVALID_VALUE);
  if (inside(physical, bytes, 0, LOW_MEMORY_BYTES)) {
    linear = physical;  // already in the address space at its own address
  } else if (inside(physical, bytes, VBE_LFB_PHYSICAL, VBE_VIDEO_MEMORY_BYTES)) {
    linear = physical;
    // Mapping the same address twice leaves two entries, and each needs its own release.
    mappings_.push_back(Mapping{linear, bytes});
  } else {
    return fail(r, DPMI_INVALID_VALUE);  // nothing there to map
  }
  r.ebx = (r.ebx & 0xFFFF0000u) | (linear >> 16);
  r.ecx = (r.ecx & 0xFFFF0000u) | (linear & 0xFFFF);
  r.set_carry(false);
}

void Dpmi::unmap_physical(Registers& r) {
  const std::uint32_t linear = pair(r.ebx, r.ecx);
  // Only a mapping's exact start address matches; an address further inside it fails.
  for (auto it = mappings_.begin(); it != mappings_.end(); ++it)
    if (it->linear == linear) {
      mappings_.erase(it);
      r.set_carry(false);
      return;
    }
  if (linear < LOW_MEMORY_BYTES) {  // the identity mapping of low memory stays; nothing to release
    r.set_carry(false);
    return;
  }
  fail(r, DPMI_INVALID_LINEAR_ADDRESS);
}

}  // namespace pc
