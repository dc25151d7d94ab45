// --timing-log FILE: what a real-time run did, for measurements (bench/pacing.sh reads it).
// One line per scan-out, "scanout NUMBER EMULATED_NS WALL_NS MODE TIMER_IRQS PIT_RELOAD" (the
// instant the machine's clock gave the frame, the host's clock when the frame reached the host,
// both from the start of the run, the video mode in hex, the timer interrupts delivered so far,
// and the count the timer's channel 0 was last loaded with: under the retrace timer, the count
// loaded at the retrace, which shows the frame its calibration measured), then summary lines
// "NAME VALUE": the process's CPU time
// and that of the program and interrupt threads, the bytes typed to the machine's keyboard, the
// sound device's rate, buffer and queue figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/audio_out.h"
#include "pc/host_sink.h"

namespace pc {
class Machine;
}

namespace host {

class TimingLog {
 public:
  explicit TimingLog(pc::Machine& machine) : machine_(machine), start_(std::chrono::steady_clock::now()) {}
  // Called with the CPU held (the scan-out's event).
  void scanout(const pc::Frame& frame);
  // Writes the file. False with `error` when it cannot be written.
  bool write(const std::string& path, const AudioOut* audio, std::string& error) const;
  // The CPU time one of the run's threads used ("program", "interrupt"), written as
  // "cpu_thread_NAME_s SECONDS".
  void thread_cpu(const std::string& name, double seconds);
  // A count written as "NAME VALUE" (keyboard_bytes: what the machine's keyboard was typed;
  // program_wakeups, interrupt_thread_wakeups: how often those threads were woken).
  void count(const std::string& name, std::uint64_t value);

 private:
  struct Entry {
    std::uint64_t number;
    std::int64_t emulated_ns;
    std::int64_t wall_ns;
    int mode;
    std::uint64_t timer_irqs;
    std::uint32_t pit_reload;
  };
  pc::Machine& machine_;
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, double>> thread_cpu_;
  std::vector<std::pair<std::string, std::uint64_t>> counts_;
};

}  // namespace host
