/*
 * Gathers a run's timing figures in memory and writes them as text in one go, so that no file work
 * falls between scan-outs. scanout(), thread_cpu() and count() append to their own lists under
 * mutex_; write() prints those lists and adds figures it reads itself, from the process and the
 * sound device. It therefore belongs after the other calls, as later entries miss the file.
 */
#include "host/realtime_log.h"

#include <sys/resource.h>

#include <cstdio>

#include "pc/machine.h"
#include "pc/realtime.h"

namespace host {

void TimingLog::scanout(const pc::Frame& frame) {
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
  // The machine is read before the lock is taken, so mutex_ covers only the append.
  const std::uint64_t irqs = machine_.interrupts_delivered(0);
  const std::uint32_t reload = machine_.pit().reload();
  std::lock_guard<std::mutex> hold(mutex_);
  if (entries_.empty()) entries_.reserve(4096);
  // Picoseconds become whole nanoseconds, the rest cut off: 14,268,000,500 gives 14,268,000.
  entries_.push_back({frame.number, frame.time / 1000, wall.count(), frame.mode, irqs, reload});
}

void TimingLog::thread_cpu(const std::string& name, double seconds) {
  std::lock_guard<std::mutex> hold(mutex_);
  thread_cpu_.emplace_back(name, seconds);
}

void TimingLog::count(const std::string& name, std::uint64_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Names are not merged: the same name counted twice gives two lines.
  counts_.emplace_back(name, value);
}

bool TimingLog::write(const std::string& path, const AudioOut* audio, std::string& error) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    error = "cannot write the timing log '" + path + "'";
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Entry& e : entries_)
      std::fprintf(f, "scanout %llu %lld %lld %02x %llu %u\n", static_cast<unsigned long long>(e.number),
                   static_cast<long long>(e.emulated_ns), static_cast<long long>(e.wall_ns), e.mode,
                   static_cast<unsigned long long>(e.timer_irqs), e.pit_reload);
  }
  rusage usage{};
  // Covers all the process's threads, so the cpu_thread_ figures are parts of these totals, not
  // additions to them.
  getrusage(RUSAGE_SELF, &usage);
  // Runs up to this call, not to the last scan-out, so work done in between counts too.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::fprintf(f, "wall_s %.3f\n", wall);
  std::fprintf(f, "cpu_user_s %.3f\n", static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6);
  std::fprintf(f, "cpu_system_s %.3f\n", static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [name, seconds] : thread_cpu_) std::fprintf(f, "cpu_thread_%s_s %.3f\n", name.c_str(), seconds);
    for (const auto& [name, value] : counts_)
      std::fprintf(f, "%s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
  }
  // The rate is also a divisor below, so a rate of 0 leaves out the whole audio block.
  if (audio && audio->device_rate() > 0) {
    const AudioOut::Stats s = audio->stats();
    std::fprintf(f, "audio_rate_hz %d\n", audio->device_rate());
    // For example, 512 frames at 48000 Hz make 10.67 ms.
    std::fprintf(f, "audio_device_buffer_ms %.2f\n", 1000.0 * audio->device_buffer_frames() / audio->device_rate());
    // The longest a sample waits in the card before it is handed over: nothing when the device
    // pulls it, otherwise the interrupt thread's hand-over interval.
    const double push_ms = audio->pulled() ? 0.0 : static_cast<double>(pc::AUDIO_PUSH_INTERVAL) / pc::PS_PER_MS;
    std::fprintf(f, "audio_push_interval_ms %.2f\n", push_ms);
    std::fprintf(f, "audio_mean_queue_ms %.2f\n", s.mean_queued_ms);
    std::fprintf(f, "audio_max_queue_ms %.2f\n", s.max_queued_ms);
    std::fprintf(f, "audio_device_takes_hz %.0f\n", s.consumed_hz);
    std::fprintf(f, "audio_underruns %llu\n", static_cast<unsigned long long>(s.underruns));
    std::fprintf(f, "audio_dropped_frames %llu\n", static_cast<unsigned long long>(s.dropped_frames));
  }
  // Closing flushes the text still buffered, so a full disk may show up only here. The file stays
  // in place even then.
  const bool ok = std::fclose(f) == 0;
  if (!ok) error = "could not write all of the timing log '" + path + "'";
  return ok;
}

}  // namespace host
