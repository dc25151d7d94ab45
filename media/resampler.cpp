#include "media/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace media {

namespace {

constexpr double PI = 3.141592653589793;

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

std::int16_t to_sample(double v) {
  const double r = std::nearbyint(v);
  return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

Resampler::Resampler(int out_rate_hz) : out_rate_(out_rate_hz), history_(2 * HALF_TAPS, 0) {}

// The taps for an output frame at phase p / PHASES past an input frame, for every p.
void Resampler::make_filter(int in_rate_hz) {
  filter_rate_ = in_rate_hz;
  const double cutoff = CUTOFF * std::min(1.0, static_cast<double>(out_rate_) / in_rate_hz);
  const double norm = bessel_i0(KAISER_BETA);
  filter_.assign(static_cast<std::size_t>(PHASES + 1) * 2 * HALF_TAPS, 0.0f);
  for (int p = 0; p <= PHASES; ++p)
    for (int j = 0; j < 2 * HALF_TAPS; ++j) {
      const double d = (j - HALF_TAPS + 1) - static_cast<double>(p) / PHASES;  // tap's distance in input frames
      const double u = d / HALF_TAPS;
      if (std::abs(u) >= 1) continue;
      const double x = cutoff * d;
      const double sinc = x == 0 ? 1.0 : std::sin(PI * x) / (PI * x);
      const double window = bessel_i0(KAISER_BETA * std::sqrt(1 - u * u)) / norm;
      filter_[static_cast<std::size_t>(p) * 2 * HALF_TAPS + j] = static_cast<float>(cutoff * sinc * window);
    }
  // A pair of rates steps through out_rate / gcd phases and no others: the interpolated taps of
  // each are worth keeping (up to TAP_SLOTS of them).
  fraction_step_ = std::gcd(in_rate_hz, out_rate_);
  const std::size_t slots = std::min<std::size_t>(static_cast<std::size_t>(out_rate_ / fraction_step_) + 1, TAP_SLOTS);
  taps_.assign(slots * 2 * HALF_TAPS, 0.0f);
  taps_fraction_.assign(slots, -1);
}

// Where one output frame lies: the input frame it falls after (its index in history_), and the
// filter row and weight of its phase past that frame.
struct Resampler::Place {
  std::size_t at;
  int row;
  float weight;
  std::int64_t fraction;  // next_fraction_ there
};

Resampler::Place Resampler::place_of_next() const {
  const double phase = static_cast<double>(next_fraction_) * PHASES / out_rate_;
  const int p = std::min(static_cast<int>(phase), PHASES - 1);
  return Place{static_cast<std::size_t>(next_index_ - history_start_), p, static_cast<float>(phase - p),
               next_fraction_};
}

void Resampler::step_to_next(int rate) {
  next_fraction_ += rate;
  next_index_ += next_fraction_ / out_rate_;
  next_fraction_ %= out_rate_;
}

// One output frame: its taps interpolated between two phase rows, summed over its window from
// the oldest input frame on.
void Resampler::filter_one(const Place& place, std::vector<std::int16_t>& out) const {
  const float* a = &filter_[static_cast<std::size_t>(place.row) * 2 * HALF_TAPS];
  const float* b = a + 2 * HALF_TAPS;
  const std::int16_t* x = &history_[2 * (place.at - HALF_TAPS + 1)];
  float left = 0, right = 0;
  for (int j = 0; j < 2 * HALF_TAPS; ++j) {
    const float c = a[j] + (b[j] - a[j]) * place.weight;
    left += c * x[2 * j];
    right += c * x[2 * j + 1];
  }
  out.push_back(to_sample(left));
  out.push_back(to_sample(right));
}

// The taps of filter_one for this place, interpolated once for its phase and kept. (Frames of an
// earlier rate's run still in the window have phases of another step: a slot holds the phase it
// was made for, and is made again for another.)
std::size_t Resampler::tap_slot(std::int64_t fraction) const {
  return static_cast<std::size_t>(fraction / fraction_step_) % taps_fraction_.size();
}

const float* Resampler::interpolated_taps(const Place& place) {
  const std::size_t slot = tap_slot(place.fraction);
  float* taps = &taps_[slot * 2 * HALF_TAPS];
  if (taps_fraction_[slot] != place.fraction) {
    const float* a = &filter_[static_cast<std::size_t>(place.row) * 2 * HALF_TAPS];
    const float* b = a + 2 * HALF_TAPS;
    for (int j = 0; j < 2 * HALF_TAPS; ++j) taps[j] = a[j] + (b[j] - a[j]) * place.weight;
    taps_fraction_[slot] = place.fraction;
  }
  return taps;
}

#if defined(__SSE2__)
// Four output frames at once, each in a lane of its own: every lane makes the same products and
// adds them in the same order as filter_one, so the samples are the same to the bit. (One frame's
// sum is a chain of 96 dependent additions; four of them side by side keep the adder busy.)
void Resampler::filter_four(const Place (&places)[4], std::vector<std::int16_t>& out) {
  const float* rows[4];
  const std::int16_t* inputs[4];
  for (int k = 0; k < 4; ++k) {
    rows[k] = interpolated_taps(places[k]);
    inputs[k] = &history_[2 * (places[k].at - HALF_TAPS + 1)];
  }
  // Two of the four in one slot (more phases than slots, or an earlier rate's): one by one.
  for (const Place& place : places)
    if (taps_fraction_[tap_slot(place.fraction)] != place.fraction) {
      for (const Place& each : places) filter_one(each, out);
      return;
    }
  __m128 left = _mm_setzero_ps(), right = _mm_setzero_ps();
  for (int j = 0; j < 2 * HALF_TAPS; j += 4) {
    __m128 l[4], r[4];  // per frame: the products of taps j..j+3
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m128 c = _mm_loadu_ps(rows[k] + j);
      // Four stereo input frames: the left sample in the low half of each 32-bit pair.
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inputs[k] + 2 * j));
      l[k] = _mm_mul_ps(c, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16)));
      r[k] = _mm_mul_ps(c, _mm_cvtepi32_ps(_mm_srai_epi32(x, 16)));
    }
    _MM_TRANSPOSE4_PS(l[0], l[1], l[2], l[3]);  // now l[t]: tap j + t of each frame
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) {
      left = _mm_add_ps(left, l[t]);
      right = _mm_add_ps(right, r[t]);
    }
  }
  alignas(16) float lefts[4], rights[4];
  _mm_store_ps(lefts, left);
  _mm_store_ps(rights, right);
  for (int k = 0; k < 4; ++k) {
    out.push_back(to_sample(lefts[k]));
    out.push_back(to_sample(rights[k]));
  }
}
#endif

// Output frames whose window of input frames is complete, as long as their instant is before
// input frame `limit`.
void Resampler::produce(std::vector<std::int16_t>& out, std::int64_t limit) {
  const std::int64_t history_end = history_start_ + static_cast<std::int64_t>(history_.size() / 2);
  while (next_index_ + HALF_TAPS < history_end && next_index_ < limit) {
    while (runs_.size() > 1 && runs_[1].first <= next_index_) runs_.pop_front();
    const int rate = runs_.front().second;
    const std::size_t at = static_cast<std::size_t>(next_index_ - history_start_);
    if (next_fraction_ == 0 && rate == out_rate_) {
      // On input frames at the output rate: every frame up to the end of the run (or of what is
      // complete) unchanged, in one copy. The instant stays on an input frame.
      std::int64_t end = std::min(history_end - HALF_TAPS, limit);
      if (runs_.size() > 1) end = std::min(end, runs_[1].first);
      const auto from = history_.begin() + static_cast<std::ptrdiff_t>(2 * at);
      out.insert(out.end(), from, from + 2 * (end - next_index_));
      next_index_ = end;
      continue;
    }
    if (filter_rate_ != in_rate_) make_filter(in_rate_);  // made when first needed
#if defined(__SSE2__)
    {
      // Four frames together when all four are due, complete and in this run (at the output rate
      // off its frames the fraction stays as it is, so none of them is a copied one).
      const std::int64_t run_end = runs_.size() > 1 ? runs_[1].first : limit;
      const std::int64_t saved_index = next_index_, saved_fraction = next_fraction_;
      Place places[4];
      int ready = 0;
      while (ready < 4 && next_index_ + HALF_TAPS < history_end && next_index_ < limit && next_index_ < run_end) {
        places[ready++] = place_of_next();
        step_to_next(rate);
      }
      if (ready == 4) {
        filter_four(places, out);
        continue;
      }
      next_index_ = saved_index;
      next_fraction_ = saved_fraction;
    }
#endif
    filter_one(place_of_next(), out);
    step_to_next(rate);
  }
  // Keep only the window the next output frame needs.
  const std::int64_t keep_from = std::min(next_index_, history_end) - HALF_TAPS + 1;
  if (keep_from > history_start_ + 4096) {
    history_.erase(history_.begin(), history_.begin() + 2 * (keep_from - history_start_));
    history_start_ = keep_from;
  }
}

void Resampler::process(std::span<const std::int16_t> stereo, int in_rate_hz, std::vector<std::int16_t>& out) {
  if (in_rate_hz <= 0 || out_rate_ <= 0) return;
  if (in_rate_hz != in_rate_) {
    // The filter for the new rate is made when a frame first needs it: a card at the output
    // rate (every module render) never does, and making it costs a millisecond.
    in_rate_ = in_rate_hz;
    runs_.emplace_back(input_frames_, in_rate_hz);
  }
  const std::size_t frames = stereo.size() / 2;
  history_.insert(history_.end(), stereo.begin(), stereo.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  input_frames_ += static_cast<std::int64_t>(frames);
  produce(out, input_frames_);
}

void Resampler::finish(std::vector<std::int16_t>& out) {
  if (in_rate_ == 0) return;
  // Silence after the end completes the last frames' windows.
  history_.insert(history_.end(), 2 * HALF_TAPS, 0);
  produce(out, input_frames_);
  history_.resize(history_.size() - 2 * HALF_TAPS);
}

}  // namespace media
