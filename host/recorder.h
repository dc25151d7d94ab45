// Video capture through the ffmpeg program: every scan-out becomes one frame of a video at the
// mode 13h frame rate (25175000 / (800 x 449) = 125875/1796 = 70.0863 frames a second), with the
// sound card's output as its sound, in step by the emulated clock.
//
// - One ffmpeg process encodes the final file while the run goes on, by the file's extension:
//   .mp4 (H.264 and AAC) or .mkv (FFV1 and FLAC). The frames reach it through its standard
//   input, the sound (16-bit stereo at AUDIO_RATE) through a second pipe; nothing is written to
//   disk but the file. Each pipe is fed by a thread of its own, so that ffmpeg can read them at
//   its own pace without stalling the other.
// - Every frame goes over the pipe at the file's size, WIDTH x HEIGHT (4:3), scaled by us with
//   nearest neighbour from whatever the mode is (mode 13h, the 720x400 text screen, the VESA
//   modes): measured on the demo, that is faster than 720x400 frames scaled by ffmpeg (21.4 and
//   21.7 s against 26.0 and 30.5 s, in turns), and a 640x480 mode loses no line.
// - The sound is as long as the video: what comes beyond the frames handed over is held back,
//   and finish() pads it with silence or drops the rest to the last frame's end.
// - The sound starts where the first frame starts: the card's frames before the first scan-out
//   (set_audio_origin gives the instant of the card's first frame) are left out.
//
// ffmpeg runs in a process group of its own, so that a Ctrl+C at the terminal reaches only
// retrace, which then finishes the file itself.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "media/resampler.h"
#include "pc/host_sink.h"

namespace host {

class Progress;

class Recorder {
 public:
  static constexpr int WIDTH = 960;
  static constexpr int HEIGHT = 720;
  static constexpr int AUDIO_RATE = 44100;
  static constexpr std::int64_t RATE_NUM = 125875;  // frames a second, as a fraction
  static constexpr std::int64_t RATE_DEN = 1796;
  // Frames that may wait for the encoder before frame() blocks.
  static constexpr std::size_t MAX_WAITING = 64;

  // Checks that the ffmpeg program can be run; false with `error` saying what is missing.
  static bool find_ffmpeg(std::string& error);
  // Checks that `path` ends in .mp4 or .mkv.
  static bool check_path(const std::string& path, std::string& error);

  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts ffmpeg writing `path` (absolute).
  bool start(const std::string& path, std::string& error);
  void set_audio_origin(pc::picoseconds t) { audio_origin_ = t; }

  // A scan-out (any thread; frames come in order).
  void frame(const pc::Frame& frame);
  // The card's output (any thread; blocks in order).
  void audio(std::span<const std::int16_t> stereo, int rate_hz);

  // Ends the capture: the sound made as long as the video, both pipes closed, ffmpeg waited
  // for. False with `error` when the file could not be made.
  bool finish(std::string& error, Progress* progress);

  std::uint64_t frames() const;
  const std::string& path() const { return path_; }

 private:
  void writer_loop();
  void audio_loop();
  void scale(const pc::Frame& frame, std::vector<std::uint32_t>& out);
  void add_audio_locked(const std::int16_t* samples, std::size_t count);
  std::uint64_t audio_frames_for(std::uint64_t video_frames) const;
  void stop_threads();

  std::string path_;
  pid_t encoder_pid_ = -1;
  int video_fd_ = -1;
  int audio_fd_ = -1;

  // Frames waiting for the writer thread.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<pc::Frame> waiting_;
  bool ending_ = false;
  bool write_failed_ = false;
  std::uint64_t frames_ = 0;
  std::thread writer_;
  int scaled_from_w_ = 0, scaled_from_h_ = 0;
  std::vector<int> x_map_, y_map_;

  // Sound: what the card gave, waiting for the audio thread (held back beyond the video's end).
  std::mutex audio_mutex_;
  std::condition_variable audio_changed_;
  media::Resampler resampler_{AUDIO_RATE};
  std::vector<std::int16_t> resampled_;
  std::vector<std::int16_t> before_first_frame_;
  std::vector<std::int16_t> audio_waiting_;  // interleaved stereo
  bool first_frame_seen_ = false;
  pc::picoseconds audio_origin_ = 0;
  std::uint64_t audio_to_skip_ = 0;  // frames still to leave out at the start
  std::uint64_t audio_sent_ = 0;     // frames written to ffmpeg
  std::uint64_t audio_limit_ = 0;    // frames the video handed over so far lasts
  bool audio_ending_ = false;        // finish(): pad to audio_limit_ and stop
  bool audio_failed_ = false;
  std::thread audio_writer_;
};

}  // namespace host
