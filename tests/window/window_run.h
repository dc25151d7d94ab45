// What the window tests share: finding the programs they need, retrace's environment in a window
// on a virtual display, and closing a window as a window manager closes it.
#pragma once

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The full path of `program` on PATH, or "".
std::string path_of(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string p = path ? path : "";
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

bool installed(const std::string& program) { return !path_of(program).empty(); }

// The environment additions for retrace in a window on `display`: no sound device (SDL's dummy
// driver), and in a sanitizer build nothing reported that is not the program's. The window's
// system libraries (X11, D-Bus) keep some allocations to the end, which are no leaks of ours;
// the renderer's software GL driver (Mesa's, on Xvfb) hands its objects between threads of its
// own that ThreadSanitizer does not see synchronise (its suppressions file is written in `dir`).
std::vector<std::string> window_environment(const std::string& display, const std::string& dir) {
  const std::string tsan_suppressions = dir + "/tsan.supp";
  if (std::FILE* f = std::fopen(tsan_suppressions.c_str(), "w")) {
    std::fputs("race:swrast_dri.so\n", f);
    std::fclose(f);
  }
  return {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0",
          "TSAN_OPTIONS=suppressions=" + tsan_suppressions};
}

// Asks window `w` to close, as a window manager does (WM_DELETE_WINDOW).
void close_window(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
}

}  // namespace
