// A WAV file of the sound card's output: 16-bit stereo at 44100 Hz.
//
// The card's samples come in order, each block with the rate the card ran at (add). Output frame
// n is the card's sound at time n / 44100 s from the card's first frame, through the one
// resampler (resampler.h): a card at 44100 Hz comes out unchanged. finish() writes what remains
// and patches the header's sizes; the destructor finishes an unfinished file. A file that is not
// a regular file (a pipe, a device) cannot be patched: its header gives the largest sizes, as for
// a stream of unknown length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "media/resampler.h"

namespace media {

class WavWriter {
 public:
  static constexpr int RATE_HZ = 44100;

  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the file and writes a header. False (and `error` set) when it cannot be created.
  bool open(const std::string& path, std::string& error);
  bool is_open() const { return file_ != nullptr; }

  // Interleaved stereo frames from the card at `rate_hz`.
  void add(std::span<const std::int16_t> stereo, int rate_hz);

  // Writes the last frame due and the header's sizes, and closes the file. False when any write
  // failed.
  bool finish();

  std::uint64_t frames_written() const { return frames_written_; }
  // The file ends after `frames` output frames: what comes later is dropped (a render of exactly
  // so many seconds).
  void set_frame_limit(std::uint64_t frames) { frame_limit_ = frames; }
  // The file starts after `frames` output frames: the first ones are dropped (a run written from
  // a later instant; the frame limit counts the frames written).
  void set_frames_to_skip(std::uint64_t frames) { to_skip_ = frames; }
  // Why a write failed ("No space left on device"), empty when none did.
  const std::string& write_error() const { return write_error_; }

 private:
  void copy_frames(const std::int16_t* stereo, std::size_t frames);

  void write_buffer();

  std::FILE* file_ = nullptr;
  std::vector<std::uint8_t> buffer_;  // frames not yet written: the first buffered_ bytes
  std::size_t buffered_ = 0;
  std::size_t buffer_end_ = 0;  // where the block being filled ends (the first one is shorter by the header)
  bool failed_ = false;
  bool stream_ = false;  // not a regular file: the header is never patched
  std::string write_error_;
  void note_failure();
  std::uint64_t frames_written_ = 0;
  std::uint64_t frame_limit_ = UINT64_MAX;
  std::uint64_t to_skip_ = 0;

  Resampler resampler_{RATE_HZ};
  std::vector<std::int16_t> resampled_;
};

}  // namespace media
