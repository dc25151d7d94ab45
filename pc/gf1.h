// The Gravis UltraSound's GF1 synthesizer and its sample memory.
//
// Ports at the base (0x2X0): mix control +0x000, voice select +0x102, register select +0x103,
// 16-bit data +0x104 (a byte there is the low half of a 16-bit register), 8-bit data +0x105 (or
// the high half), DRAM data +0x107. A register is read by selecting its number plus 0x80.
//
// Output: 617400 / N frames a second for N active voices (register 0x0E, kept to 14-32), 16-bit
// stereo, the voices summed in 32 bits and clipped. Each voice steps through 8-bit signed
// samples in DRAM in 1/512ths of a byte (frequency control FC: FC >> 1 per frame), interpolating
// linearly between neighbours when the step is below one sample; it loops to its start address
// (plus the overshoot) or stops at its end address. Its 12-bit logarithmic volume (0.0235 dB a
// step, about 96 dB in all) moves by itself along volume ramps; pan 0-15 follows a
// constant-power law. Card addresses are 20 bits and wrap.
//
// Address comparisons go round the 1 MB circle: a position is at or past the end address when it
// lies in the half circle that begins there. A loop start of "address 0 minus 1" (0xFFFFF) thus
// still lies before an end near 0, as a loop from the card's first byte needs.
//
// In the virtual clock the card renders up to the machine's "now" before every port access
// (reads too), so every register change lands on its own output frame, and hands the samples to
// the host in order (at least every 2048 frames, at a rate change and at flush()).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/device.h"

namespace pc {

class PortBus;

class Gf1 : public Device {
 public:
  static constexpr std::uint32_t DRAM_MAX_BYTES = 1u << 20;
  static constexpr int VOICES = 32;
  static constexpr std::int64_t MASTER_RATE_HZ = 617400;

  // A card at `base_port` with `memory_kb` of DRAM (256, 512, 768 or 1024). Starts held in
  // reset, its memory cleared.
  Gf1(DeviceContext& context, std::uint16_t base_port = 0x220, std::uint32_t memory_kb = 1024);
  ~Gf1() override;
  // Claims the card's ports on `bus` (the machine does this as it installs the card); the card
  // gives them back when it is destroyed.
  void attach(PortBus& bus);
  Gf1(const Gf1&) = delete;
  Gf1& operator=(const Gf1&) = delete;

  picoseconds next_event() const override;
  void on_event(picoseconds now) override;

  // Renders up to the machine's now and hands every rendered sample to the host.
  void flush();

  // --- inspection, for tests and tools ---
  struct Voice {
    std::uint8_t control = 3;       // 0x00: bit 0 stopped, 1 stop, 3 loop, 4 bidirectional, 6 backward
    std::uint16_t frequency = 0;    // 0x01
    std::uint32_t start = 0;        // 0x02/0x03, byte address << 9 (29 bits)
    std::uint32_t end = 0;          // 0x04/0x05
    std::uint32_t position = 0;     // 0x0A/0x0B, with a 9-bit fraction
    std::uint8_t ramp_rate = 0;     // 0x06
    std::uint8_t ramp_start = 0;    // 0x07
    std::uint8_t ramp_end = 0;      // 0x08
    std::uint16_t volume = 0;       // 12 bits (0x09 holds it in bits 15-4)
    std::uint8_t pan = 7;           // 0x0C
    std::uint8_t ramp_control = 3;  // 0x0D
    std::uint32_t ramp_frames = 0;  // output frames since the last ramp step
  };
  // The voice as the card has played it up to the last access (or event, or flush).
  const Voice& voice(int n);
  int active_voices() const { return active_voices_; }
  // The output rate in Hz, truncated (44100 at 14 voices).
  int rate_hz() const { return static_cast<int>(MASTER_RATE_HZ / active_voices_); }
  std::uint8_t dram(std::uint32_t address) const { return dram_[address & (DRAM_MAX_BYTES - 1)]; }
  std::uint32_t memory_bytes() const { return memory_bytes_; }
  std::uint16_t base_port() const { return base_; }
  // Output frames finished since power-on, up to the last access (or event, or flush).
  std::uint64_t frames_rendered();

  // Port handlers (the bus calls them).
  std::uint8_t read_port(std::uint16_t port);
  void write_port(std::uint16_t port, std::uint8_t value);
  std::uint16_t read_port16(std::uint16_t port);
  void write_port16(std::uint16_t port, std::uint16_t value);

 private:
  std::int64_t frames_due(picoseconds t);
  void render_voice_to(int n, std::int64_t to);
  void finish_to(std::int64_t to);
  void finish_frames(std::int64_t count);
  void render_voice(Voice& v, std::int32_t* mix, std::int64_t count);
  std::int64_t render_steady(Voice& v, std::int32_t* mix, std::int64_t f, std::int64_t count);
  void prepare_register(std::uint8_t reg, std::int64_t due);
  void push_output();
  void update_schedule();
  void start_segment(picoseconds at);
  void set_active_voices(int n, picoseconds now);
  void hold_in_reset();

  // write_port and write_port16 past the latches.
  [[gnu::noinline]] void write_clocked(std::uint16_t port, std::uint8_t value);
  [[gnu::noinline]] void write_register_clocked(std::uint16_t value);
  void write_register8(std::uint8_t reg, std::uint8_t value);
  void write_register16(std::uint8_t reg, std::uint16_t value);
  std::uint8_t read_register8(std::uint8_t reg) const;
  std::uint16_t read_register16(std::uint8_t reg) const;
  std::uint8_t dram_read(std::uint32_t address) const;

  DeviceContext& context_;
  PortBus* bus_ = nullptr;
  std::uint16_t base_;
  std::uint32_t memory_bytes_;
  // The card's memory and one byte more (a copy of byte 0), zeroed by the allocator: pages no
  // sample reaches are never touched.
  struct FreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], FreeBytes> dram_;
  std::array<Voice, VOICES> voices_{};

  std::uint8_t mix_control_ = 0;
  std::uint8_t voice_select_ = 0;
  std::uint8_t register_select_ = 0;
  std::uint8_t data_low_latch_ = 0;
  std::uint32_t dram_address_ = 0;  // registers 0x43 (bits 0-15) and 0x44 (bits 16-23)
  std::uint8_t reset_ = 0;          // 0x4C: bit 0 run, 1 DAC on, 2 interrupts on
  // The voices that may play (not frozen): a voice thaws only by a write of its voice or ramp
  // control, which sets its bit; a bit found frozen is cleared. A voice without its bit is frozen.
  std::uint32_t may_play_ = 0;
  int active_voices_ = 14;

  // The output clock: frames since segment_start_ at the current rate. Voices are mixed lazily,
  // each only when something about it is read or changed (or when the output is due): a register
  // access to a voice brings that voice alone up to now. A frame is finished (clipped into
  // pending_) once every voice has been mixed over it. mix_[i] holds segment frame
  // chunk_start_ + i; the frames before segment_frames_ are finished and their mix_ entries
  // zero again.
  picoseconds segment_start_ = 0;
  std::int64_t segment_frames_ = 0;                  // finished frames of the segment
  std::int64_t chunk_start_ = 0;                     // the segment frame at mix_[0] and pending_[0]
  std::array<std::int64_t, VOICES> voice_frames_{};  // frames of the segment each voice is mixed over
  std::int64_t due_frames_ = 0;                      // frames complete at the latest instant asked
  picoseconds next_frame_time_ = 0;                  // when frame due_frames_ + 1 is complete
  std::uint64_t frames_total_ = 0;
  std::atomic<picoseconds> next_event_time_{NEVER};  // when the output buffer will be full
  std::vector<std::int16_t> pending_;                // the chunk's frames; those before segment_frames_ are finished
  std::vector<std::int32_t> mix_;

  // A lock of one atomic flag: the threads that share the card (in real time the program's
  // accesses, the interrupt thread's events and the host's pulls) hold the CPU lock as well, so it
  // is hardly ever contended, and it costs a port access far less than a mutex would.
  class CardLock {
   public:
    void lock() {
      while (held_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { held_.clear(std::memory_order_release); }

   private:
    std::atomic_flag held_;
  };
  CardLock lock_;
};

}  // namespace pc
