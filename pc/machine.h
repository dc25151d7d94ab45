// The virtual PC as one object: memory, the interrupt flag and vectors, the port bus, the chips
// (8259, 8253, keyboard controller, VGA and any cards installed), the BIOS and DOS services, the
// program's environment and console, and the clock that ties them together.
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
// lock standing for the interrupt flag (see realtime.h). halt() returns after the next interrupt
// (at once when one came since the program's last halt), or 1 ms after the next one was due.
//
// One machine is current at a time (make_current); the calls of pc.h act on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pc/bios_data.h"
#include "pc/clock.h"
#include "pc/device.h"
#include "pc/dpmi.h"
#include "pc/host_sink.h"
#include "pc/keyboard.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/port_bus.h"
#include "pc/realtime.h"
#include "pc/vga.h"

namespace pc {

// Thrown by dos_exit: the program has ended with `status`. The host catches it.
struct ProgramExit {
  int status;
};

struct MachineConfig {
  // Seconds since midnight that the real-time clock shows at power-on; negative takes the
  // host's local time.
  int rtc_start_seconds = -1;
};

// The machine is its devices' context (device.h): they see it through that alone.
class Machine final : public DeviceContext {
 public:
  explicit Machine(const MachineConfig& config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void make_current();
  static Machine* current();

  // --- clock ---
  picoseconds now() const override { return now_; }
  const picoseconds* now_ptr() const { return &now_; }
  // Moves the clock on by `dt`, running every device event that falls due on the way.
  void advance(picoseconds dt);
  void advance_to(picoseconds t);
  // The cost of one port access, then any interrupt that became deliverable.
  void port_access_done();
  // Between port accesses the machine keeps the earliest next event of its devices and asks
  // them again only when the clock reaches it, after an access that can have moved it (see
  // PortBus::keep_schedules), after an event, and after any call that hands out a device
  // (pit(), keyboard(), vga(), dpmi(), the cards, locked(), int86). A device whose next event
  // moves earlier in any other way says so here.
  void schedule_changed() override { schedules_known_.store(false, std::memory_order_relaxed); }
  void halt();

  // --- real-time clock ---
  // Switches the machine to the wall clock, from its current time on, and starts the interrupt
  // thread. The thread that runs the program from then on is the program thread.
  void start_realtime();
  // Ends the interrupt thread (after the program thread has called end_program_thread). The
  // machine stays on the wall clock's last reading; safe to call twice.
  void stop_realtime();
  bool realtime() const { return rt_ != nullptr; }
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
  // In real time, called on the interrupt thread (holding the CPU) at least every AUDIO_PUSH_INTERVAL:
  // the host makes the sound card hand over what it has rendered up to now. Set before
  // start_realtime; without one the interrupt thread does not wake for it.
  void set_audio_push(std::function<void()> push) { audio_push_ = std::move(push); }
  // Asks the program to end with `status` (0 or more): its next port access or halt throws
  // ProgramExit{status}. Safe from any thread and from a signal handler.
  void request_stop(int status) { stop_status_.store(status < 0 ? 0 : status); }
  bool stop_requested() const { return stop_status_.load(std::memory_order_relaxed) >= 0; }
  // What the calls of pc.h do around an access: throw the requested stop on the program thread;
  // in real time take the CPU and bring the clock to the wall clock (enter), and on giving the
  // CPU back wake the interrupt thread when something became due (leave).
  void enter_access();
  void leave_access();
  // The real-time half of inb and inb_masked: the read as a poll (see POLL_STEP_LIMIT), then the
  // sleep the input status register allows (see POLL_SLEEP_MIN) while the bits of `mask` hold.
  // Returns the value masked.
  std::uint8_t realtime_inb(std::uint16_t port, std::uint8_t mask = 0xFF);
  // The CPU lock alone, without the stop check (pc::VideoWrite, locked()).
  void enter_cpu();
  void leave_cpu();

  // --- CPU ---
  bool interrupt_flag() const;
  void set_interrupt_flag(bool on);
  InterruptHandler vector(std::uint8_t n) const { return vectors_[n]; }
  void set_vector(std::uint8_t n, InterruptHandler h) { vectors_[n] = h; }
  // Delivers pending interrupts while the flag allows.
  void deliver_interrupts();
  std::uint64_t interrupts_delivered(int irq) const { return delivered_[irq & 7]; }

  void raise_interrupt(int irq) override { pic_.raise(irq); }
  std::uint8_t* memory() override { return memory_.data(); }
  const std::uint8_t* memory() const { return memory_.data(); }

  // --- chips and cards ---
  PortBus& ports() { return ports_; }
  Pic& pic() { return pic_; }
  Pit& pit() {
    schedule_changed();
    return pit_;
  }
  Keyboard& keyboard() {
    schedule_changed();
    return keyboard_;
  }
  Vga& vga() {
    schedule_changed();
    return vga_;
  }
  // The DOS extender's DPMI host (INT 31h) and the linear address space.
  Dpmi& dpmi() {
    schedule_changed();
    return dpmi_;
  }
  // Cards plugged in by the host (the sound card, ...): made with the machine as their context and
  // attached to its port bus. The machine owns them.
  template <class Card, class... Args>
  Card& install_card(Args&&... args) {
    auto card = std::make_unique<Card>(static_cast<DeviceContext&>(*this), std::forward<Args>(args)...);
    Card& ref = *card;
    ref.attach(ports_);
    cards_.push_back(std::move(card));
    devices_.push_back(&ref);
    schedule_changed();
    return ref;
  }
  template <class Card>
  Card* find_card() {
    schedule_changed();
    for (auto& c : cards_)
      if (auto* p = dynamic_cast<Card*>(c.get())) return p;
    return nullptr;
  }

  // --- host ---
  void set_host(HostSink* host) {
    host_ = host ? host : &null_host_;
    next_pace_ = 0;
  }
  HostSink& host() override { return *host_; }

  // --- BIOS, DOS ---
  void int86(std::uint8_t number, Registers& regs);
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
  void unset_env(const std::string& name) { env_.erase(name); }
  const char* getenv(const std::string& name) const;
  void console_write(const std::uint8_t* bytes, std::size_t count);
  const std::vector<std::uint8_t>& console_log() const { return console_log_; }
  // A failed open of the program's: the host hears of each name once.
  void report_open_failure(const std::string& name, const std::string& reason);
  // What the DOS shell itself shows on the text screen (its prompt): neither the program's
  // output nor the host's.
  void shell_write(const char* text);
  // Seconds since midnight that the real-time clock shows now.
  std::int64_t rtc_seconds() const;
  // The DOS time of day, from the BIOS tick count.
  std::int64_t dos_time_hundredths() const;

 private:
  void bios_int10(Registers& r);
  void bios_int1a(Registers& r);
  void dos_int21(Registers& r);
  void teletype(std::uint8_t ch);
  void realtime_loop();
  void advance_realtime(picoseconds limit = NEVER);
  picoseconds status_holds_until(picoseconds t, std::uint8_t mask) const;
  void halt_realtime();
  std::chrono::steady_clock::time_point halt_deadline();
  bool realtime_interrupt_flag() const;
  void set_realtime_interrupt_flag(bool on);
  void deliver_interrupts_realtime();
  picoseconds next_device_event() const;
  void wake_interrupt_thread();
  void throw_if_stop_requested() const;
  void pace_host();
  void scroll_text_up();
  void set_text_cursor(int row, int col);

  MachineConfig config_;
  picoseconds now_ = 0;
  bool interrupt_flag_ = true;
  std::array<InterruptHandler, 256> vectors_{};
  std::array<std::uint64_t, 8> delivered_{};
  std::vector<std::uint8_t> memory_;

  PortBus ports_;
  Pic pic_;
  Pit pit_;
  Keyboard keyboard_;
  Vga vga_;
  Dpmi dpmi_{*this, vga_.vbe(), [this](std::uint8_t number, Registers& regs) { int86(number, regs); }};
  std::vector<std::unique_ptr<Device>> cards_;
  std::vector<Device*> devices_;
  picoseconds earliest_event_ = 0;  // no device's next event comes sooner, while schedules_known_
  // Atomic only because the real-time host's threads may call the device accessors meanwhile.
  std::atomic<bool> schedules_known_{false};

  HostSink null_host_;
  HostSink* host_ = &null_host_;
  picoseconds next_pace_ = NEVER;  // when the host wants its next pace() call (virtual clock only)

  std::map<std::string, std::string> env_;
  std::vector<std::uint8_t> console_log_;
  std::set<std::string> failed_opens_;
  std::int64_t rtc_start_seconds_ = 0;

  std::atomic<int> stop_status_{-1};
  std::function<void()> audio_push_;
  std::unique_ptr<RealtimeState> rt_;
};

// The BIOS's own handlers for the timer and the keyboard, in place at power-on.
void bios_timer_handler();
void bios_keyboard_handler();

}  // namespace pc
