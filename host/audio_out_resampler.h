// A streaming resampler for the sound card's output: 16-bit stereo blocks at whatever rate the
// card runs at (it changes with the number of active voices) to one fixed output rate, by time,
// with linear interpolation between neighbouring input frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace host {

class Resampler {
 public:
  explicit Resampler(int out_rate_hz) : out_rate_(out_rate_hz) {}

  // Appends to `out` the output frames (interleaved stereo) that fall due within `stereo`, input
  // frames at `in_rate_hz` that follow the previous call's without a gap.
  void process(std::span<const std::int16_t> stereo, int in_rate_hz, std::vector<std::int16_t>& out);

  int out_rate() const { return out_rate_; }

 private:
  int out_rate_;
  int in_rate_ = 0;
  // Time of the next output frame after the previous input frame, in units of
  // 1 / (in_rate * out_rate) s: input frames are out_rate units apart, output frames in_rate.
  std::int64_t next_out_ = 0;
  bool have_previous_ = false;
  std::int32_t previous_[2] = {0, 0};
};

}  // namespace host
