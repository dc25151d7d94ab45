/*
 * Nothing ticks here: the count is worked out on demand from the input clocks elapsed since the
 * load. A control word that sets a mode stops channel 0, and write_counter starts it again once
 * the count is complete and plans the interrupt. on_event raises that interrupt and, in the
 * periodic modes, plans the next, so counts and interrupts both rest on start_clock_ and reload_.
 */
#include "pc/pit.h"

#include "pc/port_bus.h"

namespace pc {

namespace {
std::uint8_t read_p40(void* d, std::uint16_t port) {
  auto* pit = static_cast<Pit*>(d);
  return port == 0x43 ? 0xFF : pit->read_counter(port - 0x40);
}
void write_p40(void* d, std::uint16_t port, std::uint8_t value) {
  auto* pit = static_cast<Pit*>(d);
  if (port == 0x43) pit->write_control(value);
  else pit->write_counter(port - 0x40, value);
}
}  // namespace

void Pit::attach(PortBus& bus) { bus.claim(0x40, 4, this, read_p40, write_p40); }

std::int64_t Pit::clock_now() const { return cycles_at(context_.now(), PIT_HZ_NUM, PIT_HZ_DEN); }

void Pit::reset_to_bios(picoseconds) {
  mode_ = Mode::square_wave;
  access_ = 3;
  reload_ = 65536;
  latched_ = false;
  write_high_next_ = read_high_next_ = false;
  start_counting();
}

void Pit::start_counting() {
  running_ = true;
  start_clock_ = clock_now() + 1;  // the count loads on the next input clock
  schedule_next_irq(start_clock_);
}

// Whole clocks are counted from the load and turned into picoseconds last, so rounding does not
// add up over periods. With n = 100, an after_clock 200 past the load gives periods = 3 and a
// pulse at 300, not the one at 200 again.
void Pit::schedule_next_irq(std::int64_t after_clock) {
  // The output pulses each time n clocks have passed since the load.
  const std::int64_t n = reload_;
  const std::int64_t elapsed = after_clock - start_clock_;
  const std::int64_t periods = elapsed / n + 1;
  next_irq_clock_ = start_clock_ + periods * n;
  next_irq_ = time_of_cycle(next_irq_clock_, PIT_HZ_NUM, PIT_HZ_DEN);
}

void Pit::on_event(picoseconds) {
  context_.raise_interrupt(0);
  const bool periodic = mode_ == Mode::rate_generator || mode_ == Mode::square_wave;
  if (periodic) {
    // Going on from the planned clock, not the present one, keeps a late call from shifting later
    // pulses.
    schedule_next_irq(next_irq_clock_);
  } else {
    next_irq_ = NEVER;
  }
}

std::uint16_t Pit::current_count() const {
  if (!running_) return static_cast<std::uint16_t>(reload_);
  const std::int64_t elapsed = clock_now() - start_clock_;
  // Until the load, start_clock_ is one clock ahead; without this the count would read as reload_
  // + 1.
  if (elapsed < 0) return static_cast<std::uint16_t>(reload_);
  const bool periodic = mode_ == Mode::rate_generator || mode_ == Mode::square_wave;
  std::int64_t value;
  if (periodic) {
    // With 100 loaded and 250 clocks elapsed, this gives 100 - 50 = 50.
    value = static_cast<std::int64_t>(reload_) - elapsed % reload_;
  } else {
    value = static_cast<std::int64_t>(reload_) - elapsed;  // one-shot modes wrap and keep counting
  }
  return static_cast<std::uint16_t>(value);  // 65536 reads as 0
}

void Pit::write_control(std::uint8_t value) {
  const int channel = value >> 6;
  if (channel != 0) return;  // channels 1 and 2 (and the read-back command) are not modelled
  const std::uint8_t access = (value >> 4) & 3;
  if (access == 0) {  // counter latch; a second latch before the read is ignored
    if (!latched_) {
      latched_ = true;
      latch_value_ = current_count();
      read_high_next_ = false;
    }
    return;
  }
  access_ = access;
  std::uint8_t mode = (value >> 1) & 7;
  if (mode >= 6) mode -= 4;
  mode_ = static_cast<Mode>(mode);
  running_ = false;  // stopped until the count is complete
  next_irq_ = NEVER;
  // A leftover latch or half-done byte pair would mix up the next low and high bytes.
  latched_ = false;
  write_high_next_ = false;
  read_high_next_ = false;
}

void Pit::write_counter(int channel, std::uint8_t value) {
  if (channel != 0) return;
  std::uint32_t count;
  if (access_ == 3) {
    if (!write_high_next_) {
      pending_low_ = value;
      write_high_next_ = true;
      return;
    }
    write_high_next_ = false;
    // Low 0x9C, then high 0x2E, gives 0x2E9C: 11932 clocks.
    count = static_cast<std::uint32_t>(pending_low_ | (value << 8));
  } else if (access_ == 1) {
    count = value;
  } else {
    count = static_cast<std::uint32_t>(value) << 8;
  }
  reload_ = count == 0 ? 65536 : count;
  start_counting();
}

std::uint8_t Pit::read_counter(int channel) {
  if (channel != 0) return 0xFF;
  const std::uint16_t value = latched_ ? latch_value_ : current_count();
  std::uint8_t byte;
  if (access_ == 1) {
    byte = static_cast<std::uint8_t>(value);
    latched_ = false;
  } else if (access_ == 2) {
    byte = static_cast<std::uint8_t>(value >> 8);
    latched_ = false;
  } else if (!read_high_next_) {
    byte = static_cast<std::uint8_t>(value);
    read_high_next_ = true;
  } else {
    byte = static_cast<std::uint8_t>(value >> 8);
    read_high_next_ = false;
    // Dropping the latch after the low byte would pair it with a later count's high byte.
    latched_ = false;
  }
  return byte;
}

}  // namespace pc
