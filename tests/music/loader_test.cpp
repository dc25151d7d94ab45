// The module loader on modules built in code: tags, pattern count, header clamps, period
// conversion, loops, length checks, card placement and the voice count.
#include <gtest/gtest.h>

#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"
#include "tests/music/mod_builder.h"

using test_music::TestModule;

namespace {

// The buffer stays next to the result because pt_takemod works on it directly. A test can then
// compare it with a fresh m.bytes() to see whether anything was converted, and it stays alive
// while the test reads the patterns.
struct Loaded {
  std::vector<std::uint8_t> bytes;
  int result;
};

// Loads with the global state set first: music_on, then player_reset, then the loader. Tests that
// pass 1 for music install a card and call gus_init beforehand; the default 0 is for tests that
// need no card.
Loaded load(const TestModule& m, int music = 0) {
  Loaded l{m.bytes(), 0};
  music_on = music;
  player_reset();
  l.result = pt_takemod(l.bytes.data(), l.bytes.size());
  return l;
}

TEST(Loader, TagsGiveChannelCounts) {
  const struct {
    const char* tag;
    int channels;
  } cases[] = {{"M.K.", 4},  {"4CHN", 4},  {"FLT4", 4}, {"FLT8", 8}, {"2CHN", 2}, {"6CHN", 6},
               {"16CH", 16}, {"32CH", 32}, {"STOP", 0}, {"M!K!", 0}, {"m.k.", 0}};
  for (const auto& c : cases) {
    TestModule m;
    m.tag = c.tag;
    // Refused tags still get a well-formed four-channel file, so the tag is the only ground for
    // refusal.
    m.channels = c.channels ? c.channels : 4;
    // The cell buffer is sized from channels, so this must follow the assignment. 16 channels need
    // 64 * 16 * 4 = 4096 bytes per pattern.
    m.resize();
    Loaded l = load(m);
    EXPECT_EQ(l.result, c.channels ? 1 : 0) << c.tag;
    if (c.channels) {
      EXPECT_EQ(channel_count, c.channels) << c.tag;
    } else {
      EXPECT_STREQ(module_error, "pt_takemod error: unknown module type!") << c.tag;
      EXPECT_EQ(l.bytes, m.bytes()) << c.tag << ": nothing converted";
    }
  }
}

TEST(Loader, PatternsCountedOverTheWholeOrderTable) {
  TestModule m;
  m.song_length = 2;
  m.orders[0] = 0;
  m.orders[1] = 1;
  m.orders[100] = 9;  // beyond the song, still counted
  m.patterns = 10;
  // Grows the cells to ten patterns; without it the write to pattern 9 below would land outside
  // the buffer.
  m.resize();
  // The last cell of the last pattern, directly in front of the sample data, so a pattern count
  // that is off by one shows up on both sides.
  m.cell(9, 63, 3, 856, 1, 0xC, 0x20);
  m.samples[0] = {4, 0, 64, 0, 2, 0x55};
  pc::Machine machine;
  machine.make_current();
  pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  ASSERT_EQ(gus_init(0x220), 1);
  Loaded l = load(m, 1);
  ASSERT_EQ(l.result, 1);
  ASSERT_NE(pattern_table[9], nullptr);
  // One pattern is 64 rows * 4 channels * 4 bytes = 1024 bytes.
  EXPECT_EQ(pattern_table[9] - pattern_table[0], 9 * 1024);
  EXPECT_EQ(pattern_table[10], nullptr);
  const std::uint8_t* last = pattern_table[9] + (63 * 4 + 3) * 4;
  EXPECT_EQ(last[0], 1);
  EXPECT_EQ(last[1], 24);
  EXPECT_EQ(last[2], 0xC);
  EXPECT_EQ(last[3], 0x20);
  // The sample data follows all ten patterns.
  EXPECT_EQ(card.dram(0), 0x55);
  EXPECT_EQ(sample_card_start[1], 0u);
  // End addresses are inclusive: four bytes from address 0 end at 3, while gus_memory_next is 4.
  EXPECT_EQ(sample_card_end[1], 3u);
  EXPECT_EQ(gus_memory_next, 4u);
  EXPECT_EQ(gus_memory_free, 1048576u - 4u);
}

TEST(Loader, HeaderValuesAreClamped) {
  TestModule m;
  // Sample tables are indexed from 1, so samples[0] here is checked as sample_volume[1] below. 65
  // is the first volume past the limit, and 64 must come through unchanged.
  m.samples[0].volume = 65;
  m.samples[1].volume = 255;
  m.samples[2].volume = 64;
  // Only the low four bits count as finetune: 0xF7 gives 7.
  m.samples[3].finetune = 0xF7;
  m.restart = 127;
  ASSERT_EQ(load(m).result, 1);
  EXPECT_EQ(sample_volume[1], 64);
  EXPECT_EQ(sample_volume[2], 64);
  EXPECT_EQ(sample_volume[3], 64);
  EXPECT_EQ(sample_finetune[4], 7);
  EXPECT_EQ(restart_position, 0);
  // 126 is kept although the song has one entry, so the limit does not depend on the song length.
  m.restart = 126;
  ASSERT_EQ(load(m).result, 1);
  EXPECT_EQ(restart_position, 126);
}

// The expected note is the first column of the finetune 0 row whose period is not above the given
// one. 850 lies between 856 (note 24) and 808 (note 25) and so gives 25; 0 and 27 are below 28,
// the period of note 83, and give 84, which stands for no note.
TEST(Loader, PeriodsBecomeNoteIndices) {
  const struct {
    std::uint32_t period;
    int note;
  } cases[] = {{856, 24}, {850, 25}, {808, 25}, {0, 84},   {27, 84},
               {28, 83},  {3424, 0}, {4095, 0}, {113, 59}, {112, 60}};
  for (const auto& c : cases) EXPECT_EQ(note_for_period(c.period), c.note) << c.period;
  TestModule m;
  // Sample 31 has bits in both halves of the split field. With period 850 (0x352) the file bytes
  // are 13 52 F3 07, and the loader must turn them into 31, 25, 3, 7.
  m.cell(0, 5, 2, 850, 0x1F, 0x3, 0x07);
  m.cell(0, 6, 1, 0, 0x20, 0x0, 0x00);  // sample 32 does not exist
  Loaded l = load(m);
  ASSERT_EQ(l.result, 1);
  const std::uint8_t* c = pattern_table[0] + (5 * 4 + 2) * 4;
  EXPECT_EQ(c[0], 31);
  EXPECT_EQ(c[1], 25);
  EXPECT_EQ(c[2], 3);
  EXPECT_EQ(c[3], 7);
  EXPECT_EQ(pattern_table[0][(6 * 4 + 1) * 4], 0);
}

// Rows are finetune values: 1 to 7 shorten the period, while 8 to 15 stand for -8 to -1 and
// lengthen it. Column 24 goes from 856 in row 0 to 814 in row 7 and 907 in row 8.
TEST(Loader, PeriodTableRows) {
  const struct {
    int row, col;
    std::uint16_t period;
  } cases[] = {{0, 0, 3424},  {0, 24, 856},  {0, 59, 113},  {0, 83, 28},  {0, 84, 28},   {1, 0, 3400},  {1, 24, 850},
               {1, 59, 113},  {1, 83, 28},   {4, 0, 3328},  {4, 24, 832}, {4, 59, 110},  {4, 83, 27},   {7, 0, 3256},
               {7, 24, 814},  {7, 59, 108},  {7, 83, 27},   {8, 0, 3628}, {8, 24, 907},  {8, 59, 120},  {8, 83, 30},
               {12, 0, 3524}, {12, 24, 881}, {12, 59, 117}, {12, 83, 29}, {15, 0, 3448}, {15, 24, 862}, {15, 59, 114},
               {15, 83, 28},  {0, 71, 56},   {0, 72, 53}};
  for (const auto& c : cases) EXPECT_EQ(period_table[c.row][c.col], c.period) << c.row << "," << c.col;
  // Periods must not rise from one note to the next, or a search for the first column that fits
  // would give wrong notes. Equal neighbours are allowed.
  for (int row = 0; row < 16; ++row)
    for (int col = 1; col < 84; ++col) EXPECT_LE(period_table[row][col], period_table[row][col - 1]);
}

TEST(Loader, LoopsAndTheirCardAddresses) {
  TestModule m;
  m.samples[0] = {100, 0, 64, 10, 2, 1};    // one word: no loop
  m.samples[1] = {100, 0, 64, 10, 4, 2};    // two words: loops
  m.samples[2] = {100, 0, 64, 40, 100, 3};  // reaches past the end: cut to 60
  m.samples[3] = {100, 0, 64, 100, 20, 4};  // starts at the end: dropped
  pc::Machine machine;
  machine.make_current();
  machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  ASSERT_EQ(gus_init(0x220), 1);
  ASSERT_EQ(load(m, 1).result, 1);
  EXPECT_EQ(sample_card_loop_start[1], 0u);
  EXPECT_EQ(sample_card_loop_end[1], 0u);
  EXPECT_EQ(sample_card_start[2], 100u);
  EXPECT_EQ(sample_card_end[2], 199u);
  // Both loop addresses lie one below the plain sum, so their distance is still the loop length:
  // 109 to 113 for 4 bytes.
  EXPECT_EQ(sample_card_loop_start[2], 100u + 10 - 1);
  EXPECT_EQ(sample_card_loop_end[2], 100u + 10 + 4 - 1);
  EXPECT_EQ(sample_loop_length[3], 60u);
  // 299 is also the last byte of this sample, which fills 200 to 299; the uncut length of 100
  // would have run into the next sample.
  EXPECT_EQ(sample_card_loop_end[3], 200u + 40 + 60 - 1);
  EXPECT_EQ(sample_loop_length[4], 0u);
  EXPECT_EQ(sample_card_loop_start[4], 0u);
}

TEST(Loader, EmptySamplesTakeNoMemory) {
  TestModule m;
  m.samples[0] = {0, 0, 64, 0, 2, 0};
  m.samples[1] = {6, 0, 64, 0, 2, 9};
  pc::Machine machine;
  machine.make_current();
  pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  ASSERT_EQ(gus_init(0x220), 1);
  ASSERT_EQ(load(m, 1).result, 1);
  EXPECT_EQ(sample_card_start[1], 0u);
  EXPECT_EQ(sample_card_end[1], 0u);
  // The empty sample moved nothing forward, so the second one also starts at address 0.
  EXPECT_EQ(sample_card_start[2], 0u);
  EXPECT_EQ(sample_card_end[2], 5u);
  EXPECT_EQ(card.dram(5), 9);
}

TEST(Loader, ShortAndInconsistentFilesAreRefused) {
  TestModule m;
  m.samples[0] = {8, 0, 64, 0, 2, 7};
  // 1084 header bytes (20 + 31 * 30 + 2 + 128 + 4), 1024 of patterns and 8 of sample data. Taking
  // off 8 + 1 therefore leaves the patterns one byte short.
  const std::vector<std::uint8_t> whole = m.bytes();
  // Shorter than the header, or than its patterns.
  for (std::size_t length : {std::size_t{0}, std::size_t{1083}, std::size_t{1084}, whole.size() - 8 - 1}) {
    std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    // Asks for no spare capacity, so that a read past the end leaves the allocation and a memory
    // checker can notice. At length 0 data() may be null.
    bytes.shrink_to_fit();
    music_on = 0;
    EXPECT_EQ(pt_takemod(bytes.data(), bytes.size()), 0) << length;
    EXPECT_STREQ(module_error, "pt_takemod error: module file is truncated!") << length;
  }
  // An order entry above 127, even beyond the song.
  TestModule bad = m;
  bad.orders[120] = 128;
  std::vector<std::uint8_t> bytes = bad.bytes();
  EXPECT_EQ(pt_takemod(bytes.data(), bytes.size()), 0);
  EXPECT_STREQ(module_error, "pt_takemod error: order table names a pattern above 127!");
  // Sample data cut short is clipped to what is there.
  std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 3);
  pc::Machine machine;
  machine.make_current();
  machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  ASSERT_EQ(gus_init(0x220), 1);
  music_on = 1;
  ASSERT_EQ(pt_takemod(cut.data(), cut.size()), 1);
  // Three of the eight bytes are missing; the odd remainder of 5 is kept and not rounded down to
  // whole words.
  EXPECT_EQ(sample_length[1], 5u);
  EXPECT_EQ(sample_card_end[1], 4u);
}

TEST(Loader, CardMemoryLimit) {
  // Two samples of 65535 words fill 262140 bytes of a 256 KB card; the third fits exactly with 4
  // bytes and not with 6.
  for (std::uint32_t third : {4u, 6u}) {
    TestModule m;
    m.samples[0] = {131070, 0, 64, 0, 2, 1};
    m.samples[1] = {131070, 0, 64, 0, 2, 2};
    m.samples[2] = {third, 0, 64, 0, 2, 3};
    // A new machine for each pass, so both begin with an empty card.
    pc::Machine machine;
    machine.make_current();
    machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{256});
    ASSERT_EQ(gus_init(0x220), 1);
    ASSERT_EQ(gus_memory_size, 262144u);
    Loaded l = load(m, 1);
    // 65535 words is the most the 16-bit length field holds; the byte count no longer fits in 16
    // bits.
    EXPECT_EQ(sample_length[1], 131070u);
    if (third == 4) {
      EXPECT_EQ(l.result, 1);
      EXPECT_EQ(gus_memory_free, 0u);
    } else {
      EXPECT_EQ(l.result, 0);
      EXPECT_STREQ(module_error, "pt_takemod error: not enough GUS memory!");
      // The two samples that fitted stay counted after the refusal; nothing is rolled back.
      EXPECT_EQ(gus_memory_next, 262140u);
    }
  }
}

// Fewer than 14 channels still run 14 voices, and above that there is one voice per channel. The
// rate falls as voices are added, close to 44100 * 14 / voices: 16 voices give 38587.
TEST(Loader, VoicesAndRateFollowTheChannels) {
  const struct {
    const char* tag;
    int channels;
    int voices;
    int rate;
  } cases[] = {{"M.K.", 4, 14, 44100}, {"14CH", 14, 14, 44100}, {"16CH", 16, 16, 38587}, {"32CH", 32, 32, 19294}};
  for (const auto& c : cases) {
    TestModule m;
    m.tag = c.tag;
    m.channels = c.channels;
    m.resize();
    pc::Machine machine;
    machine.make_current();
    pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
    ASSERT_EQ(gus_init(0x220), 1);
    ASSERT_EQ(load(m, 1).result, 1);
    EXPECT_EQ(gus_voices, c.voices) << c.tag;
    EXPECT_EQ(gus_rate, c.rate) << c.tag;
    // Asks the emulated card itself, so the count must have reached the hardware and not just
    // gus_voices.
    EXPECT_EQ(card.active_voices(), c.voices) << c.tag;
  }
}

}  // namespace
