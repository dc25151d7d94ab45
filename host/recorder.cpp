#include "host/recorder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/cli.h"
#include "host/output_files.h"
#include "host/progress.h"

extern char** environ;

namespace host {

namespace {

namespace fs = std::filesystem;

std::string rate_text() { return std::to_string(Recorder::RATE_NUM) + "/" + std::to_string(Recorder::RATE_DEN); }

bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

// Starts `args` (args[0] looked up in PATH) in a process group of its own, its standard input
// from `stdin_fd` (or /dev/null when -1) and its standard output to /dev/null. -1 on failure,
// with errno set.
pid_t spawn(const std::vector<std::string>& args, int stdin_fd, bool quiet_stderr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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

std::vector<std::string> ffmpeg_args() {
  std::vector<std::string> a = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
  a.push_back(isatty(2) && !cli::quiet() ? "-stats" : "-nostats");
  return a;
}

}  // namespace

bool Recorder::find_ffmpeg(std::string& error) {
  const pid_t pid = spawn({"ffmpeg", "-version"}, -1, true);
  if (pid < 0 || !wait_ok(pid)) {
    error = "--record needs the ffmpeg program, which is not installed here (Debian package ffmpeg)";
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
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  if (encoder_stdin_ >= 0) ::close(encoder_stdin_);
  if (encoder_pid_ > 0) wait_ok(encoder_pid_);
  if (audio_file_) std::fclose(audio_file_);
}

bool Recorder::start(const std::string& path, std::string& error) {
  path_ = path;
  const fs::path out(path);
  std::string pattern = (out.parent_path() / ("." + out.filename().string() + ".retrace-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    error = "cannot make a work directory beside '" + path + "': " + std::strerror(errno);
    return false;
  }
  work_dir_ = pattern;
  audio_file_ = std::fopen((fs::path(work_dir_) / "audio.raw").c_str(), "wb");
  if (!audio_file_) {
    error = "cannot write in '" + work_dir_ + "': " + std::strerror(errno);
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats",
                                   "-f", "rawvideo", "-pix_fmt", "bgra",
                                   "-s", std::to_string(WIDTH) + "x" + std::to_string(HEIGHT),
                                   "-framerate", rate_text(), "-i", "pipe:0",
                                   // FFV1 in many slices: small (the pictures are flat) and fast.
                                   "-c:v", "ffv1", "-level", "3", "-slices", "16", "-threads", "8",
                                   "-pix_fmt", "bgr0", "-y", (fs::path(work_dir_) / "video.nut").string()};
  encoder_pid_ = spawn(args, fds[0], false);
  ::close(fds[0]);
  if (encoder_pid_ < 0) {
    error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
    ::close(fds[1]);
    return false;
  }
  encoder_stdin_ = fds[1];
  writer_ = std::thread([this] { writer_loop(); });
  return true;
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
      write_audio_locked(held.data(), held.size());
    }
  }
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return waiting_.size() < MAX_WAITING || write_failed_; });
  ++frames_;
  if (write_failed_) return;
  waiting_.push_back(frame);
  changed_.notify_all();
}

void Recorder::audio(std::span<const std::int16_t> stereo, int rate_hz) {
  std::lock_guard<std::mutex> hold(audio_mutex_);
  resampled_.clear();
  resampler_.process(stereo, rate_hz, resampled_);
  if (!first_frame_seen_) {
    before_first_frame_.insert(before_first_frame_.end(), resampled_.begin(), resampled_.end());
    return;
  }
  write_audio_locked(resampled_.data(), resampled_.size());
}

void Recorder::write_audio_locked(const std::int16_t* samples, std::size_t count) {
  std::size_t frames = count / 2;
  const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(audio_to_skip_, frames));
  audio_to_skip_ -= skip;
  frames -= skip;
  if (frames == 0 || !audio_file_) return;
  if (std::fwrite(samples + 2 * skip, 4, frames, audio_file_) != frames) audio_failed_ = true;
  audio_written_ += frames;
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
    const std::uint32_t* src = frame.pixels.data() + static_cast<std::size_t>(y_map_[y]) * frame.width;
    std::uint32_t* dst = out.data() + static_cast<std::size_t>(y) * WIDTH;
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
    if (f.width <= 0 || f.height <= 0 || f.pixels.size() < static_cast<std::size_t>(f.width) * f.height) continue;
    scale(f, scaled);
    if (!write_all(encoder_stdin_, scaled.data(), scaled.size() * 4)) {
      std::lock_guard<std::mutex> hold(mutex_);
      write_failed_ = true;
      waiting_.clear();
      changed_.notify_all();
    }
  }
}

bool Recorder::finish(std::string& error, Progress* progress) {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    writer_.join();
  }
  if (encoder_stdin_ >= 0) {
    ::close(encoder_stdin_);
    encoder_stdin_ = -1;
  }
  const bool first_pass_ok = encoder_pid_ > 0 && wait_ok(encoder_pid_);
  encoder_pid_ = -1;
  const std::uint64_t frames = this->frames();

  // The sound, exactly as long as the video.
  bool audio_ok = true;
  {
    std::lock_guard<std::mutex> hold(audio_mutex_);
    const std::uint64_t wanted = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(frames) * AUDIO_RATE * RATE_DEN + RATE_NUM / 2) / RATE_NUM);
    // The frames the resampler still holds back for its window.
    resampled_.clear();
    resampler_.finish(resampled_);
    if (first_frame_seen_) write_audio_locked(resampled_.data(), resampled_.size());
    if (audio_file_) {
      static const std::int16_t silence[2 * 1024] = {};
      while (audio_written_ < wanted) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1024, wanted - audio_written_));
        if (std::fwrite(silence, 4, n, audio_file_) != n) audio_failed_ = true;
        audio_written_ += n;
      }
      if (std::fflush(audio_file_) != 0) audio_failed_ = true;
      if (audio_written_ > wanted && ftruncate(fileno(audio_file_), static_cast<off_t>(wanted * 4)) != 0)
        audio_failed_ = true;
      if (std::fclose(audio_file_) != 0) audio_failed_ = true;
      audio_file_ = nullptr;
    }
    audio_ok = !audio_failed_;
  }

  bool write_failed;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    write_failed = write_failed_;
  }
  if (!first_pass_ok || write_failed || !audio_ok || frames == 0) {
    error = frames == 0 ? "no frame was recorded"
                        : "the capture into '" + work_dir_ + "' failed; " + path_ +
                              " was not written, and what was captured is kept in that directory";
    return false;
  }

  if (progress) progress->message("retrace: encoding " + path_ + " (" + std::to_string(frames) + " frames)");
  std::vector<std::string> args = ffmpeg_args();
  const std::vector<std::string> inputs = {
      "-i", (fs::path(work_dir_) / "video.nut").string(), "-f", "s16le", "-ar", std::to_string(AUDIO_RATE),
      "-ac", "2", "-i", (fs::path(work_dir_) / "audio.raw").string(), "-map", "0:v:0", "-map", "1:a:0"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  if (ends_with(path_, ".mkv")) {
    for (const char* a : {"-c:v", "ffv1", "-level", "3", "-slices", "4", "-threads", "4", "-c:a", "flac"}) args.push_back(a);
  } else {
    for (const char* a : {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-b:a", "192k", "-movflags", "+faststart"})
      args.push_back(a);
    args.push_back("-video_track_timescale");
    args.push_back(std::to_string(RATE_NUM));
  }
  args.push_back("-y");
  args.push_back(path_);
  const pid_t pid = spawn(args, -1, false);
  const bool ok = pid > 0 && wait_ok(pid);
  if (progress) progress->clear();
  if (!ok) {
    // What ffmpeg left of the final file is not the recording: the intermediates hold all of it.
    const std::string removed = remove_partial(path_);
    error = "ffmpeg could not encode '" + path_ + "'" + (removed.empty() ? "" : " (" + removed + ")") +
            "; the intermediates are kept in '" + work_dir_ + "'";
    return false;
  }
  std::error_code ec;
  fs::remove_all(work_dir_, ec);
  return true;
}

}  // namespace host
