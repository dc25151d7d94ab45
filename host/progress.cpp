#include "host/progress.h"

#include <cstdio>

namespace host {

namespace {
std::string clock_text(double seconds, bool tenths) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  const auto whole = static_cast<long long>(seconds);
  if (tenths)
    std::snprintf(buf, sizeof buf, "%lld:%04.1f", whole / 60, seconds - static_cast<double>(whole / 60 * 60));
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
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
    const double left = wall_seconds * static_cast<double>(about - frames) / static_cast<double>(frames);
    text += ", about " + clock_text(left, false) + " left";
  }
  return text;
}

Progress::Progress(bool enabled, std::uint64_t expected)
    : enabled_(enabled), expected_(expected), start_(std::chrono::steady_clock::now()) {}

void Progress::frame(std::uint64_t frames_done, pc::picoseconds emulated) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> hold(mutex_);
  if (now - last_draw_ < std::chrono::milliseconds(200)) return;
  last_draw_ = now;
  const double wall = std::chrono::duration<double>(now - start_).count();
  draw_locked(progress_text(frames_done, expected_, emulated, wall));
}

void Progress::draw_locked(const std::string& text) {
  std::string line = "\r" + text;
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
  last_draw_ = {};
}

void Progress::message(const std::string& text) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  draw_locked(text);
}

}  // namespace host
