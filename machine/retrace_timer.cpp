/*
 * Measures a video frame in timer counts, then drives hooks from interrupt 8 in step with the
 * retrace. Calibration comes before installation, which loads the counts it computed; each
 * interrupt then arms the next, and timer_phase selects the branch.
 */
#include "machine/retrace_timer.h"

#include "machine/hardware.h"

std::uint16_t frame_period_count = 0;
std::uint16_t pre_retrace_count = 4200;
std::uint16_t mid_frame_count = 0;
std::uint32_t timer_phase = 0;
bool timer_wait_retrace = true;
bool timer_two_phase = true;

std::atomic<timer_hook> timer_hooks[3] = {empty_hook, empty_hook, empty_hook};
std::atomic<std::int32_t> retrace_count{0};
std::atomic<std::int32_t> tick_count{0};

namespace {
timer_hook pre_retrace_hook = empty_hook;
timer_hook retrace_hook = empty_hook;
timer_hook mid_frame_hook = empty_hook;
interrupt_handler saved_vector_8 = nullptr;

// Waits for the start of a retrace: lets one under way pass, then waits for the next.
void wait_for_retrace_start() {
  while (in_retrace()) {
  }
  while (!in_retrace()) {
  }
}

void wait_for_retrace_level() {
  while (!in_retrace()) {
  }
}

// The high nibble is the tens digit: 0x59 gives 5 * 10 + 9 = 59.
std::uint8_t from_bcd(std::uint8_t v) { return static_cast<std::uint8_t>((v >> 4) * 10 + (v & 0x0F)); }
}  // namespace

void empty_hook() {}

void tick_hook() {
  const std::int32_t retraces = retrace_count.fetch_add(1) + 1;
  // Advances by at most one per call and never passes retrace_count: a tick_count set ahead holds
  // still until the retraces overtake it.
  if (tick_count.load() < retraces) tick_count.fetch_add(1);
  timer_hooks[0].load()();
}

void calibrate_retrace_timer() {
  pit_load(0);
  wait_for_retrace_start();
  const std::uint16_t first = pit_read();
  wait_for_retrace_start();
  const std::uint16_t second = pit_read();
  // The counter runs down; a wrap through 0 is absorbed by the 16-bit subtraction.
  frame_period_count = static_cast<std::uint16_t>(first - second - 400);
  // For a frame of 17025 counts the period is 16625 and this is 12425; changing pre_retrace_count
  // later requires a new calibration.
  mid_frame_count = static_cast<std::uint16_t>(frame_period_count - pre_retrace_count);
}

void install_retrace_timer(timer_hook pre_retrace, timer_hook retrace, timer_hook mid_frame) {
  timer_phase = 0;
  pre_retrace_hook = pre_retrace;
  retrace_hook = retrace;
  mid_frame_hook = mid_frame;
  saved_vector_8 = get_vector(8);
  // The hooks and phase are set first because an interrupt may arrive as soon as the vector
  // changes.
  set_vector(8, retrace_timer_isr);
  wait_for_retrace_level();
  pit_load(timer_two_phase ? mid_frame_count : frame_period_count);
}

void retrace_timer_isr() {
  if (timer_two_phase && (timer_phase & 1)) {
    // Re-armed before the hook, so the hook's running time does not delay the next interrupt.
    pit_load(pre_retrace_count);
    mid_frame_hook();
    timer_phase = 0;
  } else {
    pre_retrace_hook();
    if (timer_wait_retrace) wait_for_retrace_level();
    pit_load(timer_two_phase ? mid_frame_count : frame_period_count);
    retrace_hook();
    timer_phase = 1;
  }
  pic_eoi();
}

void remove_retrace_timer() {
  set_vector(8, saved_vector_8);
  // Zero restores the full 65536-count period. The handler never called the saved vector, so the
  // DOS time is set again from the real-time clock.
  pit_load(0);
  const rtc_reading now = rtc_time();
  set_dos_time(from_bcd(now.hours_bcd), from_bcd(now.minutes_bcd), from_bcd(now.seconds_bcd), 0);
}
