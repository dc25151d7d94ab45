#include "host/frame_saver.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/cli.h"
#include "host/png_writer.h"

namespace host {

unsigned FrameSaver::default_workers() {
  // The cores this process may run on (a run confined with taskset gets fewer threads); beyond
  // eight threads the program's thread, not the encoding, limits a run. As many threads as cores,
  // not one fewer: the program's thread waits for the encoding in some stretches (then its core
  // encodes too) and a worker waits for the program in others.
  cpu_set_t set;
  const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                     : std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 8u);
}

FrameSaver::FrameSaver(std::string dir, unsigned workers) : dir_(std::move(dir)) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) workers_.emplace_back([this] { worker_loop(); });
}

FrameSaver::~FrameSaver() { finish(); }

// A buffer for a picture of `count` pixels (or indices) no job holds any more, or a new one. Free
// buffers of another size or kind are let go (the picture's size changes only with the video
// mode), so that the buffers kept stay within the pending limit of the current size.
FrameSaver::Pixels FrameSaver::take_buffer(std::size_t count, bool indexed) {
  Pixels found;
  std::erase_if(buffers_, [&](const Pixels& b) {
    if (b.use_count() != 1) return false;
    if ((indexed ? b->indices.size() : b->pixels.size()) != count || b->indexed() != indexed) return true;
    if (!found) found = b;
    return false;
  });
  if (found) return found;
  auto picture = std::make_shared<Picture>();
  if (indexed) {
    picture->indices.resize(count);
    picture->palette.resize(256);
  } else {
    picture->pixels.resize(count);
  }
  buffers_.push_back(std::move(picture));
  return buffers_.back();
}

// How many frames of `bytes` each may be pending.
std::size_t FrameSaver::pending_limit(std::size_t bytes) {
  return std::clamp(PENDING_BYTES / bytes, MIN_PENDING, MAX_PENDING);
}

bool FrameSaver::same_as_previous(const pc::Frame& frame, std::size_t count) const {
  if (!previous_ || previous_w_ != frame.width || previous_h_ != frame.height) return false;
  const bool indexed = !frame.indices.empty();
  if (previous_->indexed() != indexed) return false;
  if (!indexed) return std::memcmp(previous_->pixels.data(), frame.pixels.data(), count * 4) == 0;
  // The same indices through the same colours (a picture drawn with other indices of the same
  // colours is encoded again, to the same bytes).
  return std::memcmp(previous_->indices.data(), frame.indices.data(), count) == 0 &&
         std::memcmp(previous_->palette.data(), frame.palette.data(), 256 * 4) == 0;
}

void FrameSaver::submit(const pc::Frame& frame) {
  const std::size_t count = static_cast<std::size_t>(std::max(frame.width, 0)) * std::max(frame.height, 0);
  const bool indexed = !frame.indices.empty();
  if (count == 0 || (indexed ? frame.indices.size() < count || frame.palette.size() < 256 : frame.pixels.size() < count))
    return;
  const bool same = same_as_previous(frame, count);
  const std::size_t limit = pending_limit(indexed ? count + 256 * 4 : count * 4);
  std::unique_lock<std::mutex> hold(mutex_);
  if (jobs_.size() >= limit) {
    work_.notify_all();
    space_.wait(hold, [&] { return jobs_.size() < limit || failed_; });
  }
  if (failed_ || stopping_) return;
  Job job;
  job.number = frame.number;
  job.width = frame.width;
  job.height = frame.height;
  if (same) {
    job.same_as_previous = true;
    job.ready = true;
  } else {
    previous_.reset();
    job.pixels = take_buffer(count, indexed);
    hold.unlock();
    Picture& p = *job.pixels;
    if (indexed) {
      std::memcpy(p.indices.data(), frame.indices.data(), count);
      std::memcpy(p.palette.data(), frame.palette.data(), 256 * 4);
    } else {
      std::memcpy(p.pixels.data(), frame.pixels.data(), count * 4);
    }
    hold.lock();
    previous_ = job.pixels;
    previous_w_ = frame.width;
    previous_h_ = frame.height;
  }
  jobs_.push_back(std::move(job));
  // Waking a thread costs the program's thread more than a frame's copy: a sleeping worker is
  // woken for every few frames (a busy one takes the next job without sleeping).
  if ((jobs_.size() - next_to_encode_) % WAKE_EVERY == 0 || can_write()) work_.notify_one();
}

bool FrameSaver::can_write() const { return !writing_ && !jobs_.empty() && jobs_.front().ready; }

void FrameSaver::worker_loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    work_.wait(hold, [&] { return can_write() || next_to_encode_ < jobs_.size() || stopping_; });
    if (can_write()) {
      write_ready_jobs(hold);
      continue;
    }
    if (next_to_encode_ < jobs_.size()) {
      Job& job = jobs_[next_to_encode_++];  // stays in place: only jobs before it leave the queue
      if (job.ready) continue;
      const bool dropped = failed_;  // nothing more is written after a failure
      hold.unlock();
      const Picture& p = *job.pixels;
      job.encode_failed = !dropped && !(p.indexed() ? encode_png_indexed(p.indices.data(), p.palette.data(), job.width,
                                                                          job.height, job.png)
                                                    : encode_png(p.pixels.data(), job.width, job.height, job.png));
      hold.lock();
      job.ready = true;
      job.pixels.reset();
      continue;  // this thread writes it next if it is at the front
    }
    if (stopping_) return;
  }
}

// Writes the jobs at the front of the queue that are ready, in order; `hold` is held on entry and
// on return, and released while a file is written.
void FrameSaver::write_ready_jobs(std::unique_lock<std::mutex>& hold) {
  writing_ = true;
  while (!jobs_.empty() && jobs_.front().ready) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (next_to_encode_ > 0) --next_to_encode_;
    space_.notify_all();
    if (failed_) continue;
    hold.unlock();
    write_job(job);
    hold.lock();
  }
  // No other thread need be woken: a job that became ready meanwhile was written in this loop.
  writing_ = false;
}

void FrameSaver::write_job(Job& job) {
  char name[32];
  std::snprintf(name, sizeof name, "/%06llu.png", static_cast<unsigned long long>(job.number));
  const std::string path = dir_ + name;
  std::string error;
  bool ok;
  if (job.encode_failed) {
    error = "out of memory writing " + path;
    ok = false;
  } else {
    if (!job.same_as_previous) last_png_ = std::move(job.png);
    ok = write_file(path, last_png_, error);
  }
  if (ok) {
    ++written_;
    return;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  failed_ = true;
  error_ = error;
  space_.notify_all();
  cli::error("retrace: " + error + "; no further frames are saved");
}

const std::string& FrameSaver::finish() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  return error_;
}

}  // namespace host
