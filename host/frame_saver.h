// --frames: scan-outs saved as numbered PNG files (DIR/000123.png) off the program's thread.
// The PNG encoding runs on worker threads; the files are written in frame order, so that an
// interrupted run leaves every frame up to some number. A frame whose picture is the previous
// frame's is not encoded again: its file gets the previous file's bytes.
//
// Memory stays bounded: at most PENDING_BYTES of pictures (and never more than MAX_PENDING frames)
// are held between submit() and their file; submit() waits (the program's thread with it) while
// that many are pending. The queue is deep so that a stretch of pictures that are slow to encode
// (the tunnel's texture) is caught up while the program draws pictures that are quick to encode.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/host_sink.h"

namespace host {

class FrameSaver {
 public:
  static constexpr std::size_t PENDING_BYTES = std::size_t{64} << 20;  // 256 pictures of 320x200
  static constexpr std::size_t MAX_PENDING = 256;
  static constexpr std::size_t MIN_PENDING = 24;  // however large the pictures
  static constexpr std::size_t WAKE_EVERY = 4;

  // The number of encoding threads for this machine: one a core this process may run on.
  static unsigned default_workers();

  FrameSaver(std::string dir, unsigned workers);
  ~FrameSaver();
  FrameSaver(const FrameSaver&) = delete;
  FrameSaver& operator=(const FrameSaver&) = delete;

  // Queues `frame` (copied) for DIR/NNNNNN.png, NNNNNN its number. Does nothing once a file
  // could not be written.
  void submit(const pc::Frame& frame);
  // Waits until every queued frame is written (or dropped after a failure) and ends the threads.
  // Returns the first failure, or an empty text.
  const std::string& finish();
  // The files written so far (final once finish() has returned).
  std::uint64_t frames_written() const { return written_.load(); }

 private:
  // A frame's picture as it came: pixels, or palette indices and the palette.
  struct Picture {
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> indices;
    std::vector<std::uint32_t> palette;
    bool indexed() const { return !indices.empty(); }
  };
  using Pixels = std::shared_ptr<Picture>;
  struct Job {
    std::uint64_t number = 0;
    Pixels pixels;
    int width = 0, height = 0;
    bool same_as_previous = false;
    bool ready = false;  // encoded (or needs no encoding)
    bool encode_failed = false;
    std::vector<std::uint8_t> png;
  };

  Pixels take_buffer(std::size_t count, bool indexed);
  static std::size_t pending_limit(std::size_t bytes);
  bool same_as_previous(const pc::Frame& frame, std::size_t count) const;
  void worker_loop();
  bool can_write() const;
  void write_ready_jobs(std::unique_lock<std::mutex>& hold);
  void write_job(Job& job);

  std::string dir_;
  std::vector<std::thread> workers_;
  Pixels previous_;  // the last submitted picture (the program's thread only)
  int previous_w_ = 0, previous_h_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;    // a job to encode or write, or the end
  std::condition_variable space_;   // a job left the queue
  std::deque<Job> jobs_;            // in frame order
  std::size_t next_to_encode_ = 0;  // index into jobs_
  bool writing_ = false;            // one thread writes files at a time, in order
  bool stopping_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<Pixels> buffers_;         // pixel buffers to reuse (free when only this holds them)
  std::vector<std::uint8_t> last_png_;  // the bytes of the last file written
  std::atomic<std::uint64_t> written_{0};
};

}  // namespace host
