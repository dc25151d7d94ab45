// The real-time clock's moving parts: the CPU lock and the interrupt thread's state.
//
// In real time the program runs on its own thread and a second thread, the interrupt thread,
// runs every device event at its wall-clock instant (timer interrupts, key bytes, scan-outs) and
// runs the interrupt handlers itself (while the program waits at a steady rhythm, the program's
// own thread runs them at its wait's end, as a real CPU runs a handler between the halts of the
// program it interrupts: see BATCH_BACKSTOP). The CPU lock stands for the interrupt flag:
//   - a handler runs holding it;
//   - the program's cli takes it (waiting for a handler in flight to finish), sti gives it back;
//   - every port access, BIOS or DOS call and direct video-memory write of the program takes it
//     for the access (pc::VideoWrite);
//   - a host thread that touches a device (a key from the window) takes it too (Cpu::locked).
// So all device state and the machine's clock are only ever touched under it. The only memory
// both threads touch without it is what the engine hands over through std::atomic words.
//
// The lock is re-entrant per thread: a handler's port accesses, or a port access inside the
// program's cli section, do not take it again.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "pc/clock.h"
#include "pc/host_sink.h"

namespace pc {

class CpuLock {
 public:
  void lock();
  void unlock();
  bool held_by_this_thread() const;
  // Gives up every hold this thread has (the program thread at its end, whatever cli it left).
  void release_all();

 private:
  std::mutex mutex_;
};

// How often the interrupt thread hands the sound card's output to the host at least, so that
// the audio device's latency stays small: the card renders up to "now" and pushes the samples.
inline constexpr picoseconds AUDIO_PUSH_INTERVAL = 4 * PS_PER_MS;
// A hand-over due within this much is made early when the thread is awake anyway (for a device
// event): fewer wake-ups of their own, and no hand-over ever later than AUDIO_PUSH_INTERVAL.
inline constexpr picoseconds AUDIO_PUSH_EARLY = 2 * PS_PER_MS;

// How far the machine's clock may run past an interrupt that is due but whose handler has not
// started yet (the interrupt thread woke late). Beyond it the machine's time stands still until
// the handler starts, and from then on runs that much behind the wall clock: the program never
// sees an interrupt later than this, however busy the host is. Late handlers add up: the retrace
// timer's mid-frame handler reloads the timer late by its own lateness, which makes the
// pre-retrace interrupt due that much later, and it is then delivered late in turn; that
// interrupt has 335 us before the retrace begins, and one that starts after the retrace has
// ended waits for the next, holding the CPU for most of every frame from then on. A virtual
// host wakes a sleeping thread 30-250 us late (about 100 us half the time), so two tolerances
// and the handlers' own time stay well inside the 335 us.
inline constexpr picoseconds LATE_INTERRUPT_TOLERANCE = 80 * PS_PER_US;

// The machine falls behind the wall clock by every late wake-up of its threads beyond the
// tolerances (LATE_INTERRUPT_TOLERANCE, POLL_STEP_LIMIT) and by every stall of the host: on a
// virtual host 10-20 ms a second. Left there, that lag grows without end, and a sound device
// that takes samples at exactly its rate runs out of them every few seconds, since the card
// makes its samples by the machine's clock. So the machine wins the lag back by running faster
// than the wall clock by one part in LAG_RECOVERY_SHARE until it is even again: 1.6%, a change
// of tempo no one hears (the pitch is the card's own), and frames up to 0.22 ms shorter
// meanwhile. At most LAG_RECOVERY_LIMIT is owed: a longer stall has cost its gap in the sound
// already, and is left behind. A pause of the machine (the window's) is never won back: it
// stood still on purpose.
inline constexpr picoseconds LAG_RECOVERY_SHARE = 64;
inline constexpr picoseconds LAG_RECOVERY_LIMIT = 250 * PS_PER_MS;

// A poll loop (the same port read again and again by one thread) sees the machine's clock move
// at most this far from one read to the next, beyond any sleep it was given: a thread that the
// host preempts in the middle of a wait for the retrace (63.6 us) does not miss it.
//
// While one thread holds the CPU alone, a handler or the program inside a cli section, only its
// own accesses move the clock. The wall time that thread spends off the host's CPU there (the
// wall time since the section began, less the thread's CPU time and its deliberate sleeps) is
// not the machine's: it goes into the lag, so a handler or a cli section that the host preempts
// does not find the machine's time gone on by the length of the stall.
inline constexpr picoseconds POLL_STEP_LIMIT = 20 * PS_PER_US;

// The interrupt thread keeps the machine on the wall clock for the interrupts' sake, and so
// could run it past a retrace while the host keeps the program's thread away from its poll of
// the input status (a program measuring the frame, as the retrace timer's calibration does,
// would then measure two or three). After each read of the input status by the program, the
// machine's clock runs on only up to the next change of the bits the read looked at (or, when
// the read saw them change, POLL_STEP_LIMIT past it, for the access that acts on it): beyond
// that instant it stands still, and runs that much behind the wall clock from then on, until
// the program's next access. Interrupts due before it are delivered as usual; a handler's own
// accesses are not held. The hold ends without an access once the program has used
// HOLD_RELEASE_CPU of CPU time since the read (it is computing, not kept away), or after
// HOLD_LIMIT of wall time (a program blocked outside the machine).
inline constexpr picoseconds HOLD_RELEASE_CPU = 100 * PS_PER_US;
inline constexpr picoseconds HOLD_LIMIT = 250 * PS_PER_MS;
// How often the interrupt thread looks again while a hold keeps the clock still.
inline constexpr picoseconds HOLD_RECHECK = 500 * PS_PER_US;
// A poll of the input status register that finds the bits it waits on will hold still for
// longer than POLL_SLEEP_MIN sleeps until POLL_SPIN_MARGIN before they change, to spare the
// host's CPU: through the vertical blank, and for a wait on the retrace bit alone also through the
// displayed lines (the timer handler's wait for the retrace starts up to a few hundred
// microseconds before it).
inline constexpr picoseconds POLL_SLEEP_MIN = 100 * PS_PER_US;
// The margin covers the thread's usual lateness in waking (here 10-25 us with a timer slack of
// 1 us, rarely up to 75 us); a later wake costs no missed change either, only that much lag (see
// POLL_STEP_LIMIT).
inline constexpr picoseconds POLL_SPIN_MARGIN = 30 * PS_PER_US;

// What a halt waits at most in real time past the instant the next interrupt is due (or past its
// start when none is due).
inline constexpr picoseconds HALT_TIMEOUT = PS_PER_MS;
// How often a halt_until_set looks at its word by itself. Only a safety net: the interrupt thread
// wakes the program as soon as a handler has set the word, and on a stop request.
inline constexpr picoseconds HALT_UNTIL_SET_RECHECK = 50 * PS_PER_MS;

// An event that raises no interrupt and is no scan-out (the card's hand-over of a full buffer)
// matters to the host only. Every wake-up of a sleeping thread costs the host some tens of
// microseconds of CPU time, so when an interrupt-raising event follows such an event within
// HOST_EVENT_DEFER, the interrupt thread wakes once, for the interrupt, and runs both then, each
// at its own instant of the machine's time and in their order. A program's access in between
// runs the event at once, as before. (Scan-outs: SCANOUT_DELAY_MAX.)
inline constexpr picoseconds HOST_EVENT_DEFER = 3 * PS_PER_MS;

// A scan-out reaches the host the same delay after its instant, frame after frame, so that the
// host sees the frames as evenly spaced as the CRT made them; the delay is chosen so that the
// interrupt thread hands the frame over at its wake-up for the next interrupt instead of waking
// for the frame alone (each wake-up costs a virtual host 25-50 us of CPU time): up to
// SCANOUT_DELAY_MAX, and from one scan-out to the next it moves by at most SCANOUT_DELAY_STEP,
// so no interval between two frames differs from the CRT's by more than that. Under the demo's
// retrace timer in mode 13h a frame reaches the host 9.5 ms after the end of its vertical blank,
// 13.1 ms with the interrupts before the retrace deferred (see INTERRUPT_DEFER_MAX), which also
// brings the picture nearer to the sound (the device plays it some 30 ms after the card made
// it). The picture itself is taken at its own instant, as ever.
inline constexpr picoseconds SCANOUT_DELAY_MAX = 10 * PS_PER_MS;
// While the interrupt thread defers interrupts to the end of a wait that keeps a rhythm (see
// INTERRUPT_DEFER_MAX) the delay may grow to this, under one frame of 70 Hz: its one wake-up a
// frame comes just after the next retrace starts.
inline constexpr picoseconds SCANOUT_DELAY_MAX_IN_RHYTHM = 14 * PS_PER_MS;
inline constexpr picoseconds SCANOUT_DELAY_STEP = 2 * PS_PER_MS;

// While the program waits for a handler to set a word (halt_until_set: the demo's wait for the
// page flip), nothing but the handlers sees the machine until that wait ends. When the waits have
// ended at a steady rhythm (frame after frame at the retrace: two periods in a row within
// RHYTHM_TOLERANCE of each other), the interrupt thread does not wake for each interrupt before
// the next end: it sleeps until that end is due (the last one plus the period) and then runs what
// fell due meanwhile, each event and each handler at its own instant of the machine's time, in
// order, as if it had woken for each (every wake-up of a sleeping thread costs a virtual host
// 25-50 us of CPU time). Under the demo's retrace timer that is one wake-up a frame instead of
// three: the mid-frame interrupt, the pre-retrace one and its handler's wait for the retrace
// (and the waiting program's own thread makes that wake-up: see BATCH_BACKSTOP). An
// interrupt is deferred so by at most INTERRUPT_DEFER_MAX, and only when the program waits by
// then: it waits already, or the interrupt comes later after the last end than twice the time
// the program then took to wait again. A program that is still running when the interrupt is due
// sees it at its next access or halt, as with any late wake-up. A key typed meanwhile waits with
// them (at most INTERRUPT_DEFER_MAX); a step to the next scan-out defers nothing.
//
// A handler that starts later by the wall clock than its interrupt's instant while the program
// waits (a deferred interrupt, or a thread woken late by the host) runs at that instant all the
// same: the machine's clock stands still meanwhile, and once the handlers are done it catches
// up with the wall clock at once (`replay_lag`), since no one saw it stand. A handler that waits
// for the input status to change sees its time pass at once, up to the change (not past it: the
// retrace lasts 64 us), where the wall clock is past it already.
inline constexpr picoseconds INTERRUPT_DEFER_MAX = 5 * PS_PER_MS;
inline constexpr picoseconds RHYTHM_TOLERANCE = 300 * PS_PER_US;

// The delay after its instant `t` at which a scan-out goes to the host, when the next interrupt
// is due at `next_interrupt` (NEVER: none) and the scan-out before went `last_delay` after its own,
// `most` at most.
picoseconds scanout_delay(picoseconds t, picoseconds next_interrupt, picoseconds last_delay,
                          picoseconds most = SCANOUT_DELAY_MAX);

// While the program waits at a steady rhythm, it runs what fell due by its wait's end itself:
// its own thread wakes at that end (it has to wake then in any case) and runs the events and
// the handlers, at their own instants as the interrupt thread would, so that the interrupt thread
// need not wake for them, nor wake the program across processors afterwards: one wake-up a frame
// in all. The interrupt thread's alarm moves on to BATCH_BACKSTOP past that end meanwhile (moved
// without waking it: WakeAlarm), and it runs them itself when the program has not by then (the
// host kept the program's thread away).
inline constexpr picoseconds BATCH_BACKSTOP = 2 * PS_PER_MS;

// The interrupt thread's sleep: until an instant that any thread may move (under the CPU lock),
// or until another thread wakes it at once. On Linux the instant is a timer of the kernel's,
// moved without waking the sleeper; elsewhere moving it wakes the sleeper, which sleeps again
// until the new instant (the same behaviour at the cost of a wake-up).
class WakeAlarm {
 public:
  WakeAlarm();
  ~WakeAlarm();
  WakeAlarm(const WakeAlarm&) = delete;
  WakeAlarm& operator=(const WakeAlarm&) = delete;
  // Whether set() leaves the sleeper asleep.
  bool moves_quietly() const;
  void set(std::chrono::steady_clock::time_point when);
  void wake_now();
  // Until the alarm's instant or a wake_now() since the last return.
  void sleep();

 private:
  int timer_fd_ = -1, event_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point when_ = std::chrono::steady_clock::time_point::max();
  bool woken_ = false, moved_ = false;
};

// CPU time the calling thread has used so far, in seconds (for measurements).
double thread_cpu_seconds();

// Where a test can make a thread lose the host's CPU for a while, as a loaded host would
// (Cpu::set_stall_hook). The hook is called outside the CPU lock; it may sleep.
enum class StallSite {
  program_status_read,    // the program thread, just after each of its reads of port 0x3DA
  interrupt_thread_wake,  // the interrupt thread, each time it wakes, before it takes the CPU
  program_batch_wake,     // the program thread, woken for its batch, before it takes the CPU
};
struct StallPoint {
  StallSite site;
  std::uint64_t count;  // calls at this site so far, from 1
  std::uint8_t value;   // program_status_read: the value read (masked)
};

struct RealtimeState {
  CpuLock cpu;

  // Wall clock: machine time `origin_ps` at steady-clock instant `origin`. The machine's clock
  // runs `lag` behind it (under the CPU lock), grown by every interrupt delivered late.
  std::chrono::steady_clock::time_point origin;
  picoseconds origin_ps = 0;
  picoseconds lag = 0;
  // The part of `lag` that late wake-ups and stalls put there (a pause's is not): the machine
  // wins it back by running LAG_RECOVERY_SHARE faster than the wall clock until it is gone, from
  // the wall instant `recovered_at` on (see LAG_RECOVERY_SHARE; under the CPU lock).
  picoseconds lag_to_recover = 0;
  picoseconds recovered_at = 0;
  // The instant from which an interrupt has been deliverable without its handler starting, or
  // NEVER (under the CPU lock).
  picoseconds pending_since = NEVER;
  bool in_handler = false;
  // The part of `lag` that only lets handlers run at their interrupts' instants while the program
  // waits, and that is dropped as soon as they are done (see INTERRUPT_DEFER_MAX; under the CPU
  // lock).
  picoseconds replay_lag = 0;
  // The rhythm of the program's waits for a handler's word (see INTERRUPT_DEFER_MAX; under the
  // CPU lock): the machine instant the last one ended, the last two periods between ends, how
  // long after the last end the program began to wait again, and the instant of its last access
  // before its present wait.
  picoseconds wait_ended_at = NEVER;
  picoseconds wait_period = 0;
  picoseconds last_wait_period = 0;
  picoseconds busy_after_wait = NEVER;
  picoseconds waiting_since = NEVER;
  // The interrupt thread sleeps past the next interrupt on purpose (under the CPU lock).
  bool deferring = false;

  std::thread interrupt_thread;
  std::atomic<bool> stopping{false};

  // The program thread's interrupt flag (only that thread reads or writes it).
  bool program_flag = true;

  // The instant the interrupt thread sleeps until (read and written under the CPU lock), and the
  // wake-up for an earlier event or a pending interrupt.
  picoseconds planned_wake = NEVER;
  // The interrupt thread's own CPU time, written as it ends, and its wake-ups (its own count).
  double interrupt_thread_cpu_s = 0;
  std::uint64_t interrupt_thread_wakeups = 0;
  WakeAlarm alarm;
  // The machine instant at which the waiting program runs what fell due itself, or NEVER (see
  // BATCH_BACKSTOP; under the CPU lock).
  picoseconds batch_at = NEVER;

  // Interrupts delivered so far, and as many as the program had seen when its last halt
  // returned; halt waits for them to differ.
  std::mutex halt_mutex;
  std::condition_variable halt_cv;
  std::uint64_t interrupt_serial = 0;
  std::uint64_t program_serial = 0;
  std::uint64_t halts_at_once = 0;  // halts that found an interrupt come since the last
  std::uint64_t program_wakeups = 0;  // the program's thread woken in a halt
  // The word a halt_until_set of the program waits on, or null (under halt_mutex); whether it is
  // set, readable without the mutex.
  const std::atomic<std::int32_t>* halt_word = nullptr;
  std::atomic<bool> program_waiting{false};

  picoseconds next_audio_push = 0;

  // A scan-out taken but not yet handed to the host, the instant it is due there, and the delay
  // of the last one handed over (see SCANOUT_DELAY_MAX; under the CPU lock).
  Frame pending_scanout;
  bool scanout_pending = false;
  picoseconds scanout_due = NEVER;
  picoseconds scanout_delay = 0;

  // A host's step to the next scan-out (Cpu::step_realtime_to_next_scanout): asked for, and the
  // instant at which the machine's clock then stands still until the host pauses it again, or
  // NEVER (both under the CPU lock); the step's end told to the host's thread.
  bool stop_after_scanout = false;
  picoseconds stopped_at = NEVER;
  std::mutex step_mutex;
  std::condition_variable step_cv;
  bool step_done = false;  // under step_mutex

  // The program's hold of the clock after a read of the input status (see HOLD_LIMIT), or
  // NEVER: the instant, the program thread's CPU clock and its reading then, and when the hold
  // began (under the CPU lock).
  picoseconds hold = NEVER;
  clockid_t hold_cpu_clock{};
  double hold_cpu_s = 0;
  std::chrono::steady_clock::time_point hold_since{};
  bool hold_blocking = false;  // the last advance stopped at the hold

  picoseconds wall_now() const { return wall_at(std::chrono::steady_clock::now()); }
  picoseconds wall_at(std::chrono::steady_clock::time_point instant) const {
    return origin_ps + std::chrono::duration_cast<std::chrono::nanoseconds>(instant - origin).count() * 1000;
  }
  std::chrono::steady_clock::time_point wall_instant(picoseconds t) const {
    return origin + std::chrono::nanoseconds((t - origin_ps) / 1000);
  }
  // Lateness goes into the lag, and the machine wins it back over time (LAG_RECOVERY_SHARE).
  void add_lag(picoseconds late) {
    lag += late;
    lag_to_recover = std::min(lag_to_recover + late, LAG_RECOVERY_LIMIT);
  }
  // Wins back the lag that is owed for the wall time since the last call (`wall`: wall_at(now)).
  void recover_lag(picoseconds wall) {
    if (lag_to_recover > 0 && wall > recovered_at) {
      const picoseconds won = std::min(lag_to_recover, (wall - recovered_at) / LAG_RECOVERY_SHARE);
      lag -= won;
      lag_to_recover -= won;
    }
    recovered_at = std::max(recovered_at, wall);
  }
  // The wall-clock instant at which the machine's clock will read `t`, counting the lag that
  // will have been won back by then.
  std::chrono::steady_clock::time_point wall_instant_of_machine(picoseconds t) const {
    picoseconds wall = t + lag;
    if (lag_to_recover > 0 && wall > recovered_at)
      wall -= std::min(lag_to_recover, (wall - recovered_at) / (LAG_RECOVERY_SHARE + 1));
    return wall_instant(wall);
  }
};

// True on the interrupt thread (set when it starts).
bool on_interrupt_thread();

}  // namespace pc
