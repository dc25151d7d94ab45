// The retrace-locked timer (machine/retrace_timer) on the real-time clock while the host stalls
// its threads: each case makes the program thread or the interrupt thread lose the CPU for three
// frames at a chosen moment (calibration's polls, between a retrace start and the count's latch,
// the installation's wait, an interrupt's wake, a handler, a cli section, a long hold of the
// CPU), then checks that the calibration measured one frame, as on the virtual clock, and that
// a few frames after the stall the timer ticks once at every retrace. What is asserted is what
// happens, never how soon a thread runs: a stall longer than the injected one changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "machine/hardware.h"
#include "machine/retrace_timer.h"
#include "pc/machine.h"

namespace {

using pc::Machine;
using pc::StallPoint;
using pc::StallSite;

constexpr auto STALL = std::chrono::milliseconds(43);  // three frames
constexpr int SETTLE_FRAMES = 5;
constexpr int WINDOW_FRAMES = 20;

// Counts the scan-outs, and those at which the timer's last load was not the one made at the
// retrace (the pattern of interrupts is off: the pre-retrace interrupt came after the retrace and
// waited for the next one, and the mid-frame one followed it at once).
struct ScanoutCount : pc::HostSink {
  Machine* machine = nullptr;
  std::atomic<std::uint32_t> retrace_load{0};  // 0: not looked at
  std::atomic<std::uint64_t> n{0};
  std::atomic<std::uint64_t> off_pattern{0};
  void scanout(const pc::Frame&) override {  // with the CPU held
    n.fetch_add(1);
    const std::uint32_t load = retrace_load.load();
    if (load != 0 && machine->pit().reload() != load) off_pattern.fetch_add(1);
  }
};

// What a stall case does to the machine.
struct Injection {
  // Reads of the input status by the program: stall just after the `reads_after_edge`-th read
  // that follows the `edge`-th retrace start it sees (0: the read that saw it; edge 0: from the
  // first read). The reads are calibration's, then the installation's.
  int edge = -1;
  int reads_after_edge = 0;
  // Once the timer runs: `after_ms` after its tick `at_tick`, the interrupt thread's next wake
  // stalls (`interrupt_wake`), or a handler stalls inside the retrace hook (`in_handler`), or
  // the program stalls inside a cli section (`in_cli`) or holding the CPU with interrupts on
  // (`holding_cpu`).
  enum class Later { none, interrupt_wake, in_handler, in_cli, holding_cpu } later = Later::none;
  int at_tick = 0;
  int after_ms = 0;
};

struct Case {
  const char* name;
  Injection injection;
};

std::atomic<bool> handler_stall_armed{false};
void stalling_retrace_hook() {
  if (handler_stall_armed.exchange(false)) std::this_thread::sleep_for(STALL);
}

struct Outcome {
  std::uint16_t frame_period = 0;
  std::int64_t ticks = 0;
  std::int64_t scanouts = 0;
  std::uint64_t off_pattern = 0;
  bool stalled = false;
};

// Calibrates and installs the timer on `m`'s program thread (the calling thread), injects the
// stall, waits for the machine to settle and counts the ticks and scan-outs of a window.
Outcome calibrate_and_count(Machine& m, ScanoutCount& frames, const Injection& inj, std::atomic<bool>& wake_armed) {
  Outcome out;
  calibrate_retrace_timer();
  out.frame_period = frame_period_count;
  const std::int32_t base = retrace_count.load();
  install_retrace_timer(tick_hook, stalling_retrace_hook, empty_hook);
  auto frames_now = [&] { return frames.n.load(); };
  auto wait_frames = [&](std::uint64_t count) {
    const std::uint64_t until = frames_now() + count;
    while (frames_now() < until) pc::halt();
  };
  if (inj.later != Injection::Later::none) {
    while (retrace_count.load() - base < inj.at_tick) pc::halt();
    std::this_thread::sleep_for(std::chrono::milliseconds(inj.after_ms));
    switch (inj.later) {
      case Injection::Later::interrupt_wake: wake_armed = true; break;
      case Injection::Later::in_handler: handler_stall_armed = true; break;
      case Injection::Later::in_cli:
        pc::cli();
        std::this_thread::sleep_for(STALL);
        pc::sti();
        break;
      case Injection::Later::holding_cpu: {
        const pc::VideoWrite hold;
        std::this_thread::sleep_for(STALL);
        break;
      }
      case Injection::Later::none: break;
    }
    out.stalled = true;
  }
  wait_frames(SETTLE_FRAMES);
  std::int32_t ticks0 = 0, ticks1 = 0;
  std::uint64_t frames0 = 0, frames1 = 0;
  m.locked([&] {
    ticks0 = retrace_count.load();
    frames0 = frames_now();
    frames.retrace_load = mid_frame_count;
  });
  wait_frames(WINDOW_FRAMES);
  m.locked([&] {
    ticks1 = retrace_count.load();
    frames1 = frames_now();
    frames.retrace_load = 0;
  });
  out.off_pattern = frames.off_pattern.load();
  remove_retrace_timer();
  out.ticks = ticks1 - ticks0;
  out.scanouts = static_cast<std::int64_t>(frames1 - frames0);
  return out;
}

// The frame the calibration measures on the virtual clock.
std::uint16_t virtual_frame_period() {
  Machine m(pc::MachineConfig{0});
  m.make_current();
  calibrate_retrace_timer();
  return frame_period_count;
}

class RetraceRecovery : public ::testing::TestWithParam<Case> {};

TEST_P(RetraceRecovery, TheTimerTicksOnceAtEveryRetraceAfterTheStall) {
  const std::uint16_t expected_period = virtual_frame_period();
  const Injection inj = GetParam().injection;
  Machine m(pc::MachineConfig{0});
  m.make_current();
  ScanoutCount frames;
  frames.machine = &m;
  m.set_host(&frames);
  std::atomic<bool> wake_armed{false};
  std::atomic<bool> program_stalled{false};
  int edges = 0, reads_since_edge = 0;
  std::uint8_t last = 0;
  m.set_stall_hook([&](const StallPoint& p) {
    if (p.site == StallSite::interrupt_thread_wake) {
      if (wake_armed.exchange(false)) std::this_thread::sleep_for(STALL);
      return;
    }
    const bool rising = p.value != 0 && last == 0 && p.count > 1;
    last = p.value;
    if (rising) {
      ++edges;
      reads_since_edge = 0;
    } else {
      ++reads_since_edge;
    }
    if (edges == inj.edge && reads_since_edge == inj.reads_after_edge && !program_stalled.exchange(true))
      std::this_thread::sleep_for(STALL);
  });
  m.start_realtime();
  Outcome out;
  std::thread program([&] {
    pc::Registers set;
    set.eax = 0x0013;  // the demo calibrates in mode 13h
    pc::int86(0x10, set);
    out = calibrate_and_count(m, frames, inj, wake_armed);
    m.end_program_thread();
  });
  program.join();
  m.stop_realtime();
  m.set_host(nullptr);

  if (inj.edge >= 0) {
    EXPECT_TRUE(program_stalled.load()) << "the stall was never injected";
  }
  if (inj.later != Injection::Later::none) {
    EXPECT_TRUE(out.stalled);
  }
  // Within the poll's step (POLL_STEP_LIMIT, 20 us: 24 counts) of the virtual clock's figure; a
  // stall that made it measure two frames would be 17000 counts off.
  EXPECT_NEAR(out.frame_period, expected_period, 30)
      << "calibration measured " << out.frame_period << ", on the virtual clock " << expected_period;
  EXPECT_EQ(out.scanouts, WINDOW_FRAMES);
  EXPECT_NEAR(out.ticks, out.scanouts, 1) << out.ticks << " ticks in " << out.scanouts << " scan-outs";
  EXPECT_EQ(out.off_pattern, 0u) << "scan-outs after the mid-frame interrupt's load";
}

using Later = Injection::Later;
INSTANTIATE_TEST_SUITE_P(
    Stalls, RetraceRecovery,
    ::testing::Values(Case{"ProgramInCalibrationsFirstWait", {0, 1}},
                      Case{"ProgramRightAfterTheFirstRetraceStart", {1, 0}},
                      Case{"ProgramInCalibrationsSecondWait", {1, 2}},
                      Case{"ProgramRightAfterTheSecondRetraceStart", {2, 0}},
                      Case{"ProgramInTheInstallationsWait", {2, 1}},
                      Case{"InterruptThreadBeforeAPreRetraceInterrupt", {-1, 0, Later::interrupt_wake, 5, 9}},
                      Case{"InterruptThreadBeforeAMidFrameInterrupt", {-1, 0, Later::interrupt_wake, 5, 0}},
                      Case{"InterruptThreadInsideTheRetraceHook", {-1, 0, Later::in_handler, 5, 0}},
                      Case{"ProgramInsideACliSection", {-1, 0, Later::in_cli, 5, 4}},
                      Case{"ProgramHoldingTheCpuForASlowFrame", {-1, 0, Later::holding_cpu, 5, 4}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The demo's frame loop: the program waits in halt_until_set for a word that the retrace hook
// sets (the page flip). Its waits end at a steady rhythm, so the program's thread itself wakes
// at each wait's end and runs the handlers due by then, each at its own instant: the retrace
// hook as the retrace begins, the mid-frame interrupt its count after it, the timer ticking once
// a frame. One wake-up a frame in all, where the interrupt thread woke and then woke the program
// (two), or three times without the rhythm (the mid-frame interrupt, the pre-retrace one and its
// handler's wait for the retrace). When the host keeps the program's thread away past its
// wait's end, the interrupt thread runs them instead, at the same instants.
std::atomic<std::int32_t> flipped{0};
struct HookTimes {
  std::vector<pc::picoseconds> retrace, mid;
  std::vector<int> retrace_line;
  std::vector<std::thread::id> retrace_thread;
};
HookTimes hook_times;  // written by the handlers only, read once the machine has stopped
void flipping_retrace_hook() {
  Machine& m = *Machine::current();
  hook_times.retrace.push_back(m.now());
  hook_times.retrace_line.push_back(m.vga().beam_at(m.now()).line);
  hook_times.retrace_thread.push_back(std::this_thread::get_id());
  flipped.store(1);
}
void timed_mid_frame_hook() { hook_times.mid.push_back(Machine::current()->now()); }

struct FrameLoopRun {
  std::int32_t ticks = 0;
  std::uint16_t period = 0;
  std::uint64_t interrupt_thread_wakeups = 0, program_wakeups = 0, stalls = 0;
  int retrace_hooks_on_program_thread = 0;  // after the first FRAME_LOOP_SETTLE frames
};

constexpr int FRAME_LOOP_FRAMES = 100, FRAME_LOOP_SETTLE = 5;

// FRAME_LOOP_FRAMES frames of the loop; every `stall_every`-th wake of the program's thread for
// its wait's end (0: none) loses the host's CPU for `stall` first.
FrameLoopRun run_frame_loop(int stall_every, std::chrono::microseconds stall) {
  Machine m(pc::MachineConfig{0});
  m.make_current();
  hook_times = HookTimes{};
  FrameLoopRun run;
  if (stall_every > 0) {
    m.set_stall_hook([&run, stall_every, stall](const StallPoint& at) {
      if (at.site != StallSite::program_batch_wake || at.count % stall_every != 0) return;
      ++run.stalls;
      std::this_thread::sleep_for(stall);
    });
  }
  m.start_realtime();
  std::thread program([&] {
    pc::Registers set;
    set.eax = 0x0013;
    pc::int86(0x10, set);
    calibrate_retrace_timer();
    run.period = frame_period_count;
    install_retrace_timer(tick_hook, flipping_retrace_hook, timed_mid_frame_hook);
    const std::int32_t first = retrace_count.load();
    const std::uint64_t wakeups_before = m.program_wakeups();
    for (int frame = 0; frame < FRAME_LOOP_FRAMES; ++frame) {
      flipped.store(0);
      pc::halt_until_set(flipped);
    }
    run.program_wakeups = m.program_wakeups() - wakeups_before;
    run.ticks = retrace_count.load() - first;
    remove_retrace_timer();
    m.end_program_thread();
  });
  const std::thread::id program_id = program.get_id();
  program.join();
  m.stop_realtime();
  run.interrupt_thread_wakeups = m.interrupt_thread_wakeups();
  for (std::size_t i = FRAME_LOOP_SETTLE; i < hook_times.retrace_thread.size(); ++i)
    run.retrace_hooks_on_program_thread += hook_times.retrace_thread[i] == program_id;
  return run;
}

// Every handler at its own instant: the retrace hook as the retrace begins, each mid-frame
// interrupt its count after the retrace hook, the timer ticking once a frame.
void expect_each_handler_at_its_instant(const FrameLoopRun& run) {
  constexpr double COUNTS_PER_PS = 1193181.818 / 1e12;
  EXPECT_NEAR(run.ticks, FRAME_LOOP_FRAMES, 1);
  ASSERT_GE(hook_times.retrace.size(), static_cast<std::size_t>(FRAME_LOOP_FRAMES));
  // As the retrace begins: its first line, a few more for a handler slowed by a sanitizer on a
  // busy host (each of its accesses takes the machine's time with it).
  for (std::size_t i = FRAME_LOOP_SETTLE; i < hook_times.retrace.size(); ++i) {
    EXPECT_GE(hook_times.retrace_line[i], pc::CrtTiming::VRETRACE_START) << "retrace hook " << i;
    EXPECT_LT(hook_times.retrace_line[i], pc::CrtTiming::VRETRACE_START + 8) << "retrace hook " << i;
  }
  // Each mid-frame interrupt: the count loaded at the retrace after it (P - 4600, P = period + 400),
  // up to the tolerance for a handler that starts late (80 us, 95 counts) and its own accesses
  // before the hook, slow under a sanitizer. An interrupt out of its pattern is thousands off.
  const double mid_after = run.period + 400 - 4600;
  std::size_t checked = 0;
  for (std::size_t i = FRAME_LOOP_SETTLE; i + 1 < hook_times.retrace.size() && i < hook_times.mid.size(); ++i) {
    const double counts = static_cast<double>(hook_times.mid[i] - hook_times.retrace[i]) * COUNTS_PER_PS;
    EXPECT_NEAR(counts, mid_after, 200) << "mid-frame interrupt " << i;
    ++checked;
  }
  EXPECT_GE(checked, static_cast<std::size_t>(FRAME_LOOP_FRAMES - FRAME_LOOP_SETTLE - 2));
}

TEST(RealtimeFrameWaits, WakeOneThreadAboutOnceAFrameWithEachHandlerAtItsInstant) {
  const FrameLoopRun run = run_frame_loop(0, std::chrono::microseconds(0));
  expect_each_handler_at_its_instant(run);
  // Most frames' handlers on the program's thread (a sanitizer's slow handlers on a busy host
  // leave some to the interrupt thread), and fewer than two wake-ups a frame in all: two when the
  // interrupt thread runs the handlers and wakes the program, three without the rhythm.
  EXPECT_GE(run.retrace_hooks_on_program_thread, (FRAME_LOOP_FRAMES - FRAME_LOOP_SETTLE) / 2);
  EXPECT_LT(run.interrupt_thread_wakeups + run.program_wakeups, 2u * FRAME_LOOP_FRAMES)
      << run.interrupt_thread_wakeups << " interrupt-thread and " << run.program_wakeups << " program wake-ups";
}

TEST(RealtimeFrameWaits, AProgramKeptAwayPastItsWaitsEndHasTheInterruptThreadRunItsHandlers) {
  // Past the interrupt thread's backstop (2 ms after the wait's end) on every fourth frame.
  const FrameLoopRun run = run_frame_loop(4, std::chrono::microseconds(6000));
  EXPECT_GE(run.stalls, static_cast<std::uint64_t>(FRAME_LOOP_FRAMES / 8));
  expect_each_handler_at_its_instant(run);
  EXPECT_GE(run.interrupt_thread_wakeups, run.stalls) << "the interrupt thread never stepped in";
}

}  // namespace
