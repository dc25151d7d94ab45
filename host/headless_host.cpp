/*
 * Stands in for a screen, keyboard and speaker: scan-outs go to the frame saver and also pace the
 * scripted keys, samples go to a WAV writer if there is one, and console bytes go to a stdio
 * stream.
 */
#include "host/headless_host.h"

#include <cstdio>

#include "host/cp437.h"
#include "pc/machine.h"

namespace host {

HeadlessHost::HeadlessHost(pc::Machine& machine, std::vector<KeyEvent> keys, std::string frames_dir, bool raw_console)
    : machine_(machine), keys_(std::move(keys)), frames_dir_(std::move(frames_dir)), raw_console_(raw_console) {
  if (!frames_dir_.empty()) saver_ = std::make_unique<FrameSaver>(frames_dir_, FrameSaver::default_workers());
}

HeadlessHost::~HeadlessHost() { finish_frames(); }

// The count is final only after finish(), and both results are taken before the saver is
// destroyed. Later calls do nothing.
void HeadlessHost::finish_frames() {
  if (!saver_) return;
  frame_error_ = saver_->finish();
  frames_saved_ = saver_->frames_written();
  saver_.reset();
}

// Expects the keys sorted by frame, since a later one at the front holds back those behind it.
void HeadlessHost::type_due_keys(std::uint64_t frame) {
  while (next_key_ < keys_.size() && keys_[next_key_].frame <= frame) {
    const KeyEvent& k = keys_[next_key_++];
    machine_.keyboard().key_event(k.code, k.pressed, k.extended);
  }
}

void HeadlessHost::scanout(const pc::Frame& frame) {
  ++frames_seen_;
  // Counted even when no saver exists.
  frames_to_save_ += frame.time >= output_start_;
  if (saver_ && frame.time >= output_start_) saver_->submit(frame);
  type_due_keys(frame.number);
}

void HeadlessHost::audio_output(std::span<const std::int16_t> stereo, int rate_hz) {
  if (wav_) wav_->add(stereo, rate_hz);
}

void HeadlessHost::console_output(std::span<const std::uint8_t> bytes) {
  if (raw_console_) {
    std::fwrite(bytes.data(), 1, bytes.size(), console_);
  } else {
    const std::string text = cp437_to_utf8(bytes);
    std::fwrite(text.data(), 1, text.size(), console_);
  }
  std::fflush(console_);
}

}  // namespace host
