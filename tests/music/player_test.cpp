// The pattern player on patterns built in code, played tick by tick against tables of the
// expected song position and channel state.
#include <gtest/gtest.h>

#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "tests/music/mod_builder.h"

using test_music::TestModule;

namespace {

constexpr std::uint16_t C2 = 428;  // note 36
constexpr std::uint16_t D2 = 381;  // note 38
constexpr std::uint16_t C1 = 856;  // note 24
constexpr std::uint16_t C3 = 214;  // note 48

// A module with two 4-channel patterns (orders 0, 1), one looped and one plain sample.
class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    m.song_length = 2;
    m.orders[0] = 0;
    m.orders[1] = 1;
    m.patterns = 2;
    m.resize();
    m.samples[0] = {1000, 0, 40, 100, 200, 10};  // sample 1 loops
    m.samples[1] = {600, 0, 50, 0, 2, 20};       // sample 2 plays once
  }
  // Loads the module; with `card` the driver runs on an emulated card.
  void start(bool card = false) {
    bytes = m.bytes();
    machine.make_current();
    if (card) {
      machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
      ASSERT_EQ(gus_init(0x220), 1);
    }
    music_on = card ? 1 : 0;
    player_reset();
    ASSERT_EQ(pt_takemod(bytes.data(), bytes.size()), 1);
  }
  // Ticks until the given order and row come up as a row tick; returns the ticks taken.
  int ticks_to(int order, int row, int limit = 2000) {
    for (int t = 1; t <= limit; ++t) {
      player_tick();
      if (song_tick == 0 && song_order == order && song_row == row) return t;
    }
    return -1;
  }
  // Ticks once and carries out the recorded starts, as the mid-frame hook does; true when the
  // channel had a start recorded.
  bool tick_started(int channel) {
    player_tick();
    const bool started = voice_start_sample[channel] != 0;
    gus_voice_update();
    return started;
  }

  TestModule m;
  std::vector<std::uint8_t> bytes;
  pc::Machine machine;
};

struct Position {
  int order, row, tick;
};

void expect_positions(const std::vector<Position>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    player_tick();
    EXPECT_EQ(song_order, expected[i].order) << "tick " << i + 1;
    EXPECT_EQ(song_row, expected[i].row) << "tick " << i + 1;
    EXPECT_EQ(song_tick, expected[i].tick) << "tick " << i + 1;
  }
}

TEST_F(Player, FirstTickPlaysRowZeroAndSpeedSetsTheRowLength) {
  m.cell(0, 1, 0, 0, 0, 0xF, 0x03);
  m.cell(0, 2, 1, 0, 0, 0xF, 0x01);
  m.cell(0, 4, 2, 0, 0, 0xF, 0x20);  // 32 and above: no effect (no tempo)
  start();
  expect_positions({{0, 0, 0},
                    {0, 0, 1},
                    {0, 0, 2},
                    {0, 0, 3},
                    {0, 0, 4},
                    {0, 0, 5},
                    {0, 1, 0},
                    {0, 1, 1},
                    {0, 1, 2},
                    {0, 2, 0},
                    {0, 3, 0},
                    {0, 4, 0},
                    {0, 5, 0}});
  EXPECT_EQ(song_speed, 1);
}

TEST_F(Player, F00StopsTheSong) {
  m.cell(0, 0, 0, C2, 1, 0xF, 0x00);
  start();
  player_tick();
  EXPECT_EQ(player_stopped, 1);
  for (int i = 0; i < 20; ++i) player_tick();
  EXPECT_EQ(song_row, 0);
  EXPECT_EQ(song_tick, 0);
  EXPECT_EQ(channel_period[0], C2);
}

TEST_F(Player, PatternBreakAndPositionJump) {
  m.song_length = 3;
  m.orders[2] = 0;
  m.cell(0, 1, 0, 0, 0, 0xD, 0x32);   // to row 32 of the next entry
  m.cell(1, 33, 1, 0, 0, 0xB, 0x00);  // Bxx and Dxy on one row: entry 0, row 15
  m.cell(1, 33, 3, 0, 0, 0xD, 0x15);
  m.cell(0, 16, 0, 0, 0, 0xD, 0x70);  // a break row above 63 starts at row 0
  start();
  // After the row tick of a break or jump row the position already shows the jump: row 63 of
  // the entry before the target.
  EXPECT_EQ(ticks_to(0, 63), 7);
  EXPECT_EQ(break_row, 32);
  EXPECT_EQ(ticks_to(1, 32), 6);
  EXPECT_EQ(ticks_to(-1, 63), 6);
  EXPECT_EQ(break_row, 15);
  EXPECT_EQ(ticks_to(0, 15), 6);
  EXPECT_EQ(ticks_to(0, 63), 6);
  EXPECT_EQ(break_row, 0);
  EXPECT_EQ(ticks_to(1, 0), 6);
}

TEST_F(Player, SongWrapsToTheRestartPosition) {
  m.restart = 1;
  m.cell(1, 0, 0, 0, 0, 0xF, 0x01);
  start();
  EXPECT_EQ(ticks_to(1, 0), 64 * 6 + 1);
  EXPECT_EQ(ticks_to(1, 63), 63);
  player_tick();
  EXPECT_EQ(song_order, 1);
  EXPECT_EQ(song_row, 0);
}

TEST_F(Player, PatternLoopIsPerChannel) {
  m.cell(0, 0, 0, 0, 0, 0xF, 0x01);
  m.cell(0, 8, 2, 0, 0, 0xE, 0x60);
  m.cell(0, 15, 2, 0, 0, 0xE, 0x63);  // rows 8-15 four times in all
  std::vector<int> rows;
  start();
  for (int t = 0; t < 16 + 8 * 3 + 2; ++t) {
    player_tick();
    rows.push_back(song_row);
  }
  // The row tick of row 15 shows the loop's jump (row 7, the row before the loop start) on the
  // three passes that go back.
  std::vector<int> expected;
  for (int r = 0; r < 8; ++r) expected.push_back(r);
  for (int k = 0; k < 4; ++k)
    for (int r = 8; r < 16; ++r) expected.push_back(r == 15 && k < 3 ? 7 : r);
  expected.push_back(16);
  expected.push_back(17);
  EXPECT_EQ(rows, expected);
}

TEST_F(Player, PatternDelayRepeatsTheRowWithItsEffects) {
  m.cell(0, 1, 0, C2, 1, 0x1, 0x02);
  m.cell(0, 1, 3, 0, 0, 0xE, 0xE2);
  start();
  ASSERT_EQ(ticks_to(0, 1), 7);
  // Row 1 lasts three rows: 18 ticks, the slide running on every between-row tick (15 of them).
  for (int t = 0; t < 17; ++t) {
    player_tick();
    EXPECT_EQ(song_row, 1) << t;
  }
  EXPECT_EQ(channel_period[0], C2 - 2 * 15);
  player_tick();
  EXPECT_EQ(song_row, 2);
}

TEST_F(Player, SlideLimitsFollowTheFinetuneRow) {
  m.cell(0, 0, 0, 113, 1, 0x1, 0xFF);
  m.cell(0, 0, 1, 3424, 1, 0x2, 0xFF);
  m.samples[0].finetune = 0;
  start();
  for (int t = 0; t < 6; ++t) player_tick();
  EXPECT_EQ(channel_period[0], 28);
  EXPECT_EQ(channel_period[1], 3424);
  EXPECT_EQ(channel_note[0], 59);
}

TEST_F(Player, SampleOnlyCells) {
  m.cell(0, 0, 0, C2, 1, 0xC, 0x10);
  m.cell(0, 1, 0, 0, 1, 0, 0);  // same sample: volume back to its default, no restart
  m.cell(0, 2, 0, 0, 2, 0, 0);  // another sample: restarts at the current period
  start(true);
  EXPECT_TRUE(tick_started(0));
  EXPECT_EQ(channel_volume[0], 16);
  for (int t = 0; t < 5; ++t) EXPECT_FALSE(tick_started(0));
  EXPECT_FALSE(tick_started(0));
  EXPECT_EQ(channel_volume[0], 40);
  for (int t = 0; t < 5; ++t) tick_started(0);
  EXPECT_TRUE(tick_started(0));
  EXPECT_EQ(channel_sample[0], 2);
  EXPECT_EQ(channel_volume[0], 50);
  EXPECT_EQ(channel_period[0], C2);
}

TEST_F(Player, PanFromDefaultsAndEffect8) {
  m.cell(0, 0, 0, C2, 1, 0x8, 0xF0);  // the same cell's 8xx wins over the default
  m.cell(0, 0, 1, C2, 1, 0, 0);
  m.cell(0, 1, 2, 0, 0, 0xE, 0x83);  // default pan of channel 2 for later samples
  m.cell(0, 2, 2, C2, 1, 0, 0);
  start();
  player_tick();
  EXPECT_EQ(channel_pan[0], 0xF0);
  EXPECT_EQ(channel_pan[1], 0x90);
  EXPECT_EQ(ticks_to(0, 2), 12);
  EXPECT_EQ(channel_pan[2], 0x30);
}

TEST_F(Player, NoteDelay) {
  m.cell(0, 0, 0, C1, 1, 0, 0);
  m.cell(0, 1, 0, C2, 1, 0xE, 0xD3);  // starts on tick 3 of its row
  m.cell(0, 1, 1, C2, 1, 0xE, 0xD7);  // past the row: starts at the next row's start
  start(true);
  for (int t = 0; t < 6; ++t) tick_started(0);
  EXPECT_FALSE(tick_started(0));
  EXPECT_EQ(channel_period[0], C1);
  EXPECT_FALSE(tick_started(0));
  EXPECT_FALSE(tick_started(0));
  EXPECT_TRUE(tick_started(0));
  EXPECT_EQ(channel_period[0], C2);
  // Channel 1 never had a period, so its between-row ticks are skipped.
  tick_started(1);
  tick_started(1);
  EXPECT_EQ(channel_period[1], 0);
  EXPECT_TRUE(tick_started(1));  // row 2, tick 0
  EXPECT_EQ(song_row, 2);
  EXPECT_EQ(channel_period[1], C2);
}

// E93: restarts on the row's tick and every third tick after it within the row.
class Retrigger : public Player, public ::testing::WithParamInterface<int> {};

TEST_P(Retrigger, RestartsOnMultiplesOfItsTick) {
  const int speed = GetParam();
  m.cell(0, 0, 0, C2, 1, 0xE, 0x93);
  m.cell(0, 0, 1, 0, 0, 0xF, static_cast<std::uint8_t>(speed));
  start(true);
  std::vector<int> starts;
  for (int t = 0; t < speed; ++t)
    if (tick_started(0)) starts.push_back(song_tick);
  EXPECT_EQ(starts, speed == 6 ? std::vector<int>({0, 3}) : std::vector<int>({0, 3, 6}));
}
INSTANTIATE_TEST_SUITE_P(Speeds, Retrigger, ::testing::Values(6, 7));

TEST_F(Player, NoteCut) {
  m.cell(0, 0, 0, C2, 1, 0xE, 0xC2);
  m.cell(0, 1, 0, 0, 0, 0xE, 0xC0);
  m.cell(0, 1, 1, C2, 1, 0xE, 0xC0);
  start();
  player_tick();
  EXPECT_EQ(channel_volume[0], 40);
  player_tick();
  EXPECT_EQ(channel_volume[0], 40);
  player_tick();
  EXPECT_EQ(channel_volume[0], 0);
  EXPECT_EQ(ticks_to(0, 1), 4);
  EXPECT_EQ(channel_volume[1], 0);
}

TEST_F(Player, SampleOffsetPastTheEndStartsNothing) {
  m.cell(0, 0, 0, C2, 2, 0x9, 0x02);  // 512 < 600: starts at 512, plays once
  m.cell(0, 1, 0, D2, 2, 0x9, 0x03);  // 768 >= 600: nothing starts, the period changes
  m.cell(0, 2, 1, C2, 1, 0x9, 0x01);  // looped sample, offset before the loop end: loops
  start(true);
  player_tick();
  EXPECT_EQ(voice_start_sample[0], 2);
  EXPECT_EQ(voice_start_offset[0], 512);
  EXPECT_EQ(voice_loop_mode[0], 0);
  gus_voice_update();
  ASSERT_EQ(ticks_to(0, 1), 6);
  EXPECT_EQ(voice_start_sample[0], 0);
  EXPECT_EQ(channel_period[0], D2);
  ASSERT_EQ(ticks_to(0, 2), 6);
  EXPECT_EQ(voice_start_sample[1], 1);
  EXPECT_EQ(voice_loop_mode[1], 8);
}

TEST_F(Player, ArpeggioAndItsTopNote) {
  m.cell(0, 0, 0, C2, 1, 0x0, 0x47);
  m.cell(0, 0, 1, 28, 1, 0x0, 0xFF);  // note 83 plus 15: past the table
  start();
  std::vector<int> periods;
  std::vector<int> top;
  for (int t = 0; t < 6; ++t) {
    player_tick();
    periods.push_back(channel_period[0]);
    top.push_back(channel_period[1]);
  }
  EXPECT_EQ(periods, std::vector<int>({428, 339, 285, 428, 339, 285}));
  EXPECT_EQ(top, std::vector<int>({28, 28, 28, 28, 28, 28}));
}

TEST_F(Player, TonePortamentoStopsAtTheTarget) {
  m.cell(0, 0, 0, C1, 1, 0, 0);
  m.cell(0, 1, 0, C2, 0, 0x3, 0xFF);
  start();
  ASSERT_EQ(ticks_to(0, 1), 7);
  EXPECT_EQ(channel_period[0], C1);
  EXPECT_EQ(channel_slide[0], 3);
  player_tick();
  player_tick();
  EXPECT_EQ(channel_period[0], C2);
  EXPECT_EQ(channel_slide[0], 0);
}

TEST_F(Player, VolumeEffectsStayInRange) {
  m.cell(0, 0, 0, C2, 1, 0xA, 0xF0);
  m.cell(0, 1, 0, 0, 0, 0xA, 0x0F);
  m.cell(0, 2, 0, 0, 0, 0xC, 0x50);
  m.cell(0, 3, 0, 0, 0, 0xE, 0xB5);
  start();
  player_tick();
  for (int t = 0; t < 5; ++t) player_tick();
  EXPECT_EQ(channel_volume[0], 64);
  for (int t = 0; t < 6; ++t) player_tick();
  EXPECT_EQ(channel_volume[0], 0);
  player_tick();
  EXPECT_EQ(channel_volume[0], 64);
  for (int t = 0; t < 6; ++t) player_tick();
  EXPECT_EQ(channel_volume[0], 59);
}

TEST_F(Player, VoicesStartAtMidFrameWithTheChannelState) {
  m.cell(0, 0, 2, C3, 1, 0x8, 0xA0);
  start(true);
  pc::Gf1* card = machine.find_card<pc::Gf1>();
  player_tick();
  EXPECT_EQ(voice_start_sample[2], 1);
  gus_voice_update();
  EXPECT_EQ(voice_start_sample[2], 0);
  const pc::Gf1::Voice& v = card->voice(2);
  EXPECT_EQ(v.control, 8);
  EXPECT_EQ(v.pan, 10);
  EXPECT_EQ(v.start >> 9, sample_card_loop_start[1]);
  EXPECT_EQ(v.end >> 9, sample_card_loop_end[1]);
  EXPECT_EQ(v.frequency, (3546836u / 214 * 512 / 44100) * 2);
  EXPECT_EQ(v.ramp_end, 0xEF);  // volume 40
}

}  // namespace
