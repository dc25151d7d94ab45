// The machine services and the frame pipeline on the virtual PC: calibration, the two-phase
// timer and its hooks, the tick rule, the frame ring, the direct hand-overs, the keyboard.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/hardware.h"
#include "machine/keyboard.h"
#include "machine/retrace_timer.h"
#include "pc/machine.h"
#include "video/display.h"

namespace {

// One frame of mode 13h in PIT counts: 800 x 449 dots at 25.175 MHz, 1193181.8 counts a second.
constexpr double FRAME_COUNTS = 800.0 * 449.0 / 25'175'000.0 * 105'000'000.0 / 88.0;

struct Event {
  char what;
  int line;
  pc::picoseconds time;
};
std::vector<Event> events;
void record(char what) {
  pc::Machine& m = *pc::Machine::current();
  events.push_back({what, m.vga().beam_at(m.now()).line, m.now()});
}

// A fresh machine in mode 13h with the engine's shared words back at their start values.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.make_current();
    set_video_mode(0x13);
    tick_count = 0;
    retrace_count = 0;
    for (auto& h : timer_hooks) h = empty_hook;
    last_scancode = 0;
    events.clear();
    set_screen_format(320, 200, 8);
  }
  void run_frames(int n) {
    const std::int32_t target = retrace_count + n;
    while (retrace_count < target) pc::halt();
  }
  pc::Machine machine;
};

TEST_F(MachineTest, CalibrationMeasuresTheFrameLessFourHundredCounts) {
  calibrate_retrace_timer();
  EXPECT_NEAR(frame_period_count, FRAME_COUNTS - 400, 1.5);
  EXPECT_NEAR(frame_period_count, 16625, 1);
  EXPECT_EQ(mid_frame_count, frame_period_count - 4200);
  // Calibration leaves the timer at the BIOS rate with the BIOS handler in place.
  EXPECT_EQ(machine.pit().reload(), 65536u);
  EXPECT_EQ(pc::get_vector(8), pc::bios_timer_handler);
}

TEST_F(MachineTest, TwoInterruptsPerFrameLockedToTheRetrace) {
  calibrate_retrace_timer();
  install_retrace_timer([] { record('p'); }, [] { record('r'); }, [] { record('m'); });
  while (events.size() < 62) pc::halt();
  remove_retrace_timer();
  // Skip the first (mid-frame) arrival; from then on p, r, m repeat.
  std::size_t i = 0;
  while (events[i].what != 'p') ++i;
  int frames = 0;
  for (; i + 3 < events.size(); i += 3, ++frames) {
    ASSERT_EQ(events[i].what, 'p');
    ASSERT_EQ(events[i + 1].what, 'r');
    ASSERT_EQ(events[i + 2].what, 'm');
    // The retrace hook runs as the retrace begins.
    EXPECT_EQ(events[i + 1].line, 412);
    // The mid-frame interrupt comes P - 4600 counts after the retrace, the pre-retrace one 400
    // counts before the next retrace.
    const double mid_after = (events[i + 2].time - events[i + 1].time) * 1193181.818 / 1e12;
    EXPECT_NEAR(mid_after, FRAME_COUNTS - 4600, 10);
    const double pre_before = (events[i + 3].time - events[i + 1].time) * 1193181.818 / 1e12;
    EXPECT_NEAR(pre_before, FRAME_COUNTS - 400, 10);
  }
  EXPECT_GE(frames, 18);
}

TEST_F(MachineTest, OnePhaseModeRunsNoMidFrameHook) {
  calibrate_retrace_timer();
  timer_two_phase = false;
  install_retrace_timer([] { record('p'); }, [] { record('r'); }, [] { record('m'); });
  while (events.size() < 20) pc::halt();
  remove_retrace_timer();
  timer_two_phase = true;
  for (const Event& e : events) EXPECT_NE(e.what, 'm');
  EXPECT_GE(events.size(), 20u);
}

TEST_F(MachineTest, TickHookAdvancesTheClockOnlyWhileItIsBehind) {
  timer_hooks[0] = [] { record('0'); };
  retrace_count = 10;
  tick_count = 3;
  tick_hook();
  EXPECT_EQ(retrace_count, 11);
  EXPECT_EQ(tick_count, 4);
  tick_count = 14;  // a client ran ahead (frames queued while the display was idle)
  tick_hook();
  EXPECT_EQ(retrace_count, 12);
  EXPECT_EQ(tick_count, 14);
  tick_count = -5;  // a client restarted its clock below retrace_count
  tick_hook();
  EXPECT_EQ(tick_count, -4);
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(MachineTest, RemovalRestoresTheBiosTimerAndTheDosTime) {
  open_display(0, 8);
  run_frames(5);
  close_display();
  EXPECT_EQ(pc::get_vector(8), pc::bios_timer_handler);
  EXPECT_EQ(machine.pit().reload(), 65536u);
  EXPECT_EQ(machine.dos().time_hundredths() / 100, machine.bios().rtc_seconds());
  for (auto& h : timer_hooks) EXPECT_EQ(h.load(), empty_hook);
}

// Frames reach the screen through the ring: each drawn frame is marked by its number in its
// first byte; the screen's first byte is read at every scan-out.
struct ScreenWatcher : pc::HostSink {
  std::vector<int> shown;
  void scanout(const pc::Frame&) override { shown.push_back(pc::Machine::current()->memory()[0xA0000]); }
};

std::vector<int> distinct_runs(const std::vector<int>& v) {
  std::vector<int> out;
  for (int x : v)
    if (out.empty() || out.back() != x) out.push_back(x);
  return out;
}

TEST_F(MachineTest, FastProducerShowsEveryFrameOnceInOrder) {
  ScreenWatcher watch;
  machine.set_host(&watch);
  ASSERT_EQ(open_display(0, 8), 0);
  const std::int32_t ticks_at_start = tick_count;
  constexpr int FRAMES = 40;
  for (int n = 1; n <= FRAMES; ++n) {
    present_frame();
    if (n <= 2) {
      EXPECT_EQ(tick_count, ticks_at_start + n);  // room in the ring: the clock moves on
    }
    EXPECT_LE(pending_frames, 3);
    draw_buffer[0] = static_cast<std::uint8_t>(n);
  }
  present_frame();
  run_frames(6);
  close_display();
  machine.set_host(nullptr);
  // Drop the scan-outs before the first flip (and the first blank hand-over).
  std::vector<int> runs = distinct_runs(watch.shown);
  while (!runs.empty() && runs.front() == 0) runs.erase(runs.begin());
  ASSERT_EQ(runs.size(), static_cast<std::size_t>(FRAMES));
  for (int n = 1; n <= FRAMES; ++n) EXPECT_EQ(runs[n - 1], n);
  // While the producer is ahead every scan-out shows the next frame: none is shown twice.
  std::vector<int> trimmed(std::find(watch.shown.begin(), watch.shown.end(), 1), watch.shown.end());
  for (std::size_t i = 1; i < trimmed.size() && trimmed[i] < FRAMES; ++i) {
    EXPECT_EQ(trimmed[i], trimmed[i - 1] + 1);
  }
}

TEST_F(MachineTest, SlowProducerKeepsTheLastFrameUntilTheNextIsReady) {
  ScreenWatcher watch;
  machine.set_host(&watch);
  open_display(0, 8);
  present_frame();
  for (int n = 1; n <= 10; ++n) {
    draw_buffer[0] = static_cast<std::uint8_t>(n);
    run_frames(3);
    present_frame();
    EXPECT_EQ(pending_frames, 1);
  }
  run_frames(3);
  close_display();
  machine.set_host(nullptr);
  std::vector<int> runs = distinct_runs(watch.shown);
  while (!runs.empty() && runs.front() == 0) runs.erase(runs.begin());
  ASSERT_EQ(runs.size(), 10u);
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(runs[n - 1], n);
  // Each frame stays up for the three retraces until the next one arrives.
  const auto first = std::find(watch.shown.begin(), watch.shown.end(), 1);
  EXPECT_EQ(std::count(first, watch.shown.end(), 5), 3);
}

TEST_F(MachineTest, NewDrawBufferIsClearedExceptItsLastRow) {
  open_display(0, 8);
  present_frame();
  std::memset(draw_buffer, 0xAB, 64000);
  std::uint8_t* drawn = draw_buffer;
  for (int i = 0; i < 4; ++i) present_frame();  // back to the same slot
  ASSERT_EQ(draw_buffer, drawn);
  EXPECT_EQ(std::count(draw_buffer, draw_buffer + 63680, 0), 63680);
  EXPECT_EQ(std::count(draw_buffer + 63680, draw_buffer + 64000, 0xAB), 320);
  close_display();
}

TEST_F(MachineTest, TrueColourFramesAreWrittenAfterTheNextRetrace) {
  set_screen_format(320, 100, 32);  // 128000 bytes: inside the 128 KB window at 0xA0000
  open_display(0, 8);
  for (int i = 0; i < 320 * 100; ++i) reinterpret_cast<std::uint32_t*>(draw_buffer)[i] = 0x01020304u + i;
  const std::int32_t retraces = retrace_count;
  present_frame();
  EXPECT_EQ(retrace_count, retraces + 1);  // waited for the retrace
  EXPECT_EQ(pending_frames, 0);
  std::uint32_t word;
  std::memcpy(&word, vga_screen + 4 * 100, 4);
  EXPECT_EQ(word, 0x01020304u + 100);
  // The frame word count: all but the last screen_width / 4 pixels.
  const int words = (320 * 100 * 4 - 320) / 4;
  std::memcpy(&word, vga_screen + 4 * (words - 1), 4);
  EXPECT_EQ(word, 0x01020304u + words - 1);
  std::memcpy(&word, vga_screen + 4 * words, 4);
  EXPECT_NE(word, 0x01020304u + words);
  close_display();
}

TEST_F(MachineTest, ScreenCopiesStopAtTheEndOfTheVideoWindow) {
  std::memset(machine.memory() + 0xC0000, 0x5A, 16);
  set_screen_format(320, 200, 32);  // 256000 bytes would run past 0xBFFFF
  open_display(0, 8);
  std::memset(draw_buffer, 0x11, 320 * 200 * 4);
  present_frame();
  EXPECT_EQ(vga_screen[0x1FFFF], 0x11);
  EXPECT_EQ(machine.memory()[0xC0000], 0x5A);
  close_display();
}

TEST_F(MachineTest, HiColourFramesGoThroughTheColourTable) {
  for (int i = 0; i < 256; ++i) {
    palette_buffer[3 * i] = static_cast<std::uint8_t>(i & 63);
    palette_buffer[3 * i + 1] = 0;
    palette_buffer[3 * i + 2] = 0;
  }
  set_screen_format(320, 200, 15);
  open_display(0, 8);
  auto* px = reinterpret_cast<std::uint32_t*>(draw_buffer);
  px[0] = 31 << 10;  // full red: nearest entry red 62 or 63 -> 62/2 = 31 first at index 62
  px[1] = 0;
  px[2] = 10 << 10;
  px[3] = 0x7FFF;
  present_frame();
  EXPECT_EQ(vga_screen[0], 62);
  EXPECT_EQ(vga_screen[1], 0);
  EXPECT_EQ(vga_screen[2], 20);
  EXPECT_EQ(vga_screen[3], colour_table[0x7FFF]);
  close_display();
}

TEST(ScreenFormat, RejectsOutOfRangeAndKeepsThePreviousFormat) {
  ASSERT_EQ(set_screen_format(640, 480, 8), 0);
  struct Case {
    int w, h, d;
  } bad[] = {{641, 480, 8}, {640, 481, 8}, {0, 200, 8}, {320, -1, 8}, {320, 200, 7}};
  for (const Case& c : bad) {
    EXPECT_EQ(set_screen_format(c.w, c.h, c.d), 1) << c.w << "x" << c.h << "x" << c.d;
    EXPECT_EQ(screen_width, 640);
    EXPECT_EQ(screen_height, 480);
    EXPECT_EQ(screen_bpp, 8);
  }
  EXPECT_EQ(set_screen_format(320, 200, 8), 0);
}

TEST(ColourTable, NearestEntryWithTheFirstWinningTies) {
  std::uint8_t palette[768] = {};
  // Entries 1 and 2 are the same colour; entry 3 is nearer to white.
  palette[3] = palette[4] = palette[5] = 40;
  palette[6] = palette[7] = palette[8] = 40;
  palette[9] = palette[10] = palette[11] = 63;
  build_colour_table(palette);
  EXPECT_EQ(colour_table[0], 0);                            // black: entry 0 (and 4..255)
  EXPECT_EQ(colour_table[(20 << 10) | (20 << 5) | 20], 1);  // 40/2 = 20 exactly: the first of 1, 2
  EXPECT_EQ(colour_table[0x7FFF], 3);                       // 63/2 = 31
}

TEST_F(MachineTest, KeyboardHandlerStoresEveryEventAndKeepsTheBiosOut) {
  install_keyboard_handler();
  machine.keyboard().key_event(1, true, false);
  while (last_scancode != 1) pc::halt();
  machine.keyboard().key_event(1, false, false);
  while (last_scancode == 1) pc::halt();
  EXPECT_EQ(last_scancode, 0x81);
  machine.keyboard().key_event(0x4D, true, true);
  while (!machine.keyboard().queue_empty()) pc::halt();
  EXPECT_EQ(last_scancode, 0x4D);
  EXPECT_EQ(key_waiting(), 0);
  remove_keyboard_handler();
  machine.keyboard().key_event(0x1E, true, false);
  while (!machine.keyboard().queue_empty()) pc::halt();
  EXPECT_EQ(key_waiting(), 1);  // back with the BIOS
  EXPECT_EQ(last_scancode, 0x4D);
}

TEST_F(MachineTest, WaitRetraceStartLetsARetraceUnderWayPass) {
  while (!in_retrace()) {
  }
  const pc::picoseconds inside = machine.now();
  wait_retrace_start();
  const double waited_ms = (machine.now() - inside) / 1e9;
  EXPECT_NEAR(waited_ms, 14.268, 0.01);
  EXPECT_EQ(machine.vga().beam_at(machine.now() - pc::PS_PER_US).line, 412);
}

}  // namespace
