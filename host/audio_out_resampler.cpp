#include "host/audio_out_resampler.h"

namespace host {

void Resampler::process(std::span<const std::int16_t> stereo, int in_rate_hz, std::vector<std::int16_t>& out) {
  if (in_rate_hz <= 0) return;
  if (in_rate_ != 0 && in_rate_hz != in_rate_) {
    // The same instant in the new rate's units.
    next_out_ = next_out_ * in_rate_hz / in_rate_;
  }
  in_rate_ = in_rate_hz;
  const std::int64_t in_step = out_rate_;   // between input frames
  const std::int64_t out_step = in_rate_;   // between output frames
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    const std::int32_t left = stereo[i], right = stereo[i + 1];
    if (!have_previous_) {
      previous_[0] = left;
      previous_[1] = right;
      have_previous_ = true;
      next_out_ = 0;
      continue;
    }
    // Output frames between the previous input frame (time 0) and this one (time in_step).
    while (next_out_ < in_step) {
      const std::int64_t l = previous_[0] + (left - previous_[0]) * next_out_ / in_step;
      const std::int64_t r = previous_[1] + (right - previous_[1]) * next_out_ / in_step;
      out.push_back(static_cast<std::int16_t>(l));
      out.push_back(static_cast<std::int16_t>(r));
      next_out_ += out_step;
    }
    next_out_ -= in_step;
    previous_[0] = left;
    previous_[1] = right;
  }
}

}  // namespace host
