// The I/O port bus: each device claims its ports in its init function; an unclaimed port reads
// 0xFF and ignores writes, as an empty ISA slot does. The bus can record every access for tests
// that check the exact register sequence a driver writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include "pc/clock.h"

namespace pc {

struct PortAccess {
  enum class Kind : std::uint8_t { read8, write8, read16, write16 };
  std::int64_t time_ps;
  std::uint16_t port;
  std::uint16_t value;
  Kind kind;
  bool operator==(const PortAccess&) const = default;
};

class PortBus {
 public:
  using Read8 = std::uint8_t (*)(void* device, std::uint16_t port);
  using Write8 = void (*)(void* device, std::uint16_t port, std::uint8_t value);
  using Read16 = std::uint16_t (*)(void* device, std::uint16_t port);
  using Write16 = void (*)(void* device, std::uint16_t port, std::uint16_t value);

  PortBus();

  // Claims `count` ports from `first`. The 16-bit handlers are optional: without them a word
  // access is two byte accesses, low byte at `port`, high byte at `port + 1`.
  void claim(std::uint16_t first, unsigned count, void* device, Read8 read, Write8 write, Read16 read16 = nullptr,
             Write16 write16 = nullptr);
  void release(std::uint16_t first, unsigned count);
  // Marks accesses to `count` ports from `first` (reads, and writes too when `writes`) as
  // leaving every device's next event alone, or as changes their device reports itself
  // (DeviceContext::schedule_changed), so the machine need not ask the devices again after them.
  // claim() clears the marks.
  void keep_schedules(std::uint16_t first, unsigned count, bool writes);
  // Marks `port` as steady: after a read, further reads return the same value and change nothing
  // until the instant `until(device, port)` tells (asked right after the read), so a loop that
  // polls the port can be answered without the device. claim() clears the mark.
  using SteadyUntil = picoseconds (*)(void* device, std::uint16_t port);
  void mark_steady(std::uint16_t port, SteadyUntil until) { slots_[port].steady_until = until; }
  // The instant until which the last read of `port` holds, or 0 when the port is not steady (or
  // accesses are being recorded, which must all reach the trace).
  picoseconds steady_until(std::uint16_t port) const {
    const Slot& s = slots_[port];
    return s.steady_until && !tracing_ ? s.steady_until(s.device, port) : 0;
  }
  // True when an access since the last call reached a device that may have moved its next event.
  // (The flag is only stored when set or taken, so an access that leaves the schedules alone, as
  // most do, writes nothing that the clock step right after it must read back.)
  bool take_schedule_touch() {
    if (!schedule_touched_) return false;
    schedule_touched_ = false;
    return true;
  }

  // (The writes and the byte read are here so that the CPU's port instructions inline them.)
  std::uint8_t read8(std::uint16_t port) {
    const Slot& s = slots_[port];
    const std::uint8_t value = s.read ? s.read(s.device, port) : 0xFF;
    if (s.read && !s.reads_keep_schedules) schedule_touched_ = true;
    if (tracing_) record(port, value, PortAccess::Kind::read8);
    return value;
  }
  void write8(std::uint16_t port, std::uint8_t value) {
    if (tracing_) record(port, value, PortAccess::Kind::write8);
    const Slot& s = slots_[port];
    if (s.write) {
      s.write(s.device, port, value);
      if (!s.writes_keep_schedules) schedule_touched_ = true;
    }
  }
  std::uint16_t read16(std::uint16_t port);
  void write16(std::uint16_t port, std::uint16_t value) {
    if (tracing_) record(port, value, PortAccess::Kind::write16);
    const Slot& s = slots_[port];
    if (s.write16) {
      s.write16(s.device, port, value);
      if (!s.writes_keep_schedules) schedule_touched_ = true;
      return;
    }
    if (s.write) s.write(s.device, port, static_cast<std::uint8_t>(value));
    const std::uint16_t next = static_cast<std::uint16_t>(port + 1);
    const Slot& hi = slots_[next];
    if (hi.write) hi.write(hi.device, next, static_cast<std::uint8_t>(value >> 8));
    schedule_touched_ |= (s.write && !s.writes_keep_schedules) || (hi.write && !hi.writes_keep_schedules);
  }

  // Recording of accesses (time stamps come from the clock the machine gives).
  void start_trace(const std::int64_t* clock) {
    trace_clock_ = clock;
    tracing_ = true;
    trace_.clear();
  }
  void stop_trace() { tracing_ = false; }
  const std::vector<PortAccess>& trace() const { return trace_; }

 private:
  struct Slot {
    void* device = nullptr;
    Read8 read = nullptr;
    Write8 write = nullptr;
    Read16 read16 = nullptr;
    Write16 write16 = nullptr;
    bool reads_keep_schedules = false;
    bool writes_keep_schedules = false;
    SteadyUntil steady_until = nullptr;
  };
  static_assert(std::is_trivially_copyable_v<Slot>);  // plain pointers and flags: all zero is empty
  void record(std::uint16_t port, std::uint16_t value, PortAccess::Kind kind);

  // One slot a port, zeroed by the allocator (a zero Slot is an empty one): pages of ports no
  // device claims are never touched, so a machine's start does not write the whole table.
  struct FreeSlots {
    void operator()(Slot* p) const { std::free(p); }
  };
  std::unique_ptr<Slot[], FreeSlots> slots_;
  bool schedule_touched_ = false;
  bool tracing_ = false;
  const std::int64_t* trace_clock_ = nullptr;
  std::vector<PortAccess> trace_;
};

}  // namespace pc
