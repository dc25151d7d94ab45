// The sound device's thread pulling the card's output itself (SDL's dummy audio driver): the
// pull runs on that thread before each period and feeds the queue, and once it is removed no
// pull follows. Under ThreadSanitizer this also checks the pull's locking against the queue's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_out.h"

namespace {

TEST(RealtimeSound, TheDeviceThreadPullsUntilThePullIsRemoved) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  host::AudioOut out;
  std::string error;
  ASSERT_TRUE(out.open("", 11, error)) << error;
  EXPECT_FALSE(out.pulled());
  std::atomic<int> pulls{0};
  const std::vector<std::int16_t> block(2 * 441, 1000);  // 10 ms of stereo at 44.1 kHz
  const std::thread::id test_thread = std::this_thread::get_id();
  std::atomic<bool> pulled_on_test_thread{false};
  out.set_pull([&] {
    if (std::this_thread::get_id() == test_thread) pulled_on_test_thread = true;
    out.add(block, 44100);
    pulls.fetch_add(1);
  });
  // A generous bound on the wall clock: the dummy driver asks every period (about 11 ms).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pulls.load() < 10 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(pulls.load(), 10);
  EXPECT_TRUE(out.pulled());
  EXPECT_FALSE(pulled_on_test_thread.load());

  out.set_pull(nullptr);
  const int after = pulls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(pulls.load(), after);
  out.close();
}

}  // namespace
