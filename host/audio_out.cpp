#include "host/audio_out.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/stderr_silenced.h"

namespace host {

AudioOut::~AudioOut() { close(); }

bool AudioOut::open(const std::string& device, int period_ms, std::string& error) {
  // The sound libraries under SDL (ALSA above all) write lines of their own while SDL looks for
  // a device, eight of them when there is none.
  const StderrSilenced quiet_libraries;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  // The device at the card's own rate where it can run at it: the card plays at 44100 Hz with
  // the 14 voices the demo and most modules use, and its frames then reach the device as they
  // are, with no resampling here. A device that runs at another rate says so (SDL's frequency
  // change), and the card's sound is resampled to it.
  want.freq = CARD_RATE_HZ;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  // The period in frames: the power of two nearest to it, as SDL's drivers like them (512, about
  // 12 ms, by default).
  const int target = CARD_RATE_HZ / 1000 * period_ms;
  int samples = 64;
  while (samples < 8192 && std::abs(2 * samples - target) < std::abs(samples - target)) samples *= 2;
  want.samples = static_cast<Uint16>(samples);
  want.callback = device_callback;
  want.userdata = this;
  device_ =
      SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device_ == 0) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  rate_ = have.freq;
  buffer_frames_ = have.samples;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    resampler_ = media::Resampler(rate_);
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void AudioOut::set_paused(bool paused) {
  if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
}

void AudioOut::close() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOut::add(std::span<const std::int16_t> stereo, int rate_hz) {
  if (device_ == 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  resampled_.clear();
  resampler_.process(stereo, rate_hz, resampled_);
  if (queue_head_ > 0 && queue_head_ >= queue_.size() / 2) {  // keep the vector from growing
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_));
    queue_head_ = 0;
  }
  queue_.insert(queue_.end(), resampled_.begin(), resampled_.end());
  const std::size_t max_samples = (prefill_frames() + static_cast<std::size_t>(rate_) * MAX_EXTRA_MS / 1000) * 2;
  const std::size_t queued = queue_.size() - queue_head_;
  if (queued > max_samples) {
    const std::size_t drop = queued - prefill_frames() * 2;
    queue_head_ += drop;
    stats_.dropped_frames += drop / 2;
  }
}

void AudioOut::end_of_input() {
  std::lock_guard<std::mutex> hold(mutex_);
  input_ended_ = true;
}

AudioOut::Stats AudioOut::stats() const {
  std::lock_guard<std::mutex> hold(mutex_);
  Stats s = stats_;
  s.mean_queued_ms = callbacks_ ? queued_ms_sum_ / static_cast<double>(callbacks_) : 0;
  const double span = std::chrono::duration<double>(last_callback_ - first_callback_).count();
  // Frames taken between the first callback and the start of the last one.
  if (span > 0 && consumed_frames_ > static_cast<std::uint64_t>(buffer_frames_))
    s.consumed_hz = static_cast<double>(consumed_frames_ - static_cast<std::uint64_t>(buffer_frames_)) / span;
  return s;
}

void AudioOut::set_pull(std::function<void()> pull) {
  std::lock_guard<std::mutex> hold(pull_mutex_);
  pull_ = std::move(pull);
}

bool AudioOut::pulled() const {
  std::lock_guard<std::mutex> hold(pull_mutex_);
  return pulled_;
}

void AudioOut::device_callback(void* self, std::uint8_t* stream, int bytes) {
  AudioOut& out = *static_cast<AudioOut*>(self);
  {
    std::lock_guard<std::mutex> hold(out.pull_mutex_);
    if (out.pull_) {
      out.pull_();
      out.pulled_ = true;
    }
  }
  out.fill(reinterpret_cast<std::int16_t*>(stream), static_cast<std::size_t>(bytes) / 4);
}

// Runs on the device's thread: hands it `frames` frames from the queue, silence where it has none.
void AudioOut::fill(std::int16_t* out, std::size_t frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (consumed_frames_ == 0) first_callback_ = now;
  last_callback_ = now;
  consumed_frames_ += frames;
  std::size_t queued = (queue_.size() - queue_head_) / 2;
  if (!started_ && queued >= prefill_frames()) started_ = true;
  if (started_) {
    const double ms = 1000.0 * static_cast<double>(queued) / rate_;
    queued_ms_sum_ += ms;
    stats_.max_queued_ms = std::max(stats_.max_queued_ms, ms);
    ++callbacks_;
  }
  std::size_t n = started_ ? std::min(frames, queued) : 0;
  if (n > 0) std::memcpy(out, queue_.data() + queue_head_, n * 4);
  queue_head_ += n * 2;
  std::memset(out + n * 2, 0, (frames - n) * 4);
  if (started_ && n < frames && !input_ended_) {
    ++stats_.underruns;
    started_ = false;  // build the prefill up again before playing on
  }
}

}  // namespace host
