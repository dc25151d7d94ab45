// The virtual PC's chips, driven through their ports on the virtual clock.
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace {

using pc::Machine;

constexpr std::int64_t pit_clocks_to_ps(std::int64_t n) { return pc::time_of_cycle(n, pc::PIT_HZ_NUM, pc::PIT_HZ_DEN); }

struct CountingHost : pc::HostSink {
  std::vector<pc::picoseconds> times;
  std::vector<int> widths;
  void scanout(const pc::Frame& f) override {
    times.push_back(f.time);
    widths.push_back(f.width);
  }
};

int irq0_count = 0;
void counting_timer_handler() {
  ++irq0_count;
  pc::outb(0x20, 0x20);
}
void silent_handler() {}  // never sends end of interrupt

std::vector<pc::picoseconds> irq0_times;
void timestamping_timer_handler() {
  irq0_times.push_back(Machine::current()->now());
  pc::outb(0x20, 0x20);
}

TEST(Pit, RateGeneratorInterruptsOncePerPeriodFromTheLoad) {
  Machine m;
  m.make_current();
  m.set_vector(8, timestamping_timer_handler);
  irq0_times.clear();
  pc::outb(0x43, 0x34);
  pc::outb(0x40, 1000 & 0xFF);
  const pc::picoseconds written = m.now();
  pc::outb(0x40, 1000 >> 8);
  while (irq0_times.size() < 10) pc::halt();
  // The count loads on the clock after the write: the first pulse is one period (plus at most a
  // clock) after it, the others exactly a period apart.
  const double period = static_cast<double>(pit_clocks_to_ps(1000));
  const double clock = static_cast<double>(pit_clocks_to_ps(1));
  EXPECT_NEAR(static_cast<double>(irq0_times[0] - written), period + clock, clock);
  for (std::size_t i = 1; i < irq0_times.size(); ++i)
    EXPECT_NEAR(static_cast<double>(irq0_times[i] - irq0_times[i - 1]), period, clock) << i;
}

TEST(Pit, LatchFreezesTheCountUntilBothBytesAreRead) {
  Machine m;
  m.make_current();
  pc::cli();
  pc::outb(0x43, 0x34);
  pc::outb(0x40, 0x00);
  pc::outb(0x40, 0x00);  // 65536
  m.advance(10 * pc::PS_PER_US);
  pc::outb(0x43, 0x00);
  m.advance(pc::PS_PER_MS);  // about 1193 clocks pass
  pc::outb(0x43, 0x00);      // a second latch before the read changes nothing
  const int lo = pc::inb(0x40), hi = pc::inb(0x40);
  const int latched = lo | (hi << 8);
  EXPECT_NEAR(latched, 65536 - 13, 2);
  pc::outb(0x43, 0x00);
  const int live = pc::inb(0x40) | (pc::inb(0x40) << 8);
  EXPECT_NEAR(latched - live, 1193 + 5, 2);
}

TEST(Pit, NewControlWordAndCountRestartAtOnce) {
  Machine m;
  m.make_current();
  m.set_vector(8, counting_timer_handler);
  irq0_count = 0;
  pc::outb(0x43, 0x34);
  pc::outb(0x40, 0x00);
  pc::outb(0x40, 0x80);  // 32768 counts, about 27 ms
  m.advance(pc::PS_PER_MS * 20);
  pc::outb(0x43, 0x34);  // re-arm with a short count before the first period ends
  pc::outb(0x40, 100);
  pc::outb(0x40, 0);
  const pc::picoseconds rearmed = m.now();
  while (irq0_count == 0) pc::halt();
  EXPECT_NEAR(static_cast<double>(m.now() - rearmed), static_cast<double>(pit_clocks_to_ps(100)), 2.0 * pc::PS_PER_US);
}

TEST(Pic, RequestIsLatchedOnceAndWaitsForEndOfInterrupt) {
  Machine m;
  m.make_current();
  m.set_vector(8, silent_handler);
  pc::cli();
  m.pic().raise(0);
  m.pic().raise(0);
  EXPECT_EQ(m.interrupts_delivered(0), 0u);
  pc::sti();
  EXPECT_EQ(m.interrupts_delivered(0), 1u);  // raised twice while masked by the flag: delivered once
  m.pic().raise(0);
  pc::halt();
  EXPECT_EQ(m.interrupts_delivered(0), 1u);  // still in service: blocked
  pc::outb(0x20, 0x20);                      // end of interrupt: the latched request comes now
  EXPECT_EQ(m.interrupts_delivered(0), 2u);
}

TEST(Vga, InputStatusFollowsTheCrtTiming) {
  Machine m;
  m.make_current();
  pc::Registers r;
  r.eax = 0x13;
  pc::int86(0x10, r);
  // Over exactly one frame, polled once a microsecond: each of the 400 displayed lines gives one
  // rising edge of bit 0 at its horizontal blank and the vertical blank one more; bit 3 is up for
  // two lines (63.6 us).
  int rises = 0, retrace_polls = 0;
  const pc::picoseconds start = m.now();
  bool last = pc::inb(0x3DA) & 1;
  const pc::picoseconds frame = pc::time_of_cycle(800 * 449, 25'175'000);
  while (m.now() - start < frame) {
    const std::uint8_t s = pc::inb(0x3DA);
    if ((s & 1) && !last) ++rises;
    last = s & 1;
    if (s & 8) ++retrace_polls;
  }
  EXPECT_EQ(rises, 401);
  EXPECT_NEAR(retrace_polls, 63, 1);
  // The masked read is the same read at the same cost, keeping only the bits asked for.
  int masked_retrace_polls = 0;
  const pc::picoseconds masked_start = m.now();
  while (m.now() - masked_start < frame) {
    const std::uint8_t s = pc::inb_masked(0x3DA, 0x08);
    EXPECT_EQ(s & ~0x08, 0);
    if (s) ++masked_retrace_polls;
  }
  EXPECT_NEAR(masked_retrace_polls, 63, 1);
}

TEST(Vga, ScanOutEveryFrameAtTheEndOfTheVerticalBlank) {
  Machine m;
  m.make_current();
  CountingHost host;
  m.set_host(&host);
  pc::Registers r;
  r.eax = 0x13;
  pc::int86(0x10, r);
  const pc::picoseconds mode_set = m.now();
  m.advance(pc::PS_PER_SECOND);
  ASSERT_GE(host.times.size(), 70u);
  // 70.0863 frames a second: 14.268 ms apart, the first 442 lines after the mode set.
  const auto& t = host.times;
  const std::size_t first13 = t.size() - 70;  // skip the text-mode frames before the set, if any
  EXPECT_NEAR(static_cast<double>(t[first13 + 1] - t[first13]) / pc::PS_PER_US, 14268.0, 1.0);
  EXPECT_EQ(host.widths.back(), 320);
  const pc::picoseconds first_graphics = pc::time_of_cycle(800 * 442, 25'175'000) + mode_set;
  EXPECT_NE(std::find(t.begin(), t.end(), first_graphics), t.end());
}

// A host that takes mode 13h pictures as indices: each scan-out the frame it got.
struct IndexedHost : pc::HostSink {
  pc::Frame last;
  bool wants_indexed() const override { return true; }
  void scanout(const pc::Frame& f) override { last = f; }
};

TEST(Vga, ModeThirteenGoesAsIndicesAndPaletteWhenTheHostTakesThemOtherModesAsPixels) {
  Machine m;
  m.make_current();
  IndexedHost host;
  m.set_host(&host);
  m.advance(pc::PS_PER_SECOND / 20);
  EXPECT_TRUE(host.last.indices.empty());  // the text screen: pixels
  EXPECT_EQ(host.last.pixels.size(), static_cast<std::size_t>(host.last.width) * host.last.height);
  pc::Registers r;
  r.eax = 0x13;
  pc::int86(0x10, r);
  for (int i = 0; i < 64000; ++i) m.memory()[0xA0000 + i] = static_cast<std::uint8_t>(i * 7 + i / 320);
  pc::outb(0x3C8, 0);
  for (int i = 0; i < 256 * 3; ++i) pc::outb(0x3C9, static_cast<std::uint8_t>(i * 5));
  pc::outb(0x3C6, 0x7F);  // the PEL mask shows in the palette's colours
  m.advance(pc::PS_PER_SECOND / 20);
  const pc::Frame& got = host.last;
  ASSERT_EQ(got.width, 320);
  ASSERT_EQ(got.height, 200);
  ASSERT_EQ(got.indices.size(), 64000u);
  ASSERT_EQ(got.palette.size(), 256u);
  EXPECT_TRUE(got.pixels.empty());
  pc::Frame pixels;
  m.vga().render(pixels);
  ASSERT_EQ(pixels.pixels.size(), 64000u);
  EXPECT_TRUE(pixels.indices.empty());
  int wrong = 0;
  for (int i = 0; i < 64000; ++i) wrong += got.palette[got.indices[i]] != pixels.pixels[i];
  EXPECT_EQ(wrong, 0);
  EXPECT_NE(pixels.pixels[1], pixels.pixels[0]);  // the picture is not flat
}

TEST(Vga, DacIndexAdvancesAfterThreeWritesAndKeepsSixBits) {
  Machine m;
  m.make_current();
  pc::outb(0x3C8, 254);
  for (int v : {1, 2, 3, 0xFF, 5, 6, 7, 8, 9}) pc::outb(0x3C9, static_cast<std::uint8_t>(v));
  EXPECT_EQ(m.vga().dac()[254], (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(m.vga().dac()[255], (std::array<std::uint8_t, 3>{0x3F, 5, 6}));
  EXPECT_EQ(m.vga().dac()[0], (std::array<std::uint8_t, 3>{7, 8, 9}));  // wraps to 0
  pc::outb(0x3C7, 255);
  EXPECT_EQ(pc::inb(0x3C9), 0x3F);
  EXPECT_EQ(pc::inb(0x3C9), 5);
}

TEST(Keyboard, PrefixAndCodeArriveAsTwoInterruptsIntoTheBiosBuffer) {
  Machine m;
  m.make_current();
  m.keyboard().key_event(0x4D, true, true);   // grey cursor right: E0 4D
  m.keyboard().key_event(0x1E, true, false);  // A
  while (!m.keyboard().queue_empty()) pc::halt();
  EXPECT_EQ(m.interrupts_delivered(1), 3u);
  const std::uint8_t* mem = m.memory();
  const int head = mem[0x41A] | (mem[0x41B] << 8), tail = mem[0x41C] | (mem[0x41D] << 8);
  ASSERT_EQ(tail - head, 4);  // two keys of two bytes each
  EXPECT_EQ(mem[0x400 + head + 1], 0x4D);
  EXPECT_EQ(mem[0x400 + head + 3], 0x1E);
  EXPECT_EQ(mem[0x400 + head + 2], 'a');
}

TEST(Ports, UnclaimedPortsReadAllOnesAndAccessesCostOneMicrosecond) {
  Machine m;
  m.make_current();
  const pc::picoseconds t0 = m.now();
  EXPECT_EQ(pc::inb(0x2E6), 0xFF);
  EXPECT_EQ(pc::inw(0x2E6), 0xFFFF);
  pc::outb(0x2E6, 1);
  EXPECT_EQ(m.now() - t0, 3 * pc::PS_PER_US);
}

}  // namespace
