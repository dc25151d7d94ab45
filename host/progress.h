// One self-updating line on standard error for a long headless render: frames done of about how
// many, the emulated time, how many times real time the machine runs, and the time left, e.g.
//   retrace: frame 1200 of about 3300, 0:17.1 emulated, 4.2x real time, about 0:05 left
// Redrawn at most a few times a second, only when standard error is a terminal. The same updates
// can go to a descriptor of the caller's (--progress-fd) as lines a program reads:
//   frame=1200 total=3300 elapsed=4.1
// and, after the last, "progress=end".
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "pc/clock.h"

namespace host {

// The line's text for `frames` frames done at emulated time `emulated`, `wall_seconds` after the
// start, out of about `expected` frames.
std::string progress_text(std::uint64_t frames, std::uint64_t expected, pc::picoseconds emulated, double wall_seconds);

class Progress {
 public:
  // The demo's whole run is about this many scan-outs.
  static constexpr std::uint64_t EXPECTED_FRAMES = 3300;

  // Shown only when `enabled` (the caller decides: a terminal, a long render); written as lines
  // to `fd` when it is not -1.
  explicit Progress(bool enabled, int fd = -1, std::uint64_t expected = EXPECTED_FRAMES);

  // A scan-out has been produced.
  void frame(std::uint64_t frames_done, pc::picoseconds emulated);
  // Takes the line off the screen (before other output, and at the end).
  void clear();
  // A one-line message in place of the line (for the steps after the run, e.g. encoding).
  void message(const std::string& text);
  // The run has ended after `frames_done` frames: the descriptor gets the last update (with the
  // real total) and "progress=end".
  void end(std::uint64_t frames_done);

 private:
  void draw_locked(const std::string& text);
  void write_line_locked(const std::string& line);

  bool enabled_;
  int fd_;
  bool ended_ = false;
  std::chrono::steady_clock::time_point last_line_{};
  std::uint64_t expected_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
  std::mutex mutex_;
  std::size_t shown_length_ = 0;
};

}  // namespace host
