// The calls of pc.h, on the current machine: each goes to the part that serves it (the CPU's
// instructions to cpu.h, software interrupts through the machine's int86, the C library's
// console and environment to DOS). In real time a call that is not a port access holds the CPU
// while it runs, as a port access does.
#include "pc/pc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "pc/machine.h"

namespace pc {

std::uint8_t inb(std::uint16_t port) { return Machine::current()->inb(port, 0xFF); }
std::uint8_t inb_masked(std::uint16_t port, std::uint8_t mask) { return Machine::current()->inb(port, mask); }
void outb(std::uint16_t port, std::uint8_t value) { Machine::current()->outb(port, value); }
std::uint16_t inw(std::uint16_t port) { return Machine::current()->inw(port); }
void outw(std::uint16_t port, std::uint16_t value) { Machine::current()->outw(port, value); }

void cli() { Machine::current()->set_interrupt_flag(false); }
void sti() { Machine::current()->set_interrupt_flag(true); }
bool interrupts_enabled() { return Machine::current()->interrupt_flag(); }
std::uint32_t save_flags() { return Machine::current()->interrupt_flag() ? 0x200u : 0u; }
void restore_flags(std::uint32_t flags) { Machine::current()->set_interrupt_flag((flags & 0x200u) != 0); }
void halt() { Machine::current()->halt(); }
void halt_until_set(const std::atomic<std::int32_t>& word) { Machine::current()->halt_until_set(word); }

VideoWrite::VideoWrite() : held_(false) {
  Machine* m = Machine::current();
  if (m && m->realtime()) {
    m->enter_cpu();
    held_ = true;
  }
}

VideoWrite::~VideoWrite() {
  if (held_) Machine::current()->leave_cpu();
}

InterruptHandler get_vector(std::uint8_t vector) {
  Machine& m = *Machine::current();
  return m.access([&] { return m.vector(vector); });
}
void set_vector(std::uint8_t vector, InterruptHandler handler) {
  Machine& m = *Machine::current();
  m.access([&] { m.set_vector(vector, handler); });
}

std::uint8_t* low_memory() { return Machine::current()->memory(); }

std::uint8_t* linear_memory(std::uint32_t linear, std::uint32_t bytes) {
  return Machine::current()->dpmi().linear_to_host(linear, bytes);
}

void int86(std::uint8_t number, Registers& regs) {
  Machine& m = *Machine::current();
  m.access([&] { m.int86(number, regs); });
}

void dos_write(const void* bytes, std::size_t count) {
  Machine& m = *Machine::current();
  m.access([&] { m.dos().console_write(static_cast<const std::uint8_t*>(bytes), count); });
}

int dos_printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) dos_write(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
  return n;
}

const char* dos_getenv(const char* name) { return Machine::current()->dos().getenv(name); }

void dos_exit(int status) { throw ProgramExit{status}; }

void dos_open_failed(const char* name, const char* reason) {
  if (Machine* m = Machine::current()) m->dos().report_open_failure(name, reason);
}

}  // namespace pc
