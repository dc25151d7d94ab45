// The 8259 interrupt controller, master only: IRQ 0 (timer, vector 8) and IRQ 1 (keyboard,
// vector 9) are the lines in use. Ports 0x20 (command: end of interrupt) and 0x21 (mask).
//
// A raised line is latched in the request register until it is acknowledged; raising it again
// while latched changes nothing. A request is deliverable when it is not masked and no request of
// the same or higher priority (lower number) is in service. End of interrupt clears the highest
// in-service level; a handler that never sends it blocks its level and every lower one.
#pragma once

#include <cstdint>

namespace pc {

class PortBus;

class Pic {
 public:
  static constexpr std::uint8_t VECTOR_BASE = 8;

  void attach(PortBus& bus);
  void reset();

  void raise(int irq);
  // The IRQ that would be delivered now, or -1.
  int deliverable() const;
  // Marks the deliverable IRQ in service and returns it (or -1).
  int acknowledge();

  bool requested(int irq) const { return (request_ >> irq) & 1; }
  bool in_service(int irq) const { return (in_service_ >> irq) & 1; }
  std::uint8_t mask() const { return mask_; }

  void write_command(std::uint8_t value);
  void write_data(std::uint8_t value) { mask_ = value; }
  std::uint8_t read_command() const { return request_; }
  std::uint8_t read_data() const { return mask_; }

 private:
  std::uint8_t request_ = 0;
  std::uint8_t in_service_ = 0;
  std::uint8_t mask_ = 0;
};

}  // namespace pc
