/*
 * Holds the port table's upkeep and the word read. An access finds its slot by port number and
 * calls the device through the slot's pointers, then notes whether an event may have moved. Since
 * claim replaces whole slots, marks have to be set after it.
 */
#include "pc/port_bus.h"

#include <new>

namespace pc {

PortBus::PortBus() : slots_(static_cast<Slot*>(std::calloc(0x10000, sizeof(Slot)))) {
  if (!slots_) throw std::bad_alloc();
}

void PortBus::claim(std::uint16_t first, unsigned count, void* device, Read8 read, Write8 write, Read16 read16,
                    Write16 write16) {
  // Ranges are cut off at the last port, not wrapped: 4 ports from 0xFFFE fill only 0xFFFE and
  // 0xFFFF.
  for (unsigned i = 0; i < count && first + i < 0x10000; ++i)
    slots_[first + i] = Slot{device, read, write, read16, write16};
}

void PortBus::keep_schedules(std::uint16_t first, unsigned count, bool writes) {
  for (unsigned i = 0; i < count && first + i < 0x10000; ++i) {
    slots_[first + i].reads_keep_schedules = true;
    slots_[first + i].writes_keep_schedules = writes;
  }
}

void PortBus::release(std::uint16_t first, unsigned count) {
  for (unsigned i = 0; i < count && first + i < 0x10000; ++i) slots_[first + i] = Slot{};
}

void PortBus::record(std::uint16_t port, std::uint16_t value, PortAccess::Kind kind) {
  if (tracing_) trace_.push_back(PortAccess{trace_clock_ ? *trace_clock_ : 0, port, value, kind});
}

std::uint16_t PortBus::read16(std::uint16_t port) {
  const Slot& s = slots_[port];
  std::uint16_t value;
  if (s.read16) {
    value = s.read16(s.device, port);
    schedule_touched_ |= !s.reads_keep_schedules;
  } else {
    // The cast wraps port 0xFFFF to 0, which keeps the index inside the table.
    const Slot& hi = slots_[static_cast<std::uint16_t>(port + 1)];
    // The low byte goes first, as devices such as the timer hand out successive bytes.
    const std::uint8_t lo_byte = s.read ? s.read(s.device, port) : 0xFF;
    const std::uint8_t hi_byte = hi.read ? hi.read(hi.device, static_cast<std::uint16_t>(port + 1)) : 0xFF;
    value = static_cast<std::uint16_t>(lo_byte | (hi_byte << 8));
    schedule_touched_ |= (s.read && !s.reads_keep_schedules) || (hi.read && !hi.reads_keep_schedules);
  }
  record(port, value, PortAccess::Kind::read16);
  return value;
}

}  // namespace pc
