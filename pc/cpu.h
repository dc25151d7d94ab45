// The CPU model and the machine's clock: low memory, the interrupt flag and vectors, interrupt
// delivery through the 8259 in front of the CPU, the I/O port bus with the cost of an access,
// halt, and the clock that runs the devices' events in time order. It is what the devices see
// of the machine (DeviceContext); the machine (machine.h) is this CPU with its chips and
// firmware around it.
//
// Virtual clock: time stands still while the program computes, as if the CPU were infinitely
// fast. It moves in two ways only: every port access costs PORT_ACCESS_COST (1 us), and halt()
// jumps to the next instant at which an interrupt can come (at most 1 ms). Devices act at their
// own instants in time order, and interrupts are delivered after a port access, at sti and in
// halt, when the flag allows. The same program and inputs give the same frames and samples on
// every run.
//
// Real-time clock (start_realtime): the program runs on its own thread and the interrupt thread
// runs the device events and the interrupt handlers at their wall-clock instants, with one CPU
// lock standing for the interrupt flag (see realtime.h, where that half of the class is
// written). halt() returns after the next interrupt (at once when one came since the program's
// last halt), or 1 ms after the next one was due.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "pc/clock.h"
#include "pc/device.h"
#include "pc/host_sink.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/port_bus.h"
#include "pc/realtime.h"

namespace pc {

class Vga;

class Cpu : public DeviceContext {
 public:
  Cpu();
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // --- what the devices see (DeviceContext) ---
  picoseconds now() const override { return now_; }
  void raise_interrupt(int irq) override { pic_.raise(irq); }
  std::uint8_t* memory() override { return memory_.get(); }
  const std::uint8_t* memory() const { return memory_.get(); }
  HostSink& host() override { return *host_; }
  void hand_over_scanout(Frame& frame) override;
  // Between port accesses the CPU keeps the earliest next event of its devices and asks them
  // again only when the clock reaches it, after an access that can have moved it (see
  // PortBus::keep_schedules), after an event, and after any call that hands out a device (the
  // machine's pit(), keyboard(), vga(), dpmi(), the cards, locked(), int86). A device whose next
  // event moves earlier in any other way says so here.
  void schedule_changed() override { schedules_known_.store(false, std::memory_order_relaxed); }

  // --- wiring (the machine at power-on) ---
  PortBus& ports() { return ports_; }
  Pic& pic() { return pic_; }
  // A device whose events the clock runs (the chips, then each card).
  void add_device(Device& device) {
    devices_.push_back(&device);
    schedule_changed();
  }
  // The VGA whose input status register a real-time poll may sleep on (see realtime_inb).
  void watch_input_status(const Vga& vga) { input_status_ = &vga; }
  // The host that receives scan-outs, console bytes and samples (null: none).
  void set_host(HostSink* host) {
    host_ = host ? host : &null_host_;
    next_pace_ = 0;
  }

  // --- clock ---
  const picoseconds* now_ptr() const { return &now_; }
  // Moves the clock on by `dt`, running every device event that falls due on the way.
  void advance(picoseconds dt);
  void advance_to(picoseconds t);
  // The cost of one port access, then any interrupt that became deliverable. (Inline: most
  // accesses bring no event due and move no device's next event, and the clock just moves on.)
  void port_access_done() {
    if (stop_requested()) throw_if_stop_requested();
    if (ports_.take_schedule_touch()) schedule_changed();
    const picoseconds t = now_ + PORT_ACCESS_COST;
    if (schedules_known_.load(std::memory_order_relaxed) && t < earliest_event_) now_ = t;
    else advance_to(t);
    if (now_ >= next_pace_) pace_host();
    if (interrupt_flag_ && pic_.read_command() != 0) deliver_interrupts();  // only a request can be delivered
  }
  void halt();
  // Halts until `word` is non-zero (see pc::halt_until_set).
  void halt_until_set(const std::atomic<std::int32_t>& word);

  // --- the CPU's instructions (the calls of pc.h) ---
  // Port accesses: on the virtual clock an access costs its time afterwards (port_access_done);
  // in real time it holds the CPU while it lasts. inb reads a byte masked (pc::inb is the mask
  // 0xFF; see pc::inb_masked).
  std::uint8_t inb(std::uint16_t port, std::uint8_t mask) {
    std::uint8_t v;
    if (repeat_steady_read(port, v)) return static_cast<std::uint8_t>(v & mask);  // never in real time
    return inb_through_bus(port, mask);
  }
  void outb(std::uint16_t port, std::uint8_t value) {
    if (rt_) {
      const AccessHold hold(*this);
      ports_.write8(port, value);
      return;
    }
    forget_read();
    ports_.write8(port, value);
    port_access_done();
  }
  std::uint16_t inw(std::uint16_t port) {
    if (rt_) {
      const AccessHold hold(*this);
      return ports_.read16(port);
    }
    forget_read();
    const std::uint16_t v = ports_.read16(port);
    port_access_done();
    return v;
  }
  void outw(std::uint16_t port, std::uint16_t value) {
    if (rt_) {
      const AccessHold hold(*this);
      ports_.write16(port, value);
      return;
    }
    forget_read();
    ports_.write16(port, value);
    port_access_done();
  }
  // A byte read of `port` answered from the last read when it repeats a read of a steady port
  // (PortBus::mark_steady) with nothing else between: the same steps as a read through the bus
  // and port_access_done when nothing can differ (no stop asked; no event, pacing or end of the
  // port's value due before the access ends, steady_limit_ being the earliest of those, taken
  // after the read it repeats; no device's schedule changed since). True with `value` set.
  bool repeat_steady_read(std::uint16_t port, std::uint8_t& value) {
    if (rt_ || port != steady_port_) return false;
    const picoseconds t = now_ + PORT_ACCESS_COST;
    if (t >= steady_limit_ || !schedules_known_.load(std::memory_order_relaxed) || stop_requested()) return false;
    now_ = t;
    value = steady_value_;
    if (interrupt_flag_ && pic_.read_command() != 0) deliver_interrupts();
    return true;
  }
  // Anything but a repeated read of a steady port ends what the last read left for it (any other
  // access, an event, an interrupt, pacing, a BIOS call, the switch to real time).
  // (In real time it is always 0: only read there, never written.)
  void forget_read() {
    if (steady_limit_ != 0) steady_limit_ = 0;
  }
  bool interrupt_flag() const;
  void set_interrupt_flag(bool on);
  InterruptHandler vector(std::uint8_t n) const { return vectors_[n]; }
  void set_vector(std::uint8_t n, InterruptHandler h) { vectors_[n] = h; }
  // Delivers pending interrupts while the flag allows.
  void deliver_interrupts();
  std::uint64_t interrupts_delivered(int irq) const { return delivered_[irq & 7]; }
  // Runs `f` as one access of the program (or a handler) to the machine, as a software
  // interrupt or a vector call is: in real time after the stop check and holding the CPU; on the
  // virtual clock it just calls `f`.
  template <class F>
  decltype(auto) access(F&& f) {
    if (!rt_) return f();
    const AccessHold hold(*this);
    return f();
  }

  // --- real-time clock (realtime.cpp) ---
  // Switches the machine to the wall clock, from its current time on, and starts the interrupt
  // thread. The thread that runs the program from then on is the program thread.
  void start_realtime();
  // Ends the interrupt thread (after the program thread has called end_program_thread). The
  // machine stays on the wall clock's last reading; safe to call twice.
  void stop_realtime();
  bool realtime() const { return rt_ != nullptr; }
  // Halts of the program that returned at once, an interrupt having come since its last halt
  // returned (so far; 0 on the virtual clock).
  std::uint64_t halts_at_once() const;
  // Times the program's thread was woken in a halt or a halt_until_set (so far; 0 on the virtual
  // clock).
  std::uint64_t program_wakeups() const;
  // Times the interrupt thread woke (once stop_realtime has ended it; 0 before).
  std::uint64_t interrupt_thread_wakeups() const;
  // CPU time the interrupt thread used, in seconds, once stop_realtime has ended it (0 before).
  double interrupt_thread_cpu_seconds() const;
  // Called on the program thread when the program has ended: gives up any hold of the CPU that
  // the program left (an exit inside a cli section).
  void end_program_thread();
  // Runs `f` holding the CPU, for a host thread that touches a device (a key event, a look at
  // the screen); wakes the interrupt thread when `f` made an event due sooner. On the virtual
  // clock it just calls `f`.
  template <class F>
  void locked(F&& f) {
    schedule_changed();
    if (!rt_) {
      f();
      return;
    }
    enter_cpu();
    try {
      f();
    } catch (...) {
      leave_cpu();
      throw;
    }
    leave_cpu();
  }
  // In real time, a host's pause (the window's Pause key): from pause_realtime the calling thread
  // holds the CPU, so the program stops at its next access and no device event runs; from
  // resume_realtime on (the same thread) the machine's clock goes on from where it stood, as far
  // behind the wall clock as the pause lasted. Nothing happens on the virtual clock.
  void pause_realtime();
  void resume_realtime();
  // While paused (pause_realtime, on the same thread): lets the machine run to its next scan-out
  // and pauses it again at that scan-out's instant, before any later event or handler, however
  // long the host takes to look. False when no scan-out came within `timeout` (the program has
  // ended); the machine is paused again either way.
  bool step_realtime_to_next_scanout(std::chrono::milliseconds timeout);
  // In real time, called on the interrupt thread (holding the CPU) at least every AUDIO_PUSH_INTERVAL:
  // the host makes the sound card hand over what it has rendered up to now. Set before
  // start_realtime; without one the interrupt thread does not wake for it.
  void set_audio_push(std::function<void()> push) { audio_push_ = std::move(push); }
  // Asks the program to end with `status` (0 or more): its next port access or halt throws
  // ProgramExit{status}. Safe from any thread and from a signal handler.
  void request_stop(int status) { stop_status_.store(status < 0 ? 0 : status); }
  bool stop_requested() const { return stop_status_.load(std::memory_order_relaxed) >= 0; }
  // For tests: called at each StallSite of the real-time clock (see realtime.h), where the hook
  // may sleep as a thread the host preempts. Set before start_realtime.
  void set_stall_hook(std::function<void(const StallPoint&)> hook) { stall_hook_ = std::move(hook); }
  // The CPU lock alone, without the stop check (pc::VideoWrite, locked()).
  void enter_cpu();
  void leave_cpu();

 private:
  // One access by the program (or a handler) in real time: the stop check, then the CPU held
  // for the access (enter_access), given back after it (leave_access).
  class AccessHold {
   public:
    explicit AccessHold(Cpu& cpu) : cpu_(cpu) { cpu_.enter_access(); }
    ~AccessHold() { cpu_.leave_access(); }
    AccessHold(const AccessHold&) = delete;
    AccessHold& operator=(const AccessHold&) = delete;

   private:
    Cpu& cpu_;
  };

  void pace_host();
  // A byte read through the bus: a poll's first read, any other port, real time.
  std::uint8_t inb_through_bus(std::uint16_t port, std::uint8_t mask);
  // The real-time half (realtime.cpp).
  void enter_access();
  void leave_access();
  // The real-time half of inb: the read as a poll (see POLL_STEP_LIMIT), then the sleep the
  // input status register allows (see POLL_SLEEP_MIN) while the bits of `mask` hold. Returns
  // the value masked.
  std::uint8_t realtime_inb(std::uint16_t port, std::uint8_t mask);
  void realtime_loop();
  void advance_realtime(picoseconds limit = NEVER);
  void stop_at_step_scanout();
  void hand_over_pending_scanout();
  // The next instant a device may raise an interrupt (what a halt waits for), or NEVER.
  picoseconds next_interrupting_event() const;
  void halt_realtime();
  void halt_until_set_realtime(const std::atomic<std::int32_t>& word);
  bool program_waits_in_vain() const;
  picoseconds next_wake_event() const;
  // The instant the interrupt thread wakes for an interrupt due at `interrupt`: that instant, or
  // a later one while the program's waits keep a rhythm (see INTERRUPT_DEFER_MAX).
  picoseconds interrupt_wake(picoseconds interrupt) const;
  // The interrupt thread's step: the events due by the wall clock and the handlers of the
  // interrupts they raise, until the machine has caught up (see INTERRUPT_DEFER_MAX).
  void run_due_realtime();
  void note_wait_ended();
  std::chrono::steady_clock::time_point halt_deadline();
  bool realtime_interrupt_flag() const;
  void set_realtime_interrupt_flag(bool on);
  void deliver_interrupts_realtime();
  void wake_interrupt_thread();
  void plan_interrupt_thread();
  picoseconds program_batch_instant() const;
  void run_batch_on_program_thread();
  void throw_if_stop_requested() const;
  void hold_clock_for_program(picoseconds until);
  bool program_hold_over() const;
  void stall(StallSite site, std::uint8_t value = 0);

  picoseconds now_ = 0;
  bool interrupt_flag_ = true;
  std::array<InterruptHandler, 256> vectors_{};
  std::array<std::uint64_t, 8> delivered_{};
  // Zeroed by the allocator: pages the program never touches are never written.
  struct FreeMemory {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], FreeMemory> memory_;

  PortBus ports_;
  Pic pic_;
  std::vector<Device*> devices_;
  const Vga* input_status_ = nullptr;
  // The last read of a steady port, while repeat_steady_read may answer its repeats.
  std::uint16_t steady_port_ = 0;
  std::uint8_t steady_value_ = 0;
  picoseconds steady_limit_ = 0;
  picoseconds earliest_event_ = 0;  // no device's next event comes sooner, while schedules_known_
  // Atomic only because the real-time host's threads may call the device accessors meanwhile.
  std::atomic<bool> schedules_known_{false};

  HostSink null_host_;
  HostSink* host_ = &null_host_;
  picoseconds next_pace_ = NEVER;  // when the host wants its next pace() call (virtual clock only)

  std::atomic<int> stop_status_{-1};
  std::function<void()> audio_push_;
  std::function<void(const StallPoint&)> stall_hook_;
  std::uint64_t stall_counts_[3] = {0, 0, 0};  // by StallSite, each counted on its own thread
  std::unique_ptr<RealtimeState> rt_;
};

}  // namespace pc
