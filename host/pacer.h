// The virtual clock paced to the wall clock: --start in a window (or with --realtime). The
// machine runs on the virtual clock on a thread of its own, exactly as a headless run does; up to
// the start instant it runs as fast as it can, from then on each pace waits until the wall clock
// has caught up with the machine's. Keys, capture switches and pauses from the window run on the
// machine's thread at its next pace (every millisecond of machine time), and the sound card hands
// its output over there too. The sound before the start is left out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "host/machine_access.h"
#include "pc/clock.h"

namespace host {

class Pacer : public MachineAccess {
 public:
  static constexpr pc::picoseconds STEP = pc::PS_PER_MS;

  // `flush_card` makes the card hand over its output (empty without one); `sound_on` is called
  // once, at the start instant, after the sound before it has been handed over.
  Pacer(pc::picoseconds start, std::function<void()> flush_card, std::function<void()> sound_on);

  // The machine's pace (its own thread): runs what the window asked for, waits for the wall
  // clock, gives the next instant.
  pc::picoseconds pace(pc::picoseconds now);
  // The machine's thread is done: what comes later runs on the caller's thread.
  void machine_ended();
  // A stop was asked for: no more waiting.
  void stop();

  void run(const std::function<void()>& f) override;
  void post(std::function<void()> f) override;
  // hold(true) returns once the machine stands still (or has ended).
  void hold(bool on) override;
  bool step_one_scanout() override;
  // A scan-out (the machine's thread): a step ends with it.
  void scanout();

 private:
  void run_tasks(std::unique_lock<std::mutex>& lock);

  const pc::picoseconds start_;
  std::function<void()> flush_card_, sound_on_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::uint64_t tasks_done_ = 0, tasks_posted_ = 0;
  bool started_ = false, held_ = false, ended_ = false, stopping_ = false;
  bool holding_ = false;   // the machine's thread stands still in a pace
  bool stepping_ = false;  // let go until the next scan-out
  std::chrono::steady_clock::time_point origin_wall_;
  pc::picoseconds origin_ps_ = 0;
};

}  // namespace host
