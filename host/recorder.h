// Video capture through the ffmpeg program: every scan-out becomes one frame of a video at the
// mode 13h frame rate (25175000 / (800 x 449) = 125875/1796 = 70.0863 frames a second), with the
// sound card's output as its sound, in step by the emulated clock.
//
// - Every frame is scaled (nearest neighbour) to one size for the whole file, WIDTH x HEIGHT
//   (4:3), whatever the mode: mode 13h and the 720x400 text screen alike.
// - During the run the frames go to a first ffmpeg process that writes a lossless intermediate
//   (FFV1 in NUT, exact frame times), the sound to a raw file (16-bit stereo at AUDIO_RATE).
// - finish() encodes the final file by its extension: .mp4 (H.264 and AAC) or .mkv (FFV1 and
//   FLAC), the sound trimmed or padded to the video's length, and removes the intermediates.
// - The sound starts where the first frame starts: the card's frames before the first scan-out
//   (set_audio_origin gives the instant of the card's first frame) are left out.
//
// ffmpeg runs in a process group of its own, so that a Ctrl+C at the terminal reaches only
// retrace, which then finishes the files itself.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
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

  // Starts a capture to `path` (absolute): its intermediates go into a directory beside it.
  bool start(const std::string& path, std::string& error);
  void set_audio_origin(pc::picoseconds t) { audio_origin_ = t; }

  // A scan-out (any thread; frames come in order).
  void frame(const pc::Frame& frame);
  // The card's output (any thread; blocks in order).
  void audio(std::span<const std::int16_t> stereo, int rate_hz);

  // Ends the capture and encodes the final file. False with `error` when any step failed (the
  // intermediates are then kept and `error` says where).
  bool finish(std::string& error, Progress* progress);

  std::uint64_t frames() const;
  const std::string& path() const { return path_; }

 private:
  void writer_loop();
  void scale(const pc::Frame& frame, std::vector<std::uint32_t>& out);
  void write_audio_locked(const std::int16_t* samples, std::size_t count);

  std::string path_;
  std::string work_dir_;
  pid_t encoder_pid_ = -1;
  int encoder_stdin_ = -1;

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

  // Sound.
  std::mutex audio_mutex_;
  std::FILE* audio_file_ = nullptr;
  media::Resampler resampler_{AUDIO_RATE};
  std::vector<std::int16_t> resampled_;
  std::vector<std::int16_t> before_first_frame_;
  bool first_frame_seen_ = false;
  pc::picoseconds audio_origin_ = 0;
  std::uint64_t audio_to_skip_ = 0;    // frames still to leave out at the start
  std::uint64_t audio_written_ = 0;    // frames in the raw file
  bool audio_failed_ = false;
};

}  // namespace host
