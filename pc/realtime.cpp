// The CPU on the wall clock: the CPU lock, the interrupt thread, halt, and the stop request.
#include "pc/realtime.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#define RETRACE_QUIET_ALARM 1
#endif

#include <algorithm>

#include "pc/cpu.h"
#include "pc/vga.h"

namespace pc {

namespace {
thread_local int cpu_depth = 0;  // holds of the CPU lock by this thread
thread_local bool interrupt_thread = false;
thread_local bool handler_flag = false;  // a handler's own interrupt flag (cli/sti inside it)

// This thread's last access, when it was a byte read: which port, at which machine time, and how
// long the thread then slept on purpose.
struct PollState {
  int port = -1;
  picoseconds at = 0;
  picoseconds slept = 0;
  std::uint8_t value = 0;  // what the read gave (masked)
};
thread_local PollState poll_state;
// This thread set the program's hold of the clock (see HOLD_LIMIT); its next access ends it.
thread_local bool holds_clock = false;

// This thread's CPU clock, readable from other threads.
clockid_t this_thread_cpu_clock() {
#ifdef __EMSCRIPTEN__
  // The browser's build has no per-thread CPU clocks, and never runs the real-time clock.
  return CLOCK_THREAD_CPUTIME_ID;
#else
  clockid_t id{};
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) return CLOCK_THREAD_CPUTIME_ID;
  return id;
#endif
}

// A section in which this thread holds the CPU alone (a handler, a cli section): when it
// began by the wall clock and by the thread's CPU clock, the wall time the thread has slept in
// it on purpose, the time off the host's CPU already put into the lag (see POLL_STEP_LIMIT), and
// the CPU time it spent running device events (a scan-out's picture, the window's and a
// recording's copies of it, the card's samples): the host's work, not the program's, so it
// counts as time off the CPU. Were it the machine's time, a host whose work for one scan-out
// takes more than a frame would make the next scan-out due at every access, and the section
// (a module's upload) would never end.
struct HeldSection {
  bool active = false;
  std::chrono::steady_clock::time_point wall_start{}, wall_last{};
  double cpu_start = 0;
  picoseconds slept = 0;
  picoseconds lost = 0;
  double device_cpu = 0;
};
thread_local HeldSection held_section;

// The program's thread running the handlers in the interrupt thread's stead (see
// BATCH_BACKSTOP): for their time it is the interrupt thread to everything the handlers' accesses
// look at, and the program's own last access, poll and hold are kept for when it goes on.
class RunsHandlers {
 public:
  RunsHandlers()
      : was_interrupt_thread_(interrupt_thread),
        handler_flag_(handler_flag),
        poll_(poll_state),
        holds_clock_(holds_clock),
        section_(held_section) {
    interrupt_thread = true;
    poll_state = PollState{};
    holds_clock = false;
    held_section = HeldSection{};
  }
  ~RunsHandlers() {
    interrupt_thread = was_interrupt_thread_;
    handler_flag = handler_flag_;
    poll_state = poll_;
    holds_clock = holds_clock_;
    held_section = section_;
  }
  RunsHandlers(const RunsHandlers&) = delete;
  RunsHandlers& operator=(const RunsHandlers&) = delete;

 private:
  bool was_interrupt_thread_, handler_flag_;
  PollState poll_;
  bool holds_clock_;
  HeldSection section_;
};

double cpu_seconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The longest the interrupt thread sleeps without looking again (a safety net; every change
// that brings an event forward wakes it anyway).
constexpr picoseconds LONGEST_SLEEP = 50 * PS_PER_MS;

void begin_held_section() {
  const auto wall = std::chrono::steady_clock::now();
  held_section = HeldSection{true, wall, wall, cpu_seconds(CLOCK_THREAD_CPUTIME_ID), 0, 0};
}

void end_held_section() { held_section.active = false; }

// The wall time this thread has spent off the host's CPU in its held section and not yet put
// into the lag (see POLL_STEP_LIMIT). The CPU clock is read only after a gap between accesses
// longer than a poll's step.
picoseconds newly_lost_time(std::chrono::steady_clock::time_point wall) {
  HeldSection& h = held_section;
  if (!h.active) return 0;
  const bool gap = wall - h.wall_last > std::chrono::nanoseconds(POLL_STEP_LIMIT / 1000);
  h.wall_last = wall;
  if (!gap || h.cpu_start < 0) return 0;
  const double cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  if (cpu < 0) return 0;
  const picoseconds wall_ps = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - h.wall_start).count() * 1000;
  const auto cpu_ps = static_cast<picoseconds>((cpu - h.cpu_start - h.device_cpu) * static_cast<double>(PS_PER_SECOND));
  const picoseconds off = wall_ps - cpu_ps - h.slept - h.lost;
  if (off <= 0) return 0;
  h.lost += off;
  return off;
}

// The instant until which the bits `mask` of the input status register keep the value they
// have at `t`, as far as it is worth sleeping for. Bit 3 (retrace) changes only at the retrace's
// start and end. Bit 0 (blank) stays 1 through the vertical blank and changes at every line in
// the displayed ones (returns t there).
picoseconds status_holds_until(const Vga& vga, picoseconds t, std::uint8_t mask) {
  constexpr std::uint8_t BLANK_BIT = 0x01, RETRACE_BIT = 0x08;
  const CrtTiming& timing = vga.timing();
  const Vga::Beam beam = vga.beam_at(t);
  const bool blank = (mask & BLANK_BIT) != 0;
  if (!blank && !(mask & RETRACE_BIT)) return t;  // no bit the register changes on its own
  if (blank && beam.line < CrtTiming::DISPLAYED_LINES) return t;
  int next_line;
  if (beam.line < CrtTiming::VRETRACE_START) next_line = CrtTiming::VRETRACE_START;
  else if (beam.line < CrtTiming::VRETRACE_END) next_line = CrtTiming::VRETRACE_END;
  // After the retrace: the blank bit drops at the frame's end, the retrace bit rises next at
  // the next frame's retrace.
  else next_line = blank ? CrtTiming::LINES_PER_FRAME : CrtTiming::LINES_PER_FRAME + CrtTiming::VRETRACE_START;
  // Dots from the beam's character to the start of that line (the dot within the character is
  // not known: up to one character early, which the spin margin covers).
  const std::int64_t dots = (std::int64_t{next_line} - beam.line) * timing.dots_per_line() -
                            std::int64_t{beam.character} * timing.dots_per_char;
  return t + time_of_cycle(dots, timing.dot_hz) - timing.dots_per_char * PS_PER_SECOND / timing.dot_hz;
}
}  // namespace

bool on_interrupt_thread() { return interrupt_thread; }

namespace {
// The longest delay of a scan-out whose next interrupt is due at `interrupt` and woken for at `wake`.
picoseconds longest_scanout_delay(picoseconds interrupt, picoseconds wake) {
  return wake != interrupt ? SCANOUT_DELAY_MAX_IN_RHYTHM : SCANOUT_DELAY_MAX;
}
}  // namespace

picoseconds scanout_delay(picoseconds t, picoseconds next_interrupt, picoseconds last_delay, picoseconds most) {
  const picoseconds lowest = std::max<picoseconds>(0, last_delay - SCANOUT_DELAY_STEP);
  const picoseconds highest = std::min(most, last_delay + SCANOUT_DELAY_STEP);
  const picoseconds to_interrupt = next_interrupt == NEVER || next_interrupt < t ? NEVER : next_interrupt - t;
  if (to_interrupt >= lowest && to_interrupt <= highest) return to_interrupt;  // at its wake-up
  if (to_interrupt < lowest) return lowest;  // on the way down to it
  if (to_interrupt <= most) return highest;  // on the way up to it
  return lowest;  // none near: back to handing over at once
}

// ---------------------------------------------------------------------------------------------
// The interrupt thread's alarm

WakeAlarm::WakeAlarm() {
#if defined(RETRACE_QUIET_ALARM)
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (timer_fd_ < 0 || event_fd_ < 0) {  // the condition variable serves instead
    if (timer_fd_ >= 0) ::close(timer_fd_);
    if (event_fd_ >= 0) ::close(event_fd_);
    timer_fd_ = event_fd_ = -1;
  }
#endif
}

WakeAlarm::~WakeAlarm() {
#if defined(RETRACE_QUIET_ALARM)
  if (timer_fd_ >= 0) ::close(timer_fd_);
  if (event_fd_ >= 0) ::close(event_fd_);
#endif
}

bool WakeAlarm::moves_quietly() const { return timer_fd_ >= 0; }

void WakeAlarm::set(std::chrono::steady_clock::time_point when) {
#if defined(RETRACE_QUIET_ALARM)
  if (timer_fd_ >= 0) {
    // steady_clock is CLOCK_MONOTONIC; an instant of 0 would disarm the timer.
    const auto ns = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count());
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    return;
  }
#endif
  {
    std::lock_guard<std::mutex> hold(mutex_);
    when_ = when;
    moved_ = true;
  }
  cv_.notify_one();
}

void WakeAlarm::wake_now() {
#if defined(RETRACE_QUIET_ALARM)
  if (event_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event_fd_, &one, sizeof one);
    return;
  }
#endif
  {
    std::lock_guard<std::mutex> hold(mutex_);
    woken_ = true;
  }
  cv_.notify_one();
}

void WakeAlarm::sleep() {
#if defined(RETRACE_QUIET_ALARM)
  if (timer_fd_ >= 0) {
    pollfd fds[2] = {{timer_fd_, POLLIN, 0}, {event_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    std::uint64_t count = 0;  // the expirations or wakes since the last: only that there were some
    if (fds[0].revents & POLLIN) [[maybe_unused]] const ssize_t n = ::read(timer_fd_, &count, sizeof count);
    if (fds[1].revents & POLLIN) [[maybe_unused]] const ssize_t n = ::read(event_fd_, &count, sizeof count);
    return;
  }
#endif
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    moved_ = false;
    const auto woken_or_moved = [&] { return woken_ || moved_; };
    if (when_ == std::chrono::steady_clock::time_point::max()) cv_.wait(hold, woken_or_moved);
    else if (!cv_.wait_until(hold, when_, woken_or_moved)) break;  // the alarm's instant
    if (woken_) break;
  }
  woken_ = false;
}

// ---------------------------------------------------------------------------------------------
// CPU lock

void CpuLock::lock() {
  if (cpu_depth++ == 0) mutex_.lock();
}

void CpuLock::unlock() {
  if (--cpu_depth == 0) mutex_.unlock();
}

bool CpuLock::held_by_this_thread() const { return cpu_depth > 0; }

void CpuLock::release_all() {
  if (cpu_depth > 0) {
    cpu_depth = 0;
    mutex_.unlock();
  }
}

// ---------------------------------------------------------------------------------------------
// Access from the program, its handlers and the host

void Cpu::throw_if_stop_requested() const {
  // Handlers on the interrupt thread run to their end; only the program is stopped.
  if (stop_requested() && !interrupt_thread) throw ProgramExit{stop_status_.load()};
}

void Cpu::enter_access() {
  throw_if_stop_requested();
  poll_state.port = -1;
  enter_cpu();
}

std::uint8_t Cpu::realtime_inb(std::uint16_t port, std::uint8_t mask) {
  throw_if_stop_requested();
  const bool polling = poll_state.port == port;
  rt_->cpu.lock();
  advance_realtime(polling ? poll_state.at + poll_state.slept + POLL_STEP_LIMIT : NEVER);
  const std::uint8_t value = static_cast<std::uint8_t>(ports_.read8(port) & mask);
  const picoseconds at = now_;
  picoseconds sleep_until = NEVER;
  picoseconds caught_up = 0;
  if (port == 0x3DA && polling && input_status_) {
    const picoseconds holds_until = status_holds_until(*input_status_, now_, mask);
    if (interrupt_thread && rt_->replay_lag > 0 && value == poll_state.value) {
      // A handler run after its instant while the program waits, still waiting for the bits to
      // change: the time of its wait has passed by the wall clock already, up to that change
      // (see INTERRUPT_DEFER_MAX).
      caught_up = std::clamp<picoseconds>(holds_until - now_, 0, rt_->replay_lag);
      rt_->lag -= caught_up;
      rt_->replay_lag -= caught_up;
    }
    if (holds_until - now_ - caught_up > POLL_SLEEP_MIN) sleep_until = holds_until - POLL_SPIN_MARGIN;
  }
  if (port == 0x3DA && !interrupt_thread && input_status_) {
    // The program's bits hold until they next change; once seen changing, the access that acts
    // on them comes next, as a CPU would make it.
    const bool changed = polling && value != poll_state.value;
    hold_clock_for_program(changed ? at + PORT_ACCESS_COST
                                   : std::max(at + POLL_STEP_LIMIT, status_holds_until(*input_status_, at, mask)));
  }
  std::chrono::steady_clock::time_point wall_wake{};
  if (sleep_until != NEVER) wall_wake = rt_->wall_instant_of_machine(sleep_until);
  leave_cpu();
  poll_state = PollState{port, at, caught_up, value};
  if (port == 0x3DA && !interrupt_thread) stall(StallSite::program_status_read, value);
  if (sleep_until != NEVER) {
    // Inside a handler (or a cli section) the CPU stays held meanwhile, as a CPU that spins.
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(wall_wake);
    poll_state.slept = sleep_until - at;
    if (held_section.active) {  // a sleep on purpose, not time lost to the host
      const picoseconds slept_wall =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count() *
          1000;
      held_section.slept += std::min(poll_state.slept, slept_wall);
    }
  }
  return value;
}

void Cpu::leave_access() { leave_cpu(); }

// ---------------------------------------------------------------------------------------------
// Scan-outs to the host (see SCANOUT_DELAY_MAX)

void Cpu::hand_over_scanout(Frame& frame) {
  if (rt_ && rt_->scanout_pending) hand_over_pending_scanout();  // frames go in order
  if (!rt_ || rt_->stopping.load() || rt_->stop_after_scanout) {
    host_->scanout(frame);
    return;
  }
  RealtimeState& rt = *rt_;
  const picoseconds interrupt = next_interrupting_event(), wake = interrupt_wake(interrupt);
  const picoseconds delay = scanout_delay(frame.time, wake, rt.scanout_delay, longest_scanout_delay(interrupt, wake));
  rt.scanout_delay = delay;
  if (frame.time + delay <= now_) {
    host_->scanout(frame);
    return;
  }
  // The frame waits in the machine; the device fills the buffer the last one left.
  std::swap(rt.pending_scanout, frame);
  rt.scanout_pending = true;
  rt.scanout_due = rt.pending_scanout.time + delay;
}

void Cpu::hand_over_pending_scanout() {
  RealtimeState& rt = *rt_;
  rt.scanout_pending = false;
  rt.scanout_due = NEVER;
  host_->scanout(rt.pending_scanout);
}


void Cpu::enter_cpu() {
  rt_->cpu.lock();
  advance_realtime();
}

// Brings the machine's clock to the wall clock (less the lag), running the device events that
// fell due meanwhile at their own instants, but never more than LATE_INTERRUPT_TOLERANCE past an
// interrupt that should have been delivered by now (see realtime.h).
void Cpu::advance_realtime(picoseconds limit_for_poll) {
  RealtimeState& rt = *rt_;
  if (holds_clock) {
    // The program's own access ends its hold, and comes no later than the hold's instant: the
    // time the program spent away since the interrupt thread last looked is not the machine's.
    if (rt.hold != NEVER) limit_for_poll = std::min(limit_for_poll, std::max(rt.hold, now_));
    rt.hold = NEVER;
    holds_clock = false;
  }
  // One reading of the wall clock serves the whole step (a poll loop makes many).
  const auto wall_clock = std::chrono::steady_clock::now();
  const picoseconds wall = rt.wall_at(wall_clock);
  rt.recover_lag(wall);
  rt.add_lag(newly_lost_time(wall_clock));
  picoseconds target = wall - rt.lag;
  if (rt.stopped_at != NEVER && target > std::max(rt.stopped_at, now_)) {
    // Stopped at a step's scan-out: the time until the host pauses the machine is a pause's.
    rt.lag += target - std::max(rt.stopped_at, now_);
    target = std::max(rt.stopped_at, now_);
  }
  if (target > limit_for_poll) {
    // A poll whose thread was away longer than a poll takes: the machine's time moves on only
    // by the step limit and from now on runs that much further behind the wall clock.
    rt.add_lag(target - std::max(limit_for_poll, now_));
    target = std::max(limit_for_poll, now_);
  }
  rt.hold_blocking = false;
  if (rt.hold != NEVER && !rt.in_handler && target > std::max(rt.hold, now_)) {
    if (program_hold_over()) {
      rt.hold = NEVER;
    } else {
      const picoseconds stop = std::max(rt.hold, now_);
      rt.add_lag(target - stop);
      target = stop;
      rt.hold_blocking = true;
    }
  }
  auto interrupt_waiting = [&] { return !rt.in_handler && rt.program_flag && pic_.deliverable() >= 0; };
  if (rt.pending_since == NEVER && interrupt_waiting()) rt.pending_since = now_;
  for (;;) {
    picoseconds limit = target;
    // A deferred interrupt's handler starts at its own instant (see INTERRUPT_DEFER_MAX).
    if (rt.pending_since != NEVER)
      limit = std::min(limit, rt.pending_since + (rt.deferring ? 0 : LATE_INTERRUPT_TOLERANCE));
    Device* due = nullptr;
    picoseconds when = limit;
    for (Device* d : devices_) {
      const picoseconds e = d->next_event();
      if (e < when || (e == when && !due)) {
        when = e;
        due = d;
      }
    }
    // Not inside a handler: the host's work for a frame stays out of the handlers' time, and a
    // frame due during a deferred handler's run goes once the machine has caught up.
    if (rt.scanout_pending && !rt.in_handler && rt.scanout_due <= (due ? when : limit)) hand_over_pending_scanout();
    if (!due) {
      now_ = std::max(now_, limit);
      return;
    }
    now_ = std::max(now_, when);
    const double cpu_before = held_section.active ? cpu_seconds(CLOCK_THREAD_CPUTIME_ID) : -1;
    due->on_event(now_);
    if (cpu_before >= 0) {
      const double cpu_after = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      if (cpu_after >= cpu_before) held_section.device_cpu += cpu_after - cpu_before;
    }
    if (rt.stop_after_scanout && due == input_status_) {
      stop_at_step_scanout();
      return;
    }
    if (rt.pending_since == NEVER && interrupt_waiting()) rt.pending_since = now_;
  }
}

// The program's hold of the clock until `until` (see HOLD_LIMIT), under the CPU lock.
void Cpu::hold_clock_for_program(picoseconds until) {
  static thread_local const clockid_t cpu_clock = this_thread_cpu_clock();
  RealtimeState& rt = *rt_;
  rt.hold = until;
  rt.hold_cpu_clock = cpu_clock;
  rt.hold_cpu_s = cpu_seconds(cpu_clock);
  rt.hold_since = std::chrono::steady_clock::now();
  holds_clock = true;
}

// Whether the program's hold has outlived its reason: the program has been computing since its
// read, or has been away longer than any stall of the host.
bool Cpu::program_hold_over() const {
  const RealtimeState& rt = *rt_;
  const double cpu = cpu_seconds(rt.hold_cpu_clock);
  if (cpu < 0 || rt.hold_cpu_s < 0) return true;  // the clock is gone with the thread
  if (cpu - rt.hold_cpu_s >= static_cast<double>(HOLD_RELEASE_CPU) / PS_PER_SECOND) return true;
  return std::chrono::steady_clock::now() - rt.hold_since >= std::chrono::nanoseconds(HOLD_LIMIT / 1000);
}

void Cpu::stall(StallSite site, std::uint8_t value) {
  if (!stall_hook_) return;
  const auto i = static_cast<std::size_t>(site);
  stall_hook_(StallPoint{site, ++stall_counts_[i], value});
}

void Cpu::leave_cpu() {
  if (cpu_depth == 1 && !interrupt_thread) {
    // The program (or a host thread) is giving the CPU back: if it made an interrupt
    // deliverable, wake the interrupt thread; if it made an event due sooner than that thread
    // planned, bring its alarm forward. An interrupt deferred on purpose (a host thread's access
    // made it due while the program waits) waits for its planned run.
    RealtimeState& rt = *rt_;
    const bool deferred = rt.deferring && (rt.program_waiting.load() || rt.batch_at != NEVER);
    const bool deliverable = rt.program_flag && !deferred && pic_.deliverable() >= 0;
    if (deliverable) {
      wake_interrupt_thread();
    } else if (next_wake_event() < rt.planned_wake) {
      if (rt.alarm.moves_quietly()) plan_interrupt_thread();
      else wake_interrupt_thread();
    }
  }
  rt_->cpu.unlock();
}

void Cpu::pause_realtime() {
  if (!rt_) return;
  schedule_changed();
  enter_cpu();
  if (rt_->scanout_pending) hand_over_pending_scanout();  // the picture the pause shows
}

void Cpu::resume_realtime() {
  if (!rt_) return;
  // The time stood still on purpose: it goes on from here, and nothing is owed.
  rt_->lag = rt_->wall_now() - now_;
  rt_->lag_to_recover = 0;
  rt_->replay_lag = 0;
  leave_cpu();
  wake_interrupt_thread();  // its plans were made before the pause
}

bool Cpu::step_realtime_to_next_scanout(std::chrono::milliseconds timeout) {
  if (!rt_) return false;
  RealtimeState& rt = *rt_;
  rt.stop_after_scanout = true;  // the pause holds the CPU lock
  {
    std::lock_guard<std::mutex> hold(rt.step_mutex);
    rt.step_done = false;
  }
  resume_realtime();
  bool stepped = false;
  {
    std::unique_lock<std::mutex> hold(rt.step_mutex);
    stepped = rt.step_cv.wait_for(hold, timeout, [&] { return rt.step_done; });
  }
  pause_realtime();
  rt.stop_after_scanout = false;
  rt.stopped_at = NEVER;  // the pause holds the machine from here
  return stepped;
}

// The step's scan-out has just run (under the CPU lock, on whichever thread ran it): the clock
// stands still at its instant, and the host's thread hears of it.
void Cpu::stop_at_step_scanout() {
  RealtimeState& rt = *rt_;
  rt.stop_after_scanout = false;
  rt.stopped_at = now_;
  {
    std::lock_guard<std::mutex> hold(rt.step_mutex);
    rt.step_done = true;
  }
  rt.step_cv.notify_all();
}

void Cpu::wake_interrupt_thread() { rt_->alarm.wake_now(); }

// Sets the interrupt thread's alarm (under the CPU lock) to the instant it has to wake next: for
// the next device event (see next_wake_event), or to look again at a hold of the clock, or for
// the sound card's hand-over; and whether it defers the next interrupt on purpose.
void Cpu::plan_interrupt_thread() {
  RealtimeState& rt = *rt_;
  const picoseconds interrupt = next_interrupting_event();
  rt.deferring = rt.batch_at != NEVER || interrupt_wake(interrupt) != interrupt;
  picoseconds next = std::min({next_wake_event(), rt.next_audio_push, now_ + LONGEST_SLEEP});
  if (rt.hold_blocking) next = std::min(next, now_ + HOLD_RECHECK);  // to see the hold end
  rt.planned_wake = next;
  rt.alarm.set(rt.wall_instant_of_machine(next));  // the lag is read under the CPU lock
}

// The instant the interrupt thread has to wake next for a device's event: the next event, or the
// interrupt-raising one that follows a host-only event within HOST_EVENT_DEFER.
picoseconds Cpu::next_wake_event() const {
  picoseconds interrupting = NEVER, host_only = NEVER, scanout = NEVER;
  for (const Device* d : devices_) {
    picoseconds& next = d == input_status_ ? scanout : d->raises_interrupts() ? interrupting : host_only;
    next = std::min(next, d->next_event());
  }
  const picoseconds for_interrupt = interrupt_wake(interrupting);
  picoseconds wake = for_interrupt;
  if (host_only != NEVER && host_only < for_interrupt && for_interrupt - host_only > HOST_EVENT_DEFER) wake = host_only;
  // The next scan-out is taken when the machine gets past its instant: at the wake-up that hands
  // it over, or earlier at any access.
  if (scanout != NEVER)
    wake = std::min(wake, scanout + scanout_delay(scanout, for_interrupt, rt_->scanout_delay,
                                                  longest_scanout_delay(interrupting, for_interrupt)));
  if (rt_->scanout_pending) wake = std::min(wake, rt_->scanout_due);
  // What the waiting program's batch runs, this thread wakes for only once it is overdue (see
  // BATCH_BACKSTOP); what is due before the batch (a scan-out while its delay still moves
  // towards the batch) it runs itself.
  if (rt_->batch_at != NEVER && wake >= rt_->batch_at) wake = std::max(wake, rt_->batch_at + BATCH_BACKSTOP);
  return wake;
}

picoseconds Cpu::interrupt_wake(picoseconds interrupt) const {
  const RealtimeState& rt = *rt_;
  if (interrupt == NEVER || rt.wait_ended_at == NEVER || rt.wait_period <= 0) return interrupt;
  if (rt.stop_after_scanout || rt.stopped_at != NEVER || !rt.program_flag) return interrupt;
  if (std::abs(rt.wait_period - rt.last_wait_period) > RHYTHM_TOLERANCE) return interrupt;
  const picoseconds end_due = rt.wait_ended_at + rt.wait_period;
  if (end_due <= interrupt || end_due - interrupt > INTERRUPT_DEFER_MAX) return interrupt;
  const bool waits_by_then = rt.program_waiting.load() || (rt.busy_after_wait != NEVER &&
                                                           interrupt - rt.wait_ended_at > 2 * rt.busy_after_wait);
  return waits_by_then ? end_due : interrupt;
}

// ---------------------------------------------------------------------------------------------
// Interrupt flag and halt

bool Cpu::realtime_interrupt_flag() const { return interrupt_thread ? handler_flag : rt_->program_flag; }

void Cpu::set_realtime_interrupt_flag(bool on) {
  if (interrupt_thread) {  // inside a handler the CPU stays held until the handler returns
    handler_flag = on;
    return;
  }
  if (on == rt_->program_flag) return;
  if (!on) {
    enter_cpu();
    rt_->program_flag = false;
    begin_held_section();
  } else {
    end_held_section();
    rt_->program_flag = true;
    leave_cpu();
  }
}

// Waits for the next interrupt. The program's loops check what a handler changes and then halt:
// an interrupt delivered between the check and the halt would be missed by a wait for the next
// one, so any interrupt delivered since the program's last halt returned ends this one at once
// (the loop then checks again). Otherwise the wait ends with the next interrupt delivered, and
// lasts at most HALT_TIMEOUT past the instant the next interrupt is due (from now, when none is
// due or the flag is clear: nothing can wake the CPU then).
void Cpu::halt_realtime() {
  if (interrupt_thread) return;  // a handler never waits for another interrupt
  RealtimeState& rt = *rt_;
  const auto deadline = halt_deadline();
  std::unique_lock<std::mutex> hold(rt.halt_mutex);
  const auto woken = [&] { return rt.program_flag && (rt.interrupt_serial != rt.program_serial || stop_requested()); };
  if (woken()) ++rt.halts_at_once;
  else {
    rt.halt_cv.wait_until(hold, deadline, woken);
    ++rt.program_wakeups;
  }
  rt.program_serial = rt.interrupt_serial;
  hold.unlock();
  throw_if_stop_requested();
}

// halt_until_set in real time. While the program's flag allows interrupts: one wait, which the
// interrupt thread ends only once a handler has set the word (or a stop is requested), so the
// interrupts before it do not wake this thread only for it to halt again. With the flag clear no
// handler can set the word: the loop of halts, as on the virtual clock.
void Cpu::halt_until_set_realtime(const std::atomic<std::int32_t>& word) {
  if (interrupt_thread || !rt_->program_flag) {
    while (word.load() == 0) halt();
    return;
  }
  throw_if_stop_requested();
  // As at every halt: the program's own step ends its hold of the clock (see HOLD_LIMIT), and an
  // event that fell due runs now.
  RealtimeState& rt = *rt_;
  const auto done = [&] { return word.load() != 0 || stop_requested(); };
  enter_cpu();
  rt.waiting_since = now_;
  if (rt.wait_ended_at != NEVER) rt.busy_after_wait = now_ - rt.wait_ended_at;
  {
    std::lock_guard<std::mutex> hold(rt.halt_mutex);
    if (done()) ++rt.halts_at_once;
    rt.halt_word = &word;
    rt.program_waiting.store(true);
  }
  const auto recheck = std::chrono::nanoseconds(HALT_UNTIL_SET_RECHECK / 1000);
  for (;;) {
    // Under the CPU lock here.
    rt.batch_at = done() ? NEVER : program_batch_instant();
    if (rt.batch_at != NEVER && rt.batch_at <= now_) {
      run_batch_on_program_thread();
      continue;
    }
    const auto batch_wall = rt.batch_at == NEVER ? std::chrono::steady_clock::time_point::max()
                                                 : rt.wall_instant_of_machine(rt.batch_at);
    if (rt.batch_at != NEVER) plan_interrupt_thread();  // its alarm past the batch, quietly
    leave_cpu();
    bool batch_due = false;
    {
      std::unique_lock<std::mutex> hold(rt.halt_mutex);
      while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= batch_wall) {
          batch_due = true;
          break;
        }
        rt.halt_cv.wait_until(hold, std::min(batch_wall, now + recheck));
        ++rt.program_wakeups;
      }
    }
    if (!batch_due) break;
    stall(StallSite::program_batch_wake);
    rt.cpu.lock();
    run_batch_on_program_thread();
  }
  {
    std::lock_guard<std::mutex> hold(rt.halt_mutex);
    rt.program_waiting.store(false);
    rt.halt_word = nullptr;
    rt.program_serial = rt.interrupt_serial;
  }
  throw_if_stop_requested();
}

// The machine instant at which the waiting program runs what fell due itself (see
// BATCH_BACKSTOP), or NEVER when the interrupt thread does (under the CPU lock): now for an
// interrupt deliverable already, the wait's end for those the interrupt thread would defer to it.
picoseconds Cpu::program_batch_instant() const {
  const RealtimeState& rt = *rt_;
  if (!rt.alarm.moves_quietly() || rt.stop_after_scanout || rt.stopped_at != NEVER) return NEVER;
  if (pic_.deliverable() >= 0) return now_;
  const picoseconds interrupt = next_interrupting_event();
  const picoseconds wake = interrupt_wake(interrupt);
  return wake != interrupt ? wake : NEVER;
}

// The waiting program's batch (under the CPU lock, which it keeps): the events and handlers due
// by the wall clock, run as the interrupt thread runs them, and the interrupt thread's alarm set
// again for what comes after.
void Cpu::run_batch_on_program_thread() {
  RealtimeState& rt = *rt_;
  {
    const RunsHandlers as_handlers;
    rt.deferring = true;
    run_due_realtime();
  }
  rt.batch_at = NEVER;
  plan_interrupt_thread();
}

// Whether the program waits in a halt_until_set whose word is still clear (under halt_mutex):
// an interrupt delivered now need not wake it.
bool Cpu::program_waits_in_vain() const {
  const RealtimeState& rt = *rt_;
  return rt.halt_word != nullptr && rt.halt_word->load() == 0 && !stop_requested();
}

// The latest wall-clock instant at which a halt begun now returns: HALT_TIMEOUT after the next
// interrupt-raising event is due, or after now when there is none or the flag is clear.
std::chrono::steady_clock::time_point Cpu::halt_deadline() {
  RealtimeState& rt = *rt_;
  const auto now = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::nanoseconds(HALT_TIMEOUT / 1000);
  if (!rt.program_flag) return now + timeout;
  enter_cpu();
  const picoseconds due = next_interrupting_event();
  const auto due_wall = due == NEVER ? now : rt.wall_instant_of_machine(due);
  leave_cpu();
  return std::max(now, due_wall) + timeout;
}

// ---------------------------------------------------------------------------------------------
// The interrupt thread

double thread_cpu_seconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void Cpu::start_realtime() {
  forget_read();
  if (rt_) return;
  rt_ = std::make_unique<RealtimeState>();
  rt_->origin = std::chrono::steady_clock::now();
  rt_->origin_ps = now_;
  rt_->recovered_at = now_;
  rt_->program_flag = true;  // the program starts with interrupts enabled
  rt_->next_audio_push = audio_push_ ? now_ : NEVER;
  rt_->interrupt_thread = std::thread([this] { realtime_loop(); });
}

std::uint64_t Cpu::halts_at_once() const {
  if (!rt_) return 0;
  std::lock_guard<std::mutex> hold(rt_->halt_mutex);
  return rt_->halts_at_once;
}

std::uint64_t Cpu::program_wakeups() const {
  if (!rt_) return 0;
  std::lock_guard<std::mutex> hold(rt_->halt_mutex);
  return rt_->program_wakeups;
}

std::uint64_t Cpu::interrupt_thread_wakeups() const {
  return rt_ && !rt_->interrupt_thread.joinable() ? rt_->interrupt_thread_wakeups : 0;
}

double Cpu::interrupt_thread_cpu_seconds() const {
  return rt_ && !rt_->interrupt_thread.joinable() ? rt_->interrupt_thread_cpu_s : 0.0;
}

void Cpu::stop_realtime() {
  if (!rt_ || !rt_->interrupt_thread.joinable()) return;
  rt_->stopping.store(true);
  wake_interrupt_thread();
  { std::lock_guard<std::mutex> hold(rt_->halt_mutex); }
  rt_->halt_cv.notify_all();
  rt_->interrupt_thread.join();
}

void Cpu::end_program_thread() {
  if (!rt_) return;
  rt_->cpu.release_all();
  // Leaving the program with interrupts enabled lets the interrupt thread go on delivering
  // (the text screen's scan-outs after the farewell, for instance).
  rt_->cpu.lock();
  rt_->program_flag = true;
  end_held_section();
  rt_->hold = NEVER;
  holds_clock = false;
  rt_->cpu.unlock();
}

void Cpu::deliver_interrupts_realtime() {
  RealtimeState& rt = *rt_;
  if (pic_.deliverable() < 0) return;
  bool program_waited = false;
  {
    std::lock_guard<std::mutex> hold(rt.halt_mutex);
    program_waited = program_waits_in_vain();
  }
  // A handler that starts late starts at the instant its interrupt was due (plus the
  // tolerance): the machine's clock stood still meanwhile and now runs that much behind. When
  // the program has waited since before that instant, no one saw the clock stand: it catches up
  // again once the handlers are done (see INTERRUPT_DEFER_MAX).
  const picoseconds wall = rt.wall_now();
  rt.recover_lag(wall);
  const picoseconds target = wall - rt.lag;
  if (target > now_) {
    if (program_waited && rt.pending_since != NEVER && rt.waiting_since < rt.pending_since) {
      rt.lag += target - now_;
      rt.replay_lag += target - now_;
    } else {
      rt.add_lag(target - now_);
    }
  }
  bool any = false;
  for (;;) {
    const int irq = pic_.acknowledge();
    if (irq < 0) break;
    ++delivered_[irq];
    any = true;
    rt.pending_since = NEVER;  // the machine's clock runs on inside the handler
    const InterruptHandler handler = vectors_[Pic::VECTOR_BASE + irq];
    handler_flag = false;  // interrupt gate
    rt.in_handler = true;
    begin_held_section();
    if (handler) handler();
    end_held_section();
    rt.in_handler = false;
  }
  if (any) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(rt_->halt_mutex);
      ++rt_->interrupt_serial;
      wake = !program_waits_in_vain();
    }
    if (wake && program_waited) note_wait_ended();
    if (wake) rt_->halt_cv.notify_all();
  }
}

// A handler has just ended the program's wait for its word (under the CPU lock).
void Cpu::note_wait_ended() {
  RealtimeState& rt = *rt_;
  if (rt.wait_ended_at != NEVER) {
    rt.last_wait_period = rt.wait_period;
    rt.wait_period = now_ - rt.wait_ended_at;
  }
  rt.wait_ended_at = now_;
}

void Cpu::run_due_realtime() {
  RealtimeState& rt = *rt_;
  for (;;) {
    advance_realtime();
    if (rt.stopped_at != NEVER) return;  // a step's stop: nothing runs
    deliver_interrupts_realtime();
    if (rt.replay_lag == 0) return;
    // The handlers ran at their own instants, and nothing else saw the machine meanwhile: its
    // clock catches up with the wall clock, running what fell due since, in order.
    rt.lag -= rt.replay_lag;
    rt.replay_lag = 0;
  }
}

// Runs every device event when its wall-clock instant comes, and the handlers of the interrupts
// they raise whenever the program's flag allows (the CPU lock is free). The sound card is also
// made to hand its output over at least every AUDIO_PUSH_INTERVAL, so that the audio device gets
// it soon (early, when the thread is awake for an event anyway: see AUDIO_PUSH_EARLY).
void Cpu::realtime_loop() {
  interrupt_thread = true;
  // Timer slack of 1 us: the thread's sleeps end close to the instants asked for.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  RealtimeState& rt = *rt_;
  rt.cpu.lock();
  while (!rt.stopping.load()) {
    run_due_realtime();
    // Past the waiting program's batch: this thread has run it (see BATCH_BACKSTOP).
    if (rt.batch_at != NEVER && now_ >= rt.batch_at) rt.batch_at = NEVER;
    if (stop_requested()) {  // a program waiting in halt_until_set hears of it here
      { std::lock_guard<std::mutex> hold(rt.halt_mutex); }
      rt.halt_cv.notify_all();
    }
    if (audio_push_ && now_ + AUDIO_PUSH_EARLY >= rt.next_audio_push) {
      audio_push_();
      rt.next_audio_push = now_ + AUDIO_PUSH_INTERVAL;
    }
    plan_interrupt_thread();
    rt.cpu.unlock();
    rt.alarm.sleep();
    ++rt.interrupt_thread_wakeups;
    stall(StallSite::interrupt_thread_wake);
    rt.cpu.lock();
  }
  rt.planned_wake = NEVER;
  if (rt.scanout_pending) hand_over_pending_scanout();
  rt.interrupt_thread_cpu_s = thread_cpu_seconds();
  rt.cpu.unlock();
}

}  // namespace pc
