// The demo in a real window on a virtual X display (Xvfb): a screenshot taken with Ctrl+F5
// while the title is up shows the title picture, and closing the window ends the run with
// status 0. Keys and the close reach the window through the X server, as a user's would.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/window/child_process.h"
#include "tests/window/virtual_display.h"
#include "tests/window/window_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Image;

// Windows come and go while the tree is walked (SDL makes short-lived ones): such errors are
// not the test's concern.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The first window named `title` that is on the screen. Only a mapped one counts: SDL may
// make a window and replace it by another before showing one (when its renderer needs another
// kind of window), and events sent to the first would go nowhere.
Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) && attributes.map_state == IsViewable && XFetchName(d, w, &name) &&
      name) {
    const bool match = std::string(name) == title;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

void send_key(Display* d, Window w, KeySym sym, bool press, unsigned state) {
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.time = CurrentTime;
  e.same_screen = True;
  e.state = state;
  e.keycode = XKeysymToKeycode(d, sym);
  XSendEvent(d, w, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
}

void press_ctrl_f5(Display* d, Window w) {
  send_key(d, w, XK_Control_L, true, 0);
  send_key(d, w, XK_F5, true, ControlMask);
  send_key(d, w, XK_F5, false, ControlMask);
  send_key(d, w, XK_Control_L, false, ControlMask);
  XFlush(d);
}

// The share of pixels of `a` that are exactly those of `b` (same size).
double share_equal(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) same += a.rgb[i] == b.rgb[i];
  return static_cast<double>(same) / static_cast<double>(a.rgb.size());
}

// Two servers started at once (as two test runs on one machine may) get displays of their own.
TEST(WindowOnX, ServersStartedTogetherGetDisplaysOfTheirOwn) {
  if (!installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  const std::string dir = testing_support::fresh_directory("window_xvfb_two");
  const VirtualDisplay a = start_virtual_display(dir + "/xvfb-a.log");
  const VirtualDisplay b = start_virtual_display(dir + "/xvfb-b.log");
  ASSERT_FALSE(a.name.empty());
  ASSERT_FALSE(b.name.empty());
  EXPECT_NE(a.name, b.name);
}

TEST(WindowOnX, ScreenshotDuringTheTitleShowsTheTitleAndClosingEndsTheRun) {
  if (!installed("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  const std::string dir = testing_support::fresh_directory("window_xvfb");
  // The title picture as the engine's loader decodes it.
  const std::string title_ppm = dir + "/title.ppm";
  ASSERT_EQ(testing_support::run_program(RETRACE_TOOL_EXE,
                                         {"picture", std::string(RETRACE_DATA_DIR) + "/screen01.lbm", title_ppm})
                .status,
            0);
  const auto title = testing_support::read_ppm(title_ppm);
  ASSERT_TRUE(title);

  const VirtualDisplay xvfb = start_virtual_display(dir + "/xvfb.log");
  ASSERT_FALSE(xvfb.name.empty()) << "Xvfb did not come up (see " << dir << "/xvfb.log)";
  const std::string display = xvfb.name;
  Display* x = nullptr;
  for (int i = 0; i < 200 && !x; ++i) {
    std::this_thread::sleep_for(25ms);
    x = XOpenDisplay(display.c_str());
  }
  ASSERT_NE(x, nullptr) << "Xvfb did not come up on " << display;
  XSetErrorHandler(ignore_x_errors);

  const std::string shots = dir + "/shots";
  fs::create_directories(shots);
  Child retrace({RETRACE_EXE, "--window", "--data", RETRACE_DATA_DIR, "--shots", shots},
                window_environment(display, dir), dir + "/retrace.log");
  ASSERT_TRUE(retrace.started());
  Window w = 0;
  for (int i = 0; i < 400 && !w; ++i) {
    std::this_thread::sleep_for(25ms);
    w = find_window(x, DefaultRootWindow(x), "retrace");
  }
  ASSERT_NE(w, 0u) << "no window named retrace appeared";

  // Ctrl+F5 until a screenshot shows the title (the title stays about 2.9 s).
  double best = 0;
  std::string best_file;
  int taken = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (best < 0.99 && std::chrono::steady_clock::now() < give_up) {
    if (const Window now_shown = find_window(x, DefaultRootWindow(x), "retrace")) w = now_shown;
    press_ctrl_f5(x, w);
    std::this_thread::sleep_for(150ms);
    for (const auto& entry : fs::directory_iterator(shots)) {
      const std::string file = entry.path().string();
      if (file.find("-checked") != std::string::npos) continue;
      ++taken;
      if (auto shot = testing_support::read_png(file)) {
        const double s = share_equal(*shot, *title);
        if (s > best) {
          best = s;
          best_file = file;
        }
      }
      fs::rename(file, file + "-checked");
    }
  }
  EXPECT_GT(taken, 0) << "Ctrl+F5 saved no screenshot";
  EXPECT_GE(best, 0.99) << "no screenshot shows the title picture (best " << best << ", " << best_file << ")";

  close_window(x, w);
  const int status = retrace.wait(15s);
  EXPECT_EQ(status, 0) << "closing the window should end the run with status 0";
  XCloseDisplay(x);
}

}  // namespace
