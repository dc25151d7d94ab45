/*
 * Starts and stops the captures the window asks for, and passes the machine's frames and sound to
 * whichever recordings are running. A recording is set up on the side, then put in place under
 * mutex_ inside access_->run, so frame() and audio() see it whole or not at all. Stopping moves it
 * out the same way, and the closing work follows once the locks are released: a WAV on the calling
 * thread, a video on a thread kept in finishing_. finish() joins those threads before it reads the
 * failure count.
 */
#include "host/capture.h"

#include <cstdio>
#include <filesystem>
#include <numeric>

#include "host/cli.h"
#include "host/output_files.h"
#include "host/png_writer.h"
#include "host/recorder.h"
#include "media/wav_writer.h"
#include "pc/machine.h"

namespace host {

namespace fs = std::filesystem;

PixelAspect pixel_shape_4_3(int width, int height) {
  // Shown 4:3, a pixel is 4/width wide and 3/height tall: width/4 x height/3 pixels per unit.
  std::uint64_t x = 3ull * static_cast<std::uint64_t>(width), y = 4ull * static_cast<std::uint64_t>(height);
  // Cross-multiplying keeps both figures whole: 720x400 gives 2160 and 1600, which reduce by 80 to
  // 27 and 20.
  const std::uint64_t g = std::gcd(x, y);
  // The divisor is 0 when both sizes are 0; dividing by it is skipped then.
  if (g > 0) {
    x /= g;
    y /= g;
  }
  return {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

Size upscaled_4_3(int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  // Rounds 1280 up to a multiple of the width: 720 gives 1999 / 720 = 2, so 1440x1080. A mode
  // wider than 1280 keeps its own width.
  const int w = (1280 + width - 1) / width * width;
  return {w, w * 3 / 4};
}

pc::Frame scale_nearest(const pc::Frame& frame, int w, int h) {
  pc::Frame out;
  out.number = frame.number;
  out.time = frame.time;
  out.mode = frame.mode;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    // Rounding down keeps the index inside the source: from 200 rows to 960, row 959 maps to 959 *
    // 200 / 960 = 199. The frame must hold width * height pixels.
    const std::size_t from_row = static_cast<std::size_t>(std::int64_t{y} * frame.height / h) * frame.width;
    for (int x = 0; x < w; ++x)
      out.pixels[static_cast<std::size_t>(y) * w + x] = frame.pixels[from_row + std::int64_t{x} * frame.width / w];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

Captures::Captures(pc::Machine& machine, std::string shots_dir, std::function<void()> flush_card, MachineAccess* access)
    : machine_(machine),
      access_(access ? access : &realtime_access_),
      dir_(std::move(shots_dir)),
      flush_card_(std::move(flush_card)) {}

// The encoding threads use this object (failures_), so they are joined before its members go.
Captures::~Captures() { finish(); }

// May run again, as it does in the destructor after an explicit call: the joined threads are
// cleared and the count stays. The count is read after the joins so that a failed encoding is in
// it.
int Captures::finish() {
  stop_all();
  for (std::thread& t : finishing_) t.join();
  finishing_.clear();
  return failures_.load();
}

// Notes the number even with no video running, because a recording's first scan-out is worked out
// from it. Holding mutex_ through the hand-over keeps stop_video() from taking the recorder away
// in mid-frame.
void Captures::frame(const pc::Frame& frame) {
  std::lock_guard<std::mutex> hold(mutex_);
  last_frame_ = frame.number;
  any_frame_ = true;
  if (video_) video_->frame(frame);
}

void Captures::audio(std::span<const std::int16_t> stereo, int rate_hz) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (video_) video_->audio(stereo, rate_hz);
  if (wav_) wav_->add(stereo, rate_hz);
}

bool Captures::recording() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return video_ || wav_;
}

// retrace-NNN with `extension`, NNN the first number that no capture file has yet.
std::string Captures::next_path(const char* extension) {
  const fs::path dir = dir_.empty() ? fs::current_path() : fs::path(dir_);
  for (;;) {
    char stem[32];
    std::snprintf(stem, sizeof stem, "retrace-%03d", ++counter_);
    bool taken = false;
    // All four names are tested whatever the extension asked for: with only retrace-001.png
    // present, a first video becomes retrace-002.mp4. counter_ goes up before use, so a number is
    // not offered twice in a run, even when its capture fails.
    for (const char* e : {".png", "-4x3.png", ".mp4", ".wav"})
      taken = taken || fs::exists(dir / (stem + std::string(e)));
    if (!taken || counter_ >= 100000) return (dir / (stem + std::string(extension))).string();
  }
}

void Captures::screenshot(const pc::Frame& shown) {
  if (shown.width <= 0 || shown.height <= 0) return;
  const std::string path = next_path(".png");
  const std::string copy_path = path.substr(0, path.size() - 4) + "-4x3.png";
  const Size big = upscaled_4_3(shown.width, shown.height);
  std::string error;
  bool saved = write_png(path, shown, error, {PngCompression::standard, pixel_shape_4_3(shown.width, shown.height)});
  // The copy is tried only once the first file is written, so `error` holds the message of the one
  // that failed. The copy is already 4:3 in pixels and needs no pixel shape.
  if (saved && !write_png(copy_path, scale_nearest(shown, big.w, big.h), error, {PngCompression::standard, std::nullopt})) {
    std::remove(path.c_str());  // a screenshot is the pair: none is left when the copy failed
    saved = false;
  }
  if (saved) {
    cli::notice("retrace: screenshot saved to " + path + " (and " + std::to_string(big.w) + "x" +
                std::to_string(big.h) + ": " + copy_path + ")");
  } else {
    ++failures_;
    cli::error("retrace: screenshot not saved: " + error);
  }
}

void Captures::toggle_video() {
  if (video_) {  // only this thread changes video_
    stop_video();
    return;
  }
  std::string error;
  if (!Recorder::find_ffmpeg(error)) {
    ++failures_;
    cli::error("retrace: no video recording: " + error);
    return;
  }
  const std::string path = next_path(".mp4");
  // Started before the machine is held, so a slow start does not stall it and a failed one leaves
  // video_ empty.
  auto recorder = std::make_unique<Recorder>();
  if (!recorder->start(path, error)) {
    ++failures_;
    cli::error("retrace: no video recording: " + error);
    return;
  }
  std::uint64_t first = 0;
  // Each switch nests in this order: access_, the flush, then mutex_. The flushed sound comes in
  // through audio(), which takes mutex_ itself, so flushing with it held would lock it twice.
  access_->run([&] {
    if (flush_card_) flush_card_();  // the sound so far is not the recording's
    recorder->set_audio_origin(machine_.now());
    std::lock_guard<std::mutex> hold(mutex_);
    // The recording begins with the next scan-out: 42 after number 41, or 0 when none has been
    // seen.
    first = any_frame_ ? last_frame_ + 1 : 0;
    video_first_ = first;
    video_ = std::move(recorder);
    video_path_ = path;
  });
  cli::notice("retrace: recording video to " + path + " from scan-out " + std::to_string(first));
}

void Captures::stop_video() {
  std::unique_ptr<Recorder> recorder;
  std::uint64_t first = 0, last = 0;
  access_->run([&] {
    // Flushed while video_ is still in place, so the sound up to this instant goes into the
    // recording.
    if (flush_card_) flush_card_();
    std::lock_guard<std::mutex> hold(mutex_);
    recorder = std::move(video_);
    first = video_first_;
    last = last_frame_;
  });
  // stop_all() comes here whether or not a video is running.
  if (!recorder) return;
  // Read before the recorder is moved into the thread below.
  const std::uint64_t frames = recorder->frames();
  const std::string path = video_path_;
  // With no frames recorded, the latest scan-out can still be first - 1, so the range is printed
  // as first to first.
  cli::notice("retrace: video recording stopped: scan-outs " + std::to_string(first) + " to " +
              std::to_string(frames ? last : first) + " (" + std::to_string(frames) + " frames), encoding " + path);
  // The thread owns the recorder and a copy of the path, since a new recording may overwrite
  // video_path_ meanwhile. It stays in finishing_ until finish() joins it.
  finishing_.emplace_back([this, recorder = std::move(recorder), path]() mutable {
    std::string error;
    if (recorder->finish(error, nullptr)) {
      cli::notice("retrace: video written to " + path);
    } else {
      ++failures_;
      cli::error("retrace: " + error);
    }
  });
}

void Captures::toggle_sound() {
  if (wav_) {
    stop_sound();
    return;
  }
  const std::string path = next_path(".wav");
  auto wav = std::make_unique<WavWriter>();
  std::string error;
  if (!wav->open(path, error)) {
    ++failures_;
    cli::error("retrace: no sound recording: " + error);
    return;
  }
  double at = 0;
  access_->run([&] {
    if (flush_card_) flush_card_();
    at = static_cast<double>(machine_.now()) / pc::PS_PER_SECOND;
    std::lock_guard<std::mutex> hold(mutex_);
    wav_first_ = any_frame_ ? last_frame_ + 1 : 0;
    wav_ = std::move(wav);
    wav_path_ = path;
  });
  char from[32];
  std::snprintf(from, sizeof from, "%.3f s", at);
  cli::notice("retrace: recording sound to " + path + " from " + from);
}

void Captures::stop_sound() {
  std::unique_ptr<WavWriter> wav;
  double at = 0;
  access_->run([&] {
    if (flush_card_) flush_card_();
    // Taken after the flush and before the machine goes on, so the time printed is where the
    // recorded sound ends.
    at = static_cast<double>(machine_.now()) / pc::PS_PER_SECOND;
    std::lock_guard<std::mutex> hold(mutex_);
    wav = std::move(wav_);
  });
  if (!wav) return;
  // Closed with mutex_ released, so that finishing the file does not hold up frame() and audio().
  if (wav->finish()) {
    char line[64];
    std::snprintf(line, sizeof line, "stopped at %.3f s: ", at);
    char length[32];
    std::snprintf(length, sizeof length, " (%.3f s)", static_cast<double>(wav->frames_written()) / WavWriter::RATE_HZ);
    cli::notice("retrace: sound recording " + std::string(line) + wav_path_ + length);
  } else {
    ++failures_;
    const std::string kept = keep_as_partial_note(wav_path_);
    cli::error("retrace: could not write all of " + wav_path_ +
               (wav->write_error().empty() ? "" : " (" + wav->write_error() + ")") + (kept.empty() ? "" : "; " + kept));
  }
}

// Videos may still be encoding when this returns; finish() is what waits for them.
void Captures::stop_all() {
  stop_video();
  stop_sound();
}

}  // namespace host
