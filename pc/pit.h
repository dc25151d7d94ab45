// The 8253/8254 programmable interval timer. Channel 0 drives IRQ 0; channels 1 and 2 (memory
// refresh and the speaker) take their writes but are otherwise not modelled.
//
// Ports: 0x40-0x42 the channels' counters, 0x43 the control word (bits 7-6 channel, 5-4 access:
// 00 latch, 01 low byte, 10 high byte, 11 low then high; 3-1 mode, 6 and 7 alias 2 and 3).
//
// Channel 0 in mode 2 (rate generator) or 3 (square wave): writing the control word stops it;
// once the count is written it loads on the next input clock and counts down; each time it has
// counted n clocks the output pulses and IRQ 0 is raised, and the count reloads. A count of 0
// means 65536. Modes 0/1/4/5 raise IRQ 0 once, n clocks after loading.
#pragma once

#include <cstdint>

#include "pc/device.h"

namespace pc {

class PortBus;

class Pit : public Device {
 public:
  enum class Mode : std::uint8_t {
    interrupt_on_terminal_count,
    one_shot,
    rate_generator,
    square_wave,
    software_strobe,
    hardware_strobe
  };

  explicit Pit(DeviceContext& context) : context_(context) {}
  void attach(PortBus& bus);
  // Channel 0 as the BIOS leaves it: mode 3, count 65536, 18.2 interrupts a second.
  void reset_to_bios(picoseconds now);

  picoseconds next_event() const override { return next_irq_; }
  void on_event(picoseconds now) override;
  bool raises_interrupts() const override { return true; }

  void write_control(std::uint8_t value);
  void write_counter(int channel, std::uint8_t value);
  std::uint8_t read_counter(int channel);

  // The count channel 0 would show now (what a latch would capture).
  std::uint16_t current_count() const;
  std::uint32_t reload() const { return reload_; }
  Mode mode() const { return mode_; }
  bool running() const { return running_; }

 private:
  std::int64_t clock_now() const;
  void start_counting();
  void schedule_next_irq(std::int64_t after_clock);

  DeviceContext& context_;
  Mode mode_ = Mode::square_wave;
  std::uint8_t access_ = 3;  // 1 low, 2 high, 3 low then high
  bool running_ = false;
  std::uint32_t reload_ = 65536;  // 1..65536
  std::int64_t start_clock_ = 0;  // input clock at which the count was loaded
  picoseconds next_irq_ = NEVER;
  std::int64_t next_irq_clock_ = 0;

  bool write_high_next_ = false;
  std::uint8_t pending_low_ = 0;
  bool latched_ = false;
  std::uint16_t latch_value_ = 0;
  bool read_high_next_ = false;
};

}  // namespace pc
