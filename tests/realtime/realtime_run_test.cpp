// The whole demo on the real-time clock (--realtime, sound to SDL's dummy driver): the sequence
// completes with every message, the scan-outs reach the host in order, one frame period apart
// on the machine's clock, a scripted Esc ends the scenes, and the run ends by itself (no
// deadlock on the way out). In a ThreadSanitizer build (-DRETRACE_TSAN=ON) the same runs are
// checked for its reports. What is asserted is what happens, never how fast.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct Scanout {
  std::uint64_t number;
  std::int64_t emulated_ns;
  std::int64_t wall_ns;
  std::string mode;
  std::uint64_t timer_irqs;
  std::uint32_t pit_reload;
};

// The scan-out lines of a timing log, and its summary lines ("NAME VALUE") in `summary`.
std::vector<Scanout> read_scanouts(const std::string& path, std::map<std::string, double>& summary) {
  std::vector<Scanout> out;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == "scanout") {
      Scanout s{};
      in >> s.number >> s.emulated_ns >> s.wall_ns >> s.mode >> s.timer_irqs >> s.pit_reload;
      out.push_back(s);
    } else {
      double value = 0;
      in >> value;
      summary[word] = value;
    }
  }
  return out;
}

const std::string EVERY_MESSAGE = " ULTRASND found!\nGUS init Ok.\nK\xC3\xB6yh\xC3\xA4\xC3\xA4 on.\n";
// One mode 13h frame, and one text mode frame, in nanoseconds.
constexpr double FRAME_13H_NS = 1e9 * 800 * 449 / 25175000.0;
constexpr double FRAME_TEXT_NS = 1e9 * 900 * 449 / 28322000.0;

testing_support::ProgramResult run_realtime(const std::string& name, const std::vector<std::string>& extra,
                                            std::vector<Scanout>& scanouts,
                                            std::map<std::string, double>* summary = nullptr) {
  const std::string dir = testing_support::fresh_directory(name);
  std::vector<std::string> args = {"--realtime", "--data", RETRACE_DATA_DIR, "--timing-log", dir + "/timing.log"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto result =
      testing_support::run_program(RETRACE_EXE, args, {{"SDL_AUDIODRIVER", "dummy"}, {"TSAN_OPTIONS", "exitcode=66"}});
  std::map<std::string, double> lines;
  scanouts = read_scanouts(dir + "/timing.log", lines);
  if (summary) *summary = lines;
  return result;
}

// Every scan-out once, numbered in order, each one frame period after the one before on the
// machine's clock, and reaching the host in that order.
void expect_in_order(const std::vector<Scanout>& s) {
  ASSERT_FALSE(s.empty());
  for (std::size_t i = 1; i < s.size(); ++i) {
    ASSERT_EQ(s[i].number, s[i - 1].number + 1) << "scan-out " << i;
    const double period = static_cast<double>(s[i].emulated_ns - s[i - 1].emulated_ns);
    // A mode set on the other dot clock restarts the frame: across it the period is its own.
    if (s[i].mode == s[i - 1].mode) {
      const double frame = s[i].mode == "13" ? FRAME_13H_NS : FRAME_TEXT_NS;
      EXPECT_NEAR(period, frame, 2.0) << "scan-out " << s[i].number;
    } else {
      EXPECT_GT(period, 0) << "scan-out " << s[i].number;
    }
    EXPECT_GE(s[i].wall_ns, s[i - 1].wall_ns) << "scan-out " << s[i].number;
  }
}

TEST(RealtimeRun, TheWholeSequenceCompletesWithEveryMessageAndItsFramesInOrder) {
  std::vector<Scanout> scanouts;
  const auto r = run_realtime("realtime_full", {}, scanouts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, EVERY_MESSAGE);
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  expect_in_order(scanouts);
  // The scenes end by the tick count: the title's 200 ticks, the ring scene to tick 2800. The
  // timer ticks at every retrace, and each frame presented with room in the ring adds a tick
  // (the frame ring's rule), so a host that draws fewer frames than the display shows
  // (a sanitizer build) takes fewer scan-outs than the virtual clock's run, whose drawing
  // never lags; never more, give or take the real time's start and end. A run whose retrace
  // timer ticked only at every second retrace (the scenes in slow motion) takes twice as many.
  std::vector<Scanout> virtual_scanouts;
  const std::string dir = testing_support::fresh_directory("realtime_full_virtual");
  const auto v = testing_support::run_program(
      RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--timing-log", dir + "/timing.log"}, {});
  ASSERT_EQ(v.status, 0) << v.err;
  std::map<std::string, double> unused;
  virtual_scanouts = read_scanouts(dir + "/timing.log", unused);
  ASSERT_GT(virtual_scanouts.size(), 3000u);
  EXPECT_LE(static_cast<double>(scanouts.size()), 1.03 * static_cast<double>(virtual_scanouts.size()));
  EXPECT_GT(scanouts.size(), 1600u);  // at most two ticks a frame
  // Two timer interrupts a frame while the scenes run: the retrace timer's two phases.
  const auto first13 = std::find_if(scanouts.begin(), scanouts.end(), [](const Scanout& s) { return s.mode == "13"; });
  const auto last13 = std::find_if(scanouts.rbegin(), scanouts.rend(), [](const Scanout& s) { return s.mode == "13"; });
  ASSERT_TRUE(first13 != scanouts.end());
  const double frames13 = static_cast<double>(last13->number - first13->number);
  EXPECT_NEAR(static_cast<double>(last13->timer_irqs - first13->timer_irqs) / frames13, 2.0, 0.05);
  EXPECT_EQ(scanouts.front().mode, "03");
  EXPECT_EQ(scanouts.back().mode, "03");
  EXPECT_TRUE(std::any_of(scanouts.begin(), scanouts.end(), [](const Scanout& s) { return s.mode == "13"; }));
}

TEST(RealtimeRun, ScriptedEscEndsTheScenes) {
  std::vector<Scanout> scanouts;
  // Esc during the tunnel: it ends the tunnel and the 3D scene is skipped. It is held from
  // scan-out 330 on and repeated every 30 scan-outs, as a held key's typematic would: the demo's
  // keyboard handler is installed only as the tunnel begins, and on a loaded host (a sanitizer
  // build among many tests) the start-up can take longer than 330 frames of the wall clock; a
  // key pressed before that reaches the BIOS's handler, not the demo's.
  std::string held_esc;
  for (int frame = 330; frame <= 1080; frame += 30) held_esc += std::to_string(frame) + ":+esc ";
  std::map<std::string, double> summary;
  const auto r = run_realtime("realtime_esc", {"--keys", held_esc}, scanouts, &summary);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, EVERY_MESSAGE);
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  expect_in_order(scanouts);
  EXPECT_GT(scanouts.size(), 330u);
  EXPECT_LT(scanouts.size(), 1200u);  // the whole sequence takes over 3300
  // The log's CPU times: the program's and the interrupt thread's own, each some of the
  // process's (which also counts the sound device's and the main thread).
  ASSERT_TRUE(summary.count("cpu_thread_program_s") && summary.count("cpu_thread_interrupt_s"));
  const double process = summary["cpu_user_s"] + summary["cpu_system_s"];
  EXPECT_GT(summary["cpu_thread_program_s"], 0);
  EXPECT_GT(summary["cpu_thread_interrupt_s"], 0);
  // Each figure is rounded to a millisecond in the log.
  EXPECT_LE(summary["cpu_thread_program_s"] + summary["cpu_thread_interrupt_s"], process + 0.002);
}

}  // namespace
