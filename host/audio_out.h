// The sound card's output on the host's sound device (SDL2 audio).
//
// The card's samples arrive in blocks from the machine, are resampled to the device's rate (when
// it is not the card's: the device is asked for the card's own) and wait in a short queue that the device's own thread drains. In real time the device's thread
// pulls them itself (set_pull): before it takes each period the card renders up to now, so no
// other thread has to wake up to hand them over (without a pull the interrupt thread hands them
// over every few milliseconds). The queue is kept short so that what the card plays is heard
// within 50 ms: playback starts once one device period plus PREFILL_MS is queued (the device
// takes a whole period at a time), and a queue grown MAX_EXTRA_MS past that (the device's clock
// running slower than the machine's) drops its oldest frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "media/resampler.h"

namespace host {

class AudioOut {
 public:
  static constexpr int PREFILL_MS = 10;
  static constexpr int MAX_EXTRA_MS = 15;
  // The rate asked of the device (see open).
  static constexpr int CARD_RATE_HZ = 44100;

  AudioOut() = default;
  ~AudioOut();
  AudioOut(const AudioOut&) = delete;
  AudioOut& operator=(const AudioOut&) = delete;

  // Opens the sound device of that name (SDL's, "" for the default) with a period of about
  // `period_ms` and starts it (silent until samples come). False, with `error` saying why, when
  // there is none.
  bool open(const std::string& device, int period_ms, std::string& error);
  void close();
  bool is_open() const { return device_ != 0; }

  // Card output, interleaved stereo at `rate_hz`. Any thread.
  void add(std::span<const std::int16_t> stereo, int rate_hz);
  // What the device's thread calls before it takes each period (it makes the card hand over what
  // it has rendered up to now, through add()). It runs outside the queue's lock: it may take the
  // machine's CPU lock, which the machine holds around add(). An empty one stops the pulls; the
  // call returns once a pull in flight has ended.
  void set_pull(std::function<void()> pull);
  // True once the device's thread has pulled the card's output itself (its samples then wait for
  // no other hand-over).
  bool pulled() const;
  // Stops the device taking samples (and pulling them) while `paused`, and starts it again.
  // Not from the device's own thread.
  void set_paused(bool paused);
  // From now on an empty queue is the end of the sound, not an underrun.
  void end_of_input();

  int device_rate() const { return rate_; }
  int device_buffer_frames() const { return buffer_frames_; }
  struct Stats {
    std::uint64_t underruns = 0;       // device asked, queue ran dry while sound was coming
    std::uint64_t dropped_frames = 0;  // dropped to keep the queue short
    double mean_queued_ms = 0;         // queue length seen by the device, averaged
    double max_queued_ms = 0;
    double consumed_hz = 0;  // frames the device took per second of the host's clock
  };
  Stats stats() const;

 private:
  static void device_callback(void* self, std::uint8_t* stream, int bytes);
  void fill(std::int16_t* out, std::size_t frames);
  std::size_t prefill_frames() const {
    return static_cast<std::size_t>(buffer_frames_) + static_cast<std::size_t>(rate_) * PREFILL_MS / 1000;
  }

  std::uint32_t device_ = 0;
  int rate_ = 0;
  int buffer_frames_ = 0;

  mutable std::mutex pull_mutex_;  // taken before the CPU lock and mutex_, never inside them
  std::function<void()> pull_;
  bool pulled_ = false;
  mutable std::mutex mutex_;
  media::Resampler resampler_{CARD_RATE_HZ};
  std::vector<std::int16_t> resampled_;
  std::vector<std::int16_t> queue_;  // interleaved stereo frames, oldest first
  std::size_t queue_head_ = 0;       // index of the oldest sample in queue_
  bool started_ = false;
  bool input_ended_ = false;
  Stats stats_;
  std::uint64_t callbacks_ = 0;
  std::uint64_t consumed_frames_ = 0;
  std::chrono::steady_clock::time_point first_callback_{}, last_callback_{};
  double queued_ms_sum_ = 0;
};

}  // namespace host
