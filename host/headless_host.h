// The headless host: takes the machine's scan-outs (saved as PNG files when asked), types the
// scripted keys at their frames, passes the program's console output to standard output and the
// sound card's output to a WAV file when asked.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_saver.h"
#include "host/key_script.h"
#include "media/wav_writer.h"
#include "pc/host_sink.h"

namespace pc {
class Machine;
}

namespace host {

class HeadlessHost : public pc::HostSink {
 public:
  HeadlessHost(pc::Machine& machine, std::vector<KeyEvent> keys, std::string frames_dir, bool raw_console);
  ~HeadlessHost() override;

  void scanout(const pc::Frame& frame) override;
  void console_output(std::span<const std::uint8_t> bytes) override;
  // Where the console text goes (standard output unless an output file is written there).
  void send_console_to(std::FILE* stream) { console_ = stream; }
  void audio_output(std::span<const std::int16_t> stereo, int rate_hz) override;
  bool wants_pixels() const override { return !frames_dir_.empty(); }
  bool wants_indexed() const override { return !frames_dir_.empty(); }  // the frame saver takes both

  // Frames are saved from the first scan-out at or after `t` on (--start).
  void set_output_start(pc::picoseconds t) { output_start_ = t; }
  // Sends the card's output to a WAV file from now on.
  void record_audio(media::WavWriter* wav) { wav_ = wav; }

  // Waits until every frame handed over is saved (the files are written on other threads).
  void finish_frames();
  // The first failure to save a frame, if any (saving stops there; the run goes on); final once
  // finish_frames() has returned.
  const std::string& frame_error() const { return frame_error_; }
  std::uint64_t frames_seen() const { return frames_seen_; }
  // The scan-outs from the output start (--start) on: those --frames is to save.
  std::uint64_t frames_to_save() const { return frames_to_save_; }
  // Frame files written (final once finish_frames() has returned).
  std::uint64_t frames_saved() const { return saver_ ? saver_->frames_written() : frames_saved_; }

 private:
  void type_due_keys(std::uint64_t frame);

  pc::Machine& machine_;
  std::vector<KeyEvent> keys_;
  std::size_t next_key_ = 0;
  std::string frames_dir_;
  std::unique_ptr<FrameSaver> saver_;
  bool raw_console_;
  std::FILE* console_ = stdout;
  std::string frame_error_;
  std::uint64_t frames_seen_ = 0;
  std::uint64_t frames_to_save_ = 0;
  std::uint64_t frames_saved_ = 0;  // the count of the saver, once it is gone
  media::WavWriter* wav_ = nullptr;
  pc::picoseconds output_start_ = 0;
};

}  // namespace host
