#include "pc/pic.h"

#include "pc/port_bus.h"

namespace pc {

namespace {
std::uint8_t read_p20(void* d, std::uint16_t port) {
  auto* pic = static_cast<Pic*>(d);
  return port == 0x20 ? pic->read_command() : pic->read_data();
}
void write_p20(void* d, std::uint16_t port, std::uint8_t value) {
  auto* pic = static_cast<Pic*>(d);
  if (port == 0x20) pic->write_command(value);
  else pic->write_data(value);
}
}  // namespace

void Pic::attach(PortBus& bus) { bus.claim(0x20, 2, this, read_p20, write_p20); }

void Pic::reset() { request_ = in_service_ = mask_ = 0; }

void Pic::raise(int irq) { request_ |= static_cast<std::uint8_t>(1u << irq); }

int Pic::deliverable() const {
  for (int irq = 0; irq < 8; ++irq) {
    if (in_service(irq)) return -1;  // this level and all lower ones wait for its end
    if (requested(irq) && !((mask_ >> irq) & 1)) return irq;
  }
  return -1;
}

int Pic::acknowledge() {
  const int irq = deliverable();
  if (irq >= 0) {
    request_ &= static_cast<std::uint8_t>(~(1u << irq));
    in_service_ |= static_cast<std::uint8_t>(1u << irq);
  }
  return irq;
}

void Pic::write_command(std::uint8_t value) {
  if (value == 0x20) {  // non-specific end of interrupt: the highest level in service
    for (int irq = 0; irq < 8; ++irq)
      if (in_service(irq)) {
        in_service_ &= static_cast<std::uint8_t>(~(1u << irq));
        break;
      }
  } else if ((value & 0xF8) == 0x60) {  // specific end of interrupt
    in_service_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
  }
  // Initialisation words are not needed: the BIOS has set the controller up already.
}

}  // namespace pc
