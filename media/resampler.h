// The sound card's output at one fixed rate: a streaming band-limited resampler (windowed sinc)
// for 16-bit stereo blocks at whatever rate the card runs at (it changes with the number of
// active voices). The live sound, the video's sound and the WAV file all go through it.
//
// - Output frame n is the input's sound at time n / out_rate from the first input frame. Where
//   an output frame falls exactly on an input frame at the same rate (the card at the output
//   rate, as at 14 voices and 44100 Hz), it is that frame, unchanged: such a stream comes out
//   bit for bit.
// - Otherwise each output frame is the input filtered by a Kaiser-windowed sinc of HALF_TAPS
//   input frames on each side (beta 9, about 90 dB of stopband), cut off at CUTOFF of the lower
//   rate's Nyquist frequency: flat to about 19.5 kHz from 44100 Hz to 48000 Hz, where linear
//   interpolation loses about 5 dB between 16 and 20 kHz.
// - An output frame needs HALF_TAPS input frames after it: it comes out that much later (under a
//   millisecond). finish() gives the frames still due at the end of the input.
// - A change of input rate keeps the output's timing (each output frame steps through the input
//   at the rate of the input frame it falls after); the filter is remade for the new rate, and
//   the input frames of the old rate still in its window are filtered as if at the new rate (the
//   card changes rate only when a program sets its voice count, not while it plays).
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace media {

class Resampler {
 public:
  static constexpr int HALF_TAPS = 48;
  static constexpr double CUTOFF = 0.955;
  static constexpr double KAISER_BETA = 9.0;
  static constexpr int PHASES = 256;  // filter tables between two input frames, interpolated

  explicit Resampler(int out_rate_hz);

  // Appends to `out` the output frames (interleaved stereo) that `stereo` completes: input
  // frames at `in_rate_hz` that follow the previous call's without a gap.
  void process(std::span<const std::int16_t> stereo, int in_rate_hz, std::vector<std::int16_t>& out);
  // Appends the output frames still due before the end of the input.
  void finish(std::vector<std::int16_t>& out);

  int out_rate() const { return out_rate_; }

 private:
  void make_filter(int in_rate_hz);
  void produce(std::vector<std::int16_t>& out, std::int64_t limit);
  struct Place;
  Place place_of_next() const;
  void step_to_next(int rate);
  void filter_one(const Place& place, std::vector<std::int16_t>& out) const;
  void filter_four(const Place (&places)[4], std::vector<std::int16_t>& out);
  const float* interpolated_taps(const Place& place);
  std::size_t tap_slot(std::int64_t fraction) const;

  int out_rate_;
  int in_rate_ = 0;  // the latest input's rate
  // The input's runs of one rate not yet left behind by the output: (first input frame, rate).
  std::deque<std::pair<std::int64_t, int>> runs_;
  std::vector<float> filter_;  // (PHASES + 1) rows of 2 * HALF_TAPS taps
  int filter_rate_ = 0;        // the input rate filter_ was made for (0: none yet)
  // Taps interpolated for the phases met so far: slot i for fraction taps_fraction_[i] (-1:
  // none), at slot (fraction / fraction_step_) modulo the slots.
  static constexpr std::size_t TAP_SLOTS = 512;
  std::vector<float> taps_;
  std::vector<std::int64_t> taps_fraction_;
  int fraction_step_ = 1;

  // Input frames from frame history_start_ on (absolute input index; HALF_TAPS of silence
  // before the first), interleaved.
  std::vector<std::int16_t> history_;
  std::int64_t history_start_ = -HALF_TAPS;
  std::int64_t input_frames_ = 0;  // real input frames so far
  // The next output frame's instant: input frame next_index_ plus next_fraction_ / out_rate_.
  std::int64_t next_index_ = 0;
  std::int64_t next_fraction_ = 0;
};

}  // namespace media
