/*
 * Assembles the PC around its CPU, powers it on and dispatches software interrupts. The
 * constructor connects the chips to the ports and the scheduler before the BIOS and DOS start;
 * int86 then passes each call to its service, including calls the DPMI host makes through its
 * callback.
 */
#include "pc/machine.h"

namespace pc {

Machine::Machine(const MachineConfig& config)
    : pit_(*this),
      keyboard_(*this),
      vga_(*this),
      bios_(*this, vga_, config.rtc_start_seconds),
      dos_(*this, bios_),
      dpmi_(*this, vga_.vbe(), [this](std::uint8_t number, Registers& regs) { int86(number, regs); }) {
  pic().attach(ports());
  pit_.attach(ports());
  keyboard_.attach(ports());
  vga_.attach(ports());
  ports().keep_schedules(0x3DA, 1, false);  // reading the input status changes no timing
  add_device(pit_);
  add_device(keyboard_);
  add_device(vga_);
  watch_input_status(vga_);

  set_vector(8, bios_timer_handler);
  set_vector(9, bios_keyboard_handler);
  pit_.reset_to_bios(now());
  bios_.power_on();
  dos_.boot();
}

Machine::~Machine() {
  // Another machine may be current by now, and its pointer must survive.
  if (current_ == this) current_ = nullptr;
}

void Machine::make_current() { current_ = this; }

void Machine::int86(std::uint8_t number, Registers& regs) {
  schedule_changed();  // a mode set restarts the CRT's timing, ...
  switch (number) {
    case 0x10: bios_.int10(regs); break;
    case 0x1A: bios_.int1a(regs); break;
    case 0x21: dos_.int21(regs); break;
    case 0x31: dpmi_.int31(regs); break;
    // Other numbers return with regs unchanged.
    default: break;
  }
}

}  // namespace pc
