// The machine on the wall clock: interrupts raised and handled on the interrupt thread, the CPU
// lock as the interrupt flag, halt, the stop request, keys from a host thread, scan-outs. These
// tests assert what happens and in which order, never how fast.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/realtime.h"

namespace {

using pc::Machine;

std::atomic<int> timer_ticks{0};
std::atomic<bool> handler_inside{false};
std::atomic<bool> overlap_seen{false};

void counting_timer_handler() {
  handler_inside.store(true);
  timer_ticks.fetch_add(1);
  pc::outb(0x20, 0x20);
  handler_inside.store(false);
}

void load_pit(std::uint16_t count) {
  pc::outb(0x43, 0x34);
  pc::outb(0x40, static_cast<std::uint8_t>(count));
  pc::outb(0x40, static_cast<std::uint8_t>(count >> 8));
}

// Runs `program` on a thread of its own as the machine's program, as the host does, and gives
// the status it ended with (-1 when it returned normally).
template <class F>
int run_as_program(Machine& m, F program) {
  int status = -1;
  std::thread t([&] {
    try {
      program();
    } catch (const pc::ProgramExit& e) {
      status = e.status;
    }
    m.end_program_thread();
  });
  t.join();
  return status;
}

struct RealtimeMachine : ::testing::Test {
  Machine m;
  void SetUp() override {
    m.make_current();
    timer_ticks = 0;
  }
  void TearDown() override { m.stop_realtime(); }
};

TEST_F(RealtimeMachine, TimerInterruptsReachTheirHandlerAndWakeHalt) {
  m.set_vector(8, counting_timer_handler);
  m.start_realtime();
  run_as_program(m, [] {
    load_pit(1193);  // about 1 ms
    while (timer_ticks.load() < 30) pc::halt();
  });
  EXPECT_GE(timer_ticks.load(), 30);
  EXPECT_GE(m.interrupts_delivered(0), 30u);
}

// A word that the timer handler sets once the ticks reach a target.
std::atomic<std::int32_t> target_reached{0};
std::atomic<int> tick_target{0};
void target_tick_handler() {
  if (timer_ticks.fetch_add(1) + 1 >= tick_target.load()) target_reached.store(1);
  pc::outb(0x20, 0x20);
}

// The program sleeps through the interrupts that leave its word clear: it is woken once per
// wait (a spurious wake-up of the host's at most now and then), where a loop of halts would be
// woken by each of the ten ticks.
TEST_F(RealtimeMachine, HaltUntilSetWakesTheProgramOnceTheWordIsSet) {
  m.set_vector(8, target_tick_handler);
  m.start_realtime();
  std::vector<std::pair<int, int>> target_and_seen;
  run_as_program(m, [&] {
    tick_target.store(1 << 30);
    load_pit(1193);  // about 1 ms
    for (int wait = 0; wait < 5; ++wait) {
      tick_target.store(1 << 30);
      target_reached.store(0);
      const int target = timer_ticks.load() + 10;
      tick_target.store(target);
      pc::halt_until_set(target_reached);
      target_and_seen.emplace_back(target, timer_ticks.load());
    }
  });
  ASSERT_EQ(target_and_seen.size(), 5u);
  for (const auto& [target, seen] : target_and_seen) EXPECT_GE(seen, target);
  EXPECT_LE(m.program_wakeups(), 10u) << "over 50 ticks";
}

TEST_F(RealtimeMachine, HaltUntilSetEndsOnAStopRequest) {
  m.set_vector(8, counting_timer_handler);
  m.start_realtime();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.request_stop(7);
  });
  std::atomic<std::int32_t> never{0};
  const int status = run_as_program(m, [&] {
    load_pit(11932);  // about 10 ms
    pc::halt_until_set(never);
  });
  stopper.join();
  EXPECT_EQ(status, 7);
}

TEST_F(RealtimeMachine, CliKeepsHandlersOutUntilSti) {
  m.set_vector(8, counting_timer_handler);
  m.start_realtime();
  int during_cli = -1, before = -1;
  run_as_program(m, [&] {
    load_pit(1193);
    while (timer_ticks.load() < 3) pc::halt();
    pc::cli();
    before = timer_ticks.load();
    if (handler_inside.load()) overlap_seen = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    during_cli = timer_ticks.load();
    EXPECT_FALSE(pc::interrupts_enabled());
    pc::sti();
    // The interrupt latched while the flag was clear comes at once.
    while (timer_ticks.load() == during_cli) pc::halt();
  });
  EXPECT_FALSE(overlap_seen.load());
  EXPECT_EQ(during_cli, before);
  EXPECT_GT(timer_ticks.load(), during_cli);
}

TEST_F(RealtimeMachine, HaltWithoutInterruptsReturnsByItself) {
  m.start_realtime();
  run_as_program(m, [] {
    // Channel 0 is set to one shot far away: nothing interrupts, yet every halt comes back.
    pc::outb(0x43, 0x30);
    pc::outb(0x40, 0xFF);
    pc::outb(0x40, 0xFF);
    for (int i = 0; i < 20; ++i) pc::halt();
  });
}

TEST_F(RealtimeMachine, StopRequestEndsTheProgramAtItsNextHalt) {
  m.start_realtime();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.request_stop(0);
  });
  const int status = run_as_program(m, [] {
    for (;;) pc::halt();
  });
  stopper.join();
  EXPECT_EQ(status, 0);
}

TEST_F(RealtimeMachine, StopRequestInsideCliReleasesTheCpu) {
  m.set_vector(8, counting_timer_handler);
  m.start_realtime();
  m.request_stop(130);
  const int status = run_as_program(m, [] {
    pc::cli();
    pc::inb(0x61);  // throws
  });
  EXPECT_EQ(status, 130);
  // The interrupt thread can still take the CPU: the machine stops cleanly (TearDown joins it).
}

std::mutex key_mutex;
std::vector<std::uint8_t> key_bytes;
void recording_keyboard_handler() {
  const std::uint8_t b = pc::inb(0x60);
  {
    std::lock_guard<std::mutex> hold(key_mutex);
    key_bytes.push_back(b);
  }
  pc::outb(0x20, 0x20);
}

TEST_F(RealtimeMachine, KeysFromAHostThreadArriveInOrderAsInterrupts) {
  key_bytes.clear();
  m.set_vector(9, recording_keyboard_handler);
  m.start_realtime();
  std::thread host([&] {
    m.locked([&] {
      m.keyboard().key_event(0x4D, true, true);   // grey right: E0 4D
      m.keyboard().key_event(0x4D, false, true);  // E0 CD
      m.keyboard().key_event(0x01, true, false);  // Esc
    });
  });
  host.join();
  run_as_program(m, [] {
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(key_mutex);
        if (key_bytes.size() >= 5) break;
      }
      pc::halt();
    }
  });
  EXPECT_EQ(key_bytes, (std::vector<std::uint8_t>{0xE0, 0x4D, 0xE0, 0xCD, 0x01}));
}

// A loop checks what a handler changes, then halts: an interrupt that came in between must not
// leave the halt waiting for the one after it. Here the key's interrupt comes while the program
// looks away (sleeping, not halting); the next interrupt due, the timer's, is 55 ms later. The
// halt returns at once, without waiting for that one (however late the host runs the program).
TEST_F(RealtimeMachine, HaltAfterAnInterruptTheLoopMayHaveMissedDoesNotWaitForTheNext) {
  key_bytes.clear();
  m.set_vector(9, recording_keyboard_handler);
  m.start_realtime();
  std::uint64_t at_once_before = 0, at_once_after = 0;
  run_as_program(m, [&] {
    pc::outb(0x43, 0x30);  // channel 0: one shot, 65535 counts away
    pc::outb(0x40, 0xFF);
    pc::outb(0x40, 0xFF);
    m.locked([&] { m.keyboard().key_event(0x01, true, false); });
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(key_mutex);
        if (!key_bytes.empty()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    at_once_before = m.halts_at_once();
    pc::halt();
    at_once_after = m.halts_at_once();
  });
  EXPECT_EQ(at_once_after, at_once_before + 1);
}

struct FrameLog : pc::HostSink {
  std::mutex mutex;
  std::vector<std::uint64_t> numbers;
  std::vector<pc::picoseconds> times;
  void scanout(const pc::Frame& f) override {
    std::lock_guard<std::mutex> hold(mutex);
    numbers.push_back(f.number);
    times.push_back(f.time);
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mutex);
    return numbers.size();
  }
};

TEST_F(RealtimeMachine, ScanOutsComeInOrderAtTheirOwnInstants) {
  FrameLog log;
  m.set_host(&log);
  m.start_realtime();
  run_as_program(m, [&] {
    while (log.count() < 10) pc::halt();
  });
  m.stop_realtime();
  m.set_host(nullptr);
  ASSERT_GE(log.numbers.size(), 10u);
  for (std::size_t i = 1; i < log.numbers.size(); ++i) {
    EXPECT_EQ(log.numbers[i], log.numbers[i - 1] + 1);
    // Each image carries the instant its frame ended, one text-mode frame (about 14.27 ms) apart,
    // however late the thread got to it.
    const pc::picoseconds period = log.times[i] - log.times[i - 1];
    EXPECT_NEAR(static_cast<double>(period), 14.268e9, 0.01e9);
  }
}

// A wait for the retrace start polls only the retrace bit, so in real time it sleeps through the
// displayed lines. It must still see every retrace start: between two that it sees the machine
// scans out one frame (at the end of each vertical blank). A sleep that ended past the retrace
// would miss every one; a host that keeps the program's thread away makes it miss none either
// (the machine's clock waits at the next change of the bits the program polls, see HOLD_LIMIT).
TEST_F(RealtimeMachine, RetraceWaitsThatSleepSeeEveryRetraceStart) {
  FrameLog log;
  m.set_host(&log);
  m.start_realtime();
  std::vector<std::size_t> frames_at_start;
  run_as_program(m, [&] {
    // One wait first, not counted: a thread's first reads under a sanitizer spend its own CPU
    // time on the sanitizer's set-up, which the machine takes for the program computing (the
    // hold of the clock then ends, see HOLD_RELEASE_CPU), not for the program kept away.
    for (int i = -1; i < 12; ++i) {
      while (pc::inb_masked(0x3DA, 0x08)) {
      }
      while (!pc::inb_masked(0x3DA, 0x08)) {
      }
      if (i >= 0) frames_at_start.push_back(log.count());
    }
  });
  m.stop_realtime();
  m.set_host(nullptr);
  ASSERT_EQ(frames_at_start.size(), 12u);
  for (std::size_t i = 1; i < frames_at_start.size(); ++i)
    EXPECT_EQ(frames_at_start[i], frames_at_start[i - 1] + 1) << "retrace start " << i;
}

// Uses `seconds` of this thread's CPU time.
void use_cpu(double seconds) {
  const double until = pc::thread_cpu_seconds() + seconds;
  while (pc::thread_cpu_seconds() < until) {
  }
}

// A host whose work for each scan-out takes more than a frame of its CPU (a slow host, a
// sanitizer build, a recording that copies every picture).
struct CostlyScanOuts : pc::HostSink {
  std::atomic<int> frames{0};
  void scanout(const pc::Frame&) override {
    use_cpu(0.045);  // about three frames
    ++frames;
  }
};

// Inside a cli section the machine's clock follows the program's own CPU time. The scan-outs
// that fall due there are the host's work, not the program's: if they counted, each one would
// make the next ones due, and the section (a module upload, with the window's keys waiting for
// the CPU) would never end.
TEST_F(RealtimeMachine, ACliSectionEndsWhenEachScanOutCostsTheHostMoreThanAFrame) {
  CostlyScanOuts host;
  m.set_host(&host);
  m.start_realtime();
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended.load() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended.load()) m.request_stop(1);  // the section's next access ends the program
  });
  int accesses = 0;
  const int status = run_as_program(m, [&] {
    pc::cli();
    for (; accesses < 40; ++accesses) {
      use_cpu(0.001);
      pc::outb(0x80, 0);  // a write, not a poll: the clock moves with the program's time
    }
    pc::sti();
  });
  ended = true;
  watchdog.join();
  m.stop_realtime();
  m.set_host(nullptr);
  EXPECT_EQ(status, -1) << "the cli section was still running after 10 s, at access " << accesses;
  EXPECT_GT(host.frames.load(), 0) << "no scan-out fell due inside the section";
}

// A host's step while paused (the window's F10) is one scan-out, however long the host takes over
// each (here more than a frame), and the machine stands still after it until the next step.
TEST_F(RealtimeMachine, AStepRunsToTheNextScanOutAndStopsThere) {
  struct SlowFrameLog : FrameLog {
    void scanout(const pc::Frame& f) override {
      FrameLog::scanout(f);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } log;
  m.set_host(&log);
  m.start_realtime();
  std::thread program([&] {
    run_as_program(m, [] {
      for (;;) pc::halt();
    });
  });
  while (log.count() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m.pause_realtime();
  for (int step = 0; step < 6; ++step) {
    const std::size_t before = log.count();
    EXPECT_TRUE(m.step_realtime_to_next_scanout(std::chrono::seconds(5))) << "step " << step;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // two frames: nothing runs
    EXPECT_EQ(log.count(), before + 1) << "step " << step;
  }
  m.resume_realtime();
  m.request_stop(0);
  program.join();
  m.stop_realtime();
  m.set_host(nullptr);
  std::lock_guard<std::mutex> hold(log.mutex);
  for (std::size_t i = 1; i < log.numbers.size(); ++i) EXPECT_EQ(log.numbers[i], log.numbers[i - 1] + 1);
}
}  // namespace

namespace {

// The machine's reading of the wall clock at wall instant `wall` (both in picoseconds).
pc::picoseconds machine_time_at(pc::RealtimeState& rt, pc::picoseconds wall) {
  rt.recover_lag(wall);
  return wall - rt.lag;
}

}  // namespace

// Lateness goes into the lag and is won back at one part in LAG_RECOVERY_SHARE of the wall time
// that follows, never beyond it; a pause's lag stays; at most LAG_RECOVERY_LIMIT is owed; and the
// wall instant planned for a machine instant is the one at which the machine reads it.
TEST(LagRecovery, LatenessIsWonBackGraduallyAndAPauseIsNot) {
  using pc::PS_PER_MS;
  constexpr pc::picoseconds share = pc::LAG_RECOVERY_SHARE;
  pc::RealtimeState rt;
  rt.add_lag(10 * PS_PER_MS);
  EXPECT_EQ(machine_time_at(rt, 0), -10 * PS_PER_MS);
  // 1 ms of the 10 won back over share ms of wall time: the machine ran that much faster.
  EXPECT_EQ(machine_time_at(rt, share * PS_PER_MS), share * PS_PER_MS - 9 * PS_PER_MS);
  EXPECT_EQ(machine_time_at(rt, 100 * share * PS_PER_MS), 100 * share * PS_PER_MS);  // even again
  EXPECT_EQ(rt.lag, 0);
  EXPECT_EQ(rt.lag_to_recover, 0);

  // The host's pause: the lag it sets is the machine's standing still on purpose.
  rt.lag = 5 * PS_PER_MS;
  rt.lag_to_recover = 0;
  const pc::picoseconds later = 200 * share * PS_PER_MS;
  EXPECT_EQ(machine_time_at(rt, later), later - 5 * PS_PER_MS);

  rt.add_lag(2000 * PS_PER_MS);  // a stall of two seconds: a quarter of a second is owed
  EXPECT_EQ(rt.lag_to_recover, pc::LAG_RECOVERY_LIMIT);
  const pc::picoseconds after_stall = later + 1000 * share * PS_PER_MS;
  EXPECT_EQ(machine_time_at(rt, after_stall), after_stall - 5 * PS_PER_MS - 2000 * PS_PER_MS + pc::LAG_RECOVERY_LIMIT);

  // A wake-up planned while lag is being won back comes when the machine reads the instant.
  rt.add_lag(3 * PS_PER_MS);
  const pc::picoseconds start = after_stall + 7;
  const pc::picoseconds now = machine_time_at(rt, start);
  for (const pc::picoseconds ahead : {pc::picoseconds{1000}, PS_PER_MS / 3, 14 * PS_PER_MS, 500 * PS_PER_MS}) {
    pc::RealtimeState plan;
    plan.lag = rt.lag;
    plan.lag_to_recover = rt.lag_to_recover;
    plan.recovered_at = rt.recovered_at;
    const auto wall = plan.wall_instant_of_machine(now + ahead);
    const pc::picoseconds wall_ps =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall - plan.origin).count() * 1000 + plan.origin_ps;
    EXPECT_NEAR(static_cast<double>(machine_time_at(plan, wall_ps)), static_cast<double>(now + ahead), 2000.0)  // wall instants are whole ns
        << "planned " << ahead << " ps ahead";
  }
}

// When a scan-out goes to the host: at the wake-up for the next interrupt when it follows within
// reach, with the delay moving by at most SCANOUT_DELAY_STEP from frame to frame either way.
TEST(ScanoutDelay, MeetsTheNextInterruptWithoutAJumpInTheFramesSpacing) {
  using pc::NEVER;
  using pc::PS_PER_MS;
  constexpr pc::picoseconds t = 1000 * PS_PER_MS, step = pc::SCANOUT_DELAY_STEP, most = pc::SCANOUT_DELAY_MAX;
  const pc::picoseconds nine_and_a_half = 9 * PS_PER_MS + PS_PER_MS / 2;
  struct Case {
    const char* what;
    pc::picoseconds next_interrupt, last_delay, delay;
  };
  const Case cases[] = {
      {"the mid-frame interrupt, as the frame before", t + nine_and_a_half, nine_and_a_half, nine_and_a_half},
      {"it, a little later than before", t + nine_and_a_half + 20'000'000, nine_and_a_half, nine_and_a_half + 20'000'000},
      {"it, first seen: a step towards it", t + nine_and_a_half, 0, step},
      {"it, two steps on", t + nine_and_a_half, 2 * step, 3 * step},
      {"an interrupt right after, the last delay long: a step down", t + PS_PER_MS / 10, nine_and_a_half,
       nine_and_a_half - step},
      {"an interrupt right after, handed over at once before", t + PS_PER_MS / 10, 0, PS_PER_MS / 10},
      {"no interrupt near: back towards none", t + 50 * PS_PER_MS, nine_and_a_half, nine_and_a_half - step},
      {"no interrupt near, none before", t + 50 * PS_PER_MS, 0, 0},
      {"no interrupt at all", NEVER, PS_PER_MS, 0},
      {"one already due (a handler not yet run)", t - PS_PER_MS, 0, 0},
      {"never past the longest delay", t + most, most, most},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pc::scanout_delay(t, c.next_interrupt, c.last_delay), c.delay) << c.what;
  // While interrupts wait for the end of a rhythm's wait: up to the rhythm's longest delay, and
  // down from it by steps once the rhythm is over.
  constexpr pc::picoseconds rhythm = pc::SCANOUT_DELAY_MAX_IN_RHYTHM, thirteen = 13 * PS_PER_MS;
  EXPECT_EQ(pc::scanout_delay(t, t + thirteen, thirteen - PS_PER_MS, rhythm), thirteen);
  EXPECT_EQ(pc::scanout_delay(t, t + rhythm + PS_PER_MS, rhythm, rhythm), rhythm - step);
  EXPECT_EQ(pc::scanout_delay(t, t + nine_and_a_half, thirteen), thirteen - step);
}
