// The emulated GF1 through its ports: pitch, loop, stop, volume ramp time, pan, rate, memory
// and determinism. Voices are programmed directly, as a driver would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pc/gf1.h"
#include "pc/gf1_mix.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

constexpr std::uint16_t BASE = 0x220;

class Capture : public pc::HostSink {
 public:
  void audio_output(std::span<const std::int16_t> stereo, int rate_hz) override {
    samples.insert(samples.end(), stereo.begin(), stereo.end());
    rate = rate_hz;
  }
  std::vector<std::int16_t> samples;
  int rate = 0;
};

void reg8(std::uint8_t reg, std::uint8_t v) {
  pc::outb(BASE + 0x103, reg);
  pc::outb(BASE + 0x105, v);
}
void reg16(std::uint8_t reg, std::uint16_t v) {
  pc::outb(BASE + 0x103, reg);
  pc::outw(BASE + 0x104, v);
}
std::uint16_t read16(std::uint8_t reg) {
  pc::outb(BASE + 0x103, static_cast<std::uint8_t>(reg | 0x80));
  return pc::inw(BASE + 0x104);
}
void poke(std::uint32_t a, std::uint8_t v) {
  reg16(0x43, static_cast<std::uint16_t>(a));
  reg8(0x44, static_cast<std::uint8_t>(a >> 16));
  pc::outb(BASE + 0x107, v);
}
std::uint8_t peek(std::uint32_t a) {
  reg16(0x43, static_cast<std::uint16_t>(a));
  reg8(0x44, static_cast<std::uint8_t>(a >> 16));
  return pc::inb(BASE + 0x107);
}
void address(std::uint8_t reg, std::uint32_t a) {
  reg16(reg, static_cast<std::uint16_t>(a >> 7));
  reg16(static_cast<std::uint8_t>(reg + 1), static_cast<std::uint16_t>(a << 9));
}

struct Rig {
  explicit Rig(std::uint32_t kb = 1024) {
    machine.make_current();
    machine.set_host(&capture);
    card = &machine.install_card<pc::Gf1>(BASE, kb);
    reg8(0x4C, 0);
    reg8(0x4C, 7);
    for (int v = 0; v < 32; ++v) {
      pc::outb(BASE + 0x102, static_cast<std::uint8_t>(v));
      reg8(0x00, 3);
      reg8(0x0D, 3);
    }
  }
  ~Rig() { machine.set_host(nullptr); }
  // Starts voice 0 on [start, end) with `control` (0 once, 8 loop), at full volume and `pan`.
  void start_voice(std::uint32_t start, std::uint32_t end, std::uint16_t fc, std::uint8_t control, std::uint8_t pan = 7,
                   std::uint16_t volume = 0xFFF0) {
    pc::outb(BASE + 0x102, 0);
    reg8(0x00, 3);
    reg16(0x09, volume);
    reg8(0x0C, pan);
    reg16(0x01, fc);
    address(0x02, start);
    address(0x04, end);
    address(0x0A, start);
    skip_to_now();
    reg8(0x00, control);
  }
  // Drops what the card has rendered so far.
  void skip_to_now() {
    card->flush();
    capture.samples.clear();
  }
  // Renders `frames` more output frames and gives the left channel.
  std::vector<int> left(int frames) {
    const std::size_t before = capture.samples.size() / 2;
    machine.advance(
        pc::time_of_cycle(static_cast<std::int64_t>(card->frames_rendered()) + frames, 617400, card->active_voices()) -
        machine.now());
    card->flush();
    std::vector<int> out;
    for (std::size_t i = before; i < capture.samples.size() / 2; ++i) out.push_back(capture.samples[2 * i]);
    return out;
  }
  pc::Machine machine;
  Capture capture;
  pc::Gf1* card;
};

// A square wave of `period` bytes (+100 / -100) at `at`, `cycles` periods long.
void square(std::uint32_t at, int period, int cycles) {
  for (int i = 0; i < period * cycles; ++i)
    poke(at + i, static_cast<std::uint8_t>(i % period < period / 2 ? 100 : -100));
}

int rising_edges(const std::vector<int>& s) {
  int n = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] <= 0 && s[i] > 0) ++n;
  return n;
}

TEST(Gf1, PitchFollowsTheFrequencyControl) {
  // FC 1024 steps one byte a frame; FC 512 half a byte (interpolated); FC 2048 two bytes.
  for (std::uint16_t fc : {512, 1024, 2048}) {
    Rig r;
    square(0, 32, 64);
    r.start_voice(0, 32 * 64, fc, 8);
    const auto s = r.left(4410);
    const double expected = 4410.0 * fc / 1024 / 32;
    EXPECT_NEAR(rising_edges(s), expected, 1.5) << fc;
  }
}

TEST(Gf1, InterpolatesBelowOneSampleAStep) {
  Rig r;
  poke(0, 0);
  poke(1, 100);
  poke(2, 100);
  r.start_voice(0, 3, 256, 0, 0);  // a quarter byte a frame, hard left
  const auto s = r.left(4);
  // 0, 1/4, 2/4, 3/4 of the way from 0 to 100 (in 1/256ths), scaled by volume and pan.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], 0);
  EXPECT_GT(s[1], 0);
  EXPECT_NEAR(s[2], 2 * s[1], 2);
  EXPECT_NEAR(s[3], 3 * s[1], 2);
}

TEST(Gf1, LoopJumpsBackWithTheOvershoot) {
  Rig r;
  for (int i = 0; i < 16; ++i) poke(100 + i, static_cast<std::uint8_t>(i * 8));
  r.start_voice(100, 116, 1536, 8, 0);  // 1.5 bytes a frame: nearest byte
  const auto s = r.left(40);
  // Positions 0, 1.5, 3, ... 15 then 16.5 - 16 = 0.5: the byte pattern repeats every 32 frames.
  for (int f = 0; f < 8; ++f) EXPECT_EQ(s[f], s[f + 32]) << f;
  EXPECT_NE(r.card->voice(0).control & 1, 1);
}

TEST(Gf1, PlayOnceStopsAtTheEnd) {
  Rig r;
  for (int i = 0; i < 64; ++i) poke(i, 90);
  r.start_voice(0, 64, 1024, 0, 0);
  r.left(63);
  EXPECT_EQ(r.card->voice(0).control & 1, 0);
  r.left(1);
  EXPECT_EQ(r.card->voice(0).control & 1, 1);
  EXPECT_EQ(r.card->voice(0).position, 64u << 9);
  // Stopped with its ramp stopped: silent.
  const auto s = r.left(10);
  for (int v : s) EXPECT_EQ(v, 0);
}

TEST(Gf1, LoopFromAddressZeroMinusOne) {
  // The driver's loop start for a loop at the card's first byte is 0xFFFFF; the voice still loops.
  Rig r;
  for (int i = 0; i < 8; ++i) poke(i, 50);
  r.start_voice(0xFFFFF, 7, 1024, 8, 0);
  address(0x0A, 0);
  r.left(100);
  EXPECT_EQ(r.card->voice(0).control & 1, 0);
  const std::uint32_t byte = r.card->voice(0).position >> 9;
  EXPECT_TRUE(byte < 8 || byte == 0xFFFFF) << byte;
}

TEST(Gf1, RampTimeAtRate3F) {
  Rig r;
  pc::outb(BASE + 0x102, 5);
  reg16(0x09, 0);
  reg8(0x06, 0x3F);
  reg8(0x07, 0x00);
  reg8(0x08, 0xFC);
  r.skip_to_now();
  reg8(0x0D, 0x00);
  r.left(63);
  EXPECT_EQ(r.card->voice(5).volume, 63 * 63);
  EXPECT_EQ(r.card->voice(5).ramp_control & 1, 0);
  r.left(1);
  EXPECT_EQ(r.card->voice(5).volume, 0xFC0);
  EXPECT_EQ(r.card->voice(5).ramp_control & 1, 1);
  EXPECT_EQ(read16(0x09), 0xFC00);
  // Down to 0x15 in 0xFC0 - 0x150 = 3696 units: 59 frames. Rate bits 7-6 = 1: every 8 frames.
  reg8(0x06, 0x7F);
  reg8(0x07, 0x15);
  r.skip_to_now();
  reg8(0x0D, 0x40);
  r.left(8 * 58);
  EXPECT_EQ(r.card->voice(5).ramp_control & 1, 0);
  r.left(8);
  EXPECT_EQ(r.card->voice(5).volume, 0x150);
  EXPECT_EQ(r.card->voice(5).ramp_control & 1, 1);
}

TEST(Gf1, ConstantPowerPan) {
  const struct {
    std::uint8_t pan;
    double left, right;
  } cases[] = {{0, 1.0, 0.0}, {15, 0.0, 1.0}, {7, 0.7431, 0.6691}, {8, 0.6691, 0.7431}};
  int full = 0;
  for (const auto& c : cases) {
    Rig r;
    for (int i = 0; i < 16; ++i) poke(i, 127);
    r.start_voice(0, 16, 1024, 8, c.pan);
    r.left(4);
    const int l = r.capture.samples[4], rr = r.capture.samples[5];
    if (c.pan == 0) full = l;
    ASSERT_GT(full, 0);
    EXPECT_NEAR(l / static_cast<double>(full), c.left, 0.002) << int(c.pan);
    EXPECT_NEAR(rr / static_cast<double>(full), c.right, 0.002) << int(c.pan);
    // Full volume, full-scale sample: 127 * 256 less the 0.0235 dB per step below 4095 (0xFFF).
    if (c.pan == 0) {
      EXPECT_EQ(l, 127 * 256);
    }
  }
}

TEST(Gf1, LogarithmicVolume) {
  // 425 steps of 0.0235 dB make 10 dB.
  Rig r;
  for (int i = 0; i < 16; ++i) poke(i, 127);
  r.start_voice(0, 16, 1024, 8, 0, 0xFFF0);
  const int loud = r.left(4)[2];
  r.start_voice(0, 16, 1024, 8, 0, static_cast<std::uint16_t>((0xFFF - 425) << 4));
  const int soft = r.left(4)[2];
  EXPECT_NEAR(20 * std::log10(static_cast<double>(loud) / soft), 10.0, 0.05);
}

TEST(Gf1, OutputClipsAt16Bits) {
  Rig r;
  for (int i = 0; i < 16; ++i) poke(i, 127);
  for (int v = 0; v < 4; ++v) {
    pc::outb(BASE + 0x102, static_cast<std::uint8_t>(v));
    reg16(0x09, 0xFFF0);
    reg8(0x0C, 0);
    reg16(0x01, 1024);
    address(0x02, 0);
    address(0x04, 16);
    address(0x0A, 0);
    reg8(0x00, 8);
  }
  r.skip_to_now();
  for (int s : r.left(8)) EXPECT_EQ(s, 32767);
}

TEST(Gf1, RateFollowsTheActiveVoices) {
  Rig r;
  reg8(0x0E, 0xC0 | 31);
  EXPECT_EQ(r.card->active_voices(), 32);
  EXPECT_EQ(r.card->rate_hz(), 19293);
  r.capture.samples.clear();
  r.machine.advance(pc::PS_PER_SECOND);
  r.card->flush();
  EXPECT_EQ(r.capture.rate, 19293);
  EXPECT_NEAR(static_cast<double>(r.capture.samples.size() / 2), 19293.75, 1.0);
  reg8(0x0E, 0xC0 | 13);
  EXPECT_EQ(r.card->rate_hz(), 44100);
  reg8(0x0E, 3);  // below 14: kept at 14
  EXPECT_EQ(r.card->active_voices(), 14);
}

TEST(Gf1, MemorySizeAndWrap) {
  for (std::uint32_t kb : {256u, 512u, 768u, 1024u}) {
    Rig r(kb);
    poke(kb * 1024 - 1, 0x5A);
    EXPECT_EQ(peek(kb * 1024 - 1), 0x5A) << kb;
    if (kb < 1024) {
      poke(kb * 1024 + 8, 0x33);
      EXPECT_EQ(peek(kb * 1024 + 8), 0) << kb;
    }
    poke(0x100000 + 9, 0x44);  // 20-bit addresses: wraps to 9
    EXPECT_EQ(peek(9), 0x44) << kb;
  }
}

// The DRAM address is latched without the card's clock (an upload sets it for every byte): each
// way a driver can write its halves lands, and the other half stays.
TEST(Gf1, DramAddressTakesEveryWayOfWritingIt) {
  Rig r;
  const struct {
    const char* way;
    void (*set)(std::uint32_t);
  } ways[] = {
      {"word, then high byte", [](std::uint32_t a) { poke(a, 0); }},
      {"low byte pair, high byte",
       [](std::uint32_t a) {
         pc::outb(BASE + 0x103, 0x43);
         pc::outb(BASE + 0x104, static_cast<std::uint8_t>(a));
         pc::outb(BASE + 0x105, static_cast<std::uint8_t>(a >> 8));
         reg8(0x44, static_cast<std::uint8_t>(a >> 16));
       }},
      {"high byte as a word's upper half, then the low word",
       [](std::uint32_t a) {
         reg16(0x44, static_cast<std::uint16_t>((a >> 16) << 8));
         reg16(0x43, static_cast<std::uint16_t>(a));
       }},
  };
  std::uint8_t value = 1;
  for (const auto& w : ways)
    for (std::uint32_t a : {0x00000u, 0x0ABCDu, 0x5FFFFu, 0xF1234u}) {
      w.set(a);
      pc::outb(BASE + 0x107, value);
      EXPECT_EQ(r.card->dram(a), value) << w.way << " " << a;
      reg16(0x43, static_cast<std::uint16_t>(a ^ 0xFFFF));  // only the low half changes
      EXPECT_EQ(pc::inb(BASE + 0x107), r.card->dram((a & 0xF0000u) | ((a ^ 0xFFFF) & 0xFFFF))) << w.way;
      ++value;
    }
}

// A byte written under a playing voice sounds from the write's instant on: before it, the voice
// plays the old byte, however late the card mixes it (only voices that can play are mixed at a
// DRAM write, and a voice started by its control register is one of them).
TEST(Gf1, AByteWrittenUnderAPlayingVoiceSoundsFromTheWriteOn) {
  const auto run = [](bool under_the_voice) {
    Rig r;
    square(0, 40, 10);
    r.start_voice(0, 400, 777, 8, 4);
    r.skip_to_now();
    const auto from = pc::cycles_at(r.machine.now(), 617400, 14);
    r.machine.advance(3 * pc::PS_PER_MS);
    const auto frames_before = static_cast<std::size_t>(pc::cycles_at(r.machine.now(), 617400, 14) - from);
    for (std::uint32_t a = 0; a < 400; ++a) poke(under_the_voice ? a : 5000 + a, 0x7F);
    r.machine.advance(3 * pc::PS_PER_MS);
    r.card->flush();
    return std::make_pair(r.capture.samples, frames_before);
  };
  const auto [changed, frames_before] = run(true);
  const auto [kept, same_count] = run(false);
  ASSERT_EQ(frames_before, same_count);
  ASSERT_EQ(changed.size(), kept.size());
  ASSERT_GT(kept.size(), 2 * frames_before + 200);
  EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + 2 * frames_before, changed.begin()));
  EXPECT_NE(std::vector<std::int16_t>(kept.end() - 200, kept.end()),
            std::vector<std::int16_t>(changed.end() - 200, changed.end()));
}

TEST(Gf1, ResetHoldsEveryVoice) {
  Rig r;
  r.start_voice(0, 16, 1024, 8, 3);
  reg8(0x0E, 0xC0 | 20);
  reg8(0x4C, 0);
  EXPECT_EQ(r.card->voice(0).control & 1, 1);
  EXPECT_EQ(r.card->voice(0).volume, 0);
  EXPECT_EQ(r.card->voice(0).pan, 7);
  EXPECT_EQ(r.card->active_voices(), 14);
  for (int s : r.left(50)) EXPECT_EQ(s, 0);
}

std::vector<std::int16_t> scripted_run() {
  Rig r;
  square(0, 40, 10);
  r.start_voice(0, 400, 777, 8, 4);
  r.machine.advance(3 * pc::PS_PER_MS);
  reg16(0x01, 1500);
  r.machine.advance(pc::PS_PER_MS / 3);
  reg8(0x06, 0x21);
  reg8(0x07, 0x40);
  reg8(0x0D, 0x40);
  r.machine.advance(20 * pc::PS_PER_MS);
  r.card->flush();
  return r.capture.samples;
}

// Four voices (a loop, a play-once that ends, a ramp, a pitch change), a byte poked under a
// playing voice and the output switched off and on. With `look`, every voice's position and
// volume are read back between the steps and the card is inspected; without, the same number of
// accesses go to registers that show nothing of the voices, so both runs keep the same time.
std::vector<std::int16_t> four_voice_run(bool look) {
  Rig r;
  square(0, 40, 10);
  for (int i = 0; i < 300; ++i) poke(1000 + i, static_cast<std::uint8_t>(i * 7));
  auto glance = [&] {
    for (int v = 0; v < 4; ++v) {
      pc::outb(BASE + 0x102, static_cast<std::uint8_t>(v));
      pc::outb(BASE + 0x103, look ? 0x8A : 0x8E);
      (void)pc::inw(BASE + 0x104);
      pc::outb(BASE + 0x103, look ? 0x89 : 0x8F);
      (void)pc::inb(BASE + 0x105);
      if (look) (void)r.card->voice(v);
    }
    if (look) (void)r.card->frames_rendered();
  };
  const struct {
    std::uint32_t start, end;
    std::uint16_t fc;
    std::uint8_t control, pan;
  } voices[] = {{0, 400, 777, 8, 2}, {1000, 1300, 1024, 0, 12}, {0, 400, 2100, 8, 7}, {1000, 1300, 300, 8, 0}};
  for (int v = 0; v < 4; ++v) {
    pc::outb(BASE + 0x102, static_cast<std::uint8_t>(v));
    reg16(0x09, 0xE000);
    reg8(0x0C, voices[v].pan);
    reg16(0x01, voices[v].fc);
    address(0x02, voices[v].start);
    address(0x04, voices[v].end);
    address(0x0A, voices[v].start);
    reg8(0x00, voices[v].control);
    r.machine.advance(pc::PS_PER_MS / 7);
    glance();
  }
  r.machine.advance(2 * pc::PS_PER_MS);
  glance();
  pc::outb(BASE + 0x102, 2);
  reg8(0x06, 0x21);
  reg8(0x07, 0x40);
  reg8(0x0D, 0x40);
  r.machine.advance(pc::PS_PER_MS);
  glance();
  pc::outb(BASE + 0x102, 3);
  reg16(0x01, 1900);
  poke(1010, 0x7F);
  r.machine.advance(60 * pc::PS_PER_MS);
  glance();
  pc::outb(BASE, 0x02);
  r.machine.advance(pc::PS_PER_MS);
  glance();
  pc::outb(BASE, 0x00);
  r.machine.advance(10 * pc::PS_PER_MS);
  glance();
  r.card->flush();
  return r.capture.samples;
}

TEST(Gf1, LookingAtTheVoicesChangesNoSample) {
  const auto plain = four_voice_run(false);
  const auto looked = four_voice_run(true);
  ASSERT_GT(plain.size(), 6000u);
  EXPECT_EQ(plain, looked);
  EXPECT_NE(std::count(plain.begin(), plain.end(), std::int16_t{0}), static_cast<std::ptrdiff_t>(plain.size()));
}

// The eight-frames-at-a-time mixing loop against the plain one: random sample bytes, steps
// below and above one byte, gains at the edges of their halves and of their range, runs that
// cross the end of memory, and lengths that leave a remainder.
TEST(Gf1, MixingLoopMatchesThePlainLoop) {
  std::mt19937 random(12345);
  std::vector<std::uint8_t> mem(pc::Gf1::DRAM_MAX_BYTES + 1);
  for (auto& b : mem) b = static_cast<std::uint8_t>(random());
  mem[pc::Gf1::DRAM_MAX_BYTES] = mem[0];
  mem[500] = 0x80;  // the most negative sample next to the most positive
  mem[501] = 0x7F;
  const std::int32_t gains[] = {0, 1, 255, 32767, 32768, 40000, 65535, 65536};
  const std::uint32_t steps[] = {0, 1, 255, 511, 512, 513, 1000, 4095, 32767};
  // (Starts 40-15 bytes before the end: the last blocks of eight or sixteen frames read with one
  // load each, and the first not.)
  const std::uint32_t starts[] = {0,
                                  500u << 9,
                                  (500u << 9) + 300,
                                  ((1u << 20) - 40) << 9,
                                  (((1u << 20) - 25) << 9) + 100,
                                  ((1u << 20) - 17) << 9,
                                  (((1u << 20) - 16) << 9) + 511,
                                  ((1u << 20) - 15) << 9,
                                  ((1u << 20) - 5) << 9,
                                  (1u << 29) - 7};
  const std::int64_t lengths[] = {1, 7, 8, 9, 16, 31, 64, 203};
  int runs = 0;
  for (std::int32_t gl : gains)
    for (std::int32_t gr : {gains[0], gains[4], gains[7], gl})
      for (std::uint32_t step : steps)
        for (std::uint32_t start : starts)
          for (std::int64_t n : lengths) {
            std::vector<std::int32_t> a(static_cast<std::size_t>(2 * n)), b;
            for (auto& x : a) x = static_cast<std::int32_t>(random() % 200001) - 100000;
            b = a;
            const std::vector<std::int32_t> initial = a;
            std::uint32_t pa, pb;
            if (step < 512) {
              pa = pc::gf1_mix::mix_run<true>(a.data(), n, start, step, gl, gr, mem.data());
              pb = pc::gf1_mix::mix_run_reference<true>(b.data(), n, start, step, gl, gr, mem.data());
#if defined(RETRACE_GF1_MIX_SSSE3)
              // Each loop the processor has, whichever mix_run chose.
              for (const auto loop : {pc::gf1_mix::has_ssse3() ? pc::gf1_mix::mix_run_ssse3 : nullptr,
                                      pc::gf1_mix::has_avx2() ? pc::gf1_mix::mix_run_avx2 : nullptr}) {
                if (!loop) continue;
                std::vector<std::int32_t> c = initial;
                ASSERT_EQ(loop(c.data(), n, start, step, gl, gr, mem.data()), pb);
                ASSERT_EQ(c, b) << "gains " << gl << " " << gr << " step " << step << " start " << start << " n " << n;
              }
#endif
            } else {
              pa = pc::gf1_mix::mix_run<false>(a.data(), n, start, step, gl, gr, mem.data());
              pb = pc::gf1_mix::mix_run_reference<false>(b.data(), n, start, step, gl, gr, mem.data());
            }
            ASSERT_EQ(pa, pb);
            ASSERT_EQ(a, b) << "gains " << gl << " " << gr << " step " << step << " start " << start << " n " << n;
            ++runs;
          }
  EXPECT_GT(runs, 1000);
}

TEST(Gf1, TwoRunsGiveTheSameSamples) {
  const auto a = scripted_run();
  const auto b = scripted_run();
  ASSERT_GT(a.size(), 1000u);
  EXPECT_EQ(a, b);
}

}  // namespace
