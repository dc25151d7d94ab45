// The window's keys as a user presses them: Xvfb with a window manager (openbox), keys typed
// through the X server's test extension (xdotool) into the focused window. Screenshots come as
// a pair (the mode's size with its pixel shape, and a 4:3 copy); Ctrl+F7 starts and stops a video
// whose frames are the scan-outs between the printed start and end; Ctrl+F6 a WAV; and none of
// the window's combinations reaches the machine's keyboard (the run's timing log counts the
// bytes typed to it); Pause holds the machine and F10 steps it one scan-out. Every wait is for a
// condition, with a generous limit: the host is loaded.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/window/child_process.h"
#include "tests/window/virtual_display.h"
#include "tests/window/window_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits up to `limit` for `done`, looking every 50 ms.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

struct PngFacts {
  std::uint32_t width = 0, height = 0;
  bool has_phys = false;
  std::uint32_t ppu_x = 0, ppu_y = 0;
  int unit = -1;
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The size and pHYs chunk of a PNG file, read from its chunks.
PngFacts png_facts(const std::string& path) {
  const std::string s = read_file(path);
  PngFacts f;
  for (std::size_t at = 8; at + 12 <= s.size();) {
    const std::uint32_t length = be32(s, at);
    const std::string type = s.substr(at + 4, 4);
    if (at + 12 + length > s.size()) break;
    if (type == "IHDR") {
      f.width = be32(s, at + 8);
      f.height = be32(s, at + 12);
    } else if (type == "pHYs") {
      f.has_phys = true;
      f.ppu_x = be32(s, at + 8);
      f.ppu_y = be32(s, at + 12);
      f.unit = static_cast<unsigned char>(s[at + 16]);
    }
    at += 12 + length;
  }
  return f;
}

class KeysInTheWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "xdotool"})
      if (!installed(p)) GTEST_SKIP() << p << " is not installed (scripts/packages.txt)";
    dir_ = testing_support::fresh_directory("window_keys");
    xvfb_ = start_virtual_display(dir_ + "/xvfb.log");
    ASSERT_FALSE(xvfb_.name.empty()) << "Xvfb did not come up (see " << dir_ << "/xvfb.log)";
    wm_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"},
                                  std::vector<std::string>{"DISPLAY=" + xvfb_.name}, dir_ + "/openbox.log");
  }

  testing_support::ProgramResult xdotool(const std::vector<std::string>& args) {
    static const std::string xdotool = path_of("xdotool");
    return testing_support::run_program(xdotool, args, {{"DISPLAY", xvfb_.name}});
  }

  // The retrace window, visible and focused; its id, or "".
  std::string focused_window() {
    std::string id;
    wait_for([&] {
      const auto r = xdotool({"search", "--onlyvisible", "--name", "^retrace"});
      id = r.out.substr(0, r.out.find('\n'));
      return r.status == 0 && !id.empty();
    });
    if (id.empty()) return id;
    xdotool({"windowactivate", "--sync", id});
    wait_for([&] { return xdotool({"getwindowfocus"}).out.substr(0, id.size()) == id; }, 20s);
    return id;
  }

  void key(const std::string& combination) { xdotool({"key", combination}); }

  // The window closed as a window manager closes it (WM_DELETE_WINDOW).
  void close(const std::string& id) {
    Display* x = XOpenDisplay(xvfb_.name.c_str());
    ASSERT_NE(x, nullptr);
    close_window(x, std::stoul(id));
    XCloseDisplay(x);
  }

  std::string dir_;
  VirtualDisplay xvfb_;
  std::unique_ptr<Child> wm_;
};

TEST_F(KeysInTheWindow, CaptureKeysSaveTheirFilesAndNoCombinationReachesTheMachine) {
  const bool have_ffmpeg = installed("ffmpeg") && installed("ffprobe");
  const std::string shots = dir_ + "/shots", log = dir_ + "/retrace.log", timing = dir_ + "/timing.log";
  fs::create_directories(shots);
  Child retrace({RETRACE_EXE, "--window", "--data", RETRACE_DATA_DIR, "--shots", shots, "--timing-log", timing},
                window_environment(xvfb_.name, dir_), log);
  ASSERT_TRUE(retrace.started());
  const std::string id = focused_window();
  ASSERT_FALSE(id.empty()) << "no retrace window appeared";
  auto logged = [&](const std::string& text) { return read_file(log).find(text) != std::string::npos; };

  // Fullscreen on and off.
  key("alt+Return");
  key("alt+Return");

  // A screenshot pair.
  key("ctrl+F5");
  ASSERT_TRUE(wait_for([&] { return logged("screenshot saved"); })) << read_file(log);
  const PngFacts shot = png_facts(shots + "/retrace-001.png");
  const PngFacts copy = png_facts(shots + "/retrace-001-4x3.png");
  ASSERT_GT(shot.width, 0u);
  EXPECT_TRUE(shot.has_phys);
  EXPECT_EQ(std::uint64_t{shot.width} * 3 * shot.ppu_y, std::uint64_t{shot.height} * 4 * shot.ppu_x)
      << "the pixel shape makes the picture 4:3";
  EXPECT_EQ(copy.width * 3, copy.height * 4);
  EXPECT_EQ(copy.width % shot.width, 0u);

  // A video, by Ctrl+F7 on and off.
  if (have_ffmpeg) {
    key("ctrl+F7");
    ASSERT_TRUE(wait_for([&] { return logged("recording video to"); })) << read_file(log);
    EXPECT_TRUE(wait_for(
        [&] {
          return xdotool({"getwindowname", id}).out.find("recording") != std::string::npos;
        },
        20s))
        << "the title says nothing of the recording";
    std::this_thread::sleep_for(500ms);  // some scan-outs; how many does not matter
    key("ctrl+F7");
    ASSERT_TRUE(wait_for([&] { return logged("video written to") || logged("retrace: cannot"); }, 120s))
        << read_file(log);
    const std::string text = read_file(log);
    std::smatch start, stop;
    ASSERT_TRUE(std::regex_search(text, start, std::regex("recording video to (\\S+) from scan-out (\\d+)"))) << text;
    ASSERT_TRUE(std::regex_search(text, stop, std::regex("scan-outs (\\d+) to (\\d+) \\((\\d+) frames\\)"))) << text;
    EXPECT_EQ(start[1].str(), shots + "/retrace-002.mp4");
    EXPECT_EQ(stop[1].str(), start[2].str());
    const long frames = std::stol(stop[3].str());
    EXPECT_EQ(frames, std::stol(stop[2].str()) - std::stol(stop[1].str()) + 1);
    EXPECT_GT(frames, 0);
    const auto probe = testing_support::run_program(
        path_of("ffprobe"), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "default=noprint_wrappers=1:nokey=1", start[1].str()});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(std::stol("0" + probe.out), frames) << "the video holds the scan-outs between start and end";
  }

  // A WAV, by Ctrl+F6 on and off.
  key("ctrl+F6");
  ASSERT_TRUE(wait_for([&] { return logged("recording sound to"); })) << read_file(log);
  std::this_thread::sleep_for(300ms);
  key("ctrl+F6");
  ASSERT_TRUE(wait_for([&] { return logged("sound recording stopped"); })) << read_file(log);
  std::smatch wav;
  const std::string text = read_file(log);
  ASSERT_TRUE(std::regex_search(text, wav, std::regex("recording sound to (\\S+) from"))) << text;
  const std::string wav_bytes = read_file(wav[1].str());
  ASSERT_GE(wav_bytes.size(), 44u);
  EXPECT_EQ(wav_bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(be32(wav_bytes, 40) != 0 || wav_bytes.size() == 44, true);

  // Pause, two steps of one scan-out each, and on again.
  key("Pause");
  ASSERT_TRUE(wait_for([&] { return logged("paused after scan-out"); })) << read_file(log);
  EXPECT_TRUE(wait_for([&] { return xdotool({"getwindowname", id}).out.find("paused") != std::string::npos; }, 20s));
  std::this_thread::sleep_for(1200ms);  // the machine stands still meanwhile
  key("F10");
  ASSERT_TRUE(wait_for([&] { return logged("stepped to scan-out"); })) << read_file(log);
  key("F10");
  ASSERT_TRUE(wait_for([&] {
    const std::string l = read_file(log);
    return l.find("stepped to scan-out") != l.rfind("stepped to scan-out");
  })) << read_file(log);
  key("F9");
  ASSERT_TRUE(wait_for([&] { return logged("going on after scan-out"); })) << read_file(log);
  std::smatch paused_at, first_step, going_on;
  const std::string pause_log = read_file(log);  // the matches point into it
  ASSERT_TRUE(std::regex_search(pause_log, paused_at, std::regex("paused after scan-out (\\d+)")));
  ASSERT_TRUE(std::regex_search(pause_log, first_step, std::regex("stepped to scan-out (\\d+)")));
  ASSERT_TRUE(std::regex_search(pause_log, going_on, std::regex("going on after scan-out (\\d+)")));
  const long paused = std::stol(paused_at[1].str());
  EXPECT_EQ(std::stol(first_step[1].str()), paused + 1) << "F10 steps one scan-out";
  EXPECT_EQ(std::stol(going_on[1].str()), paused + 2) << "two steps, then on from there";

  close(id);
  EXPECT_EQ(retrace.wait(60s), 0) << read_file(log);
  const std::string t = read_file(timing);
  {
    // The pause held the frame: the scan-out after it came a whole pause later on the wall
    // clock, but one frame later on the machine's.
    std::smatch before, after;
    ASSERT_TRUE(std::regex_search(t, before, std::regex("scanout " + std::to_string(paused) + " (\\d+) (\\d+)")));
    ASSERT_TRUE(std::regex_search(t, after, std::regex("scanout " + std::to_string(paused + 1) + " (\\d+) (\\d+)")));
    const double emulated_ms = (std::stod(after[1].str()) - std::stod(before[1].str())) / 1e6;
    const double wall_ms = (std::stod(after[2].str()) - std::stod(before[2].str())) / 1e6;
    EXPECT_NEAR(emulated_ms, 1000 / 70.0863, 0.5);
    EXPECT_GE(wall_ms, 1200.0);
  }
  std::smatch typed;
  ASSERT_TRUE(std::regex_search(t, typed, std::regex("keyboard_bytes (\\d+)")))
      << "no keyboard count in the timing log";
  EXPECT_EQ(typed[1].str(), "0") << "a combination of the window's reached the machine's keyboard";
}

}  // namespace

namespace {

// --start in a window: the machine runs ahead on the virtual clock, then in real time; the
// scan-outs are exactly the headless run's from that instant, and the window's keys (a pause and
// a step here) still work.
TEST_F(KeysInTheWindow, StartLateShowsTheHeadlessRunsScanOutsAndKeepsItsKeys) {
  const std::string headless = dir_ + "/headless.hashes", windowed = dir_ + "/window.hashes",
                    log = dir_ + "/retrace.log";
  const auto h = testing_support::run_program(
      RETRACE_EXE, {"--headless", "--data", RETRACE_DATA_DIR, "--start", "40", "--frame-hashes", headless});
  ASSERT_EQ(h.status, 0) << h.err;
  Child retrace({RETRACE_EXE, "--window", "--data", RETRACE_DATA_DIR, "--start", "40", "--frame-hashes", windowed},
                window_environment(xvfb_.name, dir_), log);
  ASSERT_TRUE(retrace.started());
  const std::string id = focused_window();
  ASSERT_FALSE(id.empty()) << "no retrace window appeared";
  auto logged = [&](const std::string& text) { return read_file(log).find(text) != std::string::npos; };
  key("Pause");
  ASSERT_TRUE(wait_for([&] { return logged("paused after scan-out"); })) << read_file(log);
  key("F10");
  ASSERT_TRUE(wait_for([&] { return logged("stepped to scan-out"); })) << read_file(log);
  key("F9");
  ASSERT_TRUE(wait_for([&] { return logged("going on after scan-out"); })) << read_file(log);
  const std::string text = read_file(log);
  std::smatch paused_at, stepped;
  ASSERT_TRUE(std::regex_search(text, paused_at, std::regex("paused after scan-out (\\d+)")));
  ASSERT_TRUE(std::regex_search(text, stepped, std::regex("stepped to scan-out (\\d+)")));
  EXPECT_EQ(std::stol(stepped[1].str()), std::stol(paused_at[1].str()) + 1);
  // The demo ends by itself a few seconds later; the farewell lingers, then the window closes.
  EXPECT_EQ(retrace.wait(120s), 0) << read_file(log);
  EXPECT_EQ(read_file(windowed), read_file(headless)) << "the window's scan-outs are the headless run's";
}

}  // namespace
