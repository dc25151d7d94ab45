// The virtual PC as one object: the CPU and its clock (cpu.h), which the machine is, and around
// them the chips (the 8253 timer, the keyboard controller, the VGA with its VESA BIOS, and any
// cards installed; the 8259 and the port bus belong to the CPU), the BIOS (bios.h), DOS (dos.h)
// and the DOS extender's DPMI host (dpmi.h). The machine wires them together at power-on and
// routes the software interrupts to them (int86).
//
// Where to look: the clock, the interrupt flag, vectors, halt and the port accesses in cpu.h
// (the real-time half in realtime.h); INT 10h and 1Ah in bios.h; INT 21h, the environment and
// the console in dos.h; INT 31h in dpmi.h. The chips see the machine only as their
// DeviceContext (device.h).
//
// One machine is current at a time (make_current); the calls of pc.h act on it (pc.cpp).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios.h"
#include "pc/bios_data.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/device.h"
#include "pc/dos.h"
#include "pc/dpmi.h"
#include "pc/host_sink.h"
#include "pc/keyboard.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/port_bus.h"
#include "pc/vga.h"

namespace pc {

struct MachineConfig {
  // Seconds since midnight that the real-time clock shows at power-on; negative takes the
  // host's local time.
  int rtc_start_seconds = -1;
};

class Machine final : public Cpu {
 public:
  explicit Machine(const MachineConfig& config = {});
  ~Machine();

  void make_current();
  // (Inline: every port access of the program asks for it.)
  static Machine* current() { return current_; }

  // --- firmware ---
  Bios& bios() { return bios_; }
  Dos& dos() { return dos_; }
  // The DOS extender's DPMI host (INT 31h) and the linear address space.
  Dpmi& dpmi() {
    schedule_changed();
    return dpmi_;
  }
  // A software interrupt: 10h and 1Ah to the BIOS, 21h to DOS, 31h to the DPMI host; others
  // reach nothing.
  void int86(std::uint8_t number, Registers& regs);

  // --- chips and cards ---
  // Each call that hands out a device tells the scheduler (see Cpu::schedule_changed).
  Pit& pit() {
    schedule_changed();
    return pit_;
  }
  Keyboard& keyboard() {
    schedule_changed();
    return keyboard_;
  }
  Vga& vga() {
    schedule_changed();
    return vga_;
  }
  // Cards plugged in by the host (the sound card, ...): made with the machine as their context
  // and attached to its port bus. The machine owns them.
  template <class Card, class... Args>
  Card& install_card(Args&&... args) {
    auto card = std::make_unique<Card>(static_cast<DeviceContext&>(*this), std::forward<Args>(args)...);
    Card& ref = *card;
    ref.attach(ports());
    cards_.push_back(std::move(card));
    add_device(ref);
    return ref;
  }
  template <class Card>
  Card* find_card() {
    schedule_changed();
    for (auto& c : cards_)
      if (auto* p = dynamic_cast<Card*>(c.get())) return p;
    return nullptr;
  }

 private:
  static inline Machine* current_ = nullptr;
  Pit pit_;
  Keyboard keyboard_;
  Vga vga_;
  Bios bios_;
  Dos dos_;
  Dpmi dpmi_;
  std::vector<std::unique_ptr<Device>> cards_;
};

}  // namespace pc
