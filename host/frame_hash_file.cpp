/*
 * Writes one hash line per scan-out while worker threads do the hashing. The program's thread
 * queues pictures in frame order, workers take them from the same queue and mark them ready, and
 * the program's thread writes lines from the front as far as they are ready. The queue, its index
 * and the stop flag are shared under one mutex; the file, the last hash and the previous picture
 * belong to the program's thread.
 */
#include "host/frame_hash_file.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/frame_hashes.h"
#include "host/sha256.h"

namespace host {

namespace {
// The cores this process may run on, less the program's own, at most eight.
unsigned default_workers() {
  cpu_set_t set;
  const unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                     : std::thread::hardware_concurrency();
  // Four cores give three workers, sixteen give eight, and one (or an unknown count of zero) still
  // gives one.
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 8u);
}

std::string hash_of(const std::vector<std::uint32_t>& pixels) {
  pc::Frame frame;
  frame.pixels = pixels;  // frame_to_rgba reads only the pixels
  std::vector<std::uint8_t> rgba;
  frame_to_rgba(frame, rgba);
  Sha256 hash;
  hash.add(rgba);
  return hash.finish_hex();
}
}  // namespace

FrameHashFile::~FrameHashFile() { finish(); }

// Ends any earlier run first. The state is reset without the lock because no worker exists until
// the loop below.
bool FrameHashFile::open(const std::string& path, std::string& error, unsigned workers) {
  finish();
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  failed_ = false;
  error_.clear();
  stopping_ = false;
  last_hash_.clear();
  previous_.clear();
  for (unsigned i = 0; i < (workers ? workers : default_workers()); ++i)
    workers_.emplace_back([this] { worker_loop(); });
  return true;
}

void FrameHashFile::add(const pc::Frame& frame) {
  if (!file_) return;
  Job job;
  job.number = frame.number;
  job.width = frame.width;
  job.height = frame.height;
  // Compared before taking the lock, since workers never touch the previous picture.
  job.same_as_previous = frame.width == previous_w_ && frame.height == previous_h_ && frame.pixels == previous_;
  if (job.same_as_previous) {
    job.ready = true;
  } else {
    previous_ = frame.pixels;
    previous_w_ = frame.width;
    previous_h_ = frame.height;
    job.pixels = frame.pixels;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  // A full queue with a ready front need not wait: writing that line makes room.
  done_.wait(hold, [&] { return jobs_.size() < MAX_PENDING || jobs_.front().ready; });
  write_ready_lines(hold);
  jobs_.push_back(std::move(job));
  write_ready_lines(hold);
  work_.notify_one();
}

void FrameHashFile::worker_loop() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    while (next_to_hash_ < jobs_.size() && jobs_[next_to_hash_].ready) ++next_to_hash_;
    if (next_to_hash_ < jobs_.size()) {
      // The reference also survives pop_front, which removes only ready jobs, and this one is not
      // ready until its hash is stored.
      Job& job = jobs_[next_to_hash_++];  // a deque's elements stay put while it grows
      // Hashing runs unlocked so that other workers and add() can go on.
      hold.unlock();
      std::string hash = hash_of(job.pixels);
      hold.lock();
      job.hash = std::move(hash);
      job.pixels = {};
      job.ready = true;
      done_.notify_all();
      continue;
    }
    if (stopping_) return;
    work_.wait(hold);
  }
}

// On the program's thread, holding the lock: the lines whose hashes are known, in order.
void FrameHashFile::write_ready_lines(std::unique_lock<std::mutex>&) {
  while (!jobs_.empty() && jobs_.front().ready) {
    write_line(jobs_.front());
    jobs_.pop_front();
    // The index counts from the front, so it moves down with each removal. It is already zero when
    // a repeated picture is written before a worker has passed it.
    if (next_to_hash_ > 0) --next_to_hash_;
  }
}

void FrameHashFile::write_line(const Job& job) {
  // A repeat reuses the hash of the line before it, which is right only because lines are written
  // in frame order.
  if (!job.same_as_previous) last_hash_ = job.hash;
  const std::string line = std::to_string(job.number) + " " + std::to_string(job.width) + "x" +
                           std::to_string(job.height) + " " + last_hash_ + "\n";
  if (!failed_ && std::fwrite(line.data(), 1, line.size(), file_) != line.size()) {
    failed_ = true;
    error_ = std::strerror(errno);
  }
}

// May be called again: with no file open it just reports the earlier result.
bool FrameHashFile::finish() {
  if (!file_) return !failed_;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [&] { return std::all_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.ready; }); });
    write_ready_lines(hold);
    // Set under the lock, so a worker cannot check the flag, miss the notification and then sleep
    // for good.
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  // Output is buffered, so a full disk may show up only here or at the close.
  if (std::fflush(file_) != 0 && !failed_) {
    failed_ = true;
    error_ = std::strerror(errno);
  }
  if (std::fclose(file_) != 0 && !failed_) {
    failed_ = true;
    error_ = std::strerror(errno);
  }
  file_ = nullptr;
  return !failed_;
}

}  // namespace host
