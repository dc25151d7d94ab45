/*
 * Reports a run's progress in two ways: a line on standard error that overwrites itself, and plain
 * lines on a descriptor. frame() measures the wall time once for both and holds each to its own
 * 200 ms interval. The text is built by free functions and sent by the _locked helpers, which need
 * mutex_ held. shown_length_ links the drawing calls, as it tells how much old text to blank.
 */
#include "host/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace host {

namespace {
std::string clock_text(double seconds, bool tenths) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  const auto whole = static_cast<long long>(seconds);
  // Width 4 counts the point, so 65 s prints as 1:05.0.
  if (tenths) std::snprintf(buf, sizeof buf, "%lld:%04.1f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
  return buf;
}
}  // namespace

std::string progress_text(std::uint64_t frames, std::uint64_t expected, pc::picoseconds emulated, double wall_seconds) {
  const double emulated_s = static_cast<double>(emulated) / static_cast<double>(pc::PS_PER_SECOND);
  std::string text = "retrace: frame " + std::to_string(frames);
  // The estimate grows with a run that is longer than expected.
  const std::uint64_t about = frames > expected ? frames : expected;
  text += " of about " + std::to_string(about);
  text += ", " + clock_text(emulated_s, true) + " emulated";
  if (wall_seconds > 0.05 && frames > 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ", %.1fx real time", emulated_s / wall_seconds);
    text += buf;
    // Assumes the average pace so far: 1200 of 3300 frames in 6 s leaves 6 * 2100 / 1200 = 10.5 s,
    // shown as 0:10. about is never below frames, so the unsigned difference cannot wrap.
    const double left = wall_seconds * static_cast<double>(about - frames) / static_cast<double>(frames);
    text += ", about " + clock_text(left, false) + " left";
  }
  return text;
}

Progress::Progress(bool enabled, int fd, std::uint64_t expected)
    : enabled_(enabled), fd_(fd), expected_(expected), start_(std::chrono::steady_clock::now()) {}

namespace {
std::string progress_line(std::uint64_t frames, std::uint64_t total, double wall_seconds) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "frame=%llu total=%llu elapsed=%.1f\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(total), wall_seconds);
  return buf;
}
}  // namespace

void Progress::frame(std::uint64_t frames_done, pc::picoseconds emulated) {
  if (!enabled_ && fd_ < 0) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(mutex_);
  const double wall = std::chrono::duration<double>(now - start_).count();
  if (fd_ >= 0 && now - last_line_ >= std::chrono::milliseconds(200)) {
    last_line_ = now;
    write_line_locked(progress_line(frames_done, std::max(frames_done, expected_), wall));
  }
  if (!enabled_ || now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  draw_locked(progress_text(frames_done, expected_, emulated, wall));
}

// A reader that has gone away ends the lines; the run goes on.
void Progress::write_line_locked(const std::string& line) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Ends this loop and makes later calls skip the descriptor, which is not closed here.
    if (n <= 0) fd_ = -1;
    else done += static_cast<std::size_t>(n);
  }
}

void Progress::end(std::uint64_t frames_done) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A second call writes nothing, so progress=end goes out at most once.
  if (fd_ < 0 || ended_) return;
  ended_ = true;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  write_line_locked(progress_line(frames_done, frames_done, wall));
  write_line_locked("progress=end\n");
}

void Progress::draw_locked(const std::string& text) {
  std::string line = "\r" + text;
  // Spaces cover the old tail, then the text is drawn again to leave the cursor at its end: 44
  // characters after 50 need 6 spaces.
  if (text.size() < shown_length_) line += std::string(shown_length_ - text.size(), ' ') + "\r" + text;
  shown_length_ = text.size();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void Progress::clear() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (shown_length_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(shown_length_, ' ').c_str());
  std::fflush(stderr);
  shown_length_ = 0;
  // Lets the next frame() draw at once instead of waiting out the 200 ms.
  last_draw_ = {};
}

void Progress::message(const std::string& text) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // Skips the 200 ms limit and leaves last_draw_ alone, so a later frame() may replace the
  // message.
  draw_locked(text);
}

}  // namespace host
