// The UltraSound driver's port sequences, traced on the port bus of a machine with the emulated
// card: detection and sizing, reset with its scan-line wait, the voice stop loop, frequency and
// volume ramps.
#include <gtest/gtest.h>

#include <algorithm>

#include "music/gus.h"
#include "music/module.h"
#include "pc/gf1.h"
#include "pc/machine.h"

namespace {

using Kind = pc::PortAccess::Kind;

// The time is 0 in these three helpers because card_accesses zeroes it in the trace, which lets
// whole records be compared.
pc::PortAccess w8(std::uint16_t port, std::uint16_t v) { return {0, port, v, Kind::write8}; }
pc::PortAccess w16(std::uint16_t port, std::uint16_t v) { return {0, port, v, Kind::write16}; }
pc::PortAccess r8(std::uint16_t port, std::uint16_t v) { return {0, port, v, Kind::read8}; }

// The trace without time stamps and without the polls of the input status port.
std::vector<pc::PortAccess> card_accesses(const std::vector<pc::PortAccess>& trace) {
  std::vector<pc::PortAccess> out;
  for (pc::PortAccess a : trace) {
    // How many status polls occur depends on where the beam is, so leaving them in would make
    // exact sequences unstable.
    if (a.port == 0x3DA) continue;
    a.time_ps = 0;
    out.push_back(a);
  }
  return out;
}

// The machine is made current before the card goes in and before a test calls the driver. The card
// pointer is only borrowed, so a Card must outlive its use.
struct Card {
  explicit Card(std::uint32_t kb = 1024) {
    machine.make_current();
    card = &machine.install_card<pc::Gf1>(std::uint16_t{0x220}, kb);
  }
  pc::Machine machine;
  pc::Gf1* card;
};

// Register 0x43 takes the low 16 bits of the card address and 0x44 the bits above: 0x40008 goes
// out as 8 and 4. Only the start of the trace is compared, since gus_init goes on to further port
// work.
TEST(Driver, DetectionWritesAndReadsBackByte18) {
  Card c;
  c.machine.ports().start_trace(c.machine.now_ptr());
  ASSERT_EQ(gus_init(0x220), 1);
  const auto t = card_accesses(c.machine.ports().trace());
  const std::vector<pc::PortAccess> expected = {
      w8(0x323, 0x43), w16(0x324, 8), w8(0x323, 0x44), w8(0x325, 0), w8(0x327, 18), w8(0x323, 0x43), w16(0x324, 8),
      w8(0x323, 0x44), w8(0x325, 0), r8(0x327, 18),
      // 262152 = 0x40008
      w8(0x323, 0x43), w16(0x324, 8), w8(0x323, 0x44), w8(0x325, 4), w8(0x327, 18)};
  ASSERT_GE(t.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.begin()));
  EXPECT_EQ(gus_base, 0x220);
}

// Each size gets a fresh machine, while the gus_ variables are globals that every gus_init must
// set again. Sizes rise in 256 KB steps, matching the probe addresses 8 and 0x40008.
TEST(Driver, SizingStopsAtTheFirstStepThatDoesNotAnswer) {
  for (std::uint32_t kb : {256u, 512u, 768u, 1024u}) {
    Card c(kb);
    ASSERT_EQ(gus_init(0x220), 1);
    EXPECT_EQ(gus_memory_size, kb * 1024) << kb;
    EXPECT_EQ(gus_memory_free, kb * 1024) << kb;
    EXPECT_EQ(gus_memory_next, 0u);
    EXPECT_EQ(gus_voices, 14);
    EXPECT_EQ(gus_rate, 44100);
  }
}

// The card answers at 0x220 only, so the probe at 0x240 fails and must leave the base from the
// first call in place.
TEST(Driver, NoCardKeepsThePreviousBase) {
  Card c;
  ASSERT_EQ(gus_init(0x220), 1);
  EXPECT_EQ(gus_init(0x240), 0);
  EXPECT_EQ(gus_base, 0x220);
}

// Both views of the trace are needed: the filtered one for the order of writes, the raw one for
// the polls and times that card_accesses removes.
TEST(Driver, ResetWaitsFortyScanLines) {
  Card c;
  c.machine.ports().start_trace(c.machine.now_ptr());
  gus_reset();
  const auto& raw = c.machine.ports().trace();
  const auto t = card_accesses(raw);
  const std::vector<pc::PortAccess> expected = {w8(0x220, 0x0D), w8(0x323, 0x4C), w8(0x325, 0),
                                                w8(0x323, 0x4C), w8(0x325, 7),    w8(0x220, 0x0C)};
  EXPECT_EQ(t, expected);
  // Between the two reset writes: 40 changes of the blank bit from 0 to 1.
  int rises = 0;
  // Starting as if already blank means a first poll that lands inside a blank is not counted; a
  // rise needs a 0 seen before the 1.
  bool last = true;
  std::int64_t reset_at = 0, run_at = 0;
  for (const pc::PortAccess& a : raw) {
    if (a.port == 0x325 && a.value == 0) reset_at = a.time_ps;
    if (a.port == 0x325 && a.value == 7) run_at = a.time_ps;
    if (a.port == 0x3DA) {
      const bool blank = (a.value & 1) != 0;
      if (blank && !last) ++rises;
      last = blank;
    }
  }
  EXPECT_EQ(rises, 40);
  // The first rise can follow the reset write at once, so 40 rises prove only 39 whole lines: 39 x
  // 31.7 us = 1236.3 us. Using 31.7 rather than 31.78 leaves a little slack.
  EXPECT_GE(run_at - reset_at, 39 * 31'700'000LL);  // about 1.3 ms of 31.78 us lines
  EXPECT_EQ(c.card->voice(0).pan, 7);
  EXPECT_EQ(c.card->active_voices(), 14);
}

// Five writes for each of 32 voices make a tail of 160 accesses, which must be the last thing
// gus_init does. The two accesses just before it set register 0x0E to 13, one less than the 14
// active voices.
TEST(Driver, InitStopsEveryVoiceTwice) {
  Card c;
  c.machine.ports().start_trace(c.machine.now_ptr());
  ASSERT_EQ(gus_init(0x220), 1);
  const auto t = card_accesses(c.machine.ports().trace());
  std::vector<pc::PortAccess> tail;
  for (int v = 0; v < 32; ++v) {
    // The voice select on 0x322 comes first because the register writes after it act on the
    // selected voice.
    for (auto a : {w8(0x322, static_cast<std::uint16_t>(v)), w8(0x323, 0), w8(0x325, 2), w8(0x323, 0), w8(0x325, 2)})
      tail.push_back(a);
  }
  const std::vector<pc::PortAccess> voices_reg = {w8(0x323, 0x0E), w8(0x325, 13)};
  ASSERT_GE(t.size(), tail.size() + 2);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), t.end() - static_cast<std::ptrdiff_t>(tail.size())));
  EXPECT_TRUE(std::equal(voices_reg.begin(), voices_reg.end(), t.end() - static_cast<std::ptrdiff_t>(tail.size() + 2)));
  for (int v = 0; v < 32; ++v) EXPECT_NE(c.card->voice(v).control & 3, 0) << v;
}

// The value falls as the period grows (428 gives 192, 856 gives 96) and rises as the rate drops
// (38587 gives 218). A value of -1 marks a zero period or rate, where no port may be touched.
TEST(Driver, FrequencyFromPeriod) {
  Card c;
  ASSERT_EQ(gus_init(0x220), 1);
  music_on = 1;
  const struct {
    std::int32_t period;
    std::uint16_t rate;
    int value;
  } cases[] = {{428, 44100, 192}, {856, 44100, 96}, {113, 44100, 728}, {428, 38587, 218},
               {28, 44100, 2940}, {0, 44100, -1},   {428, 0, -1}};
  for (const auto& k : cases) {
    gus_rate = k.rate;
    c.machine.ports().start_trace(c.machine.now_ptr());
    gus_set_frequency(k.period);
    const auto t = card_accesses(c.machine.ports().trace());
    if (k.value < 0) {
      EXPECT_TRUE(t.empty()) << k.period << " " << k.rate;
    } else {
      const std::vector<pc::PortAccess> expected = {w8(0x323, 0x01), w16(0x324, static_cast<std::uint16_t>(k.value))};
      EXPECT_EQ(t, expected) << k.period << " " << k.rate;
    }
  }
  // These globals outlive the Card, so they are put back for the tests that follow.
  gus_rate = 44100;
  music_on = 0;
}

// The driver reads the live volume through 0x89 and picks the direction from it. It stops the
// ramp, sets the rate, writes the target bound, then the live bound, and starts the ramp last. So
// 0x08 is written first going up and 0x07 first going down, where control 0x40 selects the
// downward direction.
TEST(Driver, VolumeRampDirections) {
  Card c;
  ASSERT_EQ(gus_init(0x220), 1);
  music_on = 1;
  gus_select_voice(3);
  // Up from silence to volume 64: the lower value (the live one) into 0x07, the higher into 0x08.
  c.machine.ports().start_trace(c.machine.now_ptr());
  gus_volume_ramp(64);
  auto t = card_accesses(c.machine.ports().trace());
  std::vector<pc::PortAccess> up = {w8(0x323, 0x89), {0, 0x324, 0x0000, Kind::read16},
                                    w8(0x323, 0x0D), w8(0x325, 2),
                                    w8(0x323, 0x06), w8(0x325, 0x3F),
                                    w8(0x323, 0x08), w8(0x325, 0xFC),
                                    w8(0x323, 0x07), w8(0x325, 0x00),
                                    w8(0x323, 0x0D), w8(0x325, 0x00)};
  EXPECT_EQ(t, up);
  // The ramp has to finish here, because the next two calls expect to read 0xFC00 as the live
  // volume.
  c.machine.advance(2 * pc::PS_PER_MS);  // the ramp is done
  c.card->flush();
  // The card model holds 12 bits, so the 16-bit register value 0xFC00 appears as 0xFC0.
  EXPECT_EQ(c.card->voice(3).volume, 0xFC0);
  // Equal: only the read.
  c.machine.ports().start_trace(c.machine.now_ptr());
  gus_volume_ramp(64);
  // The two accesses are the register select and the read itself.
  EXPECT_EQ(card_accesses(c.machine.ports().trace()).size(), 2u);
  // Down to volume 32 (0xEC10).
  c.machine.ports().start_trace(c.machine.now_ptr());
  gus_volume_ramp(32);
  t = card_accesses(c.machine.ports().trace());
  std::vector<pc::PortAccess> down = {w8(0x323, 0x89), {0, 0x324, 0xFC00, Kind::read16},
                                      w8(0x323, 0x0D), w8(0x325, 2),
                                      w8(0x323, 0x06), w8(0x325, 0x3F),
                                      w8(0x323, 0x07), w8(0x325, 0xEC),
                                      w8(0x323, 0x08), w8(0x325, 0xFC),
                                      w8(0x323, 0x0D), w8(0x325, 0x40)};
  EXPECT_EQ(t, down);
  // With music off even the read of the live volume is skipped, so the unfiltered trace is empty.
  music_on = 0;
  c.machine.ports().start_trace(c.machine.now_ptr());
  gus_volume_ramp(10);
  EXPECT_TRUE(c.machine.ports().trace().empty());
}

// Channel 1 has a period and a volume but no start, which must not be enough to cause port
// traffic. The start on voice 5 lies beyond the four channels and must stay pending, not be
// cleared.
TEST(Driver, VoiceUpdateLeavesChannelsWithoutAStart) {
  Card c;
  ASSERT_EQ(gus_init(0x220), 1);
  music_on = 1;
  channel_count = 4;
  for (int n = 0; n < 32; ++n) voice_start_sample[n] = 0;
  channel_period[1] = 428;
  channel_volume[1] = 64;
  voice_start_sample[5] = 1;  // at or above channel_count: never started
  c.machine.ports().start_trace(c.machine.now_ptr());
  gus_voice_update();
  EXPECT_TRUE(c.machine.ports().trace().empty());
  EXPECT_EQ(voice_start_sample[5], 1);
  // The pending start is a global and would otherwise carry over into a later test.
  voice_start_sample[5] = 0;
  music_on = 0;
}

}  // namespace
