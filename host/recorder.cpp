#include "host/recorder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/cli.h"
#include "host/output_files.h"
#include "host/progress.h"

extern char** environ;

namespace host {

namespace {

std::string rate_text() { return std::to_string(Recorder::RATE_NUM) + "/" + std::to_string(Recorder::RATE_DEN); }

bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// Starts `args` (args[0] looked up in PATH) in a process group of its own, its standard input
// from `stdin_fd` (or /dev/null when -1), its descriptor 3 from `fd3` (when not -1) and its
// standard output to /dev/null. -1 on failure, with errno set.
pid_t spawn(const std::vector<std::string>& args, int stdin_fd, bool quiet_stderr, int fd3 = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Waits for `pid`; true when it ended with status 0.
bool wait_ok(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write_all(int fd, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A pipe holds 64 KB by default: a 2.7 MB frame then crosses it in 43 turns of the writer and
// ffmpeg's reader, each a wake-up of a sleeping thread, and the writer (which also scales the
// next frame) set the recording's pace, ffmpeg's main loop sleeping while it waited for frames.
// The pipe is made as large as the system lets a program make it (1 MB by default); where that
// is refused, the pipe keeps its size and works as before.
void widen_pipe(int fd) {
  long most = 1 << 20;
  if (std::FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    long v = 0;
    if (std::fscanf(f, "%ld", &v) == 1 && v > 0) most = std::min(v, 16L << 20);
    std::fclose(f);
  }
  (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(most));
}

// One pass: the frames from standard input, the sound from descriptor 3, the final file out.
std::vector<std::string> ffmpeg_args(const std::string& path) {
  std::vector<std::string> a = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats",  // the run has its own progress line
      "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size_text(Recorder::WIDTH, Recorder::HEIGHT), "-framerate",
      rate_text(), "-thread_queue_size", "64", "-probesize", "32", "-analyzeduration", "0", "-i", "pipe:0",
      // Both inputs are raw with their format given: nothing to probe. (Probing the sound would
      // read seconds of it before ffmpeg reads any more frames, while the run, which makes the
      // sound, waits for the frames to be taken.)
      "-f", "s16le", "-ar", std::to_string(Recorder::AUDIO_RATE), "-ac", "2", "-thread_queue_size", "64", "-probesize",
      "32", "-analyzeduration", "0", "-i", "pipe:3", "-map", "0:v:0", "-map", "1:a:0"};
  if (ends_with(path, ".mkv")) {
    for (const char* x :
         {"-c:v", "ffv1", "-level", "3", "-slices", "4", "-threads", "4", "-pix_fmt", "bgr0", "-c:a", "flac"})
      a.push_back(x);
  } else {
    for (const char* x : {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-b:a", "192k", "-movflags", "+faststart"})
      a.push_back(x);
    a.push_back("-video_track_timescale");
    a.push_back(std::to_string(Recorder::RATE_NUM));
  }
  a.push_back("-y");
  a.push_back(path);
  return a;
}

}  // namespace

bool Recorder::find_ffmpeg(std::string& error) {
  const pid_t pid = spawn({"ffmpeg", "-version"}, -1, true);
  if (pid < 0 && errno == ENOENT) {
    error = "--record needs the ffmpeg program, which is not installed here (Debian package ffmpeg)";
    return false;
  }
  if (pid < 0) {
    error = std::string("--record needs the ffmpeg program, which cannot be started: ") + std::strerror(errno);
    return false;
  }
  if (!wait_ok(pid)) {
    // One on PATH that fails its own -version (a broken install, a wrapper) will not encode.
    error = "--record needs the ffmpeg program: the one on PATH failed (ffmpeg -version did not succeed)";
    return false;
  }
  return true;
}

bool Recorder::check_path(const std::string& path, std::string& error) {
  if (ends_with(path, ".mp4") || ends_with(path, ".mkv")) return true;
  error = "--record " + cli::quoted(path) + " must end in .mp4 (H.264 and AAC) or .mkv (FFV1 and FLAC)";
  return false;
}

Recorder::~Recorder() {
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    audio_ending_ = true;
  }
  stop_threads();
  if (encoder_pid_ > 0) wait_ok(encoder_pid_);
}

// Ends the feeding threads (the sound first told to end, so that ffmpeg, which may wait for
// sound before it reads more frames, gets it) and closes both pipes.
void Recorder::stop_threads() {
  audio_changed_.notify_all();
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  if (video_fd_ >= 0) {
    ::close(video_fd_);
    video_fd_ = -1;
  }
  if (audio_writer_.joinable()) audio_writer_.join();
  if (audio_fd_ >= 0) {
    ::close(audio_fd_);
    audio_fd_ = -1;
  }
}

// ffmpeg opens its output only once frames have come: a file or directory it could not write is
// found here, before the run or the recording is announced, not when the run is over.
static bool output_writable(const std::string& path, std::string& error) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (access(path.c_str(), W_OK) == 0) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
  error = "cannot write " + path + " (the directory " + dir + ": " + std::strerror(errno) + ")";
  return false;
}

bool Recorder::start(const std::string& path, std::string& error) {
  path_ = path;
  if (!output_writable(path, error)) return false;
  int video[2], audio[2];
  if (pipe2(video, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(audio, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(video[0]);
    ::close(video[1]);
    return false;
  }
  encoder_pid_ = spawn(ffmpeg_args(path), video[0], false, audio[0]);
  const int spawn_errno = errno;
  ::close(video[0]);
  ::close(audio[0]);
  video_fd_ = video[1];
  audio_fd_ = audio[1];
  if (encoder_pid_ < 0) {
    error = std::string("cannot start ffmpeg: ") + std::strerror(spawn_errno);
    ::close(video_fd_);
    ::close(audio_fd_);
    video_fd_ = audio_fd_ = -1;
    return false;
  }
  widen_pipe(video_fd_);
  widen_pipe(audio_fd_);
  writer_ = std::thread([this] { writer_loop(); });
  audio_writer_ = std::thread([this] { audio_loop(); });
  return true;
}

std::uint64_t Recorder::audio_frames_for(std::uint64_t video_frames) const {
  return static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(video_frames) * AUDIO_RATE * RATE_DEN + RATE_NUM / 2) / RATE_NUM);
}

void Recorder::frame(const pc::Frame& frame) {
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    if (!first_frame_seen_) {
      first_frame_seen_ = true;
      const pc::picoseconds lead = frame.time > audio_origin_ ? frame.time - audio_origin_ : 0;
      audio_to_skip_ = static_cast<std::uint64_t>(pc::cycles_at(lead, AUDIO_RATE));
      std::vector<std::int16_t> held;
      held.swap(before_first_frame_);
      add_audio_locked(held.data(), held.size());
    }
  }
  std::uint64_t frames;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return waiting_.size() < MAX_WAITING || write_failed_; });
    frames = ++frames_;
    if (!write_failed_) {
      waiting_.push_back(frame);
      changed_.notify_all();
    }
  }
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    audio_limit_ = audio_frames_for(frames);
  }
  audio_changed_.notify_all();
}

void Recorder::audio(std::span<const std::int16_t> stereo, int rate_hz) {
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    resampled_.clear();
    resampler_.process(stereo, rate_hz, resampled_);
    if (!first_frame_seen_) {
      before_first_frame_.insert(before_first_frame_.end(), resampled_.begin(), resampled_.end());
      return;
    }
    add_audio_locked(resampled_.data(), resampled_.size());
  }
  audio_changed_.notify_all();
}

void Recorder::add_audio_locked(const std::int16_t* samples, std::size_t count) {
  std::size_t frames = count / 2;
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(audio_to_skip_, frames));
  audio_to_skip_ -= skip;
  frames -= skip;
  if (frames == 0 || audio_failed_) return;
  audio_waiting_.insert(audio_waiting_.end(), samples + 2 * skip, samples + 2 * (skip + frames));
}

// Feeds ffmpeg's sound pipe: what the card gave, up to the end of the frames handed over; at the
// end silence up to the last frame's end.
void Recorder::audio_loop() {
  static constexpr std::size_t SILENCE_FRAMES = 4096;
  std::vector<std::int16_t> chunk;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(audio_mutex_);
      const auto sendable = [&] {
        return std::min<std::uint64_t>(audio_waiting_.size() / 2, audio_limit_ - std::min(audio_limit_, audio_sent_));
      };
      audio_changed_.wait(hold, [&] { return audio_failed_ || audio_ending_ || sendable() > 0; });
      if (audio_failed_) return;
      const std::size_t n = static_cast<std::size_t>(sendable());
      if (n > 0) {
        chunk.assign(audio_waiting_.begin(), audio_waiting_.begin() + static_cast<std::ptrdiff_t>(2 * n));
        audio_waiting_.erase(audio_waiting_.begin(), audio_waiting_.begin() + static_cast<std::ptrdiff_t>(2 * n));
      } else {
        // Ending with nothing more of the card's within the video: pad, or stop when full.
        if (audio_sent_ >= audio_limit_) return;
        chunk.assign(2 * std::min<std::uint64_t>(SILENCE_FRAMES, audio_limit_ - audio_sent_), 0);
      }
      audio_sent_ += chunk.size() / 2;
    }
    if (!write_all(audio_fd_, chunk.data(), chunk.size() * sizeof(std::int16_t))) {
      std::lock_guard<std::mutex> hold(audio_mutex_);
      audio_failed_ = true;
      audio_waiting_.clear();
      return;
    }
  }
}

std::uint64_t Recorder::frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

// Nearest neighbour from the frame's own size to WIDTH x HEIGHT.
void Recorder::scale(const pc::Frame& frame, std::vector<std::uint32_t>& out) {
  if (frame.width != scaled_from_w_ || frame.height != scaled_from_h_) {
    scaled_from_w_ = frame.width;
    scaled_from_h_ = frame.height;
    x_map_.resize(WIDTH);
    y_map_.resize(HEIGHT);
    for (int x = 0; x < WIDTH; ++x) x_map_[x] = x * frame.width / WIDTH;
    for (int y = 0; y < HEIGHT; ++y) y_map_[y] = y * frame.height / HEIGHT;
  }
  out.resize(static_cast<std::size_t>(WIDTH) * HEIGHT);
  for (int y = 0; y < HEIGHT; ++y) {
    std::uint32_t* dst = out.data() + static_cast<std::size_t>(y) * WIDTH;
    if (y > 0 && y_map_[y] == y_map_[y - 1]) {  // a repeated row
      std::memcpy(dst, dst - WIDTH, WIDTH * sizeof *dst);
      continue;
    }
    const std::uint32_t* src = frame.pixels.data() + static_cast<std::size_t>(y_map_[y]) * frame.width;
    for (int x = 0; x < WIDTH; ++x) dst[x] = src[x_map_[x]];
  }
}

void Recorder::writer_loop() {
  std::vector<std::uint32_t> scaled;
  for (;;) {
    pc::Frame f;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [&] { return !waiting_.empty() || ending_; });
      if (waiting_.empty()) return;
      f = std::move(waiting_.front());
      waiting_.pop_front();
    }
    changed_.notify_all();
    if (f.width <= 0 || f.height <= 0 || f.pixels.size() < static_cast<std::size_t>(f.width) * f.height) {
      // Nothing to show: a black frame keeps the count and the timing.
      f.width = WIDTH;
      f.height = HEIGHT;
      f.pixels.assign(static_cast<std::size_t>(WIDTH) * HEIGHT, 0xFF000000u);
    }
    const std::vector<std::uint32_t>* out = &f.pixels;
    if (f.width != WIDTH || f.height != HEIGHT) {
      scale(f, scaled);
      out = &scaled;
    }
    if (!write_all(video_fd_, out->data(), static_cast<std::size_t>(WIDTH) * HEIGHT * 4)) {
      std::lock_guard<std::mutex> hold(mutex_);
      write_failed_ = true;
      waiting_.clear();
      changed_.notify_all();
    }
  }
}

bool Recorder::finish(std::string& error, Progress* progress) {
  const std::uint64_t frames = this->frames();
  if (progress) progress->message("retrace: finishing " + path_ + " (" + std::to_string(frames) + " frames)");
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    // The frames the resampler still holds back for its window.
    resampled_.clear();
    resampler_.finish(resampled_);
    if (first_frame_seen_) add_audio_locked(resampled_.data(), resampled_.size());
    audio_limit_ = audio_frames_for(frames);
    audio_ending_ = true;
  }
  stop_threads();
  const bool encoder_ok = encoder_pid_ > 0 && wait_ok(encoder_pid_);
  encoder_pid_ = -1;
  if (progress) progress->clear();
  bool write_failed, audio_failed;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    write_failed = write_failed_;
  }
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    audio_failed = audio_failed_;
  }
  if (frames == 0) {
    error = "no frame was recorded";
    return false;
  }
  if (!encoder_ok || write_failed || audio_failed) {
    // What a failed ffmpeg left of the file is not the recording.
    const std::string removed = remove_partial(path_);
    error = "ffmpeg could not encode '" + path_ + "' (see its messages above)" +
            (removed.empty() ? "" : " (" + removed + ")");
    return false;
  }
  return true;
}

}  // namespace host
