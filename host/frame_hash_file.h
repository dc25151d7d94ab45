// --frame-hashes FILE: the frame hash lines of a run (host/frame_hashes.h), hashed on worker
// threads beside the program and written in frame order. A scan-out whose picture is the
// previous one's is not hashed again. At most MAX_PENDING pictures wait between add() and their
// line; add() waits while that many do.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/host_sink.h"

namespace host {

class FrameHashFile {
 public:
  static constexpr std::size_t MAX_PENDING = 32;

  FrameHashFile() = default;
  ~FrameHashFile();
  FrameHashFile(const FrameHashFile&) = delete;
  FrameHashFile& operator=(const FrameHashFile&) = delete;

  // Creates the file and starts `workers` hashing threads (0: one fewer than the cores this
  // process may use, at most eight).
  bool open(const std::string& path, std::string& error, unsigned workers = 0);
  bool is_open() const { return file_ != nullptr; }
  void add(const pc::Frame& frame);
  // Writes the lines still due, ends the threads and closes the file; false when any line could
  // not be written (error() then says why).
  bool finish();
  const std::string& error() const { return error_; }

 private:
  struct Job {
    std::uint64_t number = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    bool same_as_previous = false;
    bool ready = false;
    std::string hash;  // hex digest, once ready (empty when same_as_previous)
  };

  void worker_loop();
  void write_ready_lines(std::unique_lock<std::mutex>& hold);
  void write_line(const Job& job);

  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string error_;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable work_;  // a job to hash, or the end
  std::condition_variable done_;  // a job became ready
  std::deque<Job> jobs_;          // in frame order; front() is the next line to write
  std::size_t next_to_hash_ = 0;  // index into jobs_ of the first job no worker took
  bool stopping_ = false;
  std::string last_hash_;                // of the last line written
  std::vector<std::uint32_t> previous_;  // the last picture added (the program's thread)
  int previous_w_ = 0, previous_h_ = 0;
};

}  // namespace host
