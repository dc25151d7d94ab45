// The keyboard and its controller. The keyboard sends scan code set 1: press codes 1-127,
// release codes with bit 7 set, and a 0xE0 prefix byte before the grey keys (each byte its own
// interrupt). Port 0x60 gives the last byte; port 0x64 bit 0 says a byte is waiting; port 0x61
// (system control port B) bit 7 is the acknowledge that XT-style handlers pulse.
//
// Bytes the host types are queued. One is delivered (output buffer filled, IRQ 1 raised) when the
// previous one has been read and at least a byte's transmission time (1 ms) after it, so a prefix
// and its code always arrive as two interrupts, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "pc/device.h"

namespace pc {

class PortBus;

inline constexpr picoseconds KEY_BYTE_INTERVAL = PS_PER_MS;

class Keyboard : public Device {
 public:
  explicit Keyboard(DeviceContext& context) : context_(context) {}
  void attach(PortBus& bus);

  // Queues scan-code bytes from the keyboard, to arrive from now on.
  void type_bytes(std::span<const std::uint8_t> bytes);
  // A key event by its set-1 code; `extended` sends the 0xE0 prefix first.
  void key_event(std::uint8_t code, bool pressed, bool extended);

  picoseconds next_event() const override;
  void on_event(picoseconds now) override;
  bool raises_interrupts() const override { return true; }

  std::uint8_t read_data();
  std::uint8_t read_status() const { return output_full_ ? 0x1D : 0x1C; }
  std::uint8_t read_port_b() const { return port_b_; }
  void write_port_b(std::uint8_t value) { port_b_ = value; }
  bool queue_empty() const { return queue_.empty() && !output_full_; }
  // Bytes the host has typed since the machine started (for measurements and tests).
  std::uint64_t bytes_typed() const { return bytes_typed_; }

 private:
  DeviceContext& context_;
  std::deque<std::uint8_t> queue_;
  std::uint8_t output_ = 0;
  bool output_full_ = false;
  picoseconds earliest_next_ = 0;
  std::uint8_t port_b_ = 0;
  std::uint64_t bytes_typed_ = 0;
};

}  // namespace pc
