#include "host/pacer.h"

#include <algorithm>

namespace host {

Pacer::Pacer(pc::picoseconds start, std::function<void()> flush_card, std::function<void()> sound_on)
    : start_(start), flush_card_(std::move(flush_card)), sound_on_(std::move(sound_on)) {}

void Pacer::run_tasks(std::unique_lock<std::mutex>& lock) {
  while (!tasks_.empty()) {
    std::function<void()> f = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    f();
    lock.lock();
    ++tasks_done_;
  }
  changed_.notify_all();
}

pc::picoseconds Pacer::pace(pc::picoseconds now) {
  std::unique_lock<std::mutex> lock(mutex_);
  run_tasks(lock);
  // Held: the machine stands still until it is let go (tasks still run: the keys of a pause).
  if (held_) {
    const auto held_at = std::chrono::steady_clock::now();
    holding_ = true;
    changed_.notify_all();
    while (held_ && !stopping_) {
      changed_.wait(lock, [&] { return !held_ || stopping_ || !tasks_.empty(); });
      run_tasks(lock);
    }
    holding_ = false;
    origin_wall_ += std::chrono::steady_clock::now() - held_at;  // the time stood still
  }
  if (now < start_) return std::min(start_, now + STEP);  // running ahead: no wait, no sound
  if (!started_) {
    started_ = true;
    lock.unlock();
    if (flush_card_) flush_card_();  // the sound before the start, to be left out
    if (sound_on_) sound_on_();
    lock.lock();
    origin_wall_ = std::chrono::steady_clock::now();
    origin_ps_ = now;
  }
  const auto due = origin_wall_ + std::chrono::nanoseconds((now - origin_ps_) / 1000);
  while (!stopping_ && !held_ && std::chrono::steady_clock::now() < due) {
    if (changed_.wait_until(lock, due, [&] { return stopping_ || held_ || !tasks_.empty(); })) run_tasks(lock);
  }
  lock.unlock();
  if (flush_card_) flush_card_();
  return now + STEP;
}

void Pacer::machine_ended() {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_ = true;
  run_tasks(lock);  // also wakes a hold waiting for the machine
}

void Pacer::stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void Pacer::run(const std::function<void()>& f) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_) {
    lock.unlock();
    f();
    return;
  }
  tasks_.push_back(f);
  const std::uint64_t mine = ++tasks_posted_;
  changed_.notify_all();
  // The machine's thread runs it at its next pace, or machine_ended() does.
  changed_.wait(lock, [&] { return tasks_done_ >= mine; });
}

void Pacer::post(std::function<void()> f) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_) {
    lock.unlock();
    f();
    return;
  }
  tasks_.push_back(std::move(f));
  ++tasks_posted_;
  changed_.notify_all();
}

bool Pacer::step_one_scanout() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_ || stopping_) return true;
  stepping_ = true;
  held_ = false;
  changed_.notify_all();
  changed_.wait(lock, [&] { return (holding_ && !stepping_) || ended_ || stopping_; });
  held_ = true;
  return true;
}

void Pacer::scanout() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stepping_) return;
  stepping_ = false;
  held_ = true;  // the machine stands still at its next pace
}

void Pacer::hold(bool on) {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = on;
  changed_.notify_all();
  if (on) changed_.wait(lock, [&] { return holding_ || ended_ || stopping_; });
}

}  // namespace host
