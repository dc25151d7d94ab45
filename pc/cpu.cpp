// The CPU model and the virtual clock. The real-time clock's half is in realtime.cpp.
#include "pc/cpu.h"

#include <algorithm>
#include <new>

namespace pc {

// The conventional megabyte and the high memory area above it.
Cpu::Cpu() : memory_(static_cast<std::uint8_t*>(std::calloc(CONVENTIONAL_MEMORY_BYTES + 0x10000, 1))) {
  if (!memory_) throw std::bad_alloc();
}

Cpu::~Cpu() = default;

// ---------------------------------------------------------------------------------------------
// Clock

void Cpu::advance_to(picoseconds t) {
  forget_read();
  for (;;) {
    Device* due = nullptr;
    picoseconds when = t;
    picoseconds earliest = NEVER;
    for (Device* d : devices_) {
      const picoseconds e = d->next_event();
      earliest = std::min(earliest, e);
      if (e < when || (e == when && !due)) {
        when = e;
        due = d;
      }
    }
    if (!due) {
      earliest_event_ = earliest;  // every device's next event lies after t
      schedules_known_.store(true, std::memory_order_relaxed);
      break;
    }
    now_ = std::max(now_, when);
    due->on_event(now_);
  }
  now_ = std::max(now_, t);
}

void Cpu::advance(picoseconds dt) { advance_to(now_ + dt); }

// A key the host delivers here goes through the keyboard controller like any other; the host
// handing out a device already tells the scheduler.
void Cpu::pace_host() {
  forget_read();
  next_pace_ = host_->pace(now_);
}

std::uint8_t Cpu::inb_through_bus(std::uint16_t port, std::uint8_t mask) {
  if (rt_) return realtime_inb(port, mask);
  const std::uint8_t v = ports_.read8(port);
  const picoseconds steady_until = ports_.steady_until(port);
  // NEVER marks the read as still to be kept: an event, interrupt or pacing in port_access_done
  // forgets it (sets 0) before anything else can read a port.
  steady_limit_ = steady_until > 0 ? NEVER : 0;
  steady_port_ = port;
  steady_value_ = v;
  port_access_done();
  if (steady_limit_ != 0 && schedules_known_.load(std::memory_order_relaxed))
    steady_limit_ = std::min(std::min(steady_until, earliest_event_), next_pace_);
  else steady_limit_ = 0;
  return static_cast<std::uint8_t>(v & mask);
}

void Cpu::halt() {
  throw_if_stop_requested();
  if (rt_) {
    halt_realtime();
    return;
  }
  if (interrupt_flag_ && pic_.deliverable() >= 0) {
    deliver_interrupts();
    return;
  }
  const picoseconds wake = std::min(now_ + PS_PER_MS, next_interrupting_event());
  advance_to(std::max(wake, now_));
  if (now_ >= next_pace_) pace_host();
  deliver_interrupts();
}

picoseconds Cpu::next_interrupting_event() const {
  picoseconds next = NEVER;
  for (const Device* d : devices_)
    if (d->raises_interrupts()) next = std::min(next, d->next_event());
  return next;
}

void Cpu::halt_until_set(const std::atomic<std::int32_t>& word) {
  if (rt_) {
    halt_until_set_realtime(word);
    return;
  }
  while (word.load() == 0) halt();
}

// ---------------------------------------------------------------------------------------------
// Interrupt flag and delivery

bool Cpu::interrupt_flag() const {
  if (rt_) return realtime_interrupt_flag();
  return interrupt_flag_;
}

void Cpu::set_interrupt_flag(bool on) {
  if (rt_) {
    set_realtime_interrupt_flag(on);
    return;
  }
  interrupt_flag_ = on;
  if (on) deliver_interrupts();
}

void Cpu::deliver_interrupts() {
  forget_read();
  while (interrupt_flag_) {
    const int irq = pic_.acknowledge();
    if (irq < 0) return;
    ++delivered_[irq];
    const InterruptHandler handler = vectors_[Pic::VECTOR_BASE + irq];
    interrupt_flag_ = false;  // interrupt gate
    if (handler) handler();
    interrupt_flag_ = true;  // iret restores the flags of the interrupted code
  }
}

}  // namespace pc
