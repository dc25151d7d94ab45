// The DPMI host of the virtual PC's DOS extender: INT 31h functions 0300h (simulate a real-mode
// interrupt), 0800h (map physical memory) and 0801h (release a mapping), and the program's flat
// linear address space.
//
// Linear addresses: the conventional megabyte and the high memory area (0 to 10FFEFh) lie at
// their own addresses, as the extender maps them. The card's video memory (VBE_LFB_PHYSICAL,
// 4 MB) is mapped at the linear address equal to its physical address and is reachable only
// while a mapping covers it. Other physical memory has nothing behind it and is not mapped.
//
// 0300h: BL = interrupt number, BH = 0, CX = 0 (no stack words are copied), ES:EDI = the
// real-mode register record (50 bytes in the DPMI layout of pc::Registers) at a linear address
// (ES is the flat data selector and is not looked at). The record's registers and flags go to
// the real-mode interrupt and its results come back into the record. Failure: carry set, AX =
// 8021h (the record is not in mapped memory, or stack words were asked for).
// 0800h: BX:CX physical address, SI:DI size; result BX:CX linear. Failure: carry, AX = 8021h.
// 0801h: BX:CX linear address of a mapping. Failure: carry, AX = 8025h.
// Other functions: carry set, AX = 8001h (unsupported function).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "pc/pc.h"

namespace pc {

class DeviceContext;
class Vbe;

// Bytes of low memory the machine holds: the conventional megabyte and the high memory area.
inline constexpr std::uint32_t LOW_MEMORY_BYTES = CONVENTIONAL_MEMORY_BYTES + 0x10000;
// The size of the DPMI real-mode register record.
inline constexpr std::uint32_t DPMI_REGISTER_RECORD_BYTES = 50;

inline constexpr std::uint16_t DPMI_UNSUPPORTED = 0x8001;
inline constexpr std::uint16_t DPMI_INVALID_VALUE = 0x8021;
inline constexpr std::uint16_t DPMI_INVALID_LINEAR_ADDRESS = 0x8025;

class Dpmi {
 public:
  // The software interrupts a real-mode call (0300h) reaches: the BIOS's and DOS's.
  using RealModeInterrupt = std::function<void(std::uint8_t number, Registers& regs)>;
  // Low memory from `context`, the card's video memory from `vbe`.
  Dpmi(DeviceContext& context, Vbe& vbe, RealModeInterrupt real_mode_interrupt)
      : context_(context), vbe_(vbe), real_mode_interrupt_(std::move(real_mode_interrupt)) {}

  // INT 31h.
  void int31(Registers& r);

  // `bytes` of memory at `linear`, or null when not all of it is mapped.
  std::uint8_t* linear_to_host(std::uint32_t linear, std::uint32_t bytes);
  std::size_t mappings() const { return mappings_.size(); }

 private:
  void simulate_real_mode_interrupt(Registers& r);
  void map_physical(Registers& r);
  void unmap_physical(Registers& r);

  struct Mapping {
    std::uint32_t linear;
    std::uint32_t bytes;
  };
  DeviceContext& context_;
  Vbe& vbe_;
  RealModeInterrupt real_mode_interrupt_;
  std::vector<Mapping> mappings_;
};

// Memory at `linear` on the current machine (see Dpmi::linear_to_host).
std::uint8_t* linear_memory(std::uint32_t linear, std::uint32_t bytes);

}  // namespace pc
