// Captures started from the window's keys: screenshots, a video recording, a WAV recording.
//
// - Files are retrace-NNN.png, .mp4 and .wav in the shots directory, numbered by one counter
//   for all three (the first number none of them has taken yet).
// - A screenshot is the picture at the mode's own size, with a pHYs chunk saying its pixels'
//   shape on a 4:3 screen (5:6 in mode 13h), and beside it retrace-NNN-4x3.png: the same picture
//   upscaled nearest-neighbour to 4:3 (the smallest whole multiple of the mode's width that is
//   at least 1280 pixels: 1280x960 for 320x200), for viewers that ignore pHYs.
// - A video goes through --record's encoder (Recorder); a WAV through WavWriter. Each starts
//   and stops at a scan-out boundary and a sound block boundary the machine sees at one instant:
//   it is switched under the machine's lock, after the card has handed over its output so far.
//   The start and the end print the path and the scan-outs the recording holds.
// - A video is finished (encoded) on a thread of its own, so that the window goes on; the
//   destructor waits for every one still finishing.
//
// frame() and audio() come from the machine's threads; the rest from the window's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/machine_access.h"
#include "host/png_writer.h"
#include "pc/host_sink.h"

namespace pc {
class Machine;
}

namespace media {
class WavWriter;
}

namespace host {

class Recorder;
using media::WavWriter;

// The pixel shape of a width x height picture shown 4:3, as a pHYs chunk's figures (reduced):
// 6 and 5 for 320x200.
PixelAspect pixel_shape_4_3(int width, int height);

// The size of a screenshot's 4:3 copy.
struct Size {
  int w, h;
};
Size upscaled_4_3(int width, int height);

// `frame` scaled nearest-neighbour to w x h.
pc::Frame scale_nearest(const pc::Frame& frame, int w, int h);

class Captures {
 public:
  // `flush_card` makes the sound card hand over its output so far (called under the machine's
  // lock); empty without a card.
  // `access` runs the switches where they may touch the machine (null: under its CPU lock).
  Captures(pc::Machine& machine, std::string shots_dir, std::function<void()> flush_card,
           MachineAccess* access = nullptr);
  ~Captures();
  Captures(const Captures&) = delete;
  Captures& operator=(const Captures&) = delete;

  // From the machine.
  void frame(const pc::Frame& frame);
  void audio(std::span<const std::int16_t> stereo, int rate_hz);

  // From the window. Each message goes to stderr.
  void screenshot(const pc::Frame& shown);
  void toggle_video();
  void toggle_sound();
  bool recording() const;
  // Stops whatever runs (the end of the run).
  void stop_all();
  // Stops whatever runs, waits for the videos still being encoded, and gives how many captures
  // failed (each said on stderr when it did): the run then ends with the failed-output status.
  int finish();

 private:
  std::string next_path(const char* extension);
  void stop_video();
  void stop_sound();

  pc::Machine& machine_;
  RealtimeAccess realtime_access_{machine_};
  MachineAccess* access_;
  std::string dir_;
  std::function<void()> flush_card_;
  int counter_ = 0;

  mutable std::mutex mutex_;  // the two recordings and the scan-out numbers
  std::unique_ptr<Recorder> video_;
  std::unique_ptr<WavWriter> wav_;
  std::string video_path_, wav_path_;
  std::uint64_t last_frame_ = 0;  // the number of the latest scan-out seen
  bool any_frame_ = false;
  std::uint64_t video_first_ = 0, wav_first_ = 0;  // the first scan-out each holds
  std::vector<std::thread> finishing_;
  std::atomic<int> failures_{0};
};

}  // namespace host
