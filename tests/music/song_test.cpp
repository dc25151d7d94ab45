// The demo's own song in the data set: its layout, its length at speed 6 and 70 ticks a second,
// the effects it uses, and its level on the card (no clipping).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <vector>

#include "machine/hardware.h"
#include "machine/retrace_timer.h"
#include "music/gus.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/gf1.h"
#include "pc/machine.h"

namespace {

std::vector<std::uint8_t> song_bytes() {
  std::ifstream f(std::string(RETRACE_DATA_DIR) + "/notime.MOD", std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Song, LayoutLengthAndEffects) {
  std::vector<std::uint8_t> bytes = song_bytes();
  ASSERT_FALSE(bytes.empty());
  music_on = 0;
  player_reset();
  ASSERT_EQ(pt_takemod(bytes.data(), bytes.size()), 1) << module_error;
  EXPECT_TRUE(channel_count == 4 || channel_count == 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 1080, 4), channel_count == 8 ? "8CHN" : "M.K.");
  int patterns = 0;
  while (patterns < MAX_PATTERNS && pattern_table[patterns]) ++patterns;
  EXPECT_GE(patterns, 10);
  EXPECT_GT(restart_position, 0);
  EXPECT_LT(restart_position, song_length);

  // Effects in use, as "0".."F" and "E0".."EF".
  std::set<std::string> used;
  for (int p = 0; p < patterns; ++p)
    for (int k = 0; k < 64 * channel_count; ++k) {
      const std::uint8_t* c = pattern_table[p] + k * 4;
      if (c[2] == 0 && c[3] == 0) continue;
      char name[4];
      std::snprintf(name, sizeof name, c[2] == 0xE ? "E%X" : "%X", c[2] == 0xE ? c[3] >> 4 : c[2]);
      used.insert(name);
    }
  for (const char* e : {"0", "1", "2", "3", "4", "A", "C", "E9", "EC", "ED", "E6", "D", "B", "F"})
    EXPECT_TRUE(used.count(e)) << "effect " << e << " unused";

  // Played from the start until the song wraps to its restart position: more than 50 seconds.
  int ticks = 0;
  bool wrapped = false;
  for (; ticks < 70 * 600 && !wrapped; ++ticks) {
    const int before = song_order;
    player_tick();
    wrapped = before == song_length - 1 && played_order == restart_position && song_tick == 0;
  }
  ASSERT_TRUE(wrapped);
  EXPECT_GT(ticks / 70.0863, 50.0);
  EXPECT_EQ(player_stopped, 0);
}

class Peak : public pc::HostSink {
 public:
  void audio_output(std::span<const std::int16_t> stereo, int) override {
    for (std::int16_t s : stereo) {
      const int a = s < 0 ? -s : s;
      if (a > peak) peak = a;
      sum += static_cast<double>(s) * s;
      ++count;
    }
  }
  bool wants_pixels() const override { return false; }
  int peak = 0;
  double sum = 0;
  long count = 0;
};

TEST(Song, PlaysOnTheCardWithoutClipping) {
  std::vector<std::uint8_t> bytes = song_bytes();
  Peak sink;
  pc::Machine machine;
  machine.make_current();
  machine.set_host(&sink);
  pc::Gf1& card = machine.install_card<pc::Gf1>(std::uint16_t{0x220}, std::uint32_t{1024});
  music_on = gus_init(0x220);
  ASSERT_EQ(music_on, 1);
  gus_write8(0x4C, 7);
  player_reset();
  ASSERT_EQ(pt_takemod(bytes.data(), bytes.size()), 1);
  set_video_mode(0x13);
  for (int t = 0; t < 70 * 60; ++t) {  // the whole song at 70 ticks a second
    player_tick();
    machine.advance(pc::PS_PER_SECOND / 140);
    gus_voice_update();
    machine.advance(pc::PS_PER_SECOND / 140);
  }
  card.flush();
  machine.set_host(nullptr);
  EXPECT_LT(sink.peak, 32767);
  const double rms = std::sqrt(sink.sum / static_cast<double>(sink.count));
  EXPECT_GT(rms, 32768 * 0.05);  // audible: above -26 dB
  music_on = 0;
}

}  // namespace
