// The retrace-locked timer: channel 0 of the 8253 reprogrammed so that its interrupts fall at
// fixed points of every video frame. Calibration measures one frame in timer counts; the handler
// re-arms the timer at the start of every vertical retrace, so the display sets the pace.
//
// Two interrupts a frame: the pre-retrace interrupt (400 counts before the retrace: runs the
// pre-retrace hook, waits for the retrace, re-arms, runs the retrace hook) and the mid-frame
// interrupt (`mid_frame_count` after the retrace: re-arms, runs the mid-frame hook).
#pragma once

#include <atomic>
#include <cstdint>

using timer_hook = void (*)();

extern std::uint16_t frame_period_count;
extern std::uint16_t pre_retrace_count;  // 4200
extern std::uint16_t mid_frame_count;
extern std::uint32_t timer_phase;
extern bool timer_wait_retrace;
extern bool timer_two_phase;

// Three client routines: entry 0 runs at every pre-retrace interrupt (from tick_hook), entry 1 at
// every retrace (from flip_hook), entry 2 becomes the mid-frame hook when the timer is installed.
extern std::atomic<timer_hook> timer_hooks[3];
extern std::atomic<std::int32_t> retrace_count;
// The system's clock in frames.
extern std::atomic<std::int32_t> tick_count;

void empty_hook();
void tick_hook();

void calibrate_retrace_timer();
void install_retrace_timer(timer_hook pre_retrace, timer_hook retrace, timer_hook mid_frame);
void remove_retrace_timer();
void retrace_timer_isr();
