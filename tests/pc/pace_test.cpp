// The host's pace calls on the virtual clock: when they come, that they leave the machine's time
// alone, and that a key handed over in one reaches the program at that instant.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"

namespace {

using pc::Machine;
using pc::picoseconds;

constexpr picoseconds STEP = 3 * pc::PS_PER_MS;

// Asks to be called every STEP and, at the call that comes at or after `key_at`, presses Esc.
struct PacingHost : pc::HostSink {
  std::vector<picoseconds> calls;
  picoseconds key_at = pc::NEVER;
  picoseconds key_delivered = -1;
  picoseconds pace(picoseconds now) override {
    calls.push_back(now);
    if (now >= key_at && key_delivered < 0) {
      Machine::current()->keyboard().key_event(0x01, true, false);
      key_delivered = now;
    }
    return now + STEP;
  }
};

// A program's mix of port polls and halts for 50 ms of virtual time; returns the instants it
// saw after each step.
std::vector<picoseconds> poll_and_halt(Machine& m) {
  std::vector<picoseconds> seen;
  while (m.now() < 50 * pc::PS_PER_MS) {
    for (int i = 0; i < 100; ++i) pc::inb(0x3DA);
    seen.push_back(m.now());
    pc::halt();
    seen.push_back(m.now());
  }
  return seen;
}

TEST(Pace, CallsComeWhenAskedAndLeaveTheClockAlone) {
  std::vector<picoseconds> unpaced;
  {
    Machine m;
    m.make_current();
    unpaced = poll_and_halt(m);
  }
  Machine m;
  m.make_current();
  PacingHost host;
  m.set_host(&host);
  EXPECT_EQ(poll_and_halt(m), unpaced);
  ASSERT_GT(host.calls.size(), 10u);
  EXPECT_LE(host.calls.front(), pc::PS_PER_MS);  // at the first access or halt
  for (std::size_t i = 1; i < host.calls.size(); ++i) EXPECT_GE(host.calls[i] - host.calls[i - 1], STEP) << i;
  // Never much later than asked: a poll costs 1 us, a halt at most 1 ms.
  for (std::size_t i = 1; i < host.calls.size(); ++i)
    EXPECT_LE(host.calls[i] - host.calls[i - 1], STEP + pc::PS_PER_MS) << i;
  m.set_host(nullptr);
}

TEST(Pace, AKeyHandedOverReachesTheBiosBufferThen) {
  Machine m;
  m.make_current();
  PacingHost host;
  host.key_at = 20 * pc::PS_PER_MS;
  m.set_host(&host);
  const std::uint8_t* mem = m.memory();
  auto buffered = [&] { return mem[pc::BDA_KEY_HEAD] != mem[pc::BDA_KEY_TAIL]; };
  while (!buffered() && m.now() < 100 * pc::PS_PER_MS) pc::halt();
  ASSERT_TRUE(buffered());
  ASSERT_GE(host.key_delivered, host.key_at);
  EXPECT_LT(m.now() - host.key_delivered, 2 * pc::PS_PER_MS);
  EXPECT_EQ(mem[pc::BDA_KEY_BUFFER + 1], 0x01);  // Esc's scan code in the first slot
  m.set_host(nullptr);
}

}  // namespace
