/*
 * Turns bytes queued by the host into port reads and interrupt 1, one byte at a time. type_bytes
 * and key_event fill the queue, next_event says when a byte is due, and on_event delivers it.
 * Reading port 0x60 frees the output for the next one.
 */
#include "pc/keyboard.h"

#include <algorithm>

#include "pc/port_bus.h"

namespace pc {

namespace {
std::uint8_t read_p60(void* d, std::uint16_t port) {
  auto* kbd = static_cast<Keyboard*>(d);
  switch (port) {
    case 0x60: return kbd->read_data();
    case 0x61: return kbd->read_port_b();
    default: return kbd->read_status();
  }
}
void write_p60(void* d, std::uint16_t port, std::uint8_t value) {
  auto* kbd = static_cast<Keyboard*>(d);
  if (port == 0x61) kbd->write_port_b(value);
  // Controller commands on 0x64 and keyboard commands on 0x60 are accepted and ignored.
}
}  // namespace

void Keyboard::attach(PortBus& bus) {
  bus.claim(0x60, 2, this, read_p60, write_p60);
  bus.claim(0x64, 1, this, read_p60, write_p60);
}

void Keyboard::type_bytes(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) queue_.push_back(b);
  bytes_typed_ += bytes.size();
}

void Keyboard::key_event(std::uint8_t code, bool pressed, bool extended) {
  if (extended) queue_.push_back(0xE0);
  // Code 0x1E goes out as 0x1E when pressed and 0x9E when released.
  queue_.push_back(static_cast<std::uint8_t>((code & 0x7F) | (pressed ? 0 : 0x80)));
  bytes_typed_ += extended ? 2 : 1;
}

picoseconds Keyboard::next_event() const {
  if (queue_.empty() || output_full_) return NEVER;
  return std::max(earliest_next_, context_.now());
}

void Keyboard::on_event(picoseconds now) {
  // Needs a non-empty queue; next_event returns NEVER while it is empty.
  output_ = queue_.front();
  queue_.pop_front();
  output_full_ = true;
  earliest_next_ = now + KEY_BYTE_INTERVAL;
  context_.raise_interrupt(1);
}

std::uint8_t Keyboard::read_data() {
  // output_ keeps its value, so another read returns the same byte.
  output_full_ = false;
  return output_;
}

}  // namespace pc
